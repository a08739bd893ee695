#include "pryv_service/http_server.hpp"

#include <fmt/format.h>
#include <poll.h>
#include <sys/socket.h>

#include <algorithm>
#include <atomic>
#include <boost/asio.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <cerrno>
#include <functional>
#include <future>
#include <iterator>
#include <new>
#include <optional>
#include <stop_token>
#include <thread>
#include <utility>
#include <vector>

#include "answer.hpp"
#include "asset_file.hpp"
#include "c2pa/log.hpp"
#include "c2pa/utils/temp_folder.hpp"
#include "embed_guard.hpp"
#include "platform.hpp"
#include "pryv_service/identity.hpp"
#include "redaction.hpp"
#include "request_head.hpp"
#include "working_asset.hpp"
#include "working_store_embed.hpp"

namespace pryv_helper {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = asio::ip::tcp;
using Request = http::request<http::string_body>;

namespace {

constexpr std::string_view kHealthPath = "/api/health";
constexpr std::string_view kWorkingAssetPath = "/working_asset/v2";
constexpr std::string_view kEmbedPath = "/working_store_embed/v2";
constexpr std::string_view kPayloadTooLarge = "A payload reached size limit.";
constexpr std::string_view kMalformed = "Malformed request: ";
constexpr std::string_view kHeadTooLarge = "Request header fields too large";
constexpr std::string_view kRequestLineTooLong = "Request line too long";
constexpr std::string_view kWebPageRefused = "Requests from web pages are refused";
constexpr std::string_view kEmbedsBusy = "Too many embeds at once";
constexpr std::string_view kDescribesBusy = "Too many describes at once";
constexpr std::string_view kNotChunkedLast = "Transfer-Encoding does not end in chunked";
constexpr std::string_view kChunkedTwice = "chunked more than once";
constexpr std::string_view kCodingInHttp10 = "Transfer-Encoding in an HTTP/1.0 request";
constexpr std::string_view kCodingNotImplemented = "Transfer coding not implemented: ";
constexpr std::string_view kTwoHosts = "more than one Host line";
// How long the acceptor rests when the process has no descriptor left for a new connection.
constexpr auto kAcceptRest = std::chrono::milliseconds(50);
// How long the watch of a waiting client rests after a wake that was no hang-up.
constexpr auto kWatchRest = std::chrono::milliseconds(50);

Answer plain(unsigned status, std::string body) {
  return {status, std::move(body), "text/plain; charset=utf-8"};
}

Answer query_refused(const std::string& message) {
  return plain(400, "Query deserialize error: " + message);
}

Answer malformed(std::string_view reason) {
  return plain(400, std::string(kMalformed) + std::string(reason));
}

// The answer to a request that could not be read, or none when there is no one to answer: the
// client went, or did not send its request in time.
std::optional<Answer> read_refusal(const boost::system::error_code& ec) {
  if (ec == http::error::body_limit) return plain(413, std::string(kPayloadTooLarge));
  // The read buffer is full only of a chunk-size line or trailers that have not ended: framing
  // that counts with the head.
  if (ec == http::error::header_limit || ec == http::error::buffer_overflow) {
    return plain(431, std::string(kHeadTooLarge));
  }
  if (ec.category() != http::make_error_code(http::error::end_of_stream).category() ||
      ec == http::error::end_of_stream || ec == http::error::partial_message) {
    return std::nullopt;
  }
  return malformed(ec.message());
}

// Reads a request's head into `buffer`, looking at each piece as it comes. Gives the answer that
// refuses the head, or none when it has ended well or the connection failed (then `ec` says so).
asio::awaitable<std::optional<Answer>> read_head(beast::tcp_stream& stream,
                                                 beast::flat_buffer& buffer,
                                                 boost::system::error_code& ec) {
  request_head::Scanner scanner;
  for (;;) {
    const auto data = buffer.cdata();
    const auto look =
        scanner.look(std::string_view(static_cast<const char*>(data.data()), data.size()));
    switch (look.verdict) {
      case request_head::Verdict::NeedMore:
        break;
      case request_head::Verdict::Complete:
        co_return std::nullopt;
      case request_head::Verdict::Malformed:
        co_return malformed(look.reason);
      case request_head::Verdict::RequestLineLong:
        co_return plain(414, std::string(kRequestLineTooLong));
      case request_head::Verdict::FieldsTooLarge:
        co_return plain(431, std::string(kHeadTooLarge));
    }
    // The byte past the limit is read too: it tells a head that ends at the limit from one that
    // goes on.
    const std::size_t room = beast::read_size(buffer, request_head::kLimit + 1 - buffer.size());
    const std::size_t n = co_await stream.async_read_some(
        buffer.prepare(room), asio::redirect_error(asio::use_awaitable, ec));
    buffer.commit(n);
    if (ec) co_return std::nullopt;
  }
}

// Reads the rest of a request as http::async_read does, and refuses a chunk-size line or a trailer
// that ends in a bare LF as soon as it shows: the parser takes only CRLF for their end, and would
// wait for one until the time-out. Gives that refusal, or none when the request has been read or
// could not be (then `ec` says why).
asio::awaitable<std::optional<Answer>> read_body(beast::tcp_stream& stream,
                                                 beast::flat_buffer& buffer,
                                                 http::request_parser<http::string_body>& parser,
                                                 boost::system::error_code& ec) {
  // Each put takes all it can, so what it leaves in the buffer is a line that has not ended.
  parser.eager(true);
  while (!parser.is_done()) {
    if (buffer.size() > 0) {
      buffer.consume(parser.put(buffer.data(), ec));
      if (ec && ec != http::error::need_more) co_return std::nullopt;
      if (!ec) continue;
      ec = {};
    }
    const auto data = buffer.cdata();
    if (request_head::holds_bare_lf(
            std::string_view(static_cast<const char*>(data.data()), data.size()))) {
      co_return malformed(request_head::kBareLf);
    }
    const std::size_t room = beast::read_size(buffer, request_head::kLimit + 1);
    if (room == 0) {
      ec = http::error::buffer_overflow;
      co_return std::nullopt;
    }
    const std::size_t n = co_await stream.async_read_some(
        buffer.prepare(room), asio::redirect_error(asio::use_awaitable, ec));
    buffer.commit(n);
    if (ec == asio::error::eof) {
      // A body cut short: the parser says so (partial_message).
      ec = {};
      parser.put_eof(ec);
    }
    if (ec) co_return std::nullopt;
  }
  co_return std::nullopt;
}

// Connections may take all descriptors but a quarter of them (at most 256): those stay for the
// work of the requests accepted (their files, their remote connections, the log), so that clients
// that connect and wait cannot starve the requests being served.
std::size_t connection_cap(std::size_t descriptors) {
  return descriptors - std::min<std::size_t>(descriptors / 4, 256);
}

// Counts an open connection, from its accept until its socket has closed.
class OpenConnection {
 public:
  explicit OpenConnection(std::atomic<std::size_t>& open) : open_(&open) { ++open; }
  OpenConnection(OpenConnection&& other) noexcept : open_(std::exchange(other.open_, nullptr)) {}
  OpenConnection& operator=(OpenConnection&&) = delete;
  ~OpenConnection() {
    if (open_ != nullptr) --*open_;
  }

