/*
 * Runs the remote signer against a fake signing service and pins what it sends, what it accepts
 * and how each failure looks to the caller and in the log. Control takes two steps:
 * signer_from_auth picks the deployment from the token and asks it for the box size, then
 * request_remote_signature posts the claim bytes once its future is awaited. The fixture owns the
 * fake and the settings made from it; tests redirect a deployment, plant a fault or shorten the
 * time-out before they make a signer.
 */
#include "quelt_c2pa/remote_signer.hpp"

#include <gtest/gtest.h>

#include <algorithm>

#include "fake_settings.hpp"
#include "support/log_capture.hpp"

namespace quelt_c2pa::remote_signer {
namespace {

using pryv_test::FakeCall;
using pryv_test::Fault;

const std::string kToken = pryv_test::bearer_token(R"({"as":"kvt-na1","sub":"u-81c2"})");

// The position of each named header among those a request carried.
std::vector<std::size_t> positions(const pryv_test::RecordedRequest& request,
                                   std::initializer_list<std::string_view> names) {
  // Filled in the order of `names`, so the result is sorted exactly when the request carried the
  // headers in that order. A missing header adds nothing and a repeated one adds an entry for each
  // time, which is why callers check the size as well.
  std::vector<std::size_t> found;
  for (auto name : names) {
    for (std::size_t i = 0; i < request.headers.size(); ++i) {
      if (request.headers[i].first == name) found.push_back(i);
    }
  }
  return found;
}

// A signer for the token, and its signature over a few bytes.
c2pa::Result<std::vector<std::uint8_t>> sign_once(const ServiceSettings& settings) {
  // A failure of either step comes back through the same Result, so a table can plant a fault in
  // the box size call or in the signing call and look at one value.
  auto signer = signer_from_auth(kToken, settings);
  if (!signer) return c2pa::fail(std::move(signer.error()));
  return signer->request_remote_signature(std::vector<std::uint8_t>{1, 2, 3}).get();
}

class RemoteSignerTest : public ::testing::Test {
 protected:
  void SetUp() override { pryv_test::captured_log()->clear(); }

  // Neither the client id nor the token shows in a text the caller or the log gets.
  void expect_no_secret_in(const std::string& text) {
    EXPECT_EQ(text.find(kTestClientId), std::string::npos) << text;
    // Seven characters are "Bearer ": the search is for the credential alone, so a text that
    // quotes it without its scheme is caught too.
    EXPECT_EQ(text.find(kToken.substr(7)), std::string::npos) << text;
  }

  // Declared before settings_, which is initialised from it: members are built in order of
  // declaration, and the other way round the settings would read a fake that does not exist yet.
  pryv_test::FakeRemoteServices fake_{{.box_size = 20000}};
  ServiceSettings settings_ = fake_settings(fake_);
};

TEST_F(RemoteSignerTest, AsksForTheBoxSizeThenSignsTheClaimBytesWhenAwaited) {
  auto signer = signer_from_auth(kToken, settings_);
  ASSERT_TRUE(signer.has_value()) << signer.error().fmt();
  EXPECT_EQ(signer->reserved_signature_size(), 20000u);
  EXPECT_EQ(signer->url(), fake_.base_url() + "/manifest/sign/v2");

  const pryv_test::Bytes claim = {0xa1, 0x63, 'a', 'l', 'g', 0x01};
  auto future = signer->request_remote_signature(claim);
  // Asking for the signature sends nothing yet; the POST goes out when the future is awaited.
  EXPECT_EQ(fake_.count(FakeCall::Sign), 0u);
  auto signature = future.get();
  ASSERT_TRUE(signature.has_value()) << signature.error().fmt();
  EXPECT_EQ(signature->size(), 20000u);

  auto requests = fake_.requests();
  // Two in all: the box size is asked for once, when the signer is made, and the signing request
  // repeats that answer in its query.
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[0].target, "/signature/box_size/v1");
  EXPECT_EQ(requests[0].header("x-api-key"), std::string(kTestClientId));
  EXPECT_EQ(requests[0].header("authorization"), kToken);
  auto order = positions(requests[0], {"x-api-key", "authorization"});
  EXPECT_TRUE(std::ranges::is_sorted(order) && order.size() == 2);

