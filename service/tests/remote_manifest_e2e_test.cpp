// The running binary describing files whose XMP names where their manifest lives, when that
// address leads to this machine or the networks around it, or to servers that are slow. The test
// gives itself a network namespace of its own, with special-purpose addresses and a public test
// address on its loopback device, so that a server can stand at such an address without anything
// outside the sandbox being reached.
#include <gtest/gtest.h>
#include <poll.h>
#include <sched.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "support/command.hpp"
#include "support/http_client.hpp"
#include "support/loopback_http_server.hpp"
#include "support/pause_points.hpp"
#include "support/service_process.hpp"
#include "support/temp_dir.hpp"
#include "support/wait.hpp"

namespace {

using pryv_test::HttpRequest;
using pryv_test::LoopbackHttpServer;
using pryv_test::OpenRequest;
using pryv_test::ServiceProcess;
using pryv_test::shell_quoted;
using pryv_test::url_encode;

constexpr const char* kPrivateAddress = "10.1.2.3";
constexpr const char* kLinkLocalAddress = "169.254.169.254";
constexpr const char* kBenchmarkingAddress = "198.18.0.7";
constexpr const char* kProtocolAddress = "192.0.0.7";
// A documentation address, which no network routes: public to the service.
constexpr const char* kPublicAddress = "203.0.113.7";

// Moves the test's thread, and so every process and thread it starts after, into a new network
// namespace whose loopback device is up and also holds the addresses above. The reason it
// could not, or nothing.
std::optional<std::string> enter_own_network() {
  if (::unshare(CLONE_NEWNET) != 0) return std::string("unshare: ") + std::strerror(errno);
  std::string set_up = "ip link set lo up";
  for (const char* address : {kPrivateAddress, kLinkLocalAddress, kBenchmarkingAddress,
                              kProtocolAddress, kPublicAddress}) {
    set_up += " && ip addr add " + std::string(address) + "/32 dev lo";
  }
  set_up += " && echo ready";
  const std::string out = pryv_test::command_output("(" + set_up + ") 2>&1");
  if (out.find("ready") == std::string::npos) return "ip: " + out;
  return std::nullopt;
}

// A JPEG made by ImageMagick whose XMP packet, written by exiftool, names `address` (as XML
// attribute text) as where its manifest store lives.
void make_jpeg_naming(const std::filesystem::path& file, const std::string& address) {
  const std::filesystem::path packet = file.string() + ".xmp";
  pryv_test::write_bytes(
      packet,
      "<x:xmpmeta xmlns:x=\"adobe:ns:meta/\"><rdf:RDF "
      "xmlns:rdf=\"http://www.w3.org/1999/02/22-rdf-syntax-ns#\"><rdf:Description rdf:about=\"\" "
      "xmlns:dcterms=\"http://purl.org/dc/terms/\" dcterms:provenance=\"" +
          address + "\"/></rdf:RDF></x:xmpmeta>");
  pryv_test::command_output("convert -size 16x8 xc:gray " + shell_quoted(file.string()) +
                            " && exiftool -q -overwrite_original " +
                            shell_quoted("-xmp<=" + packet.string()) + " " +
                            shell_quoted(file.string()));
  std::filesystem::remove(packet);
}

void make_plain_jpeg(const std::filesystem::path& file) {
  pryv_test::command_output("convert -size 16x8 xc:gray " + shell_quoted(file.string()));
}

// exiftool's reading of the address in the file, as an independent check of the fixture.
std::string exiftool_provenance(const std::filesystem::path& file) {
  std::string out = pryv_test::command_output("exiftool -s3 -XMP-dcterms:Provenance " +
                                              shell_quoted(file.string()));
  while (!out.empty() && out.back() == '\n') out.pop_back();
  return out;
}

std::string xml_text(const std::string& text) {
  std::string out;
  for (char c : text) out += c == '&' ? std::string("&amp;") : std::string(1, c);
  return out;
}

class RemoteManifestAddresses : public ::testing::Test {
 protected:
  void SetUp() override {
    if (auto reason = enter_own_network()) {
      GTEST_SKIP() << "no network namespace can be made here (" << *reason
                   << "); the address rules are still covered by the library's tests";
    }
    // The settings put the deployment on a port of 127.0.0.1, as a test deployment is.
    deployment_ = std::make_unique<LoopbackHttpServer>([this](const std::string& target) {
      std::lock_guard guard(deployment_lock_);
      return deployment_answer_ ? deployment_answer_(target) : std::string();
    });
    pryv_test::write_bytes(config_ / "services.json",
                           R"({"production":{"download":"https://127.0.0.1:)" +
                               std::to_string(deployment_->port()) + R"("}})");
    start(pryv_test::service_binary());
  }

  void start(const std::filesystem::path& binary) {
    service_.reset();
    service_ = std::make_unique<ServiceProcess>(ServiceProcess::Options{
        .binary = binary, .env = {{"PRYV_SERVICES", (config_ / "services.json").string()}}});
  }

  void TearDown() override { answer_deployment_with(nullptr); }

  void answer_deployment_with(std::function<std::string(const std::string&)> answer) {
    std::lock_guard guard(deployment_lock_);
    deployment_answer_ = std::move(answer);
  }

  HttpRequest describe_request(const std::filesystem::path& asset) {
    return {.target = "/working_asset/v2?path=" + url_encode(asset.string()) +
                      "&output_path=" + url_encode((dir_ / "out").string())};
  }

  nlohmann::json describe(const std::filesystem::path& asset, const std::filesystem::path& out) {
    auto r =
        pryv_test::get(service_->port(), "/working_asset/v2?path=" + url_encode(asset.string()) +
                                             "&output_path=" + url_encode(out.string()));
    EXPECT_EQ(r.status, 200) << r.body;
    return r.status == 200 ? nlohmann::json::parse(r.body) : nlohmann::json::object();
  }

  std::mutex deployment_lock_;
  std::function<std::string(const std::string&)> deployment_answer_;
  std::unique_ptr<LoopbackHttpServer> deployment_;
  pryv_test::TempDir config_;
  pryv_test::TempDir dir_;
  std::unique_ptr<ServiceProcess> service_;
};

