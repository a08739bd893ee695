#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <future>
#include <map>
#include <stop_token>
#include <thread>
#include <vector>

#include "c2pa/store.hpp"
#include "c2pa/utils/work_stop.hpp"
#include "support/bytes.hpp"
#include "support/loopback_http_server.hpp"
#include "support/wait.hpp"

namespace c2pa {
namespace {

using pryv_test::http_response;
using pryv_test::LoopbackHttpServer;

TEST(RemoteManifest, WhichTextsAreHttpUrls) {
  struct Case {
    std::string_view text;
    bool http;
  };
  const Case kCases[] = {
      {"http://example.com/m.c2pa", true},
      {"HTTPS://example.com/m.c2pa", true},
      {"https://example.com", true},
      {"ftp://example.com/m.c2pa", false},
      {"file:///etc/passwd", false},
      {"/relative/m.c2pa", false},
      {"m.c2pa", false},
      {"self#jumbf=/c2pa/urn:uuid:1/c2pa.claim", false},
      {"", false},
  };
  for (const auto& c : kCases) EXPECT_EQ(is_http_url(c.text), c.http) << c.text;
}

class Download : public ::testing::Test {
 protected:
  // The test servers listen on loopback, which a fetch reaches only on a host and port that the
  // service's settings name. The same server named as "localhost" is not such a host.
  static std::string allowed(std::string url) {
    allow_remote_manifest_hosts({url});
    return url;
  }
  static void allow(const LoopbackHttpServer& server) { allowed(server.url("/")); }

  static std::string localhost_url(const LoopbackHttpServer& server, const std::string& target) {
    return "http://localhost:" + std::to_string(server.port()) + target;
  }