 private:
  std::atomic<std::size_t>* open_;
};

// Memory a request could not have fails that request alone, as the system's own error.
c2pa::Error out_of_memory() { return c2pa::Error::from_io(c2pa::IoError::from_errno(ENOMEM)); }

// Counts a request admitted to a pool, running or waiting, until its job ends.
struct Admission {
  std::atomic<int>& admitted;
  ~Admission() { --admitted; }
};

// Admits a request when fewer than `capacity` are admitted already.
bool admit(std::atomic<int>& admitted, int capacity) {
  if (admitted.fetch_add(1) < capacity) return true;
  --admitted;
  return false;
}

template <class T>
struct Pending {
  explicit Pending(asio::any_io_executor ex) : timer(ex, asio::steady_timer::time_point::max()) {}
  // A handler stops waiting before its work has ended only at shutdown; the work stops too.
  ~Pending() { stop.request_stop(); }
  asio::steady_timer timer;
  std::optional<T> result;
  std::stop_source stop;
};

// What the copies of one Delivery share. When the last goes without having delivered, the work
// ended without a value (dropped unstarted, or died), and its handler stops waiting at once.
template <class T>
struct DeliverySlot {
  DeliverySlot(std::weak_ptr<Pending<T>> p, asio::any_io_executor ex)
      : pending(std::move(p)), executor(std::move(ex)) {}
  ~DeliverySlot() {
    if (delivered) return;
    asio::post(executor, [weak = pending] {
      if (auto p = weak.lock()) p->timer.cancel();
    });
  }
  std::weak_ptr<Pending<T>> pending;
  asio::any_io_executor executor;
  std::atomic<bool> delivered{false};
};

// What a waiting handler gives the work it waits for: a way to deliver the value from any
// thread, to ask whether anyone still waits for it, and the flag the work checks between its
// steps.
template <class T>
class Delivery {
 public:
  Delivery(std::weak_ptr<Pending<T>> pending, asio::any_io_executor executor, std::stop_token stop)
      : slot_(std::make_shared<DeliverySlot<T>>(std::move(pending), std::move(executor))),
        stop_(std::move(stop)) {}

