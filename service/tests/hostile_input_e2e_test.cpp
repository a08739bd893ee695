// The running binary against what an attacker or an unlucky user hands it: names of files that
// are no regular files, requests that web pages make browsers send, more embeds or describes than
// it runs at once, a process out of descriptors, pictures that declare gigabytes of pixels, files
// named in an embed body that are huge, paths with a NUL or bytes that are no text, and requests
// that are no well-formed HTTP/1.1. Memory is the service's own figure, its peak resident size
// (VmHWM), reset just before the requests that are measured.
#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <ranges>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "fakes/remote_services.hpp"
#include "support/command.hpp"
#include "support/hostile_images.hpp"
#include "support/http_client.hpp"
#include "support/pause_points.hpp"
#include "support/service_process.hpp"
#include "support/temp_dir.hpp"
#include "support/test_pki.hpp"
#include "support/tiny_images.hpp"
#include "support/wait.hpp"

namespace {

using pryv_test::FakeCall;
using pryv_test::Fault;
using pryv_test::HttpRequest;
using pryv_test::OpenRequest;
using pryv_test::ServiceProcess;
using pryv_test::url_encode;

const std::string kToken = pryv_test::bearer_token(R"({"as":"kvt-na1","sub":"u-7a2"})");
constexpr std::string_view kClientId = "hostile-input-client";
constexpr std::string_view kDefinition =
    R"({"claim_generator":"App/1.0","ingredients":[],"assertions":[]})";
// What the service may hold at its peak while it serves the requests of the memory tests: its own
// start (with the sanitizers' shadow memory) is well under this, the files they name are
// gigabytes.
constexpr long kPeakLimitMib = 512;

HttpRequest describe_request(const std::filesystem::path& asset,
                             const std::filesystem::path& output) {
  return {.target = "/working_asset/v2?path=" + url_encode(asset.string()) +
                    "&output_path=" + url_encode(output.string())};
}

HttpRequest embed_request(const std::filesystem::path& asset,
                          std::string definition = std::string(kDefinition)) {
  return {.method = "PUT",
          .target = "/working_store_embed/v2?path=" + url_encode(asset.string()) + "&dest=file",
          .headers = {{"Authorization", kToken}},
          .body = std::move(definition)};
}

// Asked from a thread of its own, so that a service that never answers fails the test instead of
// hanging it.
bool health_answers(std::uint16_t port) {
  auto answered = std::make_shared<std::promise<int>>();
  auto status = answered->get_future();
  std::thread([port, answered] {
    try {
      answered->set_value(pryv_test::get(port, "/api/health").status);
    } catch (const std::exception&) {
      answered->set_value(0);
    }
  }).detach();
  return status.wait_for(pryv_test::kHangGuard) == std::future_status::ready && status.get() == 200;
}

// A small test picture made by ffmpeg, in the format of the file's extension.
void make_picture(const std::filesystem::path& file) {
  pryv_test::command_output("ffmpeg -v error -y -f lavfi -i testsrc=size=16x8 -frames:v 1 " +
                            pryv_test::shell_quoted(file.string()));
  ASSERT_TRUE(std::filesystem::is_regular_file(file)) << file;
}

std::string file_bytes(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

// A value of /proc/<pid>/status, such as "Threads".
long proc_status(pid_t pid, std::string_view name) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(in, line)) {
    if (line.starts_with(std::string(name) + ":")) return std::stol(line.substr(name.size() + 1));
  }
  return -1;
}

// The processor time the process has used, in clock ticks.
long cpu_ticks(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::istringstream fields(text.substr(text.rfind(')') + 2));
  std::string field;
  long utime = 0, stime = 0;
  // After the name: state is field 3; utime and stime are fields 14 and 15.
  for (int i = 3; i <= 15 && fields >> field; ++i) {
    if (i == 14) utime = std::stol(field);
    if (i == 15) stime = std::stol(field);
  }
  return utime + stime;
}

// While a connection waits that the acceptor cannot take, it does not spin: over a second, the
// process uses well under a second of processor time.
void expect_no_spin(pid_t pid) {
  const long ticks_before = cpu_ticks(pid);
  const auto wall_before = std::chrono::steady_clock::now();
  std::this_thread::sleep_for(std::chrono::seconds(1));
  const double wall_ticks =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - wall_before).count() *
      static_cast<double>(::sysconf(_SC_CLK_TCK));
  EXPECT_LT(static_cast<double>(cpu_ticks(pid) - ticks_before), wall_ticks / 2);
}

// A file of `size` bytes that takes no room on the disk: it reads as zeros.
void make_sparse(const std::filesystem::path& path, std::uintmax_t size) {
  pryv_test::write_bytes(path, "");
  std::filesystem::resize_file(path, size);
}

void write_file(const std::filesystem::path& path, const pryv_test::Bytes& bytes) {
  pryv_test::write_bytes(path, std::string(bytes.begin(), bytes.end()));
}

std::size_t count_of(const std::string& text, std::string_view needle) {
  std::size_t n = 0;
  for (auto at = text.find(needle); at != std::string::npos; at = text.find(needle, at + 1)) ++n;
  return n;
}

class HostileInput : public ::testing::Test {
 protected:
  void SetUp() override {
    fake_.write_settings(config_ / "services.json", kClientId);
    start(pryv_test::service_binary());
  }

  void start(const std::filesystem::path& binary, std::optional<rlimit> descriptors = {}) {
    service_.reset();
    service_ = std::make_unique<ServiceProcess>(
        ServiceProcess::Options{.binary = binary,
                                .env = {{"PRYV_SERVICES", (config_ / "services.json").string()},
                                        {"TMPDIR", temp_.path().string()}},
                                .descriptors = descriptors});
  }

  // From here on, the service's peak is that of what follows.
  void reset_peak() {
    std::ofstream("/proc/" + std::to_string(service_->pid()) + "/clear_refs") << "5";
  }
  long peak_mib() { return proc_status(service_->pid(), "VmHWM") / 1024; }

  pryv_test::FakeRemoteServices fake_;
  pryv_test::TempDir config_;
  pryv_test::TempDir temp_;
  pryv_test::TempDir dir_;
  std::unique_ptr<ServiceProcess> service_;
};

