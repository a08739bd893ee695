#include "http_client.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>

#include "fake_settings.hpp"

namespace quelt_c2pa {
namespace {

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

  HttpClient client(HttpOptions::from(settings));
  auto unreadable = client.send(request);
  ASSERT_FALSE(unreadable.has_value());
  EXPECT_TRUE(unreadable.error().fmt().starts_with("error sending request for url (" + request.url))
      << unreadable.error().fmt();

  std::filesystem::copy_file(fake.ca_file(), *settings.extra_ca_file);
  for (int i = 0; i < 2; ++i) {
    auto answered = client.send(request);
    ASSERT_TRUE(answered.has_value()) << answered.error().fmt();
    EXPECT_EQ(answered->status, 200);
  }
  EXPECT_EQ(fake.count(pryv_test::FakeCall::BoxSize), 2u);
}

TEST(Credentials, EveryFormOfARequestsCredentialsIsRedacted) {
  const HttpRequest request{
      .method = "POST",
      .url = "https://svc.test/manifests/v1?box=1&api_key=id%2B7&x=2",
      .headers = {{"AUTHORIZATION", "Bearer ab/c+d.e"}, {"x-api-key", "key 9"}, {"Other", "x"}}};
  const Credentials credentials = Credentials::of(request);
  struct Case {
    const char* name;
    std::string text;
    std::string redacted;
  };
  const Case kCases[] = {
      {"header echoed as sent", "Authorization: Bearer ab/c+d.e",
       "Authorization: Bearer <redacted>"},
      {"token percent-encoded", "auth=Bearer%20ab%2Fc%2Bd.e", "auth=Bearer%20<redacted>"},
      {"token percent-encoded in lower case", "auth=Bearer%20ab%2fc%2bd.e",
       "auth=Bearer%20<redacted>"},
      {"token with some characters escaped, in both cases", "ab%2fc+d%2Ee!", "<redacted>!"},
      {"token escaped in JSON and percent-encoded", R"(ab\/c%2bd.e)", "<redacted>"},
      {"query value re-encoded in lower case", "?api_key=id%2b7", "?api_key=<redacted>"},
      {"an escape of another character is no match", "ab%2Ec+d.e", "ab%2Ec+d.e"},
      {"token escaped in JSON", R"({"auth":"Bearer ab\/c+d.e"})",
       R"({"auth":"Bearer <redacted>"})"},
      {"api key with its blank", "x-api-key=key 9;", "x-api-key=<redacted>;"},
      {"api key percent-encoded", "k=key%209", "k=<redacted>"},
      {"query value as sent", "POST /manifests/v1?box=1&api_key=id%2B7&x=2",
       "POST /manifests/v1?box=1&api_key=<redacted>&x=2"},
      {"query value decoded", "client id+7 refused", "client <redacted> refused"},
      {"twice on a line", "key 9 and key 9", "<redacted> and <redacted>"},
      {"other headers and text kept", "Other: x, box=1", "Other: x, box=1"},
  };
  for (const auto& c : kCases) EXPECT_EQ(credentials.redact(c.text), c.redacted) << c.name;

  const Credentials embed = Credentials::of("Bearer t0k.en", "client-1");
  EXPECT_EQ(embed.redact("Bearer t0k.en / t0k.en / client-1"),
            "Bearer <redacted> / <redacted> / <redacted>");
}

TEST(HttpClient, AnAnswerEchoingTheRequestShowsNoCredential) {
  pryv_test::FakeRemoteServices fake;
  fake.fail(pryv_test::FakeCall::Upload, pryv_test::Fault::echo(502));
  const std::string token = "Bearer e30.e30.c2ln";
  HttpClient client(HttpOptions::from(fake_settings(fake)));
  auto answered = client.send({.method = "POST",
                               .url = fake.base_url() + "/manifests/v1?api_key=client-5e",
                               .headers = {{"Authorization", token}, {"x-api-key", "client-5e"}}});
  ASSERT_TRUE(answered.has_value()) << answered.error().fmt();
  EXPECT_EQ(answered->status, 502);
  // The echo came back whole, credentials and all; no text made of it holds them.
  const std::string body(answered->body.begin(), answered->body.end());
  ASSERT_NE(body.find(token), std::string::npos) << body;
  const std::string text = answered->text().value_or("");
  const std::string debug = answered->debug_form();
  EXPECT_NE(text.find("POST /manifests/v1?api_key=<redacted> HTTP/1.1"), std::string::npos) << text;
  EXPECT_NE(text.find("Authorization: Bearer <redacted>"), std::string::npos) << text;
  EXPECT_NE(debug.find(R"("x-echo-x-api-key": "<redacted>")"), std::string::npos) << debug;
  for (const auto& shown : {text, debug}) {
    EXPECT_EQ(shown.find("e30.e30"), std::string::npos) << shown;
    EXPECT_EQ(shown.find("client-5e"), std::string::npos) << shown;
  }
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