// A store server whose answers never end: each connection gets the head of a 200 answer of 10 MB
// (or nothing, when it is silent) and then `bytes_per_second` bytes a second, until the fetch
// closes the connection, the test lets it go, or 55 s pass: before the fetch's own time-out of
// 60 s could end it. It notes the stores asked for and the connections the fetch closed.
class SlowStore {
 public:
  SlowStore(const std::string& address, std::size_t bytes_per_second, bool silent = false)
      : listener_(address), chunk_(bytes_per_second, 'x'), silent_(silent) {
    acceptor_ = std::thread([this] {
      while (!released_) {
        const int fd = listener_.accept(100);
        if (fd >= 0) connections_.emplace_back([this, fd] { serve(fd); });
      }
    });
  }
  ~SlowStore() {
    release();
    acceptor_.join();
    for (auto& connection : connections_) connection.join();
  }

  std::string url(const std::string& target) const { return listener_.base_url() + target; }
  std::vector<std::string> targets() const {
    std::lock_guard guard(lock_);
    return targets_;
  }
  int closed_by_fetch() const {
    std::lock_guard guard(lock_);
    return closed_by_fetch_;
  }
  int ended() const {
    std::lock_guard guard(lock_);
    return ended_;
  }
  // Whether `count` requests came, or `count` connections ended; false when they never do, for
  // a test that fails rather than hangs.
  bool wait_for_requests(std::size_t count) {
    std::unique_lock guard(lock_);
    return changed_.wait_for(guard, pryv_test::kHangGuard,
                             [&] { return targets_.size() >= count; });
  }
  bool wait_for_ends(int count) {
    std::unique_lock guard(lock_);
    return changed_.wait_for(guard, pryv_test::kHangGuard, [&] { return ended_ >= count; });
  }
  void release() { released_ = true; }