  bool wanted() const { return !slot_->pending.expired() && !stop_.stop_requested(); }
  const std::stop_token& stop_token() const { return stop_; }
  void operator()(T value) const {
    slot_->delivered = true;
    asio::post(slot_->executor, [weak = slot_->pending, value = std::move(value)]() mutable {
      if (auto p = weak.lock()) {
        p->result = std::move(value);
        p->timer.cancel();
      }
    });
  }

 private:
  std::shared_ptr<DeliverySlot<T>> slot_;
  std::stop_token stop_;
};

// Whether the client of a connection has gone. Some clients and proxies shut their sending side
// once the request is sent and still read the answer, so the end of the client's data says
// nothing; a connection that was reset, or that failed, is gone: the kernel then reports an
// error, or both directions shut (ours is open while the request is served). A client that
// closes without a reset looks like one that only shut its sending side until the answer is
// written to it.
bool client_gone(int fd) {
  pollfd p{fd, 0, 0};
  return ::poll(&p, 1, 0) == 1 && (p.revents & (POLLERR | POLLHUP)) != 0;
}

// Watches the connection of a request while its work runs, and asks the work to stop once the
// client has gone.
class ClientWatch : public std::enable_shared_from_this<ClientWatch> {
 public:
  ClientWatch(tcp::socket& peer, std::stop_source stop, std::function<void()> on_gone)
      : peer_(peer),
        rest_(peer.get_executor()),
        stop_(std::move(stop)),
        on_gone_(std::move(on_gone)) {}

  void start() { arm(); }
  // Called before the connection is used again; the watch's handlers touch it no more.
  void end() {
    ended_ = true;
    boost::system::error_code ignored;
    peer_.cancel(ignored);
    rest_.cancel();
  }
  bool gone() const { return gone_; }

 private:
  void arm() {
    peer_.async_wait(
        tcp::socket::wait_error,
        [self = shared_from_this()](boost::system::error_code ec) { self->woken(ec); });
  }
  void woken(boost::system::error_code ec) {
    if (ended_ || ec == asio::error::operation_aborted) return;
    if (ec || client_gone(peer_.native_handle())) {
      gone_ = true;
      stop_.request_stop();
      on_gone_();
      return;
    }
    // Urgent data woke the watch; it is no part of a request. It is dropped, and the watch
    // rests a moment, so that a client sending more of it cannot keep the worker busy.
    char urgent = 0;
    (void)::recv(peer_.native_handle(), &urgent, 1, MSG_OOB | MSG_DONTWAIT);
    rest_.expires_after(kWatchRest);
    rest_.async_wait([self = shared_from_this()](boost::system::error_code ec) {
      if (!ec && !self->ended_) self->arm();
    });
  }