TEST_F(HostileInput, OnlyRegularFilesAreReadOrWrittenAsAssets) {
  const auto fifo = dir_ / "x.jpg";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  std::filesystem::create_directory(dir_ / "d.jpg");
  std::filesystem::create_symlink("/dev/zero", dir_ / "zero.jpg");
  std::filesystem::create_symlink(fifo, dir_ / "link-to-fifo.jpg");
  const auto socket_file = dir_ / "s.jpg";
  int listener = ::socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  ASSERT_LT(socket_file.string().size(), sizeof address.sun_path);
  std::strcpy(address.sun_path, socket_file.c_str());
  ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);

  struct Case {
    const char* name;
    std::string kind;
  };
  const Case cases[] = {
      {"x.jpg", "a FIFO"},      {"link-to-fifo.jpg", "a FIFO"},
      {"d.jpg", "a directory"}, {"zero.jpg", "a character device"},
      {"s.jpg", "a socket"},
  };
  // More FIFO readers than the service has I/O threads, all at once, the clients waiting.
  constexpr int kRepeats = 6;
  struct Sent {
    const Case* c;
    bool embed;
    std::unique_ptr<OpenRequest> request;
  };
  std::vector<Sent> sent;
  for (int i = 0; i < kRepeats; ++i) {
    for (const auto& c : cases) {
      const auto asset = dir_ / c.name;
      sent.push_back({&c, false,
                      std::make_unique<OpenRequest>(
                          service_->port(), describe_request(asset, dir_ / "out" / c.name))});
      sent.push_back(
          {&c, true, std::make_unique<OpenRequest>(service_->port(), embed_request(asset))});
    }
  }
  EXPECT_TRUE(health_answers(service_->port()));

  for (auto& s : sent) {
    SCOPED_TRACE(std::string(s.c->name) + (s.embed ? " embed" : " describe"));
    auto answer = s.request->answer();
    ASSERT_TRUE(answer.has_value());
    EXPECT_EQ(answer->status, 403);
    EXPECT_EQ(answer->body, R"({"error":"Not a regular file: )" + s.c->kind + R"(","context":")" +
                                (s.embed ? "embedding manifest" : "reading working asset") +
                                R"("})");
  }
  EXPECT_FALSE(std::filesystem::exists(dir_ / "out"));
  EXPECT_TRUE(fake_.requests().empty());
  EXPECT_TRUE(std::filesystem::is_fifo(fifo));
  EXPECT_TRUE(std::filesystem::is_directory(dir_ / "d.jpg"));
  EXPECT_TRUE(health_answers(service_->port()));

  // A service that waits for a writer gets one, so that it can be stopped.
  int writer = ::open(fifo.c_str(), O_RDWR | O_NONBLOCK);
  ::close(writer);
  ::close(listener);
}