 private:
  void serve(int fd) {
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(55);
    std::string head;
    char buffer[4096];
    bool by_fetch = false;
    auto read_some = [&](int wait_ms) {
      pollfd readable{fd, POLLIN, 0};
      if (::poll(&readable, 1, wait_ms) != 1) return true;
      const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
      if (n <= 0) return false;
      head.append(buffer, static_cast<std::size_t>(n));
      return true;
    };
    while (head.find("\r\n\r\n") == std::string::npos && !released_ && read_some(100)) {
    }
    if (const auto end = head.find("\r\n\r\n"); end != std::string::npos) {
      {
        std::lock_guard guard(lock_);
        targets_.push_back(head.substr(4, head.find(' ', 4) - 4));
      }
      changed_.notify_all();
      const std::string answer_head = "HTTP/1.1 200 OK\r\nContent-Length: 10000000\r\n\r\n";
      bool open = silent_ || ::send(fd, answer_head.data(), answer_head.size(), MSG_NOSIGNAL) > 0;
      auto next_chunk = std::chrono::steady_clock::now() + std::chrono::seconds(1);
      while (open && !released_ && std::chrono::steady_clock::now() < give_up) {
        if (!read_some(100)) {
          by_fetch = true;
          break;
        }
        if (!silent_ && std::chrono::steady_clock::now() >= next_chunk) {
          open = ::send(fd, chunk_.data(), chunk_.size(), MSG_NOSIGNAL) > 0;
          by_fetch = !open;
          next_chunk += std::chrono::seconds(1);
        }
      }
    }
    ::close(fd);
    {
      std::lock_guard guard(lock_);
      closed_by_fetch_ += by_fetch ? 1 : 0;
      ++ended_;
    }
    changed_.notify_all();
  }

  pryv_test::LoopbackListener listener_;
  const std::string chunk_;
  const bool silent_;
  std::atomic<bool> released_{false};
  mutable std::mutex lock_;
  std::condition_variable changed_;
  std::vector<std::string> targets_;
  int closed_by_fetch_ = 0;
  int ended_ = 0;
  std::vector<std::thread> connections_;  // the acceptor's alone until it ends
  std::thread acceptor_;
};

// The explanation of the one validation status of a describe's answer.
std::string explanation_of(const pryv_test::HttpResponse& answer) {
  if (answer.status != 200) return "status " + std::to_string(answer.status) + ": " + answer.body;
  const auto body = nlohmann::json::parse(answer.body);
  const auto statuses = body.value("validation_status", nlohmann::json::array());
  if (statuses.size() != 1) return body.dump();
  return statuses[0].value("explanation", "");
}

