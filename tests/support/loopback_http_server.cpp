/*
 * Answers HTTP requests from a thread of its own, or merely listens and leaves each accepted
 * connection to the test. The server takes one connection at a time: it reads the request head,
 * asks the callback for the whole response text, sends that and closes. Its socket listens before
 * the thread starts, so the URL can be used once the constructor returns. A byte in a pipe ends
 * the thread.
 */
#include "support/loopback_http_server.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <stdexcept>

namespace pryv_test {

namespace {

void send_all(int fd, const std::string& data) {
  std::size_t sent = 0;
  while (sent < data.size()) {
    ssize_t n = ::send(fd, data.data() + sent, data.size() - sent, MSG_NOSIGNAL);
    if (n <= 0) return;  // the client may hang up before it has read everything
    sent += static_cast<std::size_t>(n);
  }
}

// The request head up to its blank line; the target is the second word of its first line.
std::string read_target(int fd) {
  std::string head;
  char buffer[4096];
  // The blank line may be split over two reads, so the search covers all that has come so far.
  while (head.find("\r\n\r\n") == std::string::npos) {
    ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
    if (n <= 0) return {};
    head.append(buffer, static_cast<std::size_t>(n));
  }
  auto first = head.find(' ');
  auto second = head.find(' ', first + 1);
  if (first == std::string::npos || second == std::string::npos) return {};
  // In "GET /a HTTP/1.1" the spaces are at 3 and 6, which gives the two characters from 4 on,
  // "/a".
  return head.substr(first + 1, second - first - 1);
}

}  // namespace

LoopbackHttpServer::LoopbackHttpServer(
    std::function<std::string(const std::string& target)> respond, const std::string& address)
    : respond_(std::move(respond)), address_(address) {
  listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (listener_ < 0 || ::pipe(wake_) != 0) throw std::runtime_error("server set-up failed");
  // The port stays zero, so the system picks a free one; getsockname reads it back below.
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  if (::inet_pton(AF_INET, address_.c_str(), &addr.sin_addr) != 1) {
    throw std::runtime_error("not an IPv4 address: " + address_);
  }
  socklen_t length = sizeof addr;
  if (::bind(listener_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
      ::listen(listener_, 16) != 0 ||
      ::getsockname(listener_, reinterpret_cast<sockaddr*>(&addr), &length) != 0) {
    throw std::runtime_error("server bind failed");
  }
  port_ = ntohs(addr.sin_port);
  // Started last, since the thread uses the listener, the pipe and the callback at once.
  thread_ = std::thread([this] { serve(); });
}

LoopbackHttpServer::~LoopbackHttpServer() {
  (void)!::write(wake_[1], "x", 1);
  // The descriptors are closed only after the join, as the thread may still be polling them; a
  // connection being served is finished first.
  thread_.join();
  ::close(listener_);
  ::close(wake_[0]);
  ::close(wake_[1]);
}

std::string LoopbackHttpServer::url(const std::string& target) const {
  return "http://" + address_ + ":" + std::to_string(port_) + target;
}

void LoopbackHttpServer::serve() {
  for (;;) {
    pollfd fds[2] = {{listener_, POLLIN, 0}, {wake_[0], POLLIN, 0}};
    if (::poll(fds, 2, -1) < 0) continue;
    // Looked at before the listener, so that waiting clients do not put off the end.
    if (fds[1].revents != 0) return;
    int client = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
    if (client < 0) continue;
    std::string target = read_target(client);
    // A client that hung up before its head was complete counts too, and the callback gets an
    // empty target.
    ++requests_;
    // The callback runs on the server's thread, so what it shares with the test needs its own
    // guarding.
    send_all(client, respond_(target));
    ::shutdown(client, SHUT_WR);
    ::close(client);
  }
}

LoopbackListener::LoopbackListener(const std::string& address) : address_(address) {
  fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  socklen_t length = sizeof addr;
  if (fd_ < 0 || ::inet_pton(AF_INET, address_.c_str(), &addr.sin_addr) != 1 ||
      ::bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(fd_, 16) != 0 ||
      ::getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &length) != 0) {
    // A constructor that throws gets no destructor call, so the descriptor is closed here.
    if (fd_ >= 0) ::close(fd_);
    throw std::runtime_error("listener set-up failed");
  }
  port_ = ntohs(addr.sin_port);
}

LoopbackListener::~LoopbackListener() { ::close(fd_); }

std::string LoopbackListener::base_url() const {
  return "http://" + address_ + ":" + std::to_string(port_);
}

// Gives -1 on a timeout and on a failure alike; otherwise the caller owns the descriptor. A
// negative `wait_ms` waits without limit.
int LoopbackListener::accept(int wait_ms) const {
  pollfd wait{fd_, POLLIN, 0};
  if (::poll(&wait, 1, wait_ms) != 1) return -1;
  return ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
}

std::string http_response(int status, const std::string& reason, const std::string& body,
                          bool content_length, const std::string& headers) {
  std::string head = "HTTP/1.1 " + std::to_string(status) + " " + reason + "\r\n";
  head += "Connection: close\r\n";
  // Several headers are parted by "\r\n" with none after the last, which is added here.
  if (!headers.empty()) head += headers + "\r\n";
  // Without a length, the client knows the body's end only by the connection closing.
  if (content_length) head += "Content-Length: " + std::to_string(body.size()) + "\r\n";
  return head + "\r\n" + body;
}

}  // namespace pryv_test
