/*
 * Runs an HTTPS server on a free loopback port inside the test process, answering calls to
 * measure, sign, upload and fetch C2PA stores. One background thread accepts connections and gives
 * each a coroutine that reads a single request, records it, runs the test's hook and then either
 * acts out a planned fault or gives the regular answer. An uploaded store is kept under the URL
 * returned for it, where a later fetch finds it. Tests plan faults and read the records from their
 * own thread, so both sides share that state under one mutex.
 */
#include "fakes/remote_services.hpp"

#include <algorithm>
#include <boost/asio.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/ssl.hpp>
#include <cctype>
#include <map>
#include <mutex>
#include <nlohmann/json.hpp>
#include <random>
#include <stdexcept>
#include <thread>

#include "c2pa/base64.hpp"
#include "c2pa/status_tracker.hpp"
#include "c2pa/store.hpp"
#include "support/cose_sign1_builder.hpp"
#include "support/temp_dir.hpp"
#include "support/test_pki.hpp"
#include "support/wait.hpp"

namespace pryv_test {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace ssl = asio::ssl;
using tcp = asio::ip::tcp;

namespace {

constexpr std::string_view kServerExtensions =
    "subjectAltName = IP:127.0.0.1\n"
    "keyUsage = critical, digitalSignature\n"
    "extendedKeyUsage = serverAuth\n"
    "subjectKeyIdentifier = hash\n"
    "authorityKeyIdentifier = keyid\n";

// Expects the path without its query. Uploads match one exact path, while a GET of anything below
// /manifests/ is a check. A request that yields nullopt is answered with 404 and is not recorded.
std::optional<FakeCall> call_of(http::verb method, std::string_view path) {
  if (method == http::verb::get && path == "/signature/box_size/v1") return FakeCall::BoxSize;
  if (method == http::verb::post && path == "/manifest/sign/v2") return FakeCall::Sign;
  if (method == http::verb::post && path == "/manifests/v1") return FakeCall::Upload;
  if (method == http::verb::get && path.starts_with("/manifests/")) return FakeCall::Check;
  return std::nullopt;
}

// A COSE_Sign1 of exactly `size` bytes: the signature the builder makes, with an unprotected
// "pad" (or, where one byte cannot be met otherwise, "pad2") byte string taking up the rest.
Bytes sized_signature(const CoseSign1Parts& parts, std::size_t size) {
  // With an empty pad as the base, the missing bytes are split between the padding and its longer
  // length head. If 100 are missing, 99 bytes plus one of head growth fit. If 24 are missing, no
  // split works: 24 bytes of padding add 25 and 23 add 23. The key "pad2" is one byte longer,
  // which leaves 23, and those fit exactly.
  for (std::string_view key : {"pad", "pad2"}) {
    auto with_pad = [&](std::size_t n) {
      CoseSign1Parts padded = parts;
      padded.unprotected.emplace_back(cbor_text(key), cbor_bytes(Bytes(n)));
      return padded.encode();
    };
    std::size_t bare = with_pad(0).size();
    // The second key needs even more room, so there is no point in trying it. This also keeps the
    // subtraction below from wrapping.
    if (bare > size) break;
    // The byte string's head grows from 1 to 2, 3 or 5 bytes with its length.
    for (std::size_t head_growth : {0u, 1u, 2u, 4u}) {
      if (size - bare < head_growth) continue;
      Bytes encoded = with_pad(size - bare - head_growth);
      if (encoded.size() == size) return encoded;
    }
  }
  throw std::runtime_error("the signature does not fit in " + std::to_string(size) + " bytes");
}

}  // namespace

// The name must be given in lower case, as names are stored that way when a request is recorded.
// If a header was repeated, its first value is returned.
std::optional<std::string> RecordedRequest::header(std::string_view lower_name) const {
  for (const auto& [name, value] : headers) {
    if (name == lower_name) return value;
  }
  return std::nullopt;
}

struct FakeRemoteServices::Impl {
  using Stream = beast::ssl_stream<beast::tcp_stream>;
  using Request = http::request<http::vector_body<std::uint8_t>>;