TEST_F(HostileInput, RequestsThatBrowsersSendForWebPagesAreRefusedBeforeAnyWork) {
  const auto picture = dir_ / "photo.jpg";
  make_picture(picture);
  const std::string original = file_bytes(picture);

  struct Case {
    const char* name;
    std::vector<std::pair<std::string, std::string>> headers;
    bool refused;
  };
  const Case cases[] = {
      {"img-of-another-site",
       {{"Sec-Fetch-Site", "cross-site"}, {"Origin", "https://example.com"}},
       true},
      {"page-of-a-sibling-host", {{"Sec-Fetch-Site", "same-site"}}, true},
      {"older-browser", {{"Origin", "http://example.com"}}, true},
      {"origin-in-capitals", {{"Origin", "HTTPS://EXAMPLE.COM"}}, true},
      {"plain-client", {}, false},
      {"opaque-origin", {{"Origin", "null"}}, false},
      {"file-page", {{"Origin", "file://"}}, false},
      {"plug-in-runtime", {{"Origin", "quelt-plugin://panel"}}, false},
      {"typed-address", {{"Sec-Fetch-Site", "none"}}, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto describe = describe_request(picture, dir_ / "out" / c.name);
    describe.headers = c.headers;
    auto described = pryv_test::send(service_->port(), describe);
    EXPECT_EQ(described.status, c.refused ? 403 : 200) << described.body;
    EXPECT_EQ(std::filesystem::exists(dir_ / "out" / c.name), !c.refused);
    if (!c.refused) continue;

    auto embed = embed_request(picture);
    embed.headers.insert(embed.headers.end(), c.headers.begin(), c.headers.end());
    auto embedded = pryv_test::send(service_->port(), embed);
    EXPECT_EQ(embedded.status, 403);
    EXPECT_EQ(embedded.body, "Requests from web pages are refused");
  }
  EXPECT_EQ(file_bytes(picture), original);
  EXPECT_TRUE(fake_.requests().empty());

  ASSERT_TRUE(
      service_->wait_for_log("refused a request of a web page: PUT /working_store_embed/v2"));
  const std::string log = service_->log_text();
  EXPECT_NE(log.find("refused a request of a web page: GET /working_asset/v2"), std::string::npos);
  // The page's query, with the place it wanted written, is nowhere in the log.
  EXPECT_EQ(log.find("img-of-another-site"), std::string::npos) << log;
}

// Embeds and describes run a fixed number at a time with a fixed number waiting, and are turned
// away at once beyond. (Describes waited in an unbounded queue: twelve thousand of them held
// 179 MiB and starved the health route.)
TEST_F(HostileInput, RequestsBeyondThePoolAndItsQueueAreTurnedAway) {
  // The tests' own build, whose pause point holds the describes.
  start(pryv_test::test_service_binary());
  const auto picture = dir_ / "photo.png";
  make_picture(picture);
  // Its describes stop where the test build pauses them, while the test holds the pause open
  // (its own end of the FIFO lets them open it, and nothing is written to it). Remote fetches
  // cannot hold them: only a few run at once.
  const auto held_folder = dir_ / "held";
  std::filesystem::create_directory(held_folder);
  const auto held_picture = held_folder / "photo.png";
  std::filesystem::copy_file(picture, held_picture);
  const auto pause = held_folder / (std::string(pryv_test::kPausePrefix) + "describe-read");
  int pause_end = -1;
  // The service's descriptors of the pause: one for each describe that waits there.
  auto describes_paused = [&] {
    std::size_t paused = 0;
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator(
             "/proc/" + std::to_string(service_->pid()) + "/fd", ec)) {
      if (std::filesystem::read_symlink(entry.path(), ec) == pause) ++paused;
    }
    return paused;
  };
  struct Case {
    const char* name;
    std::function<void()> hold;            // makes the pool's work wait
    std::function<std::size_t()> waiting;  // how much of it waits
    std::function<void()> release;
    std::size_t workers;
    std::size_t queue;
    std::size_t sent;
    std::function<HttpRequest(std::size_t)> request;
    std::string busy;
  };
  const Case kCases[] = {
      // One asset each: a second embed of an asset that one is embedding is refused before it
      // queues.
      {"embeds", [&] { fake_.fail(FakeCall::Sign, Fault::stall()); },
       [&] { return fake_.count(FakeCall::Sign); }, [] {}, 4, 64, 150,
       [&](std::size_t i) {
         const auto copy = dir_ / ("photo-" + std::to_string(i) + ".png");
         std::filesystem::copy_file(picture, copy);
         return embed_request(copy);
       },
       R"({"error":"Too many embeds at once","context":"embedding manifest"})"},
      {"describes",
       [&] {
         ASSERT_EQ(::mkfifo(pause.c_str(), 0600), 0);
         pause_end = ::open(pause.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
         ASSERT_GE(pause_end, 0);
       },
       describes_paused,
       // Gone before its last writer closes: those that wait read its end, later ones pass.
       [&] {
         std::filesystem::remove(pause);
         ::close(pause_end);
       },
       16, 64, 100,
       [&](std::size_t i) {
         return describe_request(held_picture, dir_ / "out" / std::to_string(i));
       },
       R"({"error":"Too many describes at once","context":"reading working asset"})"},
  };
  const long threads_before = proc_status(service_->pid(), "Threads");
  auto busy_lines = [&] { return count_of(service_->log_text(), "HTTP/1.1\" 503"); };
  std::size_t busy_before = 0;
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    c.hold();
    std::vector<std::unique_ptr<OpenRequest>> sent;
    for (std::size_t i = 0; i < c.sent; ++i) {
      sent.push_back(std::make_unique<OpenRequest>(service_->port(), c.request(i)));
    }
    const std::size_t beyond = c.sent - c.workers - c.queue;
    // The requests the pool holds never answer while it holds them; the others each answer at
    // once.
    auto answered = [&] {
      return std::ranges::count_if(sent,
                                   [](const auto& request) { return request->answer_begun(); });
    };
    EXPECT_TRUE(pryv_test::eventually([&] {
      return c.waiting() >= c.workers && busy_lines() >= busy_before + beyond &&
             answered() >= static_cast<std::ptrdiff_t>(beyond);
    }));
    EXPECT_TRUE(health_answers(service_->port()));
    EXPECT_EQ(c.waiting(), c.workers);
    EXPECT_LE(proc_status(service_->pid(), "Threads"), threads_before + 8);

    std::size_t turned_away = 0;
    for (auto& request : sent) {
      if (!request->answer_begun()) continue;
      ++turned_away;
      auto answer = request->answer();
      ASSERT_TRUE(answer.has_value());
      EXPECT_EQ(answer->status, 503);
      EXPECT_EQ(answer->body, c.busy);
    }
    EXPECT_EQ(turned_away, beyond);
    busy_before += beyond;
    c.release();
  }
}

TEST_F(HostileInput, OutOfDescriptorsTheAcceptorRestsAndRecovers) {
  const pid_t pid = service_->pid();
  // The limit is set at the lowest free descriptor number, so that no new descriptor can be had.
  // (Used up by connections instead, the last few would go to the sanitizers' own checks in the
  // test build, which end the process when they cannot have them.)
  // First the connection of the harness's readiness check goes: only the listening socket stays.
  // A descriptor held for a moment (such as the pipe of a sanitizer's check) would leave a number
  // free below the limit once it closes, so the limit holds only when the numbers below it are
  // still all in use after it is set.
  const std::filesystem::path fds = "/proc/" + std::to_string(pid) + "/fd";
  auto in_use = [&](int& sockets) {
    std::set<rlim_t> used;
    sockets = 0;
    for (const auto& entry : std::filesystem::directory_iterator(fds)) {
      used.insert(std::stoul(entry.path().filename().string()));
      std::error_code ec;
      if (std::filesystem::read_symlink(entry.path(), ec).string().starts_with("socket:")) {
        ++sockets;
      }
    }
    return used;
  };
  rlimit before{};
  ASSERT_EQ(::prlimit(pid, RLIMIT_NOFILE, nullptr, &before), 0);
  ASSERT_TRUE(pryv_test::eventually([&] {
    int sockets = 0;
    std::set<rlim_t> used = in_use(sockets);
    if (sockets != 1) return false;
    rlim_t lowest_free = 0;
    while (used.contains(lowest_free)) ++lowest_free;
    const rlimit none{lowest_free, before.rlim_max};
    if (::prlimit(pid, RLIMIT_NOFILE, &none, nullptr) != 0) return false;
    used = in_use(sockets);
    return std::ranges::all_of(std::views::iota(rlim_t{0}, lowest_free),
                               [&](rlim_t fd) { return used.contains(fd); });
  }));

  OpenRequest health(service_->port(), {.target = "/api/health"});
  ASSERT_TRUE(service_->wait_for_log("accepting connections paused: Too many open files"));

  expect_no_spin(pid);
  ASSERT_TRUE(service_->running()) << service_->stderr_text();
  EXPECT_FALSE(health.answer_begun());

  ASSERT_EQ(::prlimit(pid, RLIMIT_NOFILE, &before, nullptr), 0);
  auto answer = health.answer();
  ASSERT_TRUE(answer.has_value());
  EXPECT_EQ(answer->status, 200);
  EXPECT_TRUE(service_->wait_for_log("accepting connections again"));
  EXPECT_EQ(count_of(service_->log_text(), "accepting connections paused"), 1u);
}

