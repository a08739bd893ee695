/*
 * Checks the client that publishes manifest stores: the ids it makes, the addresses it derives
 * from the token, and the upload itself. An upload is a POST of the store followed by a GET of the
 * url in the answer, and success needs both. The upload tests run against a fake server and
 * compare requests, errors and log lines. The captured log is shared between tests, so it is
 * cleared before each use whose lines are compared.
 */
#include "quelt_c2pa/manifest_service.hpp"

#include <gtest/gtest.h>

#include <regex>

#include "fake_settings.hpp"
#include "support/log_capture.hpp"

namespace quelt_c2pa::manifest_service {
namespace {

using pryv_test::FakeCall;
using pryv_test::Fault;

const std::string kToken = pryv_test::bearer_token(R"({"as":"kvt-na1-stg1"})");

// The pattern is that of a random UUID: the third group starts with 4 for the version and the
// fourth with 8, 9, a or b for the variant. regex_match covers the whole text, so nothing may
// follow the id.
TEST(ManifestIds, AreFreshUuidUrnsAfterTheirPrefix) {
  const std::regex kUrn(
      "urn:uuid:[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}");
  std::string plain = new_manifest_id(std::nullopt);
  std::string prefixed = new_manifest_id("quelt");
  EXPECT_TRUE(std::regex_match(plain, kUrn)) << plain;
  ASSERT_TRUE(prefixed.starts_with("quelt:")) << prefixed;
  // The first six characters are "quelt:", and the remainder must be a complete urn by itself.
  EXPECT_TRUE(std::regex_match(prefixed.substr(6), kUrn)) << prefixed;
  EXPECT_NE(new_manifest_id("quelt"), prefixed);
}

// The `as` value of the token picks one set of addresses. An unknown value is not refused: it is
// logged, and the addresses are left without a host.
TEST(ManifestServiceAddresses, FollowTheTokensDeployment) {
  ServiceSettings settings = built_in_service_settings();
  settings.production = {"https://s.prod", "https://store.prod", "https://get.prod"};
  settings.staging = {"https://s.stage", "https://store.stage", "https://get.stage"};
  settings.client_id = "the-client-id";
  struct Case {
    std::string as;
    std::string upload_url;
    std::string manifests_url;
    std::vector<std::string> log;
  };
  const Case kCases[] = {
      {"kvt-na1",
       "https://store.prod/manifests/v1?api_key=the-client-id",
       "https://get.prod/manifests",
       {}},
      {"kvt-na1-stg1",
       "https://store.stage/manifests/v1?api_key=the-client-id",
       "https://get.stage/manifests",
       {}},
      {"elsewhere",
       "/manifests/v1?api_key=the-client-id",
       "/manifests",
       {"Unknown 'as' value in auth token: elsewhere"}},
  };
  auto log = pryv_test::captured_log();
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.as);
    // Without this, lines logged by an earlier row would be compared with this row's expectation.
    log->clear();
    auto service =
        ManifestService::make(pryv_test::bearer_token(R"({"as":")" + c.as + R"("})"), settings);
    ASSERT_TRUE(service.has_value());
    EXPECT_EQ(service->upload_url(), c.upload_url);
    EXPECT_EQ(service->manifests_url(), c.manifests_url);
    EXPECT_EQ(log->texts_of("quelt_c2pa::manifest_service"), c.log);
  }
  auto service = ManifestService::make(kToken, settings);
  // Colons in the id become hyphens, so the id forms one plain path segment; an id without colons
  // is unchanged.
  EXPECT_EQ(service->manifest_url("quelt:urn:uuid:0b5e"),
            "https://get.stage/manifests/quelt-urn-uuid-0b5e");
  EXPECT_EQ(service->manifest_url("plain-id"), "https://get.stage/manifests/plain-id");

  // A token that cannot be read is refused when the service is made, unlike a readable one with an
  // unknown `as` value.
  auto refused = ManifestService::make("Bearer not-a-token", settings);
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().fmt(), "bad parameter: Auth_to_Value");
}

// Makes a new service for each upload, with settings that point at the fake, so the faults set on
// the fake decide the outcome.
class ManifestUploadTest : public ::testing::Test {
 protected:
  void SetUp() override { pryv_test::captured_log()->clear(); }

  c2pa::Result<std::string> upload() {
    auto service = ManifestService::make(kToken, settings_);
    EXPECT_TRUE(service.has_value());
    return service->upload_manifest(kStore);
  }

  // The store begins with zero bytes, so a body handled as zero-terminated text would arrive
  // empty.
  const std::vector<std::uint8_t> kStore = {0x00, 0x00, 0x00, 0x08, 'j', 'u', 'm', 'b'};
  pryv_test::FakeRemoteServices fake_;
  ServiceSettings settings_ = fake_settings(fake_);
};

TEST_F(ManifestUploadTest, PostsTheStoreChecksTheAnsweredUrlAndReturnsIt) {
  auto url = upload();
  ASSERT_TRUE(url.has_value()) << url.error().fmt();
  // The fake is asked what it holds under the returned url, which ties the url to the uploaded
  // bytes.
  EXPECT_EQ(fake_.published(*url), kStore);

  auto requests = fake_.requests();
  // Exactly two requests, in this order: the upload, then the check.
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[0].method, "POST");
  EXPECT_EQ(requests[0].target, "/manifests/v1?api_key=" + std::string(kTestClientId));
  EXPECT_EQ(requests[0].header("authorization"), kToken);
  EXPECT_EQ(requests[0].header("content-type"), "application/octet-stream");
  EXPECT_EQ(requests[0].body, kStore);
  // The answer carries a member besides the url; the check fetches the url, without credentials.
  EXPECT_EQ(requests[1].method, "GET");
  EXPECT_EQ(fake_.base_url() + requests[1].target, *url);
  // The answered url is fetched like any reader would, so the token must not be sent along to an
  // address chosen by the answer.
  EXPECT_EQ(requests[1].header("authorization"), std::nullopt);
  EXPECT_EQ(requests[1].header("x-api-key"), std::nullopt);
  EXPECT_EQ(pryv_test::captured_log()->texts_of("quelt_c2pa::manifest_service"),
            std::vector<std::string>{"Uploaded manifest: status=200 OK url=" + *url});
}