  explicit Impl(Options o) : options(o) {
    CertRequest server_request;
    server_request.subject = "/O=Test Services/CN=127.0.0.1";
    server_request.key = KeyKind::EcP384;
    server_request.extensions = std::string(kServerExtensions);
    server = pki.issue(server_request);
    signer = pki.issue(CertRequest{.subject = "/O=Test Signing Service/CN=Claim Signer"});

    tls.use_certificate_chain_file(server.cert.string());
    tls.use_private_key_file(server.key.string(), ssl::context::pem);
    // Port 0 lets the system pick a free port, which is read back once the socket is bound. It is
    // set before the thread starts and not changed afterwards, so it is read without a lock.
    tcp::endpoint endpoint(asio::ip::make_address("127.0.0.1"), 0);
    acceptor.open(endpoint.protocol());
    acceptor.bind(endpoint);
    acceptor.listen();
    port = acceptor.local_endpoint().port();
    // The accept loop is queued before the thread starts, because run() returns at once when there
    // is no work.
    asio::co_spawn(io, accept_loop(), asio::detached);
    thread = std::thread([this] { io.run(); });
  }

  // Stopping the context makes run() return even while a stalled session is waiting. The join must
  // come before the members are destroyed, since the thread uses them; a hook that is still
  // blocking delays it.
  ~Impl() {
    io.stop();
    if (thread.joinable()) thread.join();
  }

  std::string base_url() const { return "https://127.0.0.1:" + std::to_string(port); }

  asio::awaitable<void> accept_loop() {
    for (;;) {
      boost::system::error_code ec;
      tcp::socket socket =
          co_await acceptor.async_accept(asio::redirect_error(asio::use_awaitable, ec));
      if (ec) co_return;
      asio::co_spawn(io, session(std::move(socket)), asio::detached);
    }
  }

  asio::awaitable<void> session(tcp::socket socket) {
    Stream stream(std::move(socket), tls);
    boost::system::error_code ec;
    // Only a client that hangs is cut off: a slow one, or a hook that holds the answer, is not.
    beast::get_lowest_layer(stream).expires_after(kHangGuard);
    co_await stream.async_handshake(ssl::stream_base::server,
                                    asio::redirect_error(asio::use_awaitable, ec));
    if (ec) co_return;
    beast::flat_buffer buffer;
    Request request;
    request.body().clear();
    co_await http::async_read(stream, buffer, request,
                              asio::redirect_error(asio::use_awaitable, ec));
    if (ec) co_return;

    std::string target(request.target());
    std::string_view path(target);
    path = path.substr(0, path.find('?'));
    std::optional<FakeCall> call = call_of(request.method(), path);
    std::optional<Fault> fault;
    std::function<void()> hook;
    if (call) {
      // The lock covers the recording and the lookup only. The fault and the hook are copied out,
      // so the hook can call requests(), count() or fail() without locking the mutex twice. The
      // request is already counted when the hook runs, and a fault set by the hook takes effect
      // from the next request on.
      std::lock_guard lock(mutex);
      RecordedRequest recorded{
          *call, std::string(request.method_string()), target, {}, request.body()};
      for (const auto& field : request) {
        std::string name(field.name_string());
        std::ranges::transform(name, name.begin(), [](unsigned char c) { return std::tolower(c); });
        recorded.headers.emplace_back(std::move(name), std::string(field.value()));
      }
      recorded_requests.push_back(std::move(recorded));
      if (auto it = faults.find(*call); it != faults.end()) fault = it->second;
      if (auto it = hooks.find(*call); it != hooks.end()) hook = it->second;
    }
    // Runs on the one server thread, so a hook that blocks holds up all other connections too.
    if (hook) hook();

    if (fault && fault->kind == Fault::Kind::HangUp) {
      beast::get_lowest_layer(stream).socket().close(ec);
      co_return;
    }
    if (fault && fault->kind == Fault::Kind::Stall) {
      // This timer never fires, so the client gets no answer and has to give up by itself.
      asio::steady_timer forever(io, asio::steady_timer::time_point::max());
      co_await forever.async_wait(asio::redirect_error(asio::use_awaitable, ec));
      co_return;
    }
    if (fault && fault->kind == Fault::Kind::CutBody) {
      // Promises 1000 bytes and sends 5. It is written by hand because prepare_payload() would
      // state the true length.
      std::string cut =
          "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: "
          "1000\r\nConnection: close\r\n\r\n{\"box";
      co_await asio::async_write(stream, asio::buffer(cut),
                                 asio::redirect_error(asio::use_awaitable, ec));
      beast::get_lowest_layer(stream).socket().close(ec);
      co_return;
    }

    http::response<http::vector_body<std::uint8_t>> response;
    response.version(11);
    response.keep_alive(false);
    if (fault && (fault->kind == Fault::Kind::Refuse || fault->kind == Fault::Kind::Answer)) {
      response.result(static_cast<unsigned>(fault->status));
      response.set(http::field::content_type, "text/plain");
      response.body().assign(fault->body.begin(), fault->body.end());
    } else if (fault && fault->kind == Fault::Kind::Echo) {
      response.result(static_cast<unsigned>(fault->status));
      response.set(http::field::content_type, "text/plain");
      std::string text = std::string(request.method_string()) + " " +
                         std::string(request.target()) + " HTTP/1.1\n";
      for (const auto& field : request) {
        text += std::string(field.name_string()) + ": " + std::string(field.value()) + "\n";
        response.insert("x-echo-" + std::string(field.name_string()), field.value());
      }
      // The escaped copy is made before the line is appended, so it holds the request line and
      // headers but not itself.
      text += "Send it again: /retry?request=" + lower_case_escaped(text) + "\n";
      response.body().assign(text.begin(), text.end());
    } else if (!call) {
      response.result(http::status::not_found);
    } else {
      // The faults left at this point do not replace the answer; they change how a signature is
      // made or how long it is.
      answer(*call, request, fault ? std::optional<Fault::Kind>(fault->kind) : std::nullopt,
             fault ? fault->length_delta : 0, response);
    }
    response.prepare_payload();
    co_await http::async_write(stream, response, asio::redirect_error(asio::use_awaitable, ec));
    if (ec) co_return;
    co_await stream.async_shutdown(asio::redirect_error(asio::use_awaitable, ec));
  }