  tcp::socket& peer_;
  asio::steady_timer rest_;
  std::stop_source stop_;
  std::function<void()> on_gone_;
  bool gone_ = false;
  bool ended_ = false;
};

template <class T>
struct Awaited {
  std::optional<T> value;  // none when the work ended without one
  bool client_gone = false;
};

// Waits, without blocking the worker, for a value that `start` hands to the Delivery it is
// given. A client that goes meanwhile asks the work to stop; the work's own outcome is still
// awaited, since a step it has already taken (a published store) is not undone.
template <class T, class Start>
asio::awaitable<Awaited<T>> await_work(Start start, tcp::socket& peer,
                                       std::function<void()> on_gone) {
  auto executor = co_await asio::this_coro::executor;
  auto pending = std::make_shared<Pending<T>>(executor);
  auto watch = std::make_shared<ClientWatch>(peer, pending->stop, std::move(on_gone));
  start(Delivery<T>(pending, executor, pending->stop.get_token()));
  watch->start();
  boost::system::error_code ec;
  co_await pending->timer.async_wait(asio::redirect_error(asio::use_awaitable, ec));
  watch->end();
  co_return Awaited<T>{std::move(pending->result), watch->gone()};
}

// The first value of a header, as the routes read it.
std::string_view header_or_empty(const Request& req, http::field name) {
  auto it = req.find(name);
  if (it == req.end()) return {};
  return std::string_view(it->value().data(), it->value().size());
}

std::string header_or_dash(const Request& req, std::string_view name) {
  auto it = req.find(beast::string_view(name.data(), name.size()));
  if (it == req.end()) return "-";
  return std::string(it->value());
}

// A browser calls the service for any web page that asks (an <img>, a form, a script), and such a
// call may name files to write. Current browsers say so in Sec-Fetch-Site on every request; older
// ones send a web Origin with cross-site requests. The desktop applications' plug-in runtimes
// send neither, or an origin of their own that is no web origin ("null", "file://", an app
// scheme).
bool sent_for_a_web_page(const Request& req) {
  auto site = req["Sec-Fetch-Site"];
  if (beast::iequals(site, "cross-site") || beast::iequals(site, "same-site")) return true;
  std::string origin(req[http::field::origin]);
  for (auto& c : origin) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return origin.starts_with("http://") || origin.starts_with("https://");
}

// Heads the parser lets pass though readers frame them differently: where the last transfer
// coding is not chunked, one reader ends the body at its Content-Length and another at the end of
// the connection; of two Host lines, another reader may take the second.
std::optional<Answer> framing_refusal(const Request& req) {
  if (req.count(http::field::host) > 1) return malformed(kTwoHosts);
  auto [first, last] = req.equal_range(http::field::transfer_encoding);
  if (first == last) return std::nullopt;
  if (req.version() < 11) return malformed(kCodingInHttp10);
  std::vector<std::string_view> codings;
  for (auto it = first; it != last; ++it) {
    std::string_view list(it->value().data(), it->value().size());
    while (!list.empty()) {
      const std::size_t comma = std::min(list.find(','), list.size());
      std::string_view coding = list.substr(0, comma);
      list.remove_prefix(std::min(comma + 1, list.size()));
      const auto start = coding.find_first_not_of(" \t");
      if (start == std::string_view::npos) continue;
      coding = coding.substr(start, coding.find_last_not_of(" \t") + 1 - start);
      codings.push_back(coding);
    }
  }
  auto is_chunked = [](std::string_view coding) {
    return beast::iequals(beast::string_view(coding.data(), coding.size()), "chunked");
  };
  if (codings.empty() || !is_chunked(codings.back())) return malformed(kNotChunkedLast);
  codings.pop_back();
  if (std::ranges::any_of(codings, is_chunked)) return malformed(kChunkedTwice);
  if (!codings.empty()) {
    return plain(501, std::string(kCodingNotImplemented) + std::string(codings.front()));
  }
  return std::nullopt;
}

// The parser adds a chunked body's trailers to the head's fields, after the head was checked; no
// route expects a field there. They are counted against `room` and dropped; false when they do
// not fit.
bool take_trailers(Request& req, std::size_t head_fields, std::size_t room) {
  auto it = std::next(req.begin(), static_cast<std::ptrdiff_t>(head_fields));
  std::size_t size = 0;
  while (it != req.end()) {
    // As the line was sent, without the blanks around its value.
    size += it->name_string().size() + it->value().size() + 4;
    it = req.erase(it);
  }
  return size <= room;
}

bool host_allowed(const Request& req, std::uint16_t port) {
  auto it = req.find(http::field::host);
  if (it == req.end()) return false;
  std::string host(it->value());
  for (auto& c : host) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  std::string suffix = ":" + std::to_string(port);
  return host == "127.0.0.1" + suffix || host == "localhost" + suffix;
}

}  // namespace

struct HttpServer::Impl {
  Impl(Backend& b, ServerSettings s)
      : backend(b),
        settings(std::move(s)),
        acceptor(main_loop),
        blocking(static_cast<std::size_t>(settings.blocking_threads)),
        embed_pool(static_cast<std::size_t>(settings.embed_workers)),
        access_log(c2pa::log::get("pryv_helper::access_log")),
        server_log(c2pa::log::get("pryv_helper::http_server")) {}