// Refusals by status are reported as a bad parameter, while transport and decoding failures carry
// the url and count as OtherError.
TEST_F(ManifestUploadTest, EveryFailingAnswerHasItsError) {
  // The query with the client id is left off, because error texts are expected to show the address
  // without it.
  const std::string upload_url = fake_.base_url() + "/manifests/v1";
  struct Case {
    const char* name;
    FakeCall call;
    Fault fault;
    std::string error;  // the whole text, or its start when `prefix`
    bool prefix;
    std::string log;  // the error line, or none
    // One request means that the upload failed and no check followed; two mean that the failure
    // lay in the check.
    std::size_t requests;
  };
  // The oversized answer is 1048576 letters plus 10 characters of JSON around them, so it is just
  // past the limit. Log lines end with the body after a blank, which leaves a trailing blank when
  // the body is empty. The 404 row ends that way although its body is "gone".
  const Case kCases[] = {
      {"upload refused with an empty body", FakeCall::Upload, Fault::refuse(500),
       "bad parameter: Manifest server error 500 Internal Server Error", false,
       "Upload manifest error: status=500 Internal Server Error ", 1},
      {"upload refused with a message", FakeCall::Upload, Fault::refuse(401, "who are you"),
       "bad parameter: Manifest server error 401 Unauthorized", false,
       "Upload manifest error: status=401 Unauthorized who are you", 1},
      {"upload answer not JSON", FakeCall::Upload, Fault::answer("stored"),
       "error decoding response body for url (" + upload_url + "): ", true, "", 1},
      {"upload answer without a text url", FakeCall::Upload, Fault::answer(R"({"url":5})"),
       "error decoding response body for url (" + upload_url + "): ", true, "", 1},
      {"upload answer cut short", FakeCall::Upload, Fault::cut_body(),
       "error reading response body for url (" + upload_url + "): ", true, "", 1},
      {"upload answer past a mebibyte", FakeCall::Upload,
       Fault::answer(R"({"url":")" + std::string(1024 * 1024, 'u') + R"("})"),
       "error reading response body for url (" + upload_url +
           "): response body larger than 1048576 bytes",
       true, "", 1},
      {"upload connection dropped", FakeCall::Upload, Fault::hang_up(),
       "error sending request for url (" + upload_url + "): ", true, "", 1},
      // The check reads the status alone, never what follows it.
      {"published url not found", FakeCall::Check, Fault::refuse(404, "gone"),
       "bad parameter: Manifest server error 404 Not Found", false,
       "Get manifest error: status=404 Not Found ", 2},
      {"check connection dropped", FakeCall::Check, Fault::hang_up(),
       "error sending request for url (" + fake_.base_url() + "/manifests/", true, "", 2},
  };
  auto log = pryv_test::captured_log();
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    // Removes the previous row's fault first, since a leftover upload fault would hide one set for
    // the check.
    fake_.heal();
    fake_.fail(c.call, c.fault);
    log->clear();
    // The fake keeps its requests across rows, so each row compares the increase rather than the
    // total.
    std::size_t before = fake_.requests().size();
    auto url = upload();
    ASSERT_FALSE(url.has_value());
    const std::string text = url.error().fmt();
    if (c.prefix) {
      EXPECT_TRUE(text.starts_with(c.error)) << text;
      EXPECT_EQ(url.error(), c2pa::Error::Kind::OtherError);
    } else {
      EXPECT_EQ(text, c.error);
    }
    auto lines = log->lines();
    // Lines of other levels are dropped, because just the error line is fixed by the table.
    std::erase_if(lines, [](const pryv_test::LogLine& l) { return l.level != spdlog::level::err; });
    if (c.log.empty()) {
      EXPECT_TRUE(lines.empty());
    } else {
      ASSERT_EQ(lines.size(), 1u);
      EXPECT_EQ(lines[0].target, "quelt_c2pa::manifest_service");
      EXPECT_EQ(lines[0].text, c.log);
    }
    EXPECT_EQ(fake_.requests().size() - before, c.requests);
    // The upload address carries the client id; no message does.
    for (const auto& t : {text, url.error().fmt_debug(), log->text()}) {
      EXPECT_EQ(t.find(kTestClientId), std::string::npos) << t;
    }
  }
}

// Making the service succeeds, but its upload address has no host, so the failure appears at the
// upload and no request reaches the fake.
TEST_F(ManifestUploadTest, ATokenOfNoDeploymentCannotUpload) {
  auto service = ManifestService::make(pryv_test::bearer_token(R"({"as":"x"})"), settings_);
  ASSERT_TRUE(service.has_value());
  auto url = service->upload_manifest(kStore);
  ASSERT_FALSE(url.has_value());
  EXPECT_EQ(url.error(), c2pa::Error::Kind::OtherError);
  EXPECT_TRUE(fake_.requests().empty());
}

}  // namespace
}  // namespace quelt_c2pa::manifest_service