TEST_F(RemoteManifestAddresses, InternalAddressesAndTheServiceItselfAreNotFetched) {
  std::mutex lock;
  std::vector<std::string> seen;  // "<server> <target>", in order
  auto serving = [&](std::string name) {
    return [&, name](const std::string& target) {
      std::lock_guard guard(lock);
      seen.push_back(name + " " + target);
      if (target.starts_with("/to/")) {
        return pryv_test::http_response(
            std::stoi(target.substr(4, 3)), "Moved", "", true,
            "Location: http://" + std::string(kPrivateAddress) + target.substr(7));
      }
      return pryv_test::http_response(200, "OK", "no manifest store");
    };
  };
  LoopbackHttpServer internal(serving("internal"), kPrivateAddress);
  LoopbackHttpServer link_local(serving("link-local"), kLinkLocalAddress);
  LoopbackHttpServer benchmarking(serving("benchmarking"), kBenchmarkingAddress);
  LoopbackHttpServer protocol(serving("protocol"), kProtocolAddress);
  LoopbackHttpServer public_test(serving("public"), kPublicAddress);
  LoopbackHttpServer other_port(serving("other port"));
  answer_deployment_with(serving("deployment"));
  const LoopbackHttpServer& deployment = *deployment_;
  // "/to/302:<port>/admin" redirects to that port of the private address.
  const std::string to_internal = ":" + std::to_string(internal.port()) + "/admin";
  const std::string refused_internal = std::string(kPrivateAddress) + " port " +
                                       std::to_string(internal.port()) +
                                       " is an internal address (private)";
  const std::string own_port = std::to_string(service_->port());
  const std::string deployment_port = std::to_string(deployment.port());
  const auto victim = dir_ / "victim.jpg";
  make_jpeg_naming(victim, "self#jumbf=/c2pa/urn:uuid:0");
  const auto planted = dir_ / "planted";
  const std::string api_call = "/working_asset/v2?path=" + url_encode(victim.string()) +
                               "&output_path=" + url_encode(planted.string());

  struct Case {
    std::string name;
    std::string address;  // as the file names it, before XML escaping
    std::string reason;   // how the refusal ends; empty where the fetch is made
    std::vector<std::string> seen = {};
  };
  const Case kCases[] = {
      {"a private address", internal.url("/admin?do=reboot"), refused_internal},
      {"a link-local address", link_local.url("/latest/meta-data/"),
       std::string(kLinkLocalAddress) + " port " + std::to_string(link_local.port()) +
           " is an internal address (link-local)"},
      {"a 302 redirect to a private address",
       deployment.url("/to/302" + to_internal),
       refused_internal,
       {"deployment /to/302" + to_internal}},
      {"a 307 redirect to a private address",
       deployment.url("/to/307" + to_internal),
       refused_internal,
       {"deployment /to/307" + to_internal}},
      {"loopback by a name the settings do not give",
       "http://localhost:" + deployment_port + "/store.c2pa", "is an internal address (loopback)"},
      {"credentials in the address", "http://user:pw@127.0.0.1:" + deployment_port + "/store.c2pa",
       "the address carries credentials"},
      {"the service's own API, through the host the settings name",
       "http://127.0.0.1:" + own_port + api_call,
       "127.0.0.1 port " + own_port + " is this service"},
      {"the service's own API, by name", "http://localhost:" + own_port + api_call,
       "is this service"},
      {"the host the settings name, with an address read as XML text",
       deployment.url("/store.c2pa?a=1&b=2"),
       "",
       {"deployment /store.c2pa?a=1&b=2"}},
      {"the host the settings name, on a port they do not", other_port.url("/store.c2pa"),
       "127.0.0.1 port " + std::to_string(other_port.port()) +
           " is an internal address (loopback)"},
      {"a benchmarking address", benchmarking.url("/store.c2pa"),
       std::string(kBenchmarkingAddress) + " port " + std::to_string(benchmarking.port()) +
           " is an internal address (benchmarking)"},
      {"an address of the IETF's protocol block", protocol.url("/store.c2pa"),
       std::string(kProtocolAddress) + " port " + std::to_string(protocol.port()) +
           " is an internal address (protocol assignments)"},
      {"a local-use NAT64 address", "http://[64:ff9b:1::a01:203]:8080/store.c2pa",
       "is an internal address (translation)"},
      {"an IPv4-translated address", "http://[::ffff:0:a01:203]:8080/store.c2pa",
       "is an internal address (translation)"},
      {"a public test address", public_test.url("/store.c2pa"), "", {"public /store.c2pa"}},
  };
  int n = 0;
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    {
      std::lock_guard guard(lock);
      seen.clear();
    }
    const auto asset = dir_ / ("asset" + std::to_string(++n) + ".jpg");
    make_jpeg_naming(asset, xml_text(c.address));
    ASSERT_EQ(exiftool_provenance(asset), c.address);

    const auto body = describe(asset, dir_ / "out");
    EXPECT_EQ(body.value("provenance", ""), c.address);
    EXPECT_FALSE(body.contains("manifest_path"));
    ASSERT_EQ(body.value("validation_status", nlohmann::json::array()).size(), 1u) << body;
    const auto& status = body.at("validation_status")[0];
    EXPECT_EQ(status.at("code"), "com.quelt.other");
    const std::string explanation = status.at("explanation");
    if (c.reason.empty()) {
      EXPECT_EQ(explanation.find("fetch refused"), std::string::npos) << explanation;
    } else {
      EXPECT_NE(explanation.find("fetch refused: url: "), std::string::npos) << explanation;
      EXPECT_NE(explanation.find(c.reason + "\")"), std::string::npos) << explanation;
      EXPECT_EQ(explanation.find("pw@"), std::string::npos) << explanation;
    }
    std::lock_guard guard(lock);
    EXPECT_EQ(seen, c.seen);
  }
  EXPECT_FALSE(std::filesystem::exists(planted));
}

