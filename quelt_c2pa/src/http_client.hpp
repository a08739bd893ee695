// The HTTPS client of the remote services, over libcurl: the system's CA store (plus an extra CA
// file when one is configured), the proxy environment variables, connect and total time-outs,
// no redirects and no retries.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "c2pa/error.hpp"
#include "quelt_c2pa/services.hpp"

namespace quelt_c2pa {

// "403 Forbidden"; "599 <unknown status code>" for a code without a standard reason phrase.
std::string status_text(long status);

// The URL without its query and fragment: the manifest service's upload address carries the
// client id in its query, and error texts and log lines must not.
std::string url_for_messages(std::string_view url);

using Header = std::pair<std::string, std::string>;
struct HttpRequest;

// A failure of the HTTP client. Its texts name the URL without its query.
class HttpError final : public c2pa::ErrorSource {
 public:
  enum class Kind : std::uint8_t { Request, Body, Decode };
  HttpError(Kind kind, std::string_view url, std::string detail);

  Kind kind() const { return kind_; }
  std::string fmt() const override;
  std::string fmt_debug() const override;

 private:
  Kind kind_;
  std::string url_;
  std::string detail_;
};

c2pa::Error http_error(HttpError::Kind kind, std::string_view url, std::string detail);

// What any answer of the remote services may hold: their JSON answers are a few members.
inline constexpr std::uint64_t kDefaultBodyLimit = 1024 * 1024;

struct HttpRequest {
  std::string method;
  std::string url;
  std::vector<Header> headers;  // in this order
  std::span<const std::uint8_t> body;
  // A longer answer body is not read past the limit; it fails with `HttpResponse::body_error`.
  std::uint64_t body_limit = kDefaultBodyLimit;
  // Only the status matters: the transfer ends when the body begins.
  bool status_only = false;
};

struct HttpResponse {
  std::string url;
  long status = 0;
  std::vector<Header> headers;  // as received, names in lower case
  std::vector<std::uint8_t> body;
  // Set when the status line and headers arrived but the body did not, whole, or was not read.
  std::optional<c2pa::Error> body_error;
  // The body went past the request's limit.
  bool body_over_limit = false;

  // The body as text, ill-formed UTF-8 replaced; none when it could not be read. Like the
  // headers, it may quote the request, credentials and all: they are taken out where texts leave
  // the process, in one place for every text, not by each that quotes an answer.
  std::optional<std::string> text() const;
  // A multi-line rendering for the log: URL (without query), status and headers.
  std::string debug_form() const;
};

struct HttpOptions {
  std::optional<std::filesystem::path> extra_ca_file;
  std::chrono::milliseconds connect_timeout{15'000};
  std::chrono::milliseconds total_timeout{120'000};

  static HttpOptions from(const ServiceSettings& settings) {
    return {settings.extra_ca_file, settings.connect_timeout, settings.total_timeout};
  }
};

// One client, one connection cache; requests run one after another on the calling thread.
class HttpClient {
 public:
  explicit HttpClient(HttpOptions options);
  ~HttpClient();
  HttpClient(const HttpClient&) = delete;
  HttpClient& operator=(const HttpClient&) = delete;

  // A response for every exchange that got as far as a status; an OtherError wrapping an
  // HttpError for one that did not.
  c2pa::Result<HttpResponse> send(const HttpRequest& request);

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace quelt_c2pa
