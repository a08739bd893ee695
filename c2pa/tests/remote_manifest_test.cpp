#include <gtest/gtest.h>

#include <cstdlib>

#include "c2pa/store.hpp"
#include "support/bytes.hpp"
#include "support/loopback_http_server.hpp"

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
  // The fetch uses the client's proxy settings; a proxy must not stand between the test and its
  // own server.
  static void SetUpTestSuite() { ::setenv("no_proxy", "127.0.0.1", 1); }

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
    url = gone.url("/store");
  }
  auto fetched = download_manifest_store(url);
  ASSERT_FALSE(fetched);
  EXPECT_EQ(fetched.error().text(), "fetch failed: url: " + url);
  // The display text keeps the address out of error bodies.
  EXPECT_EQ(fetched.error().fmt(), "could not fetch the remote manifest");
}

}  // namespace
}  // namespace c2pa
