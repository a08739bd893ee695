#include "support/http_client.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <stdexcept>
#include <utility>

namespace pryv_test {

namespace {

// Owns a descriptor, so that a throw between connecting and the end of the reading still closes
// it; -1 stands for nothing owned.
class Socket {
 public:
  explicit Socket(int fd) : fd_(fd) {}
  Socket(Socket&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  Socket& operator=(Socket&&) = delete;
  ~Socket() {
    if (fd_ >= 0) ::close(fd_);
  }
  int fd() const { return fd_; }
  // The caller must close what it gets: the destructor finds -1 afterwards and does nothing.
  int release() { return std::exchange(fd_, -1); }

 private:
  int fd_;
};

void send_all(int fd, const std::string& data) {
  std::size_t sent = 0;
  while (sent < data.size()) {
    // MSG_NOSIGNAL makes a write to a closed connection fail here, where SIGPIPE would by default
    // end the test process.
    ssize_t n = ::send(fd, data.data() + sent, data.size() - sent, MSG_NOSIGNAL);
    if (n <= 0) return;  // the server may refuse a body before it is all sent
    sent += static_cast<std::size_t>(n);
  }
}

std::string lower(std::string s) {
  // tolower takes only unsigned char values and EOF, so a char that may be negative is converted
  // first.
  for (auto& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

Socket connect_to(std::uint16_t port) {
  Socket sock(::socket(AF_INET, SOCK_STREAM, 0));
  if (sock.fd() < 0) throw std::runtime_error("socket failed");
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(port);
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(sock.fd(), reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    throw std::runtime_error("connect failed: " + std::string(std::strerror(errno)));
  }
  return sock;
}

// Connects to 127.0.0.1:`port` and sends the request.
Socket connect_and_send(std::uint16_t port, const HttpRequest& request) {
  Socket sock = connect_to(port);
  std::string head = request.method + " " + request.target + " HTTP/1.1\r\n";
  bool has_host = false;
  for (const auto& [name, value] : request.headers) {
    head += name + ": " + value + "\r\n";
    if (lower(name) == "host") has_host = true;
  }
  if (!has_host && request.default_host) head += "Host: 127.0.0.1:" + std::to_string(port) + "\r\n";
  // A PUT or POST states its length even when the body is empty; a GET without a body states none.
  if (!request.body.empty() || request.method == "PUT" || request.method == "POST") {
    head += "Content-Length: " + std::to_string(request.body.size()) + "\r\n";
  }
  head += "\r\n";
  send_all(sock.fd(), head + request.body);
  // Ends the sending direction only: the server sees the end of the data, and its answer can still
  // be received.
  if (request.half_close) ::shutdown(sock.fd(), SHUT_WR);
  return sock;
}

// Closes with a reset instead of the end of the data.
void reset(int fd) {
  // Lingering for zero seconds makes close drop what is unsent and send a reset.
  const linger abort{1, 0};
  ::setsockopt(fd, SOL_SOCKET, SO_LINGER, &abort, sizeof abort);
  ::close(fd);
}

}  // namespace

// The keys were lowered when parsed, so a name with capitals finds nothing.
std::optional<std::string> HttpResponse::header(const std::string& lower_name) const {
  auto it = headers.find(lower_name);
  if (it == headers.end()) return std::nullopt;
  return it->second;
}

namespace {

enum class Ending { Silent, Closed, Reset };

// Reads into `raw` until the server ends the connection, or stays silent for the guard against a
// service that hangs.
Ending read_to_end(int fd, std::string& raw) {
  char buf[65536];
  for (;;) {
    pollfd p{fd, POLLIN, 0};
    // The guard starts anew for each wait: it bounds the silence between two arrivals, not the
    // whole answer. A failed poll counts as silence too.
    if (::poll(&p, 1, static_cast<int>(kHangGuard.count())) <= 0) return Ending::Silent;
    ssize_t n = ::recv(fd, buf, sizeof buf, 0);
    if (n == 0) return Ending::Closed;
    if (n < 0) return Ending::Reset;
    raw.append(buf, static_cast<std::size_t>(n));
  }
}

// Throws when no blank line has come, an empty answer included. The body stays as received: its
// length is not held against Content-Length, and chunked framing is not undone.
HttpResponse parse_response(const std::string& raw) {
  HttpResponse response;
  response.closed = true;  // we read until the server closed or went silent for long
  std::size_t end = raw.find("\r\n\r\n");
  if (end == std::string::npos) throw std::runtime_error("no response head: " + raw);
  std::string head_text = raw.substr(0, end);
  response.body = raw.substr(end + 4);
  std::size_t line_end = head_text.find("\r\n");
  std::string status_line = head_text.substr(0, line_end);
  // In "HTTP/1.1 404 Not Found" the first space is at 8, so the three characters from 9 on, "404",
  // are the status; stoi throws when no number stands there.
  response.status = std::stoi(status_line.substr(status_line.find(' ') + 1, 3));
  // A head that is a status line alone has no line end, and the loop is then skipped.
  std::size_t pos = line_end == std::string::npos ? head_text.size() : line_end + 2;
  while (pos < head_text.size()) {
    std::size_t next = head_text.find("\r\n", pos);
    if (next == std::string::npos) next = head_text.size();
    std::string line = head_text.substr(pos, next - pos);
    std::size_t colon = line.find(':');
    if (colon != std::string::npos) {
      std::string value = line.substr(colon + 1);
      while (!value.empty() && value.front() == ' ') value.erase(value.begin());
      response.headers[lower(line.substr(0, colon))] = value;
    }
    pos = next + 2;
  }
  return response;
}

}  // namespace

HttpResponse send(std::uint16_t port, const HttpRequest& request) {
  Socket sock = connect_and_send(port, request);
  std::string raw;
  // How the reading ended is not looked at: a server that sends a whole head and then stays silent
  // still gets its answer parsed, after the guard's wait.
  read_to_end(sock.fd(), raw);
  return parse_response(raw);
}

std::string RawAnswer::body() const {
  // Empty both when the head never ended and when nothing follows it.
  const std::size_t end = received.find("\r\n\r\n");
  return end == std::string::npos ? std::string() : received.substr(end + 4);
}

RawAnswer send_raw(std::uint16_t port, const std::string& bytes) {
  Socket sock = connect_to(port);
  send_all(sock.fd(), bytes);
  RawAnswer answer;
  answer.closed = read_to_end(sock.fd(), answer.received) == Ending::Closed;
  return answer;
}

RawAnswer flood_raw(std::uint16_t port, const std::string& start, const std::string& filler,
                    std::size_t most) {
  Socket sock = connect_to(port);
  send_all(sock.fd(), start);
  // Repeated to at least 64 KiB, so that short fillers do not cost a system call each. `filler`
  // must not be empty, or the block never grows.
  std::string block;
  while (block.size() < 65536) block += filler;
  for (std::size_t sent = 0; sent < most;) {
    // Waiting for both directions lets an early answer stop the flood while the send buffer is
    // full.
    pollfd p{sock.fd(), POLLIN | POLLOUT, 0};
    if (::poll(&p, 1, static_cast<int>(kHangGuard.count())) <= 0) break;
    // An answer, or the end of the connection, ends the flood.
    if ((p.revents & (POLLIN | POLLHUP | POLLERR)) != 0) break;
    // The smaller size keeps the total within `most`: of 70000 bytes with 65536 gone, 4464 are
    // offered. MSG_DONTWAIT takes what fits instead of blocking on the rest.
    const ssize_t n = ::send(sock.fd(), block.data(), std::min(block.size(), most - sent),
                             MSG_NOSIGNAL | MSG_DONTWAIT);
    // EAGAIN only means that there is no room yet, so the loop goes back to waiting.
    if (n < 0 && errno != EAGAIN) break;
    if (n > 0) sent += static_cast<std::size_t>(n);
  }
  RawAnswer answer;
  answer.closed = read_to_end(sock.fd(), answer.received) == Ending::Closed;
  return answer;
}

// Without the release, the temporary would close the connection at the end of this expression.
IdleConnection::IdleConnection(std::uint16_t port) : fd_(connect_to(port).release()) {}

IdleConnection::IdleConnection(IdleConnection&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)) {}

IdleConnection::~IdleConnection() {
  if (fd_ >= 0) ::close(fd_);
}

OpenRequest::OpenRequest(std::uint16_t port, const HttpRequest& request)
    : fd_(connect_and_send(port, request).release()) {}

OpenRequest::~OpenRequest() {
  if (fd_ >= 0) ::close(fd_);
}

std::optional<HttpResponse> OpenRequest::answer() {
  // Bytes that came before a silence stay in `raw_`, so a later call goes on from them. After
  // hang_up there is no connection, and no answer.
  if (fd_ < 0 || read_to_end(fd_, raw_) == Ending::Silent) {
    return std::nullopt;
  }
  return parse_response(raw_);
}

// The end of the data makes the socket readable as well, so a server that closed without a byte
// also counts here.
bool OpenRequest::answer_begun() const {
  if (!raw_.empty()) return true;
  pollfd p{fd_, POLLIN, 0};
  return fd_ >= 0 && ::poll(&p, 1, 0) == 1;
}

void OpenRequest::hang_up() {
  // Leaves -1 behind, so that the destructor does not close a number the system may have given to
  // another descriptor.
  if (fd_ >= 0) reset(std::exchange(fd_, -1));
}

void send_and_hang_up(std::uint16_t port, const HttpRequest& request) {
  reset(connect_and_send(port, request).release());
}

HttpResponse get(std::uint16_t port, const std::string& target) {
  HttpRequest request;
  request.target = target;
  return send(port, request);
}

std::string url_encode(const std::string& text) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : text) {
    // '/' stays, so paths remain readable. Other bytes are escaped one by one: a space becomes
    // "%20", a two-byte UTF-8 letter two escapes.
    if (std::isalnum(c) || c == '-' || c == '_' || c == '.' || c == '~' || c == '/') {
      out += static_cast<char>(c);
    } else {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 0xf];
    }
  }
  return out;
}

HttpRequest embed_request(const std::filesystem::path& asset, const std::string& authorization,
                          std::string definition, const std::string& dest) {
  // `dest` goes in unescaped, so it must hold only what a query can carry as it is.
  const std::string query = dest.empty() ? "" : "dest=" + dest + "&";
  return {.method = "PUT",
          .target = "/working_store_embed/v2?" + query + "path=" + url_encode(asset.string()),
          .headers = {{"Authorization", authorization}},
          .body = std::move(definition)};
}

std::string describe_target(const std::filesystem::path& asset,
                            const std::filesystem::path& output_folder) {
  // Both paths are encoded, as an '&' in either would otherwise begin another parameter.
  return "/working_asset/v2?thumbnails=false&path=" + url_encode(asset.string()) +
         "&output_path=" + url_encode(output_folder.string());
}

}  // namespace pryv_test