// Started with a soft limit of 1,024 descriptors, as on many systems, the service kept it: 3,000
// idle connections stopped /api/health until they timed out, though the hard limit allowed them
// all. It takes the hard limit at start. Past what that leaves for connections, accepting pauses
// without spinning, a request already accepted still has the descriptors for its work, and
// accepting resumes once connections go.
TEST_F(HostileInput, IdleConnectionsPastTheDescriptorLimitPauseAcceptingUntilTheyGo) {
  constexpr rlim_t kHard = 256;
  // The tests' own build, whose pause point holds a describe.
  start(pryv_test::test_service_binary(), rlimit{64, kHard});
  const pid_t pid = service_->pid();
  std::ifstream limits("/proc/" + std::to_string(pid) + "/limits");
  std::string line;
  while (std::getline(limits, line) && !line.starts_with("Max open files")) {
  }
  std::istringstream fields(line.substr(std::string_view("Max open files").size()));
  rlim_t soft = 0, hard = 0;
  fields >> soft >> hard;
  EXPECT_EQ(soft, kHard) << line;
  EXPECT_EQ(hard, kHard) << line;

  const auto held_folder = dir_ / "held";
  std::filesystem::create_directory(held_folder);
  make_picture(held_folder / "photo.png");
  const auto pause = held_folder / (std::string(pryv_test::kPausePrefix) + "describe-read");
  ASSERT_EQ(::mkfifo(pause.c_str(), 0600), 0);
  OpenRequest describe(service_->port(),
                       describe_request(held_folder / "photo.png", dir_ / "out" / "held"));
  const int held = pryv_test::hold_at_pause(pause);
  ASSERT_GE(held, 0);

  std::vector<pryv_test::IdleConnection> idle;
  for (rlim_t i = 0; i < kHard + 64; ++i) idle.emplace_back(service_->port());
  ASSERT_TRUE(service_->wait_for_log("accepting connections paused: "));
  expect_no_spin(pid);
  ASSERT_TRUE(service_->running()) << service_->stderr_text();

  std::filesystem::remove(pause);
  ::close(held);
  auto described = describe.answer();
  ASSERT_TRUE(described.has_value());
  EXPECT_EQ(described->status, 200) << described->body;

  OpenRequest health(service_->port(), {.target = "/api/health"});
  idle.clear();
  auto answer = health.answer();
  ASSERT_TRUE(answer.has_value());
  EXPECT_EQ(answer->status, 200);
  EXPECT_TRUE(service_->wait_for_log("accepting connections again"));
  EXPECT_EQ(service_->log_text().find("Too many open files"), std::string::npos)
      << service_->log_text();
}

// A chunk extension or a trailer that did not end was held whole: `1;e=` followed by endless
// bytes grew the service by a gigabyte in two seconds, eight such connections by 5.5 GB. Each
// connection now holds at most about what the head's and the body's limits allow, and is answered
// 431 once past the head's.
TEST_F(HostileInput, ChunkFramingThatNeverEndsCostsAConnectionItsLimitsOnly) {
  const std::string chunked =
      "GET /api/health HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(service_->port()) +
      "\r\nTransfer-Encoding: chunked\r\n\r\n";
  struct Case {
    const char* name;
    std::string start;
    std::string filler;
  };
  const Case kCases[] = {
      {"a chunk extension", "1;e=", "a"},
      {"a trailer field", "0\r\nX-T: ", "a"},
      {"trailer fields", "0\r\n", "X-T: a\r\n"},
      {"a chunk size", "", "0"},
  };
  constexpr int kConnectionsEach = 2;
  constexpr std::size_t kFlood = std::size_t{64} << 20;
  reset_peak();
  const long before = peak_mib();
  std::vector<std::pair<const Case*, std::future<pryv_test::RawAnswer>>> floods;
  for (const auto& c : kCases) {
    for (int i = 0; i < kConnectionsEach; ++i) {
      floods.emplace_back(&c, std::async(std::launch::async, [&] {
        return pryv_test::flood_raw(service_->port(), chunked + c.start, c.filler, kFlood);
      }));
    }
  }
  for (auto& [c, flood] : floods) {
    SCOPED_TRACE(c->name);
    const auto answer = flood.get();
    EXPECT_EQ(answer.status_line(), "HTTP/1.1 431 Request Header Fields Too Large")
        << answer.received;
    EXPECT_EQ(answer.body(), "Request header fields too large");
  }
  EXPECT_LT(peak_mib() - before, 64);
  EXPECT_TRUE(health_answers(service_->port()));
}