  static std::string bytes_text(const std::vector<std::uint8_t>& bytes) {
    return std::string(bytes.begin(), bytes.end());
  }
};

TEST_F(Download, AnswersAndTheirOutcomes) {
  const std::string over_limit(kRemoteManifestLimit + 1, 'x');
  const std::string at_limit(kRemoteManifestLimit, 'y');
  struct Case {
    std::string name;
    std::string response;
    // The body, or the text of the RemoteManifestFetch error.
    std::optional<std::string> body;
    std::string error;
  };
  const Case kCases[] = {
      {"a store with its length", http_response(200, "OK", "JUMBF bytes"), "JUMBF bytes", ""},
      {"a store that runs to the end of the connection",
       http_response(200, "OK", "until closed", false), "until closed", ""},
      {"an empty store", http_response(200, "OK", ""), "", ""},
      {"a store of the largest size", http_response(200, "OK", at_limit, false), at_limit, ""},
      {"not found", http_response(404, "Not Found", "no such store"), std::nullopt,
       "code: 404, response: Not Found"},
      {"a server failure", http_response(500, "Internal Server Error", ""), std::nullopt,
       "code: 500, response: Internal Server Error"},
      {"no content", http_response(204, "No Content", "", false), std::nullopt,
       "fetch failed: code: 204, status: No Content"},
      {"a body that ends before its announced length",
       http_response(200, "OK", std::string(50, 'z'), false, "Content-Length: 100"), std::nullopt,
       "error reading content stream"},
      {"a body larger than the limit, without a length",
       http_response(200, "OK", over_limit, false), std::nullopt,
       "manifest store larger than 10485760 bytes"},
      {"a length larger than the limit",
       http_response(200, "OK", "small", false, "Content-Length: 99999999999"), std::nullopt,
       "manifest store larger than 10485760 bytes"},
  };
  for (const auto& c : kCases) {
    LoopbackHttpServer server([&](const std::string&) { return c.response; });
    allow(server);
    auto fetched = download_manifest_store(server.url("/store.c2pa"));
    if (c.body) {
      ASSERT_TRUE(fetched) << c.name << ": " << fetched.error().fmt_debug();
      EXPECT_EQ(bytes_text(*fetched), *c.body) << c.name;
    } else {
      ASSERT_FALSE(fetched) << c.name;
      EXPECT_EQ(fetched.error().kind(), Error::Kind::RemoteManifestFetch) << c.name;
      EXPECT_EQ(fetched.error().text(), c.error) << c.name;
    }
    EXPECT_EQ(server.requests(), 1) << c.name;
  }
}

TEST_F(Download, RedirectsAreFollowedWithinBounds) {
  LoopbackHttpServer server([](const std::string& target) {
    if (target == "/moved") return http_response(302, "Found", "", true, "Location: /store");
    if (target == "/store") return http_response(200, "OK", "the store");
    if (target == "/to-file") {
      return http_response(302, "Found", "", true, "Location: file:///etc/hostname");
    }
    return http_response(302, "Found", "", true, "Location: /loop");
  });
  allow(server);
  auto moved = download_manifest_store(server.url("/moved"));
  ASSERT_TRUE(moved) << moved.error().fmt_debug();
  EXPECT_EQ(bytes_text(*moved), "the store");

  for (std::string target : {"/loop", "/to-file"}) {
    auto refused = download_manifest_store(server.url(target));
    ASSERT_FALSE(refused) << target;
    EXPECT_EQ(refused.error().kind(), Error::Kind::RemoteManifestFetch);
    EXPECT_EQ(refused.error().text(), "fetch failed: url: " + server.url(target));
  }
  // One request for the first, six for the loop (five redirects followed), one for the file.
  EXPECT_EQ(server.requests(), 2 + 6 + 1);
}

TEST_F(Download, NoServerIsAFetchFailure) {
  std::string url;
  {
    LoopbackHttpServer gone([](const std::string&) { return std::string(); });
    url = allowed(gone.url("/store"));
  }
  auto fetched = download_manifest_store(url);
  ASSERT_FALSE(fetched);
  EXPECT_EQ(fetched.error().text(), "fetch failed: url: " + url);
  // The display text keeps the address out of error bodies.
  EXPECT_EQ(fetched.error().fmt(), "could not fetch the remote manifest");
}

// Where a file's address may lead the fetch: every connection, those of redirects too, goes only
// to public addresses or to a host the settings name, never to the service's own port, and never
// with credentials from the address.
TEST_F(Download, ConnectionsThatAreRefused) {
  std::map<std::string, std::string> redirects;  // target → status and location
  LoopbackHttpServer server([&](const std::string& target) {
    if (auto to = redirects.find(target); to != redirects.end()) {
      return http_response(std::stoi(to->second.substr(0, 3)), "Moved", "", true,
                           "Location: " + to->second.substr(4));
    }
    return http_response(200, "OK", "the store");
  });
  allow(server);
  LoopbackHttpServer other_port([](const std::string&) { return http_response(200, "OK", "x"); });
  const std::string port = std::to_string(server.port());
  const std::string loopback = localhost_url(server, "/store");
  redirects = {{"/302-private", "302 http://10.1.2.3:8080/admin"},
               {"/307-loopback", "307 " + loopback},
               {"/302-credentials", "302 http://user:pw@127.0.0.1:" + port + "/store"}};
  const std::string kInternal = " is an internal address ";
  struct Case {
    std::string name;
    std::string url;
    // What the text of the refusal ends with (after "fetch refused: url: <url as shown>: "), or
    // nothing where the store is fetched.
    std::string refusal;
    std::string shown_url = "";
    int requests = 0;
  };
  const Case kCases[] = {
      {"a host the settings name", server.url("/store"), "", "", 1},
      {"the host the settings name, on a port they do not", other_port.url("/store"),
       "127.0.0.1 port " + std::to_string(other_port.port()) + kInternal + "(loopback)"},
      {"loopback by another name", loopback, kInternal + "(loopback)"},
      {"a private address", "http://10.1.2.3:8080/admin?do=reboot",
       "10.1.2.3 port 8080" + kInternal + "(private)"},
      {"the metadata address of a cloud host", "http://169.254.169.254/",
       "169.254.169.254 port 80" + kInternal + "(link-local)"},
      {"a loopback IPv6 address", "http://[::1]:" + port + "/store",
       "::1 port " + port + kInternal + "(loopback)"},
      {"an IPv4-mapped loopback address", "http://[::ffff:127.0.0.1]:" + port + "/store",
       "::ffff:127.0.0.1 port " + port + kInternal + "(loopback)"},
      {"the unspecified address", "http://0.0.0.0:" + port + "/store",
       "0.0.0.0 port " + port + kInternal + "(unspecified)"},
      {"a 302 redirect to a private address", server.url("/302-private"),
       "10.1.2.3 port 8080" + kInternal + "(private)", "", 1},
      {"a 307 redirect to loopback by another name", server.url("/307-loopback"),
       kInternal + "(loopback)", "", 1},
      {"credentials in the address", "http://user:pw@127.0.0.1:" + port + "/store",
       "the address carries credentials", "http://127.0.0.1:" + port + "/store"},
      {"credentials in a redirect", server.url("/302-credentials"),
       "the address carries credentials", "", 1},
  };
  int requests = 0;
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    auto fetched = download_manifest_store(c.url);
    requests += c.requests;
    EXPECT_EQ(server.requests(), requests);
    if (c.refusal.empty()) {
      ASSERT_TRUE(fetched) << fetched.error().fmt_debug();
      EXPECT_EQ(bytes_text(*fetched), "the store");
      continue;
    }
    ASSERT_FALSE(fetched);
    EXPECT_EQ(fetched.error().kind(), Error::Kind::RemoteManifestFetch);
    const std::string text = fetched.error().text();
    const std::string head = "fetch refused: url: " + (c.shown_url.empty() ? c.url : c.shown_url);
    EXPECT_TRUE(text.starts_with(head + ": ")) << text;
    EXPECT_TRUE(text.ends_with(c.refusal)) << text;
    EXPECT_EQ(text.find("pw"), std::string::npos) << text;
  }
  EXPECT_EQ(other_port.requests(), 0);
}

// A redirect to the same server with credentials added would go over the connection already
// open, which is not opened (and so not checked) again: the request itself is refused.
TEST_F(Download, CredentialsInARedirectOverAKeptConnectionAreNotSent) {
  pryv_test::LoopbackListener listener;
  const std::string base = allowed(listener.base_url());

  // One connection, kept open: every request head read is answered with a redirect to the same
  // server with credentials, until the client closes.
  std::vector<std::string> heads;
  std::thread server([&] {
    const int client = listener.accept();
    if (client < 0) return;
    std::string pending;
    char buffer[4096];
    for (;;) {
      pollfd readable{client, POLLIN, 0};
      if (::poll(&readable, 1, static_cast<int>(pryv_test::kHangGuard.count())) != 1) break;
      const ssize_t n = ::recv(client, buffer, sizeof buffer, 0);
      if (n <= 0) break;
      pending.append(buffer, static_cast<std::size_t>(n));
      for (auto end = pending.find("\r\n\r\n"); end != std::string::npos;
           end = pending.find("\r\n\r\n")) {
        heads.push_back(pending.substr(0, end));
        pending.erase(0, end + 4);
        const std::string answer = "HTTP/1.1 302 Found\r\nLocation: http://user:pw@127.0.0.1:" +
                                   std::to_string(listener.port()) +
                                   "/again\r\nContent-Length: 0\r\n\r\n";
        (void)!::send(client, answer.data(), answer.size(), MSG_NOSIGNAL);
      }
    }
    ::close(client);
  });
  auto fetched = download_manifest_store(base + "/store");
  server.join();
  ASSERT_FALSE(fetched);
  EXPECT_EQ(fetched.error().text(),
            "fetch refused: url: " + base + "/store: the address carries credentials");
  ASSERT_EQ(heads.size(), 1u);
  EXPECT_TRUE(heads[0].starts_with("GET /store ")) << heads[0];
}

TEST_F(Download, TheServicesOwnPortIsRefusedEvenOnAHostTheSettingsName) {
  LoopbackHttpServer service([](const std::string&) { return http_response(200, "OK", "x"); });
  allow(service);
  refuse_remote_manifest_port(service.port());
  auto fetched = download_manifest_store(service.url("/working_asset/v2?path=/x"));
  refuse_remote_manifest_port(0);
  ASSERT_FALSE(fetched);
  EXPECT_EQ(fetched.error().text(),
            "fetch refused: url: " + service.url("/working_asset/v2?path=/x") +
                ": 127.0.0.1 port " + std::to_string(service.port()) + " is this service");
  EXPECT_EQ(service.requests(), 0);
}

// A fetch whose work is stopped (its describe's client has gone) ends while the server is still
// silent, instead of waiting for its answer.
TEST_F(Download, AStoppedFetchEndsWhileTheServerIsSilent) {
  std::promise<void> arrived;
  std::promise<void> release;
  auto released = release.get_future().share();
  LoopbackHttpServer server([&](const std::string&) {
    arrived.set_value();
    released.wait_for(pryv_test::kHangGuard);
    return http_response(200, "OK", "late store");
  });
  allow(server);
  std::stop_source asked;
  auto fetched = std::async(std::launch::async, [&] {
    const utils::WorkStopScope stopping(asked.get_token());
    return download_manifest_store(server.url("/store"));
  });
  arrived.get_future().wait();
  asked.request_stop();
  auto result = fetched.get();
  release.set_value();
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().fmt_debug(), utils::work_stopped().fmt_debug());
}