// A describe whose client hangs up while its store is still coming drops that fetch too: the
// server sees its connection closed by the fetch, before the fetch's own time-out would close it.
TEST_F(RemoteManifestAddresses, AnAbandonedDescribeEndsItsFetch) {
  // Fast enough that the fetch's low-speed limit never ends it.
  SlowStore store(kPublicAddress, 2048);
  const auto asset = dir_ / "held.jpg";
  make_jpeg_naming(asset, store.url("/store.c2pa"));
  auto client = std::make_unique<OpenRequest>(service_->port(), describe_request(asset));
  ASSERT_TRUE(store.wait_for_requests(1));
  client->hang_up();
  ASSERT_TRUE(store.wait_for_ends(1));
  EXPECT_EQ(store.closed_by_fetch(), 1);
}

// Stores that arrive slower than a fetch can use are not waited for: a server that trickles its
// store, and one that stays silent after the request, see their connections closed by the fetch
// long before they would give up themselves, and before the fetch's time-out.
TEST_F(RemoteManifestAddresses, StoresThatArriveTooSlowlyAreCutOff) {
  struct Case {
    const char* name;
    std::size_t bytes_per_second;
    bool silent;
    std::string explanation;  // what the status's explanation holds
  };
  const Case kCases[] = {
      {"a byte a second", 1, false, "error reading content stream"},
      {"silent after the request", 0, true, "fetch failed: url: "},
  };
  std::vector<std::unique_ptr<SlowStore>> stores;
  std::vector<std::unique_ptr<OpenRequest>> describes;
  for (const auto& c : kCases) {
    stores.push_back(std::make_unique<SlowStore>(kPublicAddress, c.bytes_per_second, c.silent));
    const auto asset = dir_ / (std::to_string(stores.size()) + ".jpg");
    make_jpeg_naming(asset, stores.back()->url("/store.c2pa"));
    describes.push_back(std::make_unique<OpenRequest>(service_->port(), describe_request(asset)));
  }
  for (std::size_t i = 0; i < std::size(kCases); ++i) {
    SCOPED_TRACE(kCases[i].name);
    auto answer = describes[i]->answer();
    ASSERT_TRUE(answer);
    EXPECT_NE(explanation_of(*answer).find(kCases[i].explanation), std::string::npos)
        << answer->body;
    ASSERT_TRUE(stores[i]->wait_for_ends(1));
    EXPECT_EQ(stores[i]->closed_by_fetch(), 1);
  }
}