// An RGB PNG of 20000 x 20000 in 1.6 MB and a TIFF of 16000 x 16000 in 130 KB each cost 1.5 to 2
// GiB when decoded for their thumbnails, and a PNG of 4 KB whose text chunk declares 2 GiB cost the
// 2 GiB. All at once, and an embed into the PNG besides: each describe answers without a
// thumbnail, the embed signs, and the service's peak stays small.
TEST_F(HostileInput, ImageBombsAreDescribedAndEmbeddedWithoutTheirThumbnails) {
  struct Case {
    const char* name;
    pryv_test::Bytes bytes;
    const char* format;
  };
  const pryv_test::Bytes png = pryv_test::tiny_png();
  const Case kCases[] = {
      {"bomb.png", pryv_test::png_bomb(20000, 20000), "image/png"},
      {"bomb.tiff", pryv_test::tiff_bomb(16000, 16000), "image/tiff"},
      {"text.png", pryv_test::png_with_chunk_declaring(png, "tEXt", 0x7FFFFFF0, 4096), "image/png"},
      {"ztxt.png", pryv_test::png_with_chunk_declaring(png, "zTXt", 0x7FFFFFF0, 4096), "image/png"},
      {"itxt.png", pryv_test::png_with_chunk_declaring(png, "iTXt", 0x7FFFFFF0, 4096), "image/png"},
  };
  for (const auto& c : kCases) write_file(dir_ / c.name, c.bytes);
  write_file(dir_ / "embed-into.png", kCases[0].bytes);
  // Independent readers take the bombs for the pictures they declare.
  EXPECT_NE(pryv_test::command_output(
                "pngcheck " + pryv_test::shell_quoted((dir_ / "bomb.png").string()) + " 2>&1; true")
                .find("OK: "),
            std::string::npos);
  EXPECT_NE(
      pryv_test::command_output(
          "tiffinfo " + pryv_test::shell_quoted((dir_ / "bomb.tiff").string()) + " 2>&1; true")
          .find("Image Width: 16000 Image Length: 16000"),
      std::string::npos);

  reset_peak();
  std::vector<std::unique_ptr<OpenRequest>> describes;
  for (const auto& c : kCases) {
    describes.push_back(std::make_unique<OpenRequest>(
        service_->port(), describe_request(dir_ / c.name, dir_ / "out" / c.name)));
  }
  OpenRequest embed(service_->port(), embed_request(dir_ / "embed-into.png"));

  for (std::size_t i = 0; i < std::size(kCases); ++i) {
    const Case& c = kCases[i];
    SCOPED_TRACE(c.name);
    auto answer = describes[i]->answer();
    ASSERT_TRUE(answer.has_value());
    ASSERT_EQ(answer->status, 200) << answer->body;
    const auto ingredient = nlohmann::json::parse(answer->body);
    EXPECT_EQ(ingredient.at("title"), c.name);
    EXPECT_EQ(ingredient.at("format"), c.format) << answer->body;
    EXPECT_TRUE(ingredient.at("thumbnail").is_null());
    EXPECT_TRUE(ingredient.contains("hash"));
    EXPECT_TRUE(pryv_test::files_in(dir_ / "out" / c.name).empty());
  }
  auto embedded = embed.answer();
  ASSERT_TRUE(embedded.has_value());
  EXPECT_EQ(embedded->status, 200) << embedded->body;
  EXPECT_LT(peak_mib(), kPeakLimitMib);
  auto signed_asset = pryv_test::send(
      service_->port(), describe_request(dir_ / "embed-into.png", dir_ / "out" / "signed"));
  ASSERT_EQ(signed_asset.status, 200) << signed_asset.body;
  EXPECT_TRUE(nlohmann::json::parse(signed_asset.body).contains("active_manifest"));
}

// Pictures whose thumbnails asked for what their headers declare, not what their files hold: a
// progressive JPEG of 282 bytes declaring 32000 x 32000 cost 2 GiB for libjpeg's coefficients,
// sixteen of them at once 32 GiB; a DC scan of zeros declaring 16384 x 16384 and 2,000 scans cost
// half a gigabyte or seconds a scan; a baseline JPEG of 163 bytes declaring 65500 x 65500, its
// scan four zero bytes and the end marker, was decoded in seconds into a grey thumbnail, sixteen
// at once holding every other describe; an icon of 62 bytes declaring 8000 x 16000 pixels it does
// not hold and a lossless WebP of a few kilobytes cost 0.5 GiB each. All at once, beside a real
// photograph: each hostile file is described without a thumbnail, the photograph with its
// thumbnail, and the service's peak stays small.
TEST_F(HostileInput, ThumbnailsCostWhatTheirFilesHoldNotWhatTheyDeclare) {
  struct Case {
    const char* name;
    pryv_test::Bytes bytes;
    int copies = 1;
  };
  const std::string lossless = (dir_ / "made.webp").string();
  pryv_test::command_output("convert -size 8000x8000 xc:red -define webp:lossless=true " +
                            pryv_test::shell_quoted(lossless));
  const Case kCases[] = {
      {"declares.jpg", pryv_test::progressive_jpeg_declaring(32000, 32000), 16},
      {"zeros.jpg", pryv_test::progressive_jpeg_of_zeros(16384, 524288)},
      {"scans.jpg", pryv_test::progressive_jpeg_with_scans(4096, 120)},
      {"marker.jpg", pryv_test::baseline_jpeg_of_zeros(65500, 4), 16},
      {"bitmap.ico", pryv_test::icon_declaring_bitmap(8000, 16000)},
      {"lossless.webp", pryv_test::read_file(lossless)},
  };
  for (const auto& c : kCases) write_file(dir_ / c.name, c.bytes);
  ASSERT_EQ(kCases[0].bytes.size(), 282u);
  ASSERT_EQ(kCases[3].bytes.size(), 163u);
  ASSERT_EQ(kCases[4].bytes.size(), 62u);
  // Independent readers take them for the pictures they declare.
  const auto declared = [this](const char* name) {
    return pryv_test::command_output("exiftool -p '$ImageWidth $ImageHeight $EncodingProcess' " +
                                     pryv_test::shell_quoted((dir_ / name).string()));
  };
  EXPECT_EQ(declared("declares.jpg"), "32000 32000 Progressive DCT, Huffman coding\n");
  EXPECT_EQ(declared("scans.jpg"), "4096 4096 Progressive DCT, Huffman coding\n");
  EXPECT_EQ(declared("marker.jpg"), "65500 65500 Baseline DCT, Huffman coding\n");
  pryv_test::command_output(
      "ffmpeg -loglevel error -y -f lavfi -i testsrc=s=3000x2000 -frames:v 1 " +
      pryv_test::shell_quoted((dir_ / "photo.jpg").string()));

  reset_peak();
  std::vector<std::pair<std::string, std::unique_ptr<OpenRequest>>> describes;
  for (const auto& c : kCases) {
    for (int i = 0; i < c.copies; ++i) {
      const auto output = dir_ / "out" / (std::string(c.name) + std::to_string(i));
      describes.emplace_back(
          c.name,
          std::make_unique<OpenRequest>(service_->port(), describe_request(dir_ / c.name, output)));
    }
  }
  auto photo = pryv_test::send(service_->port(),
                               describe_request(dir_ / "photo.jpg", dir_ / "out" / "photo"));
  ASSERT_EQ(photo.status, 200) << photo.body;
  const auto thumbnail = nlohmann::json::parse(photo.body).at("thumbnail");
  ASSERT_FALSE(thumbnail.is_null()) << photo.body;
  EXPECT_EQ(
      pryv_test::command_output("identify -format '%w %h' " +
                                pryv_test::shell_quoted(thumbnail.at("path").get<std::string>())),
      "1024 683");
  for (auto& [name, describe] : describes) {
    SCOPED_TRACE(name);
    auto answer = describe->answer();
    ASSERT_TRUE(answer.has_value());
    ASSERT_EQ(answer->status, 200) << answer->body;
    EXPECT_TRUE(nlohmann::json::parse(answer->body).at("thumbnail").is_null()) << answer->body;
  }
  EXPECT_LT(peak_mib(), kPeakLimitMib);
  EXPECT_TRUE(health_answers(service_->port()));
}