  Backend& backend;
  ServerSettings settings;
  // Outlives the workers, whose connections count themselves out as they go.
  std::atomic<std::size_t> open_connections{0};
  std::size_t connection_cap = 0;
  // The workers outlive the main loop, whose pending accept refers to them.
  std::vector<std::unique_ptr<asio::io_context>> workers;
  std::vector<asio::executor_work_guard<asio::io_context::executor_type>> guards;
  asio::io_context main_loop{1};
  tcp::acceptor acceptor;
  std::vector<std::thread> threads;
  // Describes run here, as embeds run in theirs: a few at a time, a bounded number waiting.
  asio::thread_pool blocking;
  std::atomic<int> describes_admitted{0};
  // Embeds run here, a few at a time; admitted counts those running and those queued.
  asio::thread_pool embed_pool;
  std::atomic<int> embeds_admitted{0};
  std::shared_ptr<spdlog::logger> access_log;
  std::shared_ptr<spdlog::logger> server_log;
  std::uint16_t bound_port = 0;

  asio::awaitable<void> accept_loop();
  asio::awaitable<void> serve(tcp::socket socket, OpenConnection counted);
  asio::awaitable<Answer> route(Request& req, tcp::socket& peer);
  asio::awaitable<Answer> working_asset_route(const Request& req, std::string_view query,
                                              tcp::socket& peer);
  asio::awaitable<Answer> embed_route(Request& req, std::string_view query, tcp::socket& peer);
  std::function<void()> note_client_gone(const Request& req);
};

asio::awaitable<void> HttpServer::Impl::accept_loop() {
  std::size_t next = 0;
  asio::steady_timer rest(main_loop);
  bool starved = false;
  for (;;) {
    std::string paused_for;
    if (open_connections >= connection_cap) {
      paused_for =
          fmt::format("{} connections are open, as many as the descriptors allow", connection_cap);
    } else {
      auto& worker = *workers[next++ % workers.size()];
      boost::system::error_code ec;
      auto socket =
          co_await acceptor.async_accept(worker, asio::redirect_error(asio::use_awaitable, ec));
      if (!ec) {
        if (starved) server_log->warn("accepting connections again");
        starved = false;
        asio::co_spawn(worker,
                       serve(tcp::socket(std::move(socket)), OpenConnection(open_connections)),
                       asio::detached);
        continue;
      }
      if (!acceptor.is_open()) co_return;
      if (ec != asio::error::no_descriptors && ec.value() != ENFILE &&
          ec != asio::error::no_buffer_space && ec != asio::error::no_memory) {
        continue;
      }
      paused_for = ec.message();
    }
    // Waiting connections stay in the backlog, so accepting again at once would fail again at
    // once; the acceptor rests until connections close and free descriptors.
    if (!starved) server_log->warn("accepting connections paused: {}", paused_for);
    starved = true;
    rest.expires_after(kAcceptRest);
    boost::system::error_code ignored;
    co_await rest.async_wait(asio::redirect_error(asio::use_awaitable, ignored));
  }
}

asio::awaitable<void> HttpServer::Impl::serve(tcp::socket socket, OpenConnection /*counted*/) {
  beast::tcp_stream stream(std::move(socket));
  // Past the head, the parser holds in the buffer only a chunk-size line or trailers that have
  // not ended yet; everything else goes into the body as it comes. The buffer's bound keeps a
  // connection that never ends them to a few KiB.
  beast::flat_buffer buffer(request_head::kLimit + 1);
  http::request_parser<http::string_body> parser;
  parser.header_limit(request_head::kLimit);
  parser.body_limit(settings.body_limit);
  boost::system::error_code ec;
  // A chunked body's extensions and trailers are fields of a kind; they count with the head.
  std::size_t framing_room = 0;
  auto count_extensions = [&framing_room](std::uint64_t, beast::string_view extensions,
                                          boost::system::error_code& error) {
    if (extensions.size() > framing_room) {
      error = http::error::header_limit;
      return;
    }
    framing_room -= extensions.size();
  };
  parser.on_chunk_header(count_extensions);
  std::size_t head_fields = 0;

  stream.expires_after(settings.request_timeout);
  std::optional<Answer> early = co_await read_head(stream, buffer, ec);
  if (!early && !ec) {
    const std::size_t head_size = co_await http::async_read_header(
        stream, buffer, parser, asio::redirect_error(asio::use_awaitable, ec));
    framing_room = request_head::kLimit - std::min(head_size, request_head::kLimit);
    head_fields = static_cast<std::size_t>(std::distance(parser.get().begin(), parser.get().end()));
  }
  if (!early && ec) {
    early = read_refusal(ec);
    if (!early) {
      stream.socket().close(ec);
      co_return;
    }
  }
  auto started = std::chrono::steady_clock::now();
  std::string logged_target;
  if (!early) early = framing_refusal(parser.get());
  if (early) {
    // Refused while it was read, or framed in a way readers may disagree on: nothing more of it
    // is looked at.
  } else if (!host_allowed(parser.get(), bound_port)) {
    early = plain(400, "Host not allowed");
  } else if (sent_for_a_web_page(parser.get())) {
    early = plain(403, std::string(kWebPageRefused));
    // The query is the page's: it is kept out of the log.
    logged_target = std::string(parser.get().target().substr(0, parser.get().target().find('?')));
    server_log->warn("refused a request of a web page: {} {}",
                     std::string(parser.get().method_string()), logged_target);
  } else if (!parser.is_done()) {
    if (beast::iequals(parser.get()[http::field::expect], "100-continue")) {
      http::response<http::empty_body> go_on{http::status::continue_, parser.get().version()};
      co_await http::async_write(stream, go_on, asio::redirect_error(asio::use_awaitable, ec));
    }
    stream.expires_after(settings.request_timeout);
    if (!ec) early = co_await read_body(stream, buffer, parser, ec);
    if (early) {
      // A line end no reader agrees on: nothing more of it is looked at.
    } else if (ec) {
      early = read_refusal(ec);
      if (!early) {
        stream.socket().close(ec);
        co_return;
      }
    } else if (!take_trailers(parser.get(), head_fields, framing_room)) {
      early = plain(431, std::string(kHeadTooLarge));
    }
  }

  Request& req = parser.get();
  // The token it carries on to the remote services stays out of every text that leaves the
  // service while it is served, this answer and its access line among them.
  const redaction::Held credential =
      redaction::hold_authorization(header_or_empty(req, http::field::authorization));
  Answer answer;
  if (early) {
    answer = std::move(*early);
  } else {
    try {
      answer = co_await route(req, stream.socket());
    } catch (const std::bad_alloc&) {
      answer = Answer::error(500, ErrorResponse::from_error(out_of_memory()));
    }
  }

  // A request refused before its request line was read has no version of its own to answer in,
  // nor a line to log.
  const bool line_read = !req.target().empty();
  http::response<http::string_body> res{static_cast<http::status>(answer.status),
                                        line_read ? req.version() : 11};
  res.keep_alive(false);
  if (answer.content_type) res.set(http::field::content_type, *answer.content_type);
  res.body() = redaction::redact(answer.body);
  const std::size_t body_size = res.body().size();
  res.prepare_payload();
  stream.expires_after(settings.shutdown_timeout);
  co_await http::async_write(stream, res, asio::redirect_error(asio::use_awaitable, ec));

  double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
  std::string request_line = "-";
  if (line_read) {
    if (logged_target.empty()) logged_target = std::string(req.target());
    request_line = fmt::format("{} {} HTTP/{}.{}", std::string(req.method_string()), logged_target,
                               req.version() / 10, req.version() % 10);
  }
  auto header = [&](std::string_view name) {
    return line_read ? header_or_dash(req, name) : std::string("-");
  };
  access_log->info("\"{}\" {} {} \"{}\" \"{}\" \"{}\" {:.6f}", request_line, answer.status,
                   body_size, header("Referer"), header("User-Agent"), header("X-Plugin-Rev"),
                   seconds);

  // One request per connection: close our side, then let the client finish (it may still be
  // sending a refused body) within the shutdown time-out.
  stream.socket().shutdown(tcp::socket::shutdown_send, ec);
  char sink[4096];
  for (;;) {
    std::size_t n = co_await stream.async_read_some(asio::buffer(sink),
                                                    asio::redirect_error(asio::use_awaitable, ec));
    if (ec || n == 0) break;
  }
  stream.socket().close(ec);
}

asio::awaitable<Answer> HttpServer::Impl::route(Request& req, tcp::socket& peer) {
  std::string_view target(req.target().data(), req.target().size());
  std::size_t mark = target.find('?');
  std::string_view path = target.substr(0, mark);
  std::string_view query =
      mark == std::string_view::npos ? std::string_view() : target.substr(mark + 1);
  http::verb method = req.method();

  if (path == kHealthPath && method == http::verb::get) {
    co_return Answer{200, std::string(kIdentity), std::nullopt};
  }
  if (path == kWorkingAssetPath && method == http::verb::get) {
    co_return co_await working_asset_route(req, query, peer);
  }
  if (path == kEmbedPath && method == http::verb::put) {
    co_return co_await embed_route(req, query, peer);
  }
  if (path == kHealthPath || path == kWorkingAssetPath || path == kEmbedPath) {
    co_return Answer{405, {}, std::nullopt};
  }
  co_return Answer{404, {}, std::nullopt};
}

std::function<void()> HttpServer::Impl::note_client_gone(const Request& req) {
  return [log = server_log,
          line = std::string(req.method_string()) + " " + std::string(req.target())] {
    log->info("the client of \"{}\" has gone", line);
  };
}

asio::awaitable<Answer> HttpServer::Impl::working_asset_route(const Request& req,
                                                              std::string_view query,
                                                              tcp::socket& peer) {
  auto parsed = working_asset::read_query(query);
  if (!parsed) co_return query_refused(parsed.error());
  auto job = working_asset::prepare(*parsed);
  if (!job) co_return std::move(job.error());

  if (!admit(describes_admitted, settings.blocking_threads + settings.describe_queue)) {
    co_return Answer::error(503, ErrorResponse::from_message(std::string(kDescribesBusy))
                                     .with_context(std::string(working_asset::kContext)));
  }
  using Outcome = c2pa::Result<quelt_c2pa::IngredientJson>;
  // Named rather than temporary: g++ 12 destroys temporaries inside co_await operands twice.
  auto start = [this, job = std::move(*job)](auto deliver) mutable {
    asio::post(blocking, [this, job = std::move(job), deliver = std::move(deliver)] {
      const Admission admission{describes_admitted};
      // A request abandoned while its job waited for a thread gets no work done.
      if (!deliver.wanted()) return;
      std::optional<Outcome> outcome;
      try {
        quelt_c2pa::IngredientFlags flags(job.thumbnail, true);
        outcome = working_asset::describe_asset(backend, job.asset, job.output_folder, flags,
                                                deliver.stop_token());
      } catch (const std::bad_alloc&) {
        outcome = c2pa::fail(out_of_memory());
      } catch (const std::exception& e) {
        // A job that dies delivers nothing; the route answers "canceled".
        c2pa::log::get("pryv_helper::working_asset")->error("{}", e.what());
      }
      deliver(std::move(outcome));
    });
  };
  Awaited<std::optional<Outcome>> awaited =
      co_await await_work<std::optional<Outcome>>(std::move(start), peer, note_client_gone(req));
  std::optional<Outcome> outcome;
  if (awaited.value) outcome = std::move(*awaited.value);
  co_return working_asset::answer(std::move(outcome));
}

asio::awaitable<Answer> HttpServer::Impl::embed_route(Request& req, std::string_view query,
                                                      tcp::socket& peer) {
  auto parsed = working_store_embed::read_query(query);
  if (!parsed) co_return query_refused(parsed.error());
  std::optional<std::string_view> authorization;
  if (auto it = req.find(http::field::authorization); it != req.end()) {
    authorization = std::string_view(it->value().data(), it->value().size());
  }
  const std::string& body = req.body();
  auto plan = working_store_embed::prepare(
      *parsed, authorization,
      std::span(reinterpret_cast<const std::uint8_t*>(body.data()), body.size()));
  if (!plan) co_return std::move(plan.error());

  if (!admit(embeds_admitted, settings.embed_workers + settings.embed_queue)) {
    co_return Answer::error(503, ErrorResponse::from_message(std::string(kEmbedsBusy))
                                     .with_context(std::string(working_store_embed::kContext)));
  }
  auto start = [this, job = std::move(*plan)](auto deliver) mutable {
    asio::post(embed_pool, [this, job = std::move(job), deliver = std::move(deliver)]() mutable {
      const Admission admission{embeds_admitted};
      // A request abandoned while it waited in the queue gets no work done.
      if (!deliver.wanted()) return;
      if (auto refused = asset_file::regular_file_failure(job.path)) {
        deliver(c2pa::fail(c2pa::Error::from_io(*refused)));
        return;
      }
      std::filesystem::path records;
      if (auto app_data = platform::local_app_data()) {
        records = embed_guard::records_folder(*app_data);
      }
      auto guard = embed_guard::EmbedGuard::take(job.path, records);
      if (!guard) {
        deliver(c2pa::fail(std::move(guard.error())));
        return;
      }
      std::promise<EmbedResult> finished;
      const c2pa::utils::OwnerScope owner(guard->owner());
      try {
        backend.embed_signed_manifest(
            std::move(job.manifest), job.path, job.path, std::move(job.authorization), job.flags,
            deliver.stop_token(),
            [&finished](EmbedResult result) { finished.set_value(std::move(result)); });
      } catch (const std::bad_alloc&) {
        try {
          finished.set_value(c2pa::fail(out_of_memory()));
        } catch (const std::future_error&) {
          // The flow had completed already; its own result stands.
        }
      }
      EmbedResult outcome = finished.get_future().get();
      // What the guard made beside the asset goes before the answer, as the working files did.
      { const embed_guard::EmbedGuard released = std::move(*guard); }
      deliver(std::move(outcome));
    });
  };
  const std::string path = parsed->path;
  Awaited<EmbedResult> awaited =
      co_await await_work<EmbedResult>(std::move(start), peer, note_client_gone(req));
  if (!awaited.value) {
    // Dropped from the queue because its client had gone, the embed ends as one stopped on
    // its way does; a job that died while its client waited is another matter.
    awaited.value = c2pa::fail(
        awaited.client_gone ? c2pa::Error::other(std::string(quelt_c2pa::manifest_json::kCanceled))
                            : c2pa::Error(c2pa::Error::Kind::ThreadReceiveError));
  }
  co_return working_store_embed::answer(path, std::move(*awaited.value));
}

HttpServer::HttpServer(Backend& backend, ServerSettings settings)
    : impl_(std::make_unique<Impl>(backend, std::move(settings))) {}

HttpServer::~HttpServer() {
  stop();
  for (auto& t : impl_->threads) {
    if (t.joinable()) t.join();
  }
  impl_->blocking.stop();
  impl_->blocking.join();
  impl_->embed_pool.stop();
  impl_->embed_pool.join();
}

c2pa::Result<void> HttpServer::bind() {
  boost::system::error_code ec;
  auto address = asio::ip::make_address(impl_->settings.address, ec);
  if (ec) return c2pa::fail(c2pa::Error::from_io(c2pa::IoError::from_errno(ec.value())));
  tcp::endpoint endpoint(address, impl_->settings.port);
  auto& acceptor = impl_->acceptor;
  acceptor.open(endpoint.protocol(), ec);
  if (!ec) acceptor.set_option(tcp::acceptor::reuse_address(true), ec);
  if (!ec) acceptor.bind(endpoint, ec);
  if (!ec) acceptor.listen(impl_->settings.backlog, ec);
  if (ec) {
    boost::system::error_code ignored;
    acceptor.close(ignored);
    return c2pa::fail(c2pa::Error::from_io(c2pa::IoError::from_errno(ec.value())));
  }
  impl_->bound_port = acceptor.local_endpoint().port();
  return {};
}

std::uint16_t HttpServer::port() const { return impl_->bound_port; }

void HttpServer::run() {
  auto& impl = *impl_;
  impl.connection_cap = connection_cap(platform::descriptor_limit());
  for (int i = 0; i < impl.settings.workers; ++i) {
    impl.workers.push_back(std::make_unique<asio::io_context>(1));
    impl.guards.push_back(asio::make_work_guard(*impl.workers.back()));
    // A worker's event machinery takes descriptors; made lazily at its first connection, it would
    // fail, and end the accept loop, in a process that has none left by then.
    tcp::socket prime(*impl.workers.back());
  }
  for (auto& worker : impl.workers) {
    impl.threads.emplace_back([ctx = worker.get()] { ctx->run(); });
  }
  asio::co_spawn(impl.main_loop, impl.accept_loop(), asio::detached);
  impl.main_loop.run();
}

void HttpServer::stop() {
  // Everything the accept loop's thread owns is touched on that thread only.
  auto& impl = *impl_;
  asio::post(impl.main_loop, [&impl] {
    boost::system::error_code ec;
    impl.acceptor.close(ec);
    for (auto& guard : impl.guards) guard.reset();
    for (auto& worker : impl.workers) worker->stop();
    impl.main_loop.stop();
  });
}

}  // namespace pryv_helper