// Describes whose stores are slow to come hold only a few of the describes that run at once: a
// describe whose fetch would have to wait for theirs reports its store as not fetched, and an
// ordinary describe fired after them all is answered while they still fetch.
TEST_F(RemoteManifestAddresses, SlowStoresHoldOnlyAFewDescribes) {
  constexpr std::size_t kSlow = 16;  // as many as the describes that run at once
  constexpr std::size_t kFetchesAtOnce = 4;
  // Fast enough not to be cut off, far too slow to end before the test lets it go.
  SlowStore store(kPublicAddress, 2048);
  std::vector<std::unique_ptr<OpenRequest>> slow;
  for (std::size_t i = 0; i < kSlow; ++i) {
    const auto asset = dir_ / ("slow-" + std::to_string(i) + ".jpg");
    make_jpeg_naming(asset, store.url("/store-" + std::to_string(i) + ".c2pa"));
    slow.push_back(std::make_unique<OpenRequest>(service_->port(), describe_request(asset)));
  }
  ASSERT_TRUE(store.wait_for_requests(kFetchesAtOnce));
  // The fetches under way hold every place; the other describes answer without a fetch.
  const auto fetching = store.targets();
  for (std::size_t i = 0; i < kSlow; ++i) {
    if (std::ranges::count(fetching, "/store-" + std::to_string(i) + ".c2pa") != 0) continue;
    SCOPED_TRACE("describe " + std::to_string(i));
    auto answer = slow[i]->answer();
    ASSERT_TRUE(answer);
    EXPECT_NE(explanation_of(*answer).find("fetch refused: url: " + store.url("/store-") +
                                           std::to_string(i) +
                                           ".c2pa: 4 other remote manifest fetches are under way"),
              std::string::npos)
        << answer->body;
  }
  EXPECT_EQ(store.targets().size(), kFetchesAtOnce);

  const auto plain = dir_ / "plain.jpg";
  make_plain_jpeg(plain);
  auto ordinary = pryv_test::send(service_->port(), describe_request(plain));
  EXPECT_EQ(ordinary.status, 200) << ordinary.body;
  EXPECT_FALSE(nlohmann::json::parse(ordinary.body).contains("validation_status")) << ordinary.body;
  // Answered while the slow fetches were still under way.
  EXPECT_EQ(store.ended(), 0);

  store.release();
  for (const auto& target : fetching) {
    const std::size_t i = std::stoul(target.substr(7));
    SCOPED_TRACE("describe " + std::to_string(i) + ", let go");
    auto answer = slow[i]->answer();
    ASSERT_TRUE(answer);
    EXPECT_NE(explanation_of(*answer).find("error reading content stream"), std::string::npos)
        << answer->body;
  }
}

// A describe reads an asset again when a new version has taken its name meanwhile, up to three
// times, and each reading asked for the store the asset names: a store that took the whole of a
// fetch's time held the describe three times as long. However often it reads, a describe fetches
// a store once.
TEST_F(RemoteManifestAddresses, ADescribeThatReadsAReplacedAssetAgainFetchesItsStoreOnce) {
  // The tests' own build, whose pause point holds the describe after each reading of the store.
  start(pryv_test::test_service_binary());
  std::atomic<int> fetches{0};
  answer_deployment_with([&](const std::string&) {
    ++fetches;
    return pryv_test::http_response(404, "Not Found", "no store here");
  });
  const auto folder = dir_ / "edited";
  std::filesystem::create_directory(folder);
  const auto asset = folder / "photo.jpg";
  const auto next_version = dir_ / "next.jpg";
  make_jpeg_naming(next_version, deployment_->url("/store.c2pa"));
  std::filesystem::copy_file(next_version, asset);
  // A FIFO of its own for each reading: the describe passes one only once the test has held it
  // and let it go, and a new one stands in its place before that.
  const auto fifo = folder / (std::string(pryv_test::kPausePrefix) + "describe-read");
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  pryv_test::HttpResponse described;
  std::thread describer(
      [&] { described = pryv_test::send(service_->port(), describe_request(asset)); });
  constexpr int kReadings = 3;
  for (int reading = 1; reading <= kReadings; ++reading) {
    SCOPED_TRACE("reading " + std::to_string(reading));
    const int held = pryv_test::hold_at_pause(fifo);
    EXPECT_GE(held, 0);
    // As an editor saves it: a new file takes the asset's name.
    const auto saved = folder / "photo.jpg.new";
    std::filesystem::copy_file(next_version, saved);
    std::filesystem::rename(saved, asset);
    std::filesystem::remove(fifo);
    if (reading < kReadings) {
      EXPECT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    }
    if (held >= 0) ::close(held);
  }
  describer.join();
  EXPECT_NE(explanation_of(described).find("code: 404, response: Not Found"), std::string::npos)
      << described.body;
  EXPECT_EQ(fetches, 1);
}

}  // namespace