  EXPECT_EQ(requests[1].method, "POST");
  EXPECT_EQ(requests[1].target, "/manifest/sign/v2?box_size=20000");
  EXPECT_EQ(requests[1].header("content-type"), "application/octet-stream");
  EXPECT_EQ(requests[1].header("x-api-key"), std::string(kTestClientId));
  EXPECT_EQ(requests[1].header("authorization"), kToken);
  order = positions(requests[1], {"content-type", "x-api-key", "authorization"});
  EXPECT_TRUE(std::ranges::is_sorted(order) && order.size() == 3);
  EXPECT_EQ(requests[1].body, claim);
}

TEST_F(RemoteSignerTest, TheTokenChoosesTheDeployment) {
  // Nothing listens on port 1: the production service cannot be reached.
  settings_.production.signing = "https://127.0.0.1:1";
  struct Case {
    std::string as;
    bool reaches_fake;
  };
  // Staging still points at the fake, so only the first token gets a signer.
  const Case kCases[] = {{"kvt-na1-stg1", true}, {"kvt-na1", false}};
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.as);
    auto signer =
        signer_from_auth(pryv_test::bearer_token(R"({"as":")" + c.as + R"("})"), settings_);
    EXPECT_EQ(signer.has_value(), c.reaches_fake);
    if (!signer) {
      // The URL in the text shows that the failed request went to the production base, not merely
      // that some request failed.
      EXPECT_TRUE(signer.error().fmt().starts_with(
          "error sending request for url (https://127.0.0.1:1/signature/box_size/v1): "))
          << signer.error().fmt();
    }
  }
  // The one box size request is that of the staging token; the production token did not fall back
  // to the fake.
  EXPECT_EQ(fake_.count(FakeCall::BoxSize), 1u);
}

TEST_F(RemoteSignerTest, TokensOfNoDeploymentAreRefusedBeforeAnyRequest) {
  struct Case {
    std::string authorization;
    std::string error;
    std::vector<std::string> log;
  };
  // A wrong scheme fails as a header that cannot be parsed, an unusable `as` value as a response
  // that cannot be decoded. The number 5 is logged as an empty value, since only a text is quoted.
  const Case kCases[] = {
      {"Basic dXNlcjpwYXNz",
       "unable to parse authorization header",
       {"Auth token doesn't start with Bearer"}},
      {pryv_test::bearer_token(R"({"as":"kvt-eu1"})"),
       "unable to decode response",
       {"Unknown 'as' value in auth token: kvt-eu1"}},
      {pryv_test::bearer_token(R"({"as":5})"),
       "unable to decode response",
       {"Unknown 'as' value in auth token: "}},
  };
  auto log = pryv_test::captured_log();
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.authorization);
    log->clear();
    auto signer = signer_from_auth(c.authorization, settings_);
    ASSERT_FALSE(signer.has_value());
    EXPECT_EQ(signer.error(), c2pa::Error::Kind::OtherError);
    EXPECT_EQ(signer.error().fmt(), c.error);
    EXPECT_EQ(log->texts_of("quelt_c2pa::remote_signer"), c.log);
  }
  EXPECT_TRUE(fake_.requests().empty());
}