  // Must be called without the mutex held, because the upload and check cases lock it themselves.
  void answer(FakeCall call, const Request& request, std::optional<Fault::Kind> fault,
              int length_delta, http::response<http::vector_body<std::uint8_t>>& response) {
    auto json = [&response](const nlohmann::json& value) {
      response.result(http::status::ok);
      response.set(http::field::content_type, "application/json");
      std::string text = value.dump();
      response.body().assign(text.begin(), text.end());
    };
    switch (call) {
      case FakeCall::BoxSize:
        json({{"box_size", options.box_size}});
        return;
      case FakeCall::Sign: {
        response.result(http::status::ok);
        response.set(http::field::content_type, "application/octet-stream");
        // Added as signed numbers so that a negative delta shortens the result: a box size of
        // 10000 with a delta of -1 gives 9999 bytes.
        const auto size =
            static_cast<std::size_t>(static_cast<long long>(options.box_size) + length_delta);
        if (fault == Fault::Kind::RandomSignature) {
          Bytes noise(size);
          std::independent_bits_engine<std::mt19937, 8, unsigned> random(std::random_device{}());
          std::ranges::generate(noise, [&random] { return static_cast<std::uint8_t>(random()); });
          response.body() = std::move(noise);
          return;
        }
        Bytes claim = request.body();
        // One extra byte makes this a well-formed signature over something other than the claim
        // that was sent.
        if (fault == Fault::Kind::ForeignSignature) claim.push_back(0);
        CoseSign1Parts parts = claim_signature(pki, signer, CoseAlg::Es256, claim);
        // Replaces the first unprotected entry, which therefore has to be the certificate chain.
        // The order, signer and then authority, is the one signing_chain() reports.
        parts.unprotected.front().second =
            cbor_array({cbor_bytes(signer.der), cbor_bytes(pki.ca().der)});
        response.body() = sized_signature(parts, size);
        return;
      }
      case FakeCall::Upload: {
        // Published under the store's active manifest label, as the client expects.
        c2pa::StatusLog log(false);
        auto store = c2pa::Store::from_jumbf(request.body(), log);
        std::lock_guard lock(mutex);
        // A label such as urn:uuid:ab becomes urn-uuid-ab in the URL. A body without a readable
        // active manifest is still accepted and gets a numbered name. Uploading the same label
        // again replaces the earlier store.
        std::string id = store && store->active_claim() != nullptr
                             ? store->active_claim()->label
                             : "upload-" + std::to_string(published_stores.size() + 1);
        std::ranges::replace(id, ':', '-');
        std::string url = base_url() + "/manifests/" + id;
        published_stores[url] = request.body();
        json({{"url", url}, {"size", request.body().size()}});
        return;
      }
      case FakeCall::Check: {
        std::lock_guard lock(mutex);
        // The target is compared with its query included, so a URL with one added is not found.
        auto it = published_stores.find(base_url() + std::string(request.target()));
        if (it == published_stores.end()) {
          response.result(http::status::not_found);
          return;
        }
        response.result(http::status::ok);
        response.set(http::field::content_type, "application/c2pa");
        response.body() = it->second;
        return;
      }
    }
  }