// A file named in an embed body was read whole: a 2 GiB thumbnail grew the service by gigabytes
// until it died or embedded it. Thumbnails are read up to 64 MiB, stores up to 10 MiB, and only
// regular files; past that the embed fails naming the file, before anything is changed.
TEST_F(HostileInput, FilesNamedInAnEmbedBodyAreReadOnlyWhenRegularAndWithinTheirCaps) {
  const std::filesystem::path asset = dir_ / "photo.jpg";
  make_picture(asset);
  const std::string original = file_bytes(asset);
  constexpr std::uintmax_t kTwoGib = std::uintmax_t{2} << 30;
  make_sparse(dir_ / "huge.jpg", kTwoGib);
  make_sparse(dir_ / "over.jpg", (std::uintmax_t{64} << 20) + 1);
  make_sparse(dir_ / "huge.c2pa", kTwoGib);
  make_sparse(dir_ / "over.c2pa", 10485761);
  ASSERT_EQ(::mkfifo((dir_ / "fifo.jpg").c_str(), 0600), 0);
  std::filesystem::create_directory(dir_ / "folder.c2pa");

  struct Case {
    const char* name;
    std::string file;
    bool thumbnail;  // else the ingredient's store
    std::string error;
  };
  // A name holding a NUL ("\u0000" in JSON) was read up to it: the asset was taken for both.
  const std::string kNul = "file name contained an unexpected NUL byte";
  auto too_large = [&](const char* file, std::uintmax_t size, std::uintmax_t cap) {
    return "The file " + (dir_ / file).string() + " is too large: " + std::to_string(size) +
           " bytes, at most " + std::to_string(cap);
  };
  const Case kCases[] = {
      {"a 2 GiB thumbnail", "huge.jpg", true, too_large("huge.jpg", kTwoGib, 67108864)},
      {"a thumbnail a byte past its cap", "over.jpg", true,
       too_large("over.jpg", 67108865, 67108864)},
      {"a 2 GiB store", "huge.c2pa", false, too_large("huge.c2pa", kTwoGib, 10485760)},
      {"a store a byte past its cap", "over.c2pa", false,
       too_large("over.c2pa", 10485761, 10485760)},
      {"a FIFO as a thumbnail", "fifo.jpg", true,
       "Not a regular file: " + (dir_ / "fifo.jpg").string()},
      {"a folder as a store", "folder.c2pa", false,
       "Not a regular file: " + (dir_ / "folder.c2pa").string()},
      {"a thumbnail named with a NUL", std::string("photo.jpg\0.png", 14), true, kNul},
      {"a store named with a NUL", std::string("photo.jpg\0.c2pa", 15), false, kNul},
  };
  reset_peak();
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    nlohmann::json ingredient = {
        {"title", "part.jpg"}, {"format", "image/jpeg"}, {"instance_id", "xmp.iid:1"}};
    const std::string path = (dir_ / c.file).string();
    if (c.thumbnail) {
      ingredient["thumbnail"] = {{"format", "image/jpeg"}, {"path", path}};
    } else {
      ingredient["manifest_path"] = path;
    }
    const nlohmann::json definition = {{"claim_generator", "App/1.0"},
                                       {"ingredients", {ingredient}},
                                       {"assertions", nlohmann::json::array()}};
    auto answer = pryv_test::send(service_->port(), embed_request(asset, definition.dump()));
    EXPECT_EQ(answer.status, 403);
    EXPECT_EQ(nlohmann::json::parse(answer.body),
              nlohmann::json({{"error", c.error}, {"context", "embedding manifest"}}));
    EXPECT_EQ(file_bytes(asset), original);
  }
  EXPECT_FALSE(std::filesystem::exists(dir_ / "photo.c2pa"));
  EXPECT_EQ(fake_.count(FakeCall::Sign), 0u);
  EXPECT_TRUE(service_->running());
  EXPECT_LT(peak_mib(), kPeakLimitMib);
}

// A side-car of 2 GiB beside an asset was read whole by every describe of the asset. It is held
// to the size of a remote store: the describe reports it as a store it could not load.
TEST_F(HostileInput, ASideCarPastTheStoreCapIsReportedNotRead) {
  const std::filesystem::path asset = dir_ / "photo.jpg";
  make_picture(asset);
  make_sparse(dir_ / "photo.c2pa", std::uintmax_t{2} << 30);
  reset_peak();
  auto answer = pryv_test::send(service_->port(), describe_request(asset, dir_ / "out"));
  ASSERT_EQ(answer.status, 200) << answer.body;
  EXPECT_NE(answer.body.find("The file " + (dir_ / "photo.c2pa").string() +
                             " is too large: 2147483648 bytes, at most 10485760"),
            std::string::npos)
      << answer.body;
  EXPECT_LT(peak_mib(), kPeakLimitMib);
}

