// A small HTTP server on 127.0.0.1 (or another IPv4 address of this machine, such as one a test
// gave a network namespace of its own) for tests of clients: it answers each request with the
// raw bytes the test chooses, then closes the connection.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <string>
#include <thread>

#include "support/wait.hpp"

namespace pryv_test {

class LoopbackHttpServer {
 public:
  // `respond` gets the request target ("/path?query") and returns the whole response, head and
  // body; it runs on the server's thread, one request at a time.
  explicit LoopbackHttpServer(std::function<std::string(const std::string& target)> respond,
                              const std::string& address = "127.0.0.1");
  ~LoopbackHttpServer();
  LoopbackHttpServer(const LoopbackHttpServer&) = delete;
  LoopbackHttpServer& operator=(const LoopbackHttpServer&) = delete;

  std::uint16_t port() const { return port_; }
  // "http://<address>:<port>" followed by `target`.
  std::string url(const std::string& target) const;
  int requests() const { return requests_; }

 private:
  void serve();

  std::function<std::string(const std::string&)> respond_;
  std::string address_;
  int listener_ = -1;
  int wake_[2] = {-1, -1};
  std::uint16_t port_ = 0;
  std::atomic<int> requests_{0};
  std::thread thread_;
};

// A listening TCP socket on a free port of 127.0.0.1 (or another IPv4 address of this machine),
// for tests that drive a connection themselves (keep it open, stay silent, watch it close).
class LoopbackListener {
 public:
  explicit LoopbackListener(const std::string& address = "127.0.0.1");
  ~LoopbackListener();
  LoopbackListener(const LoopbackListener&) = delete;
  LoopbackListener& operator=(const LoopbackListener&) = delete;

  std::uint16_t port() const { return port_; }
  // "http://<address>:<port>".
  std::string base_url() const;
  // The next connection, or -1 when none comes within `wait_ms` (by default, never); the caller
  // closes it.
  int accept(int wait_ms = static_cast<int>(kHangGuard.count())) const;

 private:
  std::string address_;
  int fd_ = -1;
  std::uint16_t port_ = 0;
};

// A response with a status line, the headers given (each "Name: value") and the body; with
// `content_length` a Content-Length header for the body is added.
std::string http_response(int status, const std::string& reason, const std::string& body,
                          bool content_length = true, const std::string& headers = "");

}  // namespace pryv_test
