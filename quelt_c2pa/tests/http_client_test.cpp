/*
 * Tests the HTTP client against a local fake of the remote services that answers over TLS with a
 * certificate of its own CA. The tests cover which CAs are trusted and when the extra one is read,
 * which URL schemes are refused, and how a status is put into words. The fake counts the calls
 * that reach it, which shows that a refused exchange never got as far as a request.
 */
#include "http_client.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>

#include "fake_settings.hpp"

namespace quelt_c2pa {
namespace {

// 599 and 299 have no registered reason phrase, so they show the placeholder used in its stead.
TEST(HttpStatusText, CodeBlankAndReasonPhrase) {
  struct Case {
    long status;
    const char* text;
  };
  const Case kCases[] = {{200, "200 OK"},
                         {403, "403 Forbidden"},
                         {404, "404 Not Found"},
                         {500, "500 Internal Server Error"},
                         {599, "599 <unknown status code>"},
                         {299, "299 <unknown status code>"}};
  for (const auto& c : kCases) EXPECT_EQ(status_text(c.status), c.text);
}

TEST(HttpClient, TrustsTheExtraCaOnlyWhenConfigured) {
  pryv_test::FakeRemoteServices fake;
  ServiceSettings settings = fake_settings(fake);
  const HttpRequest request{.method = "GET", .url = fake.base_url() + "/signature/box_size/v1"};

  HttpClient trusting(HttpOptions::from(settings));
  auto answered = trusting.send(request);
  ASSERT_TRUE(answered.has_value()) << answered.error().fmt();
  EXPECT_EQ(answered->status, 200);
  EXPECT_NE(std::ranges::find(answered->headers, Header{"content-type", "application/json"}),
            answered->headers.end());

  // The fake's certificate chains to no CA of the system's: the exchange never starts.
  settings.extra_ca_file.reset();
  HttpClient plain(HttpOptions::from(settings));
  auto refused = plain.send(request);
  ASSERT_FALSE(refused.has_value());
  // Only the start of the message is compared, as the rest is the cause of the failure.
  EXPECT_TRUE(refused.error().fmt().starts_with("error sending request for url (" + request.url))
      << refused.error().fmt();
  EXPECT_EQ(fake.count(pryv_test::FakeCall::BoxSize), 1u);
}

TEST(HttpClient, AnExtraCaFileIsTrustedOnceItCanBeRead) {
  pryv_test::FakeRemoteServices fake;
  pryv_test::TempDir dir;
  ServiceSettings settings = fake_settings(fake);
  settings.extra_ca_file = dir / "later.pem";
  const HttpRequest request{.method = "GET", .url = fake.base_url() + "/signature/box_size/v1"};

  // The CA file does not exist yet, but that surfaces only when a request is sent, not here.
  HttpClient client(HttpOptions::from(settings));
  auto unreadable = client.send(request);
  ASSERT_FALSE(unreadable.has_value());
  EXPECT_TRUE(unreadable.error().fmt().starts_with("error sending request for url (" + request.url))
      << unreadable.error().fmt();

  std::filesystem::copy_file(fake.ca_file(), *settings.extra_ca_file);
  // The same client must recover once the file is there, and the second round shows that it goes
  // on working after the first success.
  for (int i = 0; i < 2; ++i) {
    auto answered = client.send(request);
    ASSERT_TRUE(answered.has_value()) << answered.error().fmt();
    EXPECT_EQ(answered->status, 200);
  }
  EXPECT_EQ(fake.count(pryv_test::FakeCall::BoxSize), 2u);
}

TEST(HttpClient, OnlyWebUrlsAreFetched) {
  HttpClient client(HttpOptions{});
  for (const char* url : {"file:///etc/passwd", "ftp://127.0.0.1/x", "gopher://127.0.0.1/"}) {
    auto response = client.send({.method = "GET", .url = url});
    ASSERT_FALSE(response.has_value()) << url;
    EXPECT_EQ(response.error(), c2pa::Error::Kind::OtherError);
  }
}

}  // namespace
}  // namespace quelt_c2pa
