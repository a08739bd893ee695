// The fetch of a manifest store from the address an asset's XMP names. The address comes from
// an untrusted file, so the fetch is bounded in every way: schemes, redirects, time and size, and
// where it may connect. Left free, a file could make the service send requests on its behalf to
// this machine (the service's own API among them) and to the networks around it.
#include <sys/socket.h>

#include <algorithm>
#include <atomic>
#include <charconv>
#include <chrono>
#include <set>
#include <utility>

#include "c2pa/store.hpp"
#include "c2pa/utils/curl.hpp"
#include "c2pa/utils/work_stop.hpp"
#include "utils/network_address.hpp"
#include "utils/url.hpp"

namespace c2pa {

namespace {

constexpr std::chrono::milliseconds kConnectTime = std::chrono::seconds(10);
// Less time than this is no use to a fetch, which must connect first.
constexpr std::chrono::milliseconds kLeastFetchTime = std::chrono::seconds(1);
// A fetch that moves less than this for as long is ended: a store trickling in, or a server
// silent after the request, would otherwise hold its describe until the time-out.
constexpr long kLowSpeedBytesPerSecond = 1024;
constexpr long kLowSpeedSeconds = 10;
// Fetches that may run at once. Each holds a describe while it runs; the rest of the describes
// stay free for files whose stores are at hand.
constexpr int kFetchesAtOnce = 4;
constexpr long kMaxRedirects = 5;
constexpr const char* kSchemes = "http,https";

// What arrived of the last response; a redirect starts a new one.
struct Download {
  long status = 0;
  std::string status_text;
  std::optional<std::uint64_t> content_length;
  std::vector<std::uint8_t> body;
  // The transfer was cut short on purpose: an answer that is no store, or one too large.
  bool stopped = false;
  bool too_large = false;
};

bool equals_ignoring_case(std::string_view a, std::string_view b) {
  return std::ranges::equal(a, b, [](char x, char y) {
    auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
    return lower(x) == lower(y);
  });
}

std::optional<std::uint64_t> parse_decimal(std::string_view text) {
  if (text.empty() || !std::ranges::all_of(text, [](char c) { return c >= '0' && c <= '9'; })) {
    return std::nullopt;
  }
  std::uint64_t value = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

// "HTTP/1.1 404 Not Found": the number and the text after it.
void read_status_line(std::string_view line, Download& download) {
  download = Download{};
  auto space = line.find(' ');
  if (space == std::string_view::npos) return;
  std::string_view rest = line.substr(space + 1);
  auto end = rest.find(' ');
  std::string_view code = rest.substr(0, end);
  if (auto number = parse_decimal(code); number && *number < 1000) {
    download.status = static_cast<long>(*number);
  }
  download.status_text =
      end == std::string_view::npos ? "" : std::string(utils::trim_header_text(rest.substr(end)));
}

std::size_t on_header(char* data, std::size_t size, std::size_t count, void* user) {
  auto& download = *static_cast<Download*>(user);
  const std::string_view line(data, size * count);
  if (line.starts_with("HTTP/")) {
    read_status_line(line, download);
  } else if (auto colon = line.find(':');
             colon != std::string_view::npos &&
             equals_ignoring_case(line.substr(0, colon), "content-length")) {
    download.content_length = parse_decimal(utils::trim_header_text(line.substr(colon + 1)));
  }
  return size * count;
}

std::size_t on_body(char* data, std::size_t size, std::size_t count, void* user) {
  auto& download = *static_cast<Download*>(user);
  const std::size_t length = size * count;
  // Returning less than was given ends the transfer.
  if (download.status != 200) {
    download.stopped = true;
    return 0;
  }
  if ((download.content_length && *download.content_length > kRemoteManifestLimit) ||
      length > kRemoteManifestLimit - download.body.size()) {
    download.stopped = download.too_large = true;
    return 0;
  }
  if (download.body.empty() && download.content_length) {
    download.body.reserve(static_cast<std::size_t>(*download.content_length));
  }
  download.body.insert(download.body.end(), data, data + length);
  return length;
}

// Set once at start, before the first fetch.
struct Access {
  std::optional<std::filesystem::path> extra_ca_file;
  // Host names as the settings write them, each with its port.
  std::set<std::pair<std::string, std::uint16_t>> endpoints;
  std::optional<std::uint16_t> own_port;
};

Access& access() {
  static Access settings;
  return settings;
}

// One fetch: what arrived, and why it was ended early, if it was.
struct Fetch {
  CURL* handle = nullptr;
  Download download;
  std::optional<std::string> refusal;
  bool canceled = false;
};

// The URL that the fetch is at, the address it was given or a redirect's.
std::string current_url(CURL* handle) {
  char* url = nullptr;
  curl_easy_getinfo(handle, CURLINFO_EFFECTIVE_URL, &url);
  return url != nullptr ? url : "";
}

std::optional<std::string> url_refusal(std::string_view url) {
  if (utils::url_has_credentials(url)) return "the address carries credentials";
  return std::nullopt;
}

// Every connection, a redirect's too, is checked before it is made, on the address it goes to:
// a name that resolves to an internal address is refused as that address would be.
std::optional<std::string> connection_refusal(CURL* handle, const utils::IpAddress& address) {
  const auto kind = utils::internal_address_kind(address);
  if (!kind) return std::nullopt;
  const std::string where = address.text() + " port " + std::to_string(address.port);
  if (access().own_port == address.port) return where + " is this service";
  const auto host = utils::url_host(current_url(handle));
  if (host && access().endpoints.contains({*host, address.port})) return std::nullopt;
  return where + " is an internal address (" + std::string(*kind) + ")";
}

curl_socket_t open_socket(void* user, curlsocktype, curl_sockaddr* target) {
  auto& fetch = *static_cast<Fetch*>(user);
  if (auto refusal = url_refusal(current_url(fetch.handle))) {
    fetch.refusal = std::move(refusal);
    return CURL_SOCKET_BAD;
  }
  const auto address = utils::IpAddress::from(&target->addr, target->addrlen);
  if (!address) {
    fetch.refusal = "not an internet address";
    return CURL_SOCKET_BAD;
  }
  if (auto refusal = connection_refusal(fetch.handle, *address)) {
    fetch.refusal = std::move(refusal);
    return CURL_SOCKET_BAD;
  }
  return ::socket(target->family, target->socktype | SOCK_CLOEXEC, target->protocol);
}

// A connection kept from an earlier request of the fetch is not opened again, so the request
// itself is checked too.
int before_request(void* user, char*, char*, int, int) {
  auto& fetch = *static_cast<Fetch*>(user);
  fetch.refusal = url_refusal(current_url(fetch.handle));
  return fetch.refusal ? CURL_PREREQFUNC_ABORT : CURL_PREREQFUNC_OK;
}

// Called about once a second while nothing arrives, and as data does: a describe whose client
// has gone ends its fetch here rather than at the time-out.
int on_progress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  auto& fetch = *static_cast<Fetch*>(user);
  fetch.canceled = utils::work_stop_requested();
  return fetch.canceled ? 1 : 0;
}

std::atomic<int>& fetches_running() {
  static std::atomic<int> count{0};
  return count;
}

// Counts a fetch as running until it ends.
struct RunningFetch {
  ~RunningFetch() { --fetches_running(); }
};

Error fetch_error(std::string text) {
  return Error(Error::Kind::RemoteManifestFetch, std::move(text));
}

}  // namespace

void trust_extra_ca_for_remote_manifests(std::filesystem::path file) {
  access().extra_ca_file = std::move(file);
}

void allow_remote_manifest_hosts(const std::vector<std::string>& base_urls) {
  for (const auto& base : base_urls) {
    auto host = utils::url_host(base);
    auto port = utils::url_port(base);
    if (host && port) access().endpoints.emplace(std::move(*host), *port);
  }
}

void refuse_remote_manifest_port(std::uint16_t port) { access().own_port = port; }

bool is_http_url(std::string_view text) {
  auto scheme = utils::url_scheme(text);
  return scheme && (*scheme == "http" || *scheme == "https");
}

namespace {

Error refused_fetch(const std::string& address, const std::string& reason) {
  const std::string shown = utils::url_without_credentials(address).value_or(address);
  return fetch_error("fetch refused: url: " + shown + ": " + reason);
}

thread_local RemoteFetchScope* current_scope = nullptr;

// One fetch, which takes at most `time`.
Result<std::vector<std::uint8_t>> fetch(std::string_view url, std::chrono::milliseconds time) {
  const std::string address(url);
  const Error no_response = fetch_error("fetch failed: url: " + address);
  if (address.find('\0') != std::string::npos) return fail(no_response);
  auto refused = [&](const std::string& reason) { return fail(refused_fetch(address, reason)); };
  if (auto refusal = url_refusal(address)) return refused(*refusal);
  // A describe does not wait for another's fetch: its store is reported as not fetched.
  if (fetches_running().fetch_add(1) >= kFetchesAtOnce) {
    --fetches_running();
    return refused(std::to_string(kFetchesAtOnce) + " other remote manifest fetches are under way");
  }
  const RunningFetch running;
  utils::UniqueCurl curl = utils::new_curl_handle();
  if (!curl) return fail(no_response);

  Fetch fetch;
  Download& download = fetch.download;
  CURL* handle = fetch.handle = curl.get();
  curl_easy_setopt(handle, CURLOPT_URL, address.c_str());
  curl_easy_setopt(handle, CURLOPT_PROTOCOLS_STR, kSchemes);
  curl_easy_setopt(handle, CURLOPT_REDIR_PROTOCOLS_STR, kSchemes);
  curl_easy_setopt(handle, CURLOPT_FOLLOWLOCATION, 1L);
  curl_easy_setopt(handle, CURLOPT_MAXREDIRS, kMaxRedirects);
  curl_easy_setopt(handle, CURLOPT_CONNECTTIMEOUT_MS,
                   static_cast<long>(std::min(kConnectTime, time).count()));
  curl_easy_setopt(handle, CURLOPT_TIMEOUT_MS, static_cast<long>(time.count()));
  curl_easy_setopt(handle, CURLOPT_LOW_SPEED_LIMIT, kLowSpeedBytesPerSecond);
  curl_easy_setopt(handle, CURLOPT_LOW_SPEED_TIME, kLowSpeedSeconds);
  curl_easy_setopt(handle, CURLOPT_NOSIGNAL, 1L);
  // A proxy would connect where the checks below cannot see; the fetch goes direct.
  curl_easy_setopt(handle, CURLOPT_PROXY, "");
  curl_easy_setopt(handle, CURLOPT_OPENSOCKETFUNCTION, open_socket);
  curl_easy_setopt(handle, CURLOPT_OPENSOCKETDATA, &fetch);
  curl_easy_setopt(handle, CURLOPT_PREREQFUNCTION, before_request);
  curl_easy_setopt(handle, CURLOPT_PREREQDATA, &fetch);
  curl_easy_setopt(handle, CURLOPT_NOPROGRESS, 0L);
  curl_easy_setopt(handle, CURLOPT_XFERINFOFUNCTION, on_progress);
  curl_easy_setopt(handle, CURLOPT_XFERINFODATA, &fetch);
  curl_easy_setopt(handle, CURLOPT_HEADERFUNCTION, on_header);
  curl_easy_setopt(handle, CURLOPT_HEADERDATA, &download);
  curl_easy_setopt(handle, CURLOPT_WRITEFUNCTION, on_body);
  curl_easy_setopt(handle, CURLOPT_WRITEDATA, &download);
  utils::use_shared_ca_store(handle, access().extra_ca_file);
  const CURLcode result = curl_easy_perform(handle);

  if (fetch.canceled) return fail(utils::work_stopped());
  // A name with several addresses may have had one refused and another connected.
  if (fetch.refusal && (result == CURLE_COULDNT_CONNECT || result == CURLE_ABORTED_BY_CALLBACK)) {
    return refused(*fetch.refusal);
  }
  if (result != CURLE_OK && !download.stopped && download.status != 200) return fail(no_response);
  const std::string code = std::to_string(download.status);
  if (download.status >= 400) {
    return fail(fetch_error("code: " + code + ", response: " + download.status_text));
  }
  if (download.status != 200) {
    return fail(fetch_error("fetch failed: code: " + code + ", status: " + download.status_text));
  }
  if (download.too_large) {
    return fail(fetch_error("manifest store larger than " + std::to_string(kRemoteManifestLimit) +
                            " bytes"));
  }
  // A store cut short is no store: a body that ends before its announced length fails.
  if (result != CURLE_OK) return fail(fetch_error("error reading content stream"));
  return std::move(download.body);
}

}  // namespace

Result<std::vector<std::uint8_t>> download_manifest_store(std::string_view url) {
  RemoteFetchScope* scope = current_scope;
  if (scope == nullptr) return fetch(url, kRemoteFetchTime);
  if (auto it = scope->fetched_.find(url); it != scope->fetched_.end()) return it->second;
  if (scope->left_ < kLeastFetchTime) {
    return fail(refused_fetch(std::string(url), "no time is left for this asset's remote fetches"));
  }
  const auto started = std::chrono::steady_clock::now();
  auto fetched = fetch(url, scope->left_);
  scope->left_ -= std::chrono::duration_cast<std::chrono::milliseconds>(
      std::chrono::steady_clock::now() - started);
  // A fetch stopped on request says nothing of the store; nor is the work asking again.
  if (!utils::work_stop_requested()) scope->fetched_.emplace(std::string(url), fetched);
  return fetched;
}

RemoteFetchScope::RemoteFetchScope(std::chrono::milliseconds time)
    : previous_(std::exchange(current_scope, this)), left_(time) {}

RemoteFetchScope::~RemoteFetchScope() { current_scope = previous_; }

}  // namespace c2pa