// Fetches that find every place taken do not wait for one: each is refused at once, without a
// connection, and fetches go again once the running ones end.
TEST_F(Download, FetchesBeyondTheFewAtOnceAreRefusedWithoutWaiting) {
  constexpr int kAtOnce = 4;
  LoopbackHttpServer free_server(
      [](const std::string&) { return http_response(200, "OK", "a store"); });
  allow(free_server);
  const std::string url = free_server.url("/store");

  pryv_test::LoopbackListener listener;
  const std::string held_url = allowed(listener.base_url()) + "/held";
  std::vector<std::future<Result<std::vector<std::uint8_t>>>> held;
  std::vector<int> connections;
  // Everything else is ready before the first fetch is held: a silent server holds a fetch only
  // for as long as the fetch waits for a slow one.
  for (int i = 0; i < kAtOnce; ++i) {
    held.push_back(
        std::async(std::launch::async, [&] { return download_manifest_store(held_url); }));
    // Accepted: that fetch holds its place, and the server stays silent.
    connections.push_back(listener.accept());
    ASSERT_GE(connections.back(), 0);
  }

  auto refused = download_manifest_store(url);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().kind(), Error::Kind::RemoteManifestFetch);
  EXPECT_EQ(refused.error().text(),
            "fetch refused: url: " + url + ": 4 other remote manifest fetches are under way");
  EXPECT_EQ(free_server.requests(), 0);

  for (int fd : connections) ::close(fd);
  for (auto& fetch : held) {
    auto ended = fetch.get();
    ASSERT_FALSE(ended);
    EXPECT_EQ(ended.error().text(), "fetch failed: url: " + held_url);
  }
  auto fetched = download_manifest_store(url);
  ASSERT_TRUE(fetched) << fetched.error().fmt_debug();
  EXPECT_EQ(bytes_text(*fetched), "a store");
}

