#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "support/wait.hpp"

namespace pryv_test {

struct HttpResponse {
  int status = 0;
  std::map<std::string, std::string> headers;  // names in lower case
  std::string body;
  // The server closed the connection after the response.
  bool closed = false;

  std::optional<std::string> header(const std::string& lower_name) const;
};

struct HttpRequest {
  std::string method = "GET";
  std::string target = "/";
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;
  // Adds Host: 127.0.0.1:<port> unless set.
  bool default_host = true;
  // Shuts the sending side once the request is sent, as some clients and proxies do, and still
  // reads the answer.
  bool half_close = false;
};

// Sends one request over a new connection to 127.0.0.1:`port` and reads the answer; throws on a
// connection failure.
HttpResponse send(std::uint16_t port, const HttpRequest& request);
HttpResponse get(std::uint16_t port, const std::string& target);
// Sends one request over a new connection and hangs up at once, resetting the connection, without
// waiting for an answer.
void send_and_hang_up(std::uint16_t port, const HttpRequest& request);

// What came back for bytes sent as they are over a new connection.
struct RawAnswer {
  std::string received;
  // The server ended the connection after it, rather than falling silent or resetting it.
  bool closed = false;

  // The first line received, without its line end.
  std::string status_line() const { return received.substr(0, received.find("\r\n")); }
  // What follows the head.
  std::string body() const;
};
RawAnswer send_raw(std::uint16_t port, const std::string& bytes);
// Sends `start`, then `filler` over and over until the server answers or ends the connection, or
// `most` bytes of it have gone; then reads what came back.
RawAnswer flood_raw(std::uint16_t port, const std::string& start, const std::string& filler,
                    std::size_t most);

// A connection to 127.0.0.1:`port` that sends nothing and stays open until the object goes.
class IdleConnection {
 public:
  explicit IdleConnection(std::uint16_t port);
  ~IdleConnection();
  IdleConnection(IdleConnection&& other) noexcept;
  IdleConnection& operator=(IdleConnection&&) = delete;

 private:
  int fd_;
};

// A request whose connection stays open, the client waiting, until the object goes.
class OpenRequest {
 public:
  OpenRequest(std::uint16_t port, const HttpRequest& request);
  ~OpenRequest();
  OpenRequest(const OpenRequest&) = delete;
  OpenRequest& operator=(const OpenRequest&) = delete;

  // The answer, once the server has sent it and closed; none when it never does.
  std::optional<HttpResponse> answer();
  // Whether any of the answer has come yet; never waits.
  bool answer_begun() const;
  // The client goes: the connection is reset, as when a client process dies with its answer
  // unread. (A plain close is only the end of the client's data.) Not while `answer` runs.
  void hang_up();

 private:
  int fd_;
  std::string raw_;
};

// Percent-encodes a query value.
std::string url_encode(const std::string& text);

// The embed route's request for `asset`, placed as `dest` says; an empty `dest` sends none.
HttpRequest embed_request(const std::filesystem::path& asset, const std::string& authorization,
                          std::string definition, const std::string& dest = "file");
// The describe route's target for `asset`, without thumbnails, writing into `output_folder`.
std::string describe_target(const std::filesystem::path& asset,
                            const std::filesystem::path& output_folder);

}  // namespace pryv_test
