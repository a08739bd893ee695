// The local HTTP API: one acceptor, five worker threads each with its own event loop, a pool of
// blocking threads for the describe work and a bounded pool for the embeds.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "c2pa/error.hpp"
#include "pryv_service/backend.hpp"

namespace pryv_helper {

struct ServerSettings {
  std::string address = "127.0.0.1";
  std::uint16_t port = 56433;
  int workers = 5;
  int backlog = 1024;
  std::chrono::milliseconds request_timeout{5000};
  std::chrono::milliseconds shutdown_timeout{5000};
  std::size_t body_limit = 1'048'576;
  // Describes run at most this many at once, and at most describe_queue more wait; the rest are
  // answered 503 at once.
  int blocking_threads = 16;
  int describe_queue = 64;
  // Embeds run at most this many at once, and at most embed_queue more wait; the rest are
  // answered 503 at once.
  int embed_workers = 4;
  int embed_queue = 64;
};

class HttpServer {
 public:
  explicit HttpServer(Backend& backend, ServerSettings settings = {});
  ~HttpServer();
  HttpServer(const HttpServer&) = delete;
  HttpServer& operator=(const HttpServer&) = delete;

  // Opens the listening socket; connections wait in its backlog until `run`.
  c2pa::Result<void> bind();
  std::uint16_t port() const;
  // Starts the workers and accepts connections on the calling thread until `stop`.
  void run();
  // May be called from any thread.
  void stop();

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace pryv_helper
