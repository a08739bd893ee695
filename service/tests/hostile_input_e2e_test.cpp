// The running binary against what an attacker or an unlucky user hands it: names of files that
// are no regular files, requests that web pages make browsers send, more embeds than it runs at
// once, and a process out of descriptors.
#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <future>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "fakes/remote_services.hpp"
#include "support/command.hpp"
#include "support/http_client.hpp"
#include "support/service_process.hpp"
#include "support/temp_dir.hpp"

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

HttpRequest describe_request(const std::filesystem::path& asset,
                             const std::filesystem::path& output) {
  return {.target = "/working_asset/v2?path=" + url_encode(asset.string()) +
                    "&output_path=" + url_encode(output.string())};
}

HttpRequest embed_request(const std::filesystem::path& asset) {
  return {.method = "PUT",
          .target = "/working_store_embed/v2?path=" + url_encode(asset.string()) + "&dest=file",
          .headers = {{"Authorization", kToken}},
          .body = std::string(kDefinition)};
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
  return status.wait_for(std::chrono::seconds(10)) == std::future_status::ready &&
         status.get() == 200;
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

std::size_t count_of(const std::string& text, std::string_view needle) {
  std::size_t n = 0;
  for (auto at = text.find(needle); at != std::string::npos; at = text.find(needle, at + 1)) ++n;
  return n;
}

class HostileInput : public ::testing::Test {
 protected:
  void SetUp() override {
    fake_.write_settings(config_ / "services.json", kClientId);
    service_ = std::make_unique<ServiceProcess>(
        ServiceProcess::Options{.env = {{"PRYV_SERVICES", (config_ / "services.json").string()},
                                        {"TMPDIR", temp_.path().string()}}});
  }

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
    auto answer = s.request->answer(10000);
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

TEST_F(HostileInput, EmbedsBeyondThePoolAndItsQueueAreTurnedAway) {
  constexpr std::size_t kWorkers = 4;
  constexpr std::size_t kQueue = 64;
  constexpr std::size_t kEmbeds = 150;
  fake_.fail(FakeCall::Sign, Fault::stall());
  const auto picture = dir_ / "photo.png";
  make_picture(picture);
  const long threads_before = proc_status(service_->pid(), "Threads");

  // One asset each: a second embed of an asset that one is embedding is refused before it queues.
  std::vector<std::unique_ptr<OpenRequest>> sent;
  for (std::size_t i = 0; i < kEmbeds; ++i) {
    const auto copy = dir_ / ("photo-" + std::to_string(i) + ".png");
    std::filesystem::copy_file(picture, copy);
    sent.push_back(std::make_unique<OpenRequest>(service_->port(), embed_request(copy)));
  }
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  auto busy_lines = [&] { return count_of(service_->log_text(), "HTTP/1.1\" 503"); };
  while ((fake_.count(FakeCall::Sign) < kWorkers || busy_lines() < kEmbeds - kWorkers - kQueue) &&
         std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  EXPECT_TRUE(health_answers(service_->port()));
  EXPECT_EQ(fake_.count(FakeCall::Sign), kWorkers);
  EXPECT_LE(proc_status(service_->pid(), "Threads"), threads_before + 8);

  std::size_t turned_away = 0;
  for (auto& request : sent) {
    auto answer = request->answer(20);
    if (!answer) continue;
    ++turned_away;
    EXPECT_EQ(answer->status, 503);
    EXPECT_EQ(answer->body,
              R"({"error":"Too many embeds at once","context":"embedding manifest"})");
  }
  EXPECT_EQ(turned_away, kEmbeds - kWorkers - kQueue);
}

TEST_F(HostileInput, OutOfDescriptorsTheAcceptorRestsAndRecovers) {
  const pid_t pid = service_->pid();
  // The limit is set at the lowest free descriptor number, so that no new descriptor can be had.
  // (Used up by connections instead, the last few would go to the sanitizers' own checks in the
  // test build, which end the process when they cannot have them.)
  // First the connection of the harness's readiness check goes: only the listening socket stays.
  const std::filesystem::path fds = "/proc/" + std::to_string(pid) + "/fd";
  std::set<rlim_t> used;
  for (int i = 0; i < 500; ++i) {
    used.clear();
    int sockets = 0;
    for (const auto& entry : std::filesystem::directory_iterator(fds)) {
      used.insert(std::stoul(entry.path().filename().string()));
      std::error_code ec;
      if (std::filesystem::read_symlink(entry.path(), ec).string().starts_with("socket:")) {
        ++sockets;
      }
    }
    if (sockets == 1) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  rlim_t lowest_free = 0;
  while (used.contains(lowest_free)) ++lowest_free;
  rlimit before{};
  ASSERT_EQ(::prlimit(pid, RLIMIT_NOFILE, nullptr, &before), 0);
  const rlimit none{lowest_free, before.rlim_max};
  ASSERT_EQ(::prlimit(pid, RLIMIT_NOFILE, &none, nullptr), 0);

  OpenRequest health(service_->port(), {.target = "/api/health"});
  ASSERT_TRUE(service_->wait_for_log("accepting connections paused: Too many open files"));

  // While a connection waits that it cannot take, the acceptor does not spin.
  const long ticks_before = cpu_ticks(pid);
  const auto wall_before = std::chrono::steady_clock::now();
  std::this_thread::sleep_for(std::chrono::seconds(1));
  const double wall_ticks =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - wall_before).count() *
      static_cast<double>(::sysconf(_SC_CLK_TCK));
  EXPECT_LT(static_cast<double>(cpu_ticks(pid) - ticks_before), wall_ticks / 2);
  EXPECT_FALSE(health.answer(0).has_value());

  ASSERT_EQ(::prlimit(pid, RLIMIT_NOFILE, &before, nullptr), 0);
  auto answer = health.answer(10000);
  ASSERT_TRUE(answer.has_value());
  EXPECT_EQ(answer->status, 200);
  EXPECT_TRUE(service_->wait_for_log("accepting connections again"));
  EXPECT_EQ(count_of(service_->log_text(), "accepting connections paused"), 1u);
}

}  // namespace