  Options options;
  TestPki pki;
  Identity server;
  Identity signer;
  // Declared before the acceptor, which is built on it and has to be destroyed first.
  asio::io_context io{1};
  ssl::context tls{ssl::context::tls_server};
  tcp::acceptor acceptor{io};
  std::uint16_t port = 0;
  std::thread thread;

  // Guards the four containers below, which the server thread and the test's thread both use.
  mutable std::mutex mutex;
  std::map<FakeCall, Fault> faults;
  std::map<FakeCall, std::function<void()>> hooks;
  std::vector<RecordedRequest> recorded_requests;
  std::map<std::string, Bytes> published_stores;
};

FakeRemoteServices::FakeRemoteServices() : FakeRemoteServices(Options{}) {}
FakeRemoteServices::FakeRemoteServices(Options options) : impl_(std::make_unique<Impl>(options)) {}
FakeRemoteServices::~FakeRemoteServices() = default;

std::string FakeRemoteServices::base_url() const { return impl_->base_url(); }
const std::filesystem::path& FakeRemoteServices::ca_file() const { return impl_->pki.ca().cert; }
std::vector<Bytes> FakeRemoteServices::signing_chain() const {
  return {impl_->signer.der, impl_->pki.ca().der};
}
std::uint64_t FakeRemoteServices::box_size() const { return impl_->options.box_size; }

void FakeRemoteServices::fail(FakeCall call, Fault fault) {
  std::lock_guard lock(impl_->mutex);
  impl_->faults.insert_or_assign(call, std::move(fault));
}

// Faults and hooks stay in force for every matching request until they are replaced or cleared
// here. The recorded requests and published stores are kept.
void FakeRemoteServices::heal() {
  std::lock_guard lock(impl_->mutex);
  impl_->faults.clear();
  impl_->hooks.clear();
}

void FakeRemoteServices::before_answer(FakeCall call, std::function<void()> hook) {
  std::lock_guard lock(impl_->mutex);
  impl_->hooks.insert_or_assign(call, std::move(hook));
}

std::vector<RecordedRequest> FakeRemoteServices::requests() const {
  std::lock_guard lock(impl_->mutex);
  return impl_->recorded_requests;
}

std::size_t FakeRemoteServices::count(FakeCall call) const {
  std::lock_guard lock(impl_->mutex);
  return static_cast<std::size_t>(
      std::ranges::count(impl_->recorded_requests, call, &RecordedRequest::call));
}

std::optional<Bytes> FakeRemoteServices::published(const std::string& url) const {
  std::lock_guard lock(impl_->mutex);
  auto it = impl_->published_stores.find(url);
  if (it == impl_->published_stores.end()) return std::nullopt;
  return it->second;
}

// Both environments and all three services point at this one server. The authority's file is named
// as well, so that the client can verify the server's certificate.
void FakeRemoteServices::write_settings(const std::filesystem::path& file,
                                        std::string_view client_id) const {
  nlohmann::json environment = {
      {"signing", base_url()}, {"storage", base_url()}, {"download", base_url()}};
  nlohmann::json settings = {{"production", environment},
                             {"staging", environment},
                             {"client_id", client_id},
                             {"extra_ca_file", ca_file().string()}};
  write_bytes(file, settings.dump(2));
}

std::string lower_case_escaped(std::string_view text) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  // Read as unsigned because isalnum() is undefined for negative values and the shift below
  // indexes the table. A slash, 0x2f, becomes %2f.
  for (const unsigned char c : text) {
    if (std::isalnum(c) != 0 || c == '-' || c == '.' || c == '_' || c == '~') {
      out += static_cast<char>(c);
    } else {
      out += {'%', kHex[c >> 4], kHex[c & 0x0f]};
    }
  }
  return out;
}

// Builds the three-part form of a JWT in unpadded URL-safe base64. The last part is the same for
// every payload and is not computed from the other two.
std::string bearer_token(std::string_view payload_json) {
  auto segment = [](std::string_view text) {
    return c2pa::base64::encode(
        std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()),
        c2pa::base64::Alphabet::UrlSafe, false);
  };
  return "Bearer " + segment(R"({"alg":"RS256","typ":"JWT"})") + "." + segment(payload_json) +
         ".c2lnbmF0dXJl";
}

}  // namespace pryv_test