// `g.jpg%00.png` was described as g.jpg, yet reported with the title and format of a PNG; as an
// output folder it failed with "File exists". `a%FF.jpg` was read as `a\xEF\xBF\xBD.jpg`, the
// name with U+FFFD in place of the byte: with both files in the folder, the lookalike was signed
// and described. A path that is not the bytes it names, as a file name and as text, is refused
// before any work.
TEST_F(HostileInput, PathsWithANulOrBytesThatAreNoTextAreRefused) {
  const std::filesystem::path asset = dir_ / "g.jpg";
  make_picture(asset);
  const std::filesystem::path named = dir_ / "a\xFF.jpg";
  const std::filesystem::path lookalike = dir_ / "a\xEF\xBF\xBD.jpg";
  make_picture(named);
  make_picture(lookalike);
  std::map<std::filesystem::path, std::string> originals;
  for (const auto& file : {asset, named, lookalike}) originals[file] = file_bytes(file);
  const std::string nul_asset = url_encode(asset.string()) + "%00.png";
  const std::string byte_asset = url_encode((dir_ / "a").string()) + "%FF.jpg";
  const std::string out = url_encode((dir_ / "out").string());
  auto embed_of = [](const std::string& path) {
    return HttpRequest{.method = "PUT",
                       .target = "/working_store_embed/v2?path=" + path,
                       .headers = {{"Authorization", kToken}},
                       .body = std::string(kDefinition)};
  };
  struct Case {
    const char* name;
    HttpRequest request;
    std::string body;
  };
  const Case kCases[] = {
      {"a describe's asset with a NUL",
       {.target = "/working_asset/v2?path=" + nul_asset + "&output_path=" + out},
       "Query deserialize error: a NUL byte in field `path`"},
      {"a describe's output folder with a NUL",
       {.target = "/working_asset/v2?path=" + url_encode(asset.string()) + "&output_path=" + out +
                  "%00x"},
       "Query deserialize error: a NUL byte in field `output_path`"},
      {"an embed's asset with a NUL", embed_of(nul_asset),
       "Query deserialize error: a NUL byte in field `path`"},
      {"a describe's asset with a byte that is no UTF-8",
       {.target = "/working_asset/v2?path=" + byte_asset + "&output_path=" + out},
       "Query deserialize error: bytes that are not UTF-8 in field `path`"},
      {"a describe's output folder with a byte that is no UTF-8",
       {.target =
            "/working_asset/v2?path=" + url_encode(asset.string()) + "&output_path=" + out + "%FF"},
       "Query deserialize error: bytes that are not UTF-8 in field `output_path`"},
      {"an embed's asset with a byte that is no UTF-8", embed_of(byte_asset + "&dest=file"),
       "Query deserialize error: bytes that are not UTF-8 in field `path`"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    auto answer = pryv_test::send(service_->port(), c.request);
    EXPECT_EQ(answer.status, 400);
    EXPECT_EQ(answer.body, c.body);
  }
  for (const auto& [file, bytes] : originals) EXPECT_EQ(file_bytes(file), bytes) << file;
  // Neither output folder, nor any side-car or working file beside the assets.
  std::set<std::filesystem::path> left;
  for (const auto& entry : std::filesystem::directory_iterator(dir_.path())) {
    left.insert(entry.path());
  }
  EXPECT_EQ(left, (std::set<std::filesystem::path>{asset, named, lookalike}));
  EXPECT_TRUE(fake_.requests().empty());
}

// Each of these was met with a closed or reset connection and no status line. Each is answered
// at once, in HTTP/1.1, and the connection is then closed; the service serves on.
TEST_F(HostileInput, MalformedRequestsAreAnsweredThenClosed) {
  const std::string host = "Host: 127.0.0.1:" + std::to_string(service_->port()) + "\r\n";
  const std::string health = "GET /api/health HTTP/1.1\r\n" + host;
  const std::string embed = "PUT /working_store_embed/v2?path=x HTTP/1.1\r\n" + host;
  auto fields = [](std::size_t count, const std::string& value) {
    std::string text;
    for (std::size_t i = 0; i < count; ++i)
      text += "X-F" + std::to_string(i) + ": " + value + "\r\n";
    return text;
  };
  // A health request whose head, blank line included, takes `size` bytes.
  auto head_of = [&](std::size_t size) {
    const std::string bare = health + "X-Pad: \r\n\r\n";
    return health + "X-Pad: " + std::string(size - bare.size(), 'a') + "\r\n\r\n";
  };
  const std::string chunked = health + "Transfer-Encoding: chunked\r\n\r\n";
  // `count` chunks of one byte, each with an extension of `size` bytes.
  auto extended_chunks = [](std::size_t count, std::size_t size) {
    std::string text;
    for (std::size_t i = 0; i < count; ++i)
      text += "1;e=" + std::string(size - 3, 'a') + "\r\nx\r\n";
    return text;
  };
  // The last chunk with a trailer field of `size` bytes, its line end included.
  auto trailer = [](std::size_t size) {
    return "0\r\nX-T: " + std::string(size - 7, 'a') + "\r\n\r\n";
  };
  struct Case {
    const char* name;
    std::string bytes;
    std::string status_line;
    std::string body;
  };
  const std::string kBad = "HTTP/1.1 400 Bad Request";
  const std::string kOk = "HTTP/1.1 200 OK";
  const std::string kIdentity = "pryv-helper:0.5.3:release";
  const std::string kNotChunkedLast =
      "Malformed request: Transfer-Encoding does not end in chunked";
  const std::string kTooLarge = "HTTP/1.1 431 Request Header Fields Too Large";
  const std::string kHeadTooLarge = "Request header fields too large";
  const Case kCases[] = {
      {"a length and a chunked body",
       embed + "Content-Length: 5\r\nTransfer-Encoding: chunked\r\n\r\n0\r\n\r\n", kBad,
       "Malformed request: bad Transfer-Encoding"},
      {"a chunked body and a length",
       embed + "Transfer-Encoding: chunked\r\nContent-Length: 5\r\n\r\n0\r\n\r\n", kBad,
       "Malformed request: bad Content-Length"},
      {"two lengths", embed + "Content-Length: 5\r\nContent-Length: 6\r\n\r\nhello!", kBad,
       "Malformed request: bad Content-Length"},
      // A body whose last coding is not chunked has no end that all readers agree on.
      {"a length after a coding that is not chunked",
       health + "Transfer-Encoding: gzip\r\nContent-Length: 2\r\n\r\n{}", kBad, kNotChunkedLast},
      {"identity after chunked", embed + "Transfer-Encoding: chunked, identity\r\n\r\n0\r\n\r\n",
       kBad, kNotChunkedLast},
      {"identity alone", health + "Transfer-Encoding: identity\r\n\r\n", kBad, kNotChunkedLast},
      {"codings over two lines, the last not chunked",
       health + "Transfer-Encoding: gzip\r\nTransfer-Encoding: identity\r\n\r\n", kBad,
       kNotChunkedLast},
      {"an empty coding", health + "Transfer-Encoding: \r\n\r\n", kBad, kNotChunkedLast},
      {"chunked twice", health + "Transfer-Encoding: chunked, chunked\r\n\r\n0\r\n\r\n", kBad,
       "Malformed request: chunked more than once"},
      {"chunked in HTTP/1.0",
       "GET /api/health HTTP/1.0\r\n" + host + "Transfer-Encoding: chunked\r\n\r\n0\r\n\r\n",
       "HTTP/1.0 400 Bad Request", "Malformed request: Transfer-Encoding in an HTTP/1.0 request"},
      {"a coding before chunked", health + "Transfer-Encoding: gzip, chunked\r\n\r\n0\r\n\r\n",
       "HTTP/1.1 501 Not Implemented", "Transfer coding not implemented: gzip"},
      {"two Host lines, the right one first", health + "Host: example.com\r\n\r\n", kBad,
       "Malformed request: more than one Host line"},
      {"the same Host line twice", health + host + "\r\n", kBad,
       "Malformed request: more than one Host line"},
      // Chunk extensions and trailers count with the head towards its limit.
      {"chunk extensions past the head's limit together", chunked + extended_chunks(100, 100),
       kTooLarge, kHeadTooLarge},
      {"a trailer past the head's limit", chunked + trailer(8300), kTooLarge, kHeadTooLarge},
      {"extensions and a trailer past the head's limit together",
       chunked + extended_chunks(40, 100) + trailer(4500), kTooLarge, kHeadTooLarge},
      {"a chunk size line past the head's limit", chunked + std::string(9000, '0') + "1\r\nx\r\n",
       kTooLarge, kHeadTooLarge},
      // The head's limit, shared by the trailer: the whole of it, and one byte more.
      {"a trailer that fills the head's limit", chunked + trailer(8192 - chunked.size()), kOk,
       kIdentity},
      {"a trailer one byte past the head's limit", chunked + trailer(8193 - chunked.size()),
       kTooLarge, kHeadTooLarge},
      // The parser takes only CRLF for the end of a chunk's line or a trailer's; it waited for
      // one until the time-out.
      {"chunk lines ending in a bare LF", chunked + "1\nx\n0\n\n", kBad,
       "Malformed request: a line ends in a bare LF"},
      {"a trailer ending in a bare LF", chunked + "1\r\nx\r\n0\r\nX-T: a\n\n", kBad,
       "Malformed request: a line ends in a bare LF"},
      {"a chunk size past 64 bits",
       embed + "Transfer-Encoding: chunked\r\n\r\nffffffffffffffffffff\r\n", kBad,
       "Malformed request: bad chunk"},
      {"a negative chunk size",
       embed + "Transfer-Encoding: chunked\r\n\r\n-5\r\nhello\r\n0\r\n\r\n", kBad,
       "Malformed request: bad chunk"},
      {"a header line over 8 KiB", health + "X-Long: " + std::string(9000, 'a') + "\r\n\r\n",
       kTooLarge, kHeadTooLarge},
      {"2,000 headers", health + fields(2000, "value") + "\r\n", kTooLarge, kHeadTooLarge},
      {"101 short headers within 8 KiB", health + fields(100, "v") + "\r\n", kTooLarge,
       kHeadTooLarge},
      {"a head one byte past 8 KiB", head_of(8193), kTooLarge, kHeadTooLarge},
      {"a request line over 8 KiB",
       "GET /api/health?" + std::string(9000, 'a') + " HTTP/1.1\r\n" + host + "\r\n",
       "HTTP/1.1 414 URI Too Long", "Request line too long"},
      {"bare LF line ends",
       "GET /api/health HTTP/1.1\nHost: 127.0.0.1:" + std::to_string(service_->port()) + "\n\n",
       kBad, "Malformed request: a line ends in a bare LF"},
      {"bare LF after the request line", health + "Accept: */*\n\n", kBad,
       "Malformed request: a line ends in a bare LF"},
      {"HTTP/0.9", "GET /\r\n", kBad, "Malformed request: not an HTTP/1.1 request line"},
      {"an HTTP/2 preface", "PRI * HTTP/2.0\r\n\r\nSM\r\n\r\n", kBad,
       "Malformed request: not an HTTP/1.1 request line"},
      // What is well-formed stays served.
      {"a length given twice alike", health + "Content-Length: 2\r\nContent-Length: 2\r\n\r\n{}",
       "HTTP/1.1 200 OK", "pryv-helper:0.5.3:release"},
      {"100 headers", health + fields(99, "v") + "\r\n", "HTTP/1.1 200 OK",
       "pryv-helper:0.5.3:release"},
      {"a head of exactly 8 KiB", head_of(8192), "HTTP/1.1 200 OK", "pryv-helper:0.5.3:release"},
      {"chunked named in capitals",
       health + "Transfer-Encoding: CHUNKED\r\n\r\n1\r\nx\r\n0\r\n\r\n", kOk, kIdentity},
      {"chunks whose data holds bare LFs", chunked + "3\r\n\na\n\r\n2\r\n\n\n\r\n0\r\n\r\n", kOk,
       kIdentity},
      {"chunk extensions and a trailer within the head's limit",
       chunked + extended_chunks(30, 100) + trailer(4000), kOk, kIdentity},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    const auto answer = pryv_test::send_raw(service_->port(), c.bytes);
    EXPECT_EQ(answer.status_line(), c.status_line) << answer.received;
    EXPECT_EQ(answer.body(), c.body);
    EXPECT_TRUE(answer.closed);
  }
  // A refusal without a request line is logged as one without it.
  EXPECT_TRUE(service_->wait_for_log("INFO::\"-\" 414 21 \"-\" \"-\" \"-\" "));
  EXPECT_TRUE(health_answers(service_->port()));
}

}  // namespace