TEST_F(RemoteSignerTest, EveryFailingAnswerHasItsError) {
  const std::string box_size_url = fake_.base_url() + "/signature/box_size/v1";
  const std::string sign_url = fake_.base_url() + "/manifest/sign/v2";
  // One fault in one of the two calls, with the other left healthy. A BoxSize fault surfaces from
  // signer_from_auth, a Sign fault only from the awaited future.
  struct Case {
    const char* name;
    FakeCall call;
    Fault fault;
    std::string error;  // the whole text, or its start when `prefix`
    bool prefix = false;
    bool logs_response = false;
    std::string logs_reason;  // the start of the one line that tells why a signature is refused
    c2pa::Error::Kind kind = c2pa::Error::Kind::OtherError;
  };
  // An answer past the box size fails as the save fails a signature that does not fit.
  const std::string kTooBig = "COSE Signature too big for JUMBF box";
  constexpr auto kSigbox = c2pa::Error::Kind::CoseSigboxTooSmall;
  const std::string kInvalid = "the signing service returned an invalid signature";
  const std::string kReason = "Invalid signature from claims signer: ";
  // Well-formed JSON with a usable box size, whose note alone is 1048576 bytes: as a box size
  // answer nothing but its length can fail it. As a signature it is reported as too big for the
  // box, not as a body over the limit.
  const std::string over_a_mebibyte =
      R"({"box_size":20000,"note":")" + std::string(1024 * 1024, 'n') + R"("})";
  // With a box of 20000 bytes, a signature of 19999 is refused as short and one of 20001 as too
  // big. At the right length the content decides: random bytes do not parse as COSE Sign1, while a
  // signature over other claim bytes parses but does not verify.
  const Case kCases[] = {
      {"box size refused", FakeCall::BoxSize, Fault::refuse(403, "expired"),
       "unexpected HTTP response status 403 Forbidden from remote signing service with message: "
       "expired",
       false, true},
      {"box size status without a reason phrase", FakeCall::BoxSize, Fault::refuse(599),
       "unexpected HTTP response status 599 <unknown status code> from remote signing service "
       "with message: ",
       false, true},
      {"box size as a text", FakeCall::BoxSize, Fault::answer(R"({"box_size":"20000"})"),
       "unable to decode response"},
      {"negative box size", FakeCall::BoxSize, Fault::answer(R"({"box_size":-1})"),
       "unable to decode response"},
      {"fractional box size", FakeCall::BoxSize, Fault::answer(R"({"box_size":1.5})"),
       "unable to decode response"},
      {"box size no signature could need", FakeCall::BoxSize,
       Fault::answer(R"({"box_size":1099511627776})"), "unable to decode response"},
      {"box size body cut short", FakeCall::BoxSize, Fault::cut_body(),
       "unable to decode response"},
      {"box size connection dropped", FakeCall::BoxSize, Fault::hang_up(),
       "error sending request for url (" + box_size_url + "): ", true},
      {"signing refused", FakeCall::Sign, Fault::refuse(403, "expired"),
       "unexpected HTTP response status 403 Forbidden from remote signing service with message: "
       "expired",
       false, true},
      {"box size answer past a mebibyte", FakeCall::BoxSize, Fault::answer(over_a_mebibyte),
       "error reading response body for url (" + box_size_url +
           "): response body larger than 1048576 bytes"},
      {"signature cut short", FakeCall::Sign, Fault::cut_body(), "unable to decode response"},
      {"random bytes of the box size", FakeCall::Sign, Fault::random_signature(), kInvalid, false,
       false, kReason + "COSE Sign1 structure can not be parsed: "},
      {"signature over other claim bytes", FakeCall::Sign, Fault::foreign_signature(), kInvalid,
       false, false, kReason + "COSE signature invalid"},
      {"signature a byte short", FakeCall::Sign, Fault::resize(-1),
       "the signing service returned a signature of 19999 bytes, shorter than the box size of "
       "20000 bytes it announced"},
      {"empty signature", FakeCall::Sign, Fault::answer(""),
       "the signing service returned a signature of 0 bytes, shorter than the box size of 20000 "
       "bytes it announced"},
      {"signature a byte long", FakeCall::Sign, Fault::resize(1), kTooBig, false, false, "",
       kSigbox},
      {"signature far past the box size", FakeCall::Sign, Fault::answer(over_a_mebibyte), kTooBig,
       false, false, "", kSigbox},
      {"signing connection dropped", FakeCall::Sign, Fault::hang_up(),
       "error sending request for url (" + sign_url + "): ", true},
  };
  auto log = pryv_test::captured_log();
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    log->clear();
    // Clears the fault of the case before. A box size fault left in place would end the signing
    // cases before they reach the call they test.
    fake_.heal();
    fake_.fail(c.call, c.fault);
    auto signature = sign_once(settings_);
    ASSERT_FALSE(signature.has_value());
    EXPECT_EQ(signature.error(), c.kind);
    const std::string text = signature.error().fmt();
    if (c.prefix) {
      EXPECT_TRUE(text.starts_with(c.error)) << text;
    } else {
      EXPECT_EQ(text, c.error);
    }
    auto lines = log->texts_of("quelt_c2pa::remote_signer");
    if (c.logs_response) {
      ASSERT_EQ(lines.size(), 1u);
      EXPECT_TRUE(lines[0].starts_with("Bad response from claims signer: Response {\n"))
          << lines[0];
      // The logged response has to carry the status the service really sent, 403 or 599, also
      // where that status has no reason phrase.
      EXPECT_NE(lines[0].find("status: " + std::to_string(c.fault.status)), std::string::npos);
    } else if (!c.logs_reason.empty()) {
      ASSERT_EQ(lines.size(), 1u);
      EXPECT_TRUE(lines[0].starts_with(c.logs_reason)) << lines[0];
    } else {
      // The remaining failures reach the caller as an error alone; a line logged for one of them
      // fails the case.
      EXPECT_TRUE(lines.empty());
    }
    expect_no_secret_in(text);
    // The debug form is searched as well, because it is a second rendering of the same error and
    // could show what the plain text leaves out.
    expect_no_secret_in(signature.error().fmt_debug());
    expect_no_secret_in(log->text());
  }
}

TEST_F(RemoteSignerTest, AServiceThatStallsRunsIntoTheTimeOut) {
  // Short enough to keep the test quick, since both rounds wait for it to run out. It is set
  // before the signer is made because the box size request is already bound by it.
  settings_.total_timeout = std::chrono::milliseconds(300);
  for (FakeCall call : {FakeCall::BoxSize, FakeCall::Sign}) {
    fake_.heal();
    fake_.fail(call, Fault::stall());
    auto signature = sign_once(settings_);
    ASSERT_FALSE(signature.has_value());
    // A time-out reads like a failed connection: the same opening with the URL, for whichever of
    // the two calls stalled.
    EXPECT_TRUE(signature.error().fmt().starts_with("error sending request for url ("))
        << signature.error().fmt();
  }
}

}  // namespace
}  // namespace quelt_c2pa::remote_signer