// A describe reads an asset again when a new version took its name meanwhile, and each reading
// asks for the store the asset names: within one scope an address is fetched once, and gives what
// it gave, a failure as a store. Outside it, each asking fetches.
TEST_F(Download, WithinAScopeEachAddressIsFetchedOnce) {
  LoopbackHttpServer server([](const std::string& target) {
    if (target == "/store") return http_response(200, "OK", "the store");
    return http_response(404, "Not Found", "no such store");
  });
  allow(server);
  {
    const RemoteFetchScope scope;
    for (int reading = 0; reading < 3; ++reading) {
      auto fetched = download_manifest_store(server.url("/store"));
      ASSERT_TRUE(fetched) << fetched.error().fmt_debug();
      EXPECT_EQ(bytes_text(*fetched), "the store");
      auto missing = download_manifest_store(server.url("/missing"));
      ASSERT_FALSE(missing);
      EXPECT_EQ(missing.error().text(), "code: 404, response: Not Found");
    }
    EXPECT_EQ(server.requests(), 2);
  }
  ASSERT_TRUE(download_manifest_store(server.url("/store")));
  EXPECT_EQ(server.requests(), 3);
}

// The fetches of one scope share one fetch's time: a server that holds the first fetch until its
// time is out leaves none for the next address, which is refused without a connection.
TEST_F(Download, WithinAScopeFetchesShareOneFetchsTime) {
  LoopbackHttpServer server([](const std::string&) { return http_response(200, "OK", "a store"); });
  allow(server);
  const std::string url = server.url("/store");
  pryv_test::LoopbackListener silent;
  const std::string silent_url = allowed(silent.base_url()) + "/store";
  using Fetched = Result<std::vector<std::uint8_t>>;
  auto fetches = std::async(std::launch::async, [&] {
    const RemoteFetchScope scope(std::chrono::milliseconds(1500));
    Fetched first = download_manifest_store(silent_url);
    return std::pair<Fetched, Fetched>(std::move(first), download_manifest_store(url));
  });
  // Accepted, and never answered.
  const int connection = silent.accept();
  auto [first, second] = fetches.get();
  if (connection >= 0) ::close(connection);
  ASSERT_FALSE(first);
  EXPECT_EQ(first.error().text(), "fetch failed: url: " + silent_url);
  ASSERT_FALSE(second);
  EXPECT_EQ(second.error().text(),
            "fetch refused: url: " + url + ": no time is left for this asset's remote fetches");
  EXPECT_EQ(server.requests(), 0);
}

}  // namespace
}  // namespace c2pa
