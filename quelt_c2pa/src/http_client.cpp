/*
 * Sends HTTP requests one after another over a single reused libcurl handle and sorts each outcome
 * into an error or a response. HttpClient::send sets the options afresh, then curl_easy_perform
 * calls on_header and on_body, which fill the response while a BodySink records why a body was cut
 * short. Those marks are looked at before curl's own result code, since a transfer ended by a
 * callback also counts as a failure to curl. Without a status the caller gets an error; with one
 * it gets the response, whose body_error tells whether the body can be used.
 */
#include "http_client.hpp"

#include <algorithm>
#include <cctype>
#include <functional>

#include "c2pa/utf8.hpp"
#include "c2pa/utils/curl.hpp"

namespace quelt_c2pa {

namespace {

// status_text searches the table from the front, so the order of entries does not matter as long
// as no status is listed twice.
struct ReasonPhrase {
  long status;
  std::string_view text;
};

// The reason phrases of the IANA HTTP status code registry.
constexpr ReasonPhrase kReasonPhrases[] = {
    {100, "Continue"},
    {101, "Switching Protocols"},
    {102, "Processing"},
    {103, "Early Hints"},
    {200, "OK"},
    {201, "Created"},
    {202, "Accepted"},
    {203, "Non-Authoritative Information"},
    {204, "No Content"},
    {205, "Reset Content"},
    {206, "Partial Content"},
    {207, "Multi-Status"},
    {208, "Already Reported"},
    {226, "IM Used"},
    {300, "Multiple Choices"},
    {301, "Moved Permanently"},
    {302, "Found"},
    {303, "See Other"},
    {304, "Not Modified"},
    {305, "Use Proxy"},
    {307, "Temporary Redirect"},
    {308, "Permanent Redirect"},
    {400, "Bad Request"},
    {401, "Unauthorized"},
    {402, "Payment Required"},
    {403, "Forbidden"},
    {404, "Not Found"},
    {405, "Method Not Allowed"},
    {406, "Not Acceptable"},
    {407, "Proxy Authentication Required"},
    {408, "Request Timeout"},
    {409, "Conflict"},
    {410, "Gone"},
    {411, "Length Required"},
    {412, "Precondition Failed"},
    {413, "Payload Too Large"},
    {414, "URI Too Long"},
    {415, "Unsupported Media Type"},
    {416, "Range Not Satisfiable"},
    {417, "Expectation Failed"},
    {418, "I'm a teapot"},
    {421, "Misdirected Request"},
    {422, "Unprocessable Entity"},
    {423, "Locked"},
    {424, "Failed Dependency"},
    {426, "Upgrade Required"},
    {428, "Precondition Required"},
    {429, "Too Many Requests"},
    {431, "Request Header Fields Too Large"},
    {451, "Unavailable For Legal Reasons"},
    {500, "Internal Server Error"},
    {501, "Not Implemented"},
    {502, "Bad Gateway"},
    {503, "Service Unavailable"},
    {504, "Gateway Timeout"},
    {505, "HTTP Version Not Supported"},
    {506, "Variant Also Negotiates"},
    {507, "Insufficient Storage"},
    {508, "Loop Detected"},
    {510, "Not Extended"},
    {511, "Network Authentication Required"},
};

std::string lower(std::string_view text) {
  std::string out(text);
  // The cast to unsigned char is needed because std::tolower is undefined for negative values,
  // which bytes from 0x80 up can be as plain char.
  for (auto& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

// Shared by send and on_body for one transfer. `body` refers to the response's own vector, so the
// response has to stay in place until the transfer ends. `stopped` is set whenever on_body ends
// the transfer itself; `over_limit` is set as well when the size was the reason.
struct BodySink {
  std::vector<std::uint8_t>& body;
  std::uint64_t limit;
  bool status_only;
  bool over_limit = false;
  bool stopped = false;
};

// Returning less than was given ends the transfer.
std::size_t on_body(char* data, std::size_t size, std::size_t count, void* user) {
  auto& sink = *static_cast<BodySink*>(user);
  const std::size_t length = size * count;
  if (sink.status_only) {
    sink.stopped = true;
    return 0;
  }
  // The stored size never passes the limit, so the subtraction cannot wrap, whereas adding
  // `length` to the size could overflow. With a limit of 10 and 8 bytes stored, 2 more are taken,
  // but 3 end the transfer and none of those 3 is kept.
  if (length > sink.limit - sink.body.size()) {
    sink.stopped = sink.over_limit = true;
    return 0;
  }
  sink.body.insert(sink.body.end(), data, data + length);
  return length;
}

// libcurl passes one header line per call, without a terminating null, hence the explicit length.
// Lines with no colon, such as the blank one closing the headers, are skipped but still reported
// as consumed, since a smaller count would abort the transfer.
std::size_t on_header(char* data, std::size_t size, std::size_t count, void* user) {
  auto* headers = static_cast<std::vector<Header>*>(user);
  std::string_view line(data, size * count);
  // Each response (an interim one, a proxy's) starts over with its status line.
  if (line.starts_with("HTTP/")) {
    headers->clear();
  } else if (auto colon = line.find(':'); colon != std::string_view::npos) {
    // Only the first colon splits the line, so "Date: 10:20" gives "date" and "10:20". Repeated
    // headers stay separate entries.
    headers->emplace_back(lower(c2pa::utils::trim_header_text(line.substr(0, colon))),
                          std::string(c2pa::utils::trim_header_text(line.substr(colon + 1))));
  }
  return size * count;
}

std::string failure_detail(CURLcode code, const char* message) {
  std::string detail;
  if (code == CURLE_COULDNT_RESOLVE_HOST || code == CURLE_COULDNT_RESOLVE_PROXY) {
    detail = "dns error: ";
  }
  // `message` is the buffer given to curl as CURLOPT_ERRORBUFFER. It can stay empty after a
  // failure, and then the general text for the code stands in.
  detail += *message != '\0' ? message : curl_easy_strerror(code);
  return detail;
}

}  // namespace

std::string status_text(long status) {
  std::string text = std::to_string(status) + " ";
  for (const auto& phrase : kReasonPhrases) {
    if (phrase.status == status) return text + std::string(phrase.text);
  }
  return text + "<unknown status code>";
}

std::string url_for_messages(std::string_view url) {
  // Cuts at whichever of the two marks comes first: "/a?x=1#y" gives "/a". With neither present
  // the search returns npos and substr keeps the whole text.
  return std::string(url.substr(0, url.find_first_of("?#")));
}

// The URL is cut here, before it is stored, so neither text below can show its query. `detail` is
// kept as given and appears in both.
HttpError::HttpError(Kind kind, std::string_view url, std::string detail)
    : kind_(kind), url_(url_for_messages(url)), detail_(std::move(detail)) {}

std::string HttpError::fmt() const {
  std::string_view what = kind_ == Kind::Request ? "error sending request"
                          : kind_ == Kind::Body  ? "error reading response body"
                                                 : "error decoding response body";
  return std::string(what) + " for url (" + url_ + "): " + detail_;
}

std::string HttpError::fmt_debug() const {
  std::string_view kind = kind_ == Kind::Request ? "Request"
                          : kind_ == Kind::Body  ? "Body"
                                                 : "Decode";
  return "HttpError { kind: " + std::string(kind) + ", url: " + c2pa::debug_quoted(url_) +
         ", detail: " + c2pa::debug_quoted(detail_) + " }";
}

c2pa::Error http_error(HttpError::Kind kind, std::string_view url, std::string detail) {
  return c2pa::Error(c2pa::Error::Kind::OtherError,
                     std::make_shared<HttpError>(kind, url, std::move(detail)));
}

std::optional<std::string> HttpResponse::text() const {
  // A body that arrived only in part is withheld here, though its bytes remain in `body`. An empty
  // body without an error gives an empty string, not none.
  if (body_error) return std::nullopt;
  return c2pa::utf8::lossy(
      std::string_view(reinterpret_cast<const char*>(body.data()), body.size()));
}

// Header values are quoted just as received, and the body is left out.
std::string HttpResponse::debug_form() const {
  std::string out = "Response {\n    url: " + c2pa::debug_quoted(url_for_messages(url)) +
                    ",\n    status: " + std::to_string(status) + ",\n    headers: {\n";
  for (const auto& [name, value] : headers) {
    out += "        " + c2pa::debug_quoted(name) + ": " + c2pa::debug_quoted(value) + ",\n";
  }
  return out + "    },\n}";
}

// Defined here so that the header needs no curl types.
struct HttpClient::Impl {
  HttpOptions options;
  c2pa::utils::UniqueCurl handle;
};

HttpClient::HttpClient(HttpOptions options) : impl_(std::make_unique<Impl>()) {
  impl_->options = std::move(options);
  impl_->handle = c2pa::utils::new_curl_handle();
}

// Defaulted here rather than in the header, because unique_ptr can only destroy Impl where the
// type is complete.
HttpClient::~HttpClient() = default;

c2pa::Result<HttpResponse> HttpClient::send(const HttpRequest& request) {
  CURL* curl = impl_->handle.get();
  // The constructor does not report a missing handle, so each send checks for it.
  if (curl == nullptr) {
    return c2pa::fail(http_error(HttpError::Kind::Request, request.url, "no HTTP client"));
  }
  // Keeps the connection cache; forgets the previous request's options.
  curl_easy_reset(curl);

  HttpResponse response;
  response.url = request.url;
  // Zeroed so that an empty string means curl wrote no message, which failure_detail relies on.
  char message[CURL_ERROR_SIZE] = {};
  c2pa::utils::UniqueCurlHeaderList headers;
  auto add_header = [&headers](const std::string& line) {
    curl_slist* list = curl_slist_append(headers.get(), line.c_str());
    // A failed append leaves the existing list unchanged and still owned by `headers`.
    if (list == nullptr) return false;
    // The list keeps its head; only the first append makes one.
    if (headers == nullptr) headers.reset(list);
    return true;
  };
  for (const auto& [name, value] : request.headers) {
    if (!add_header(name + ": " + value)) {
      return c2pa::fail(http_error(HttpError::Kind::Request, request.url, "out of memory"));
    }
  }
  // Bodies go in one piece, without waiting for a go-ahead.
  add_header("Expect:");

  const auto& options = impl_->options;
  curl_easy_setopt(curl, CURLOPT_URL, request.url.c_str());
  // Other schemes that libcurl may support, such as file, are refused.
  curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http,https");
  // Keeps libcurl from using signals for time-outs, as these affect the whole process and do not
  // go with several threads.
  curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, message);
  // curl_easy_setopt is variadic and does not convert its argument, so the casts to long are
  // required. Zero means curl's default for the connect time-out, but no limit for the total one.
  curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT_MS,
                   static_cast<long>(options.connect_timeout.count()));
  curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, static_cast<long>(options.total_timeout.count()));
  curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers.get());
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, on_body);
  BodySink sink{response.body, request.body_limit, request.status_only};
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, &sink);
  curl_easy_setopt(curl, CURLOPT_HEADERFUNCTION, on_header);
  curl_easy_setopt(curl, CURLOPT_HEADERDATA, &response.headers);
  c2pa::utils::use_shared_ca_store(curl, options.extra_ca_file);
  // The comparison is case-sensitive: "post" would take the last branch.
  if (request.method == "POST") {
    curl_easy_setopt(curl, CURLOPT_POST, 1L);
    // The size is given explicitly because the body may contain zero bytes and has no terminator;
    // curl would otherwise measure it with strlen.
    curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE_LARGE,
                     static_cast<curl_off_t>(request.body.size()));
    // Never a null pointer, which would make libcurl read the body from standard input.
    static constexpr char kEmpty[] = "";
    // curl does not copy these bytes, so the request's body must stay valid until the transfer is
    // over.
    curl_easy_setopt(
        curl, CURLOPT_POSTFIELDS,
        request.body.empty() ? kEmpty : reinterpret_cast<const char*>(request.body.data()));
  } else if (request.method == "GET") {
    curl_easy_setopt(curl, CURLOPT_HTTPGET, 1L);
  } else {
    // This replaces only the verb. The transfer otherwise runs like a GET, so `request.body` plays
    // no part.
    curl_easy_setopt(curl, CURLOPT_CUSTOMREQUEST, request.method.c_str());
  }

  CURLcode code = curl_easy_perform(curl);
  // The status stays 0 when no status line arrived, which the last branch below depends on.
  curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &response.status);
  // Tested first because going over the limit sets both flags; the other way round it would be
  // reported as a body not read.
  if (sink.over_limit) {
    response.body_over_limit = true;
    response.body_error =
        http_error(HttpError::Kind::Body, request.url,
                   "response body larger than " + std::to_string(request.body_limit) + " bytes");
  } else if (sink.stopped) {
    response.body_error = http_error(HttpError::Kind::Body, request.url, "response body not read");
  } else if (code != CURLE_OK) {
    // A time-out before any status is an error of the request, while one halfway through the body
    // of a 200 answer still returns the response, with body_error set. Statuses such as 404 or 500
    // are not failures here; judging them is left to the caller.
    if (response.status == 0) {
      return c2pa::fail(
          http_error(HttpError::Kind::Request, request.url, failure_detail(code, message)));
    }
    response.body_error =
        http_error(HttpError::Kind::Body, request.url, failure_detail(code, message));
  }
  return response;
}

}  // namespace quelt_c2pa
