#include "quelt_c2pa/auth_token.hpp"

#include <gtest/gtest.h>

#include "c2pa/base64.hpp"
#include "support/log_capture.hpp"

namespace quelt_c2pa::remote_signer {
namespace {

std::string encoded(std::string_view text, c2pa::base64::Alphabet alphabet, bool padding) {
  return c2pa::base64::encode(
      std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()), alphabet,
      padding);
}

std::string standard(std::string_view text, bool padding = false) {
  return encoded(text, c2pa::base64::Alphabet::Standard, padding);
}

std::string bearer(const std::string& payload) {
  return "Bearer eyJhbGciOiJub25lIn0." + payload + ".c2ln";
}

// 16 bytes: the last group has two digits, whose last four bits are left over.
constexpr std::string_view kClaims = R"({"as":"kvt-na1"})";

TEST(AuthToken, ReadsTheAsClaimOrSaysWhyNot) {
  // A payload whose standard and URL-safe forms differ: "?>" encodes to "Pz4" / ">?" to "Pj8".
  const std::string kOddPayload = R"({"as":"kvt-na1","x":"??>>"})";
  std::string stray = standard(kClaims);
  stray.back() = static_cast<char>(stray.back() + 1);

  struct Case {
    const char* name;
    std::string header;
    std::optional<std::string> as;
    std::string log;  // the one error line, or none
  };
  const Case kCases[] = {
      {"scheme alone", "Bearer", {}, "Incorrect number of parts in auth header: 1"},
      {"no blank", "Bearer.x.y", {}, "Incorrect number of parts in auth header: 1"},
      {"lower-case scheme",
       "bearer " + bearer(standard(kClaims)).substr(7),
       {},
       "Auth token doesn't start with Bearer"},
      {"one segment", "Bearer abc", {}, "Incorrect number of parts in auth token: 1"},
      {"two segments", "Bearer abc.def", {}, "Incorrect number of parts in auth token: 2"},
      {"a second blank starts the token", "Bearer  x." + standard(kClaims) + ".s", "kvt-na1", ""},
      {"four segments", bearer(standard(kClaims)) + ".more", "kvt-na1", ""},
      {"standard alphabet, padded", bearer(standard(kClaims, true)), "kvt-na1", ""},
      {"standard alphabet with +", bearer(standard(kOddPayload)), "kvt-na1", ""},
      {"URL-safe alphabet with -",
       bearer(encoded(kOddPayload, c2pa::base64::Alphabet::UrlSafe, false)), "kvt-na1", ""},
      {"a character of neither alphabet",
       bearer("eyJh*"),
       {},
       "Can't decode base64 from auth token"},
      {"a final group of one digit", bearer("eyJhc"), {}, "Can't decode base64 from auth token"},
      {"padding in the first places of a group",
       bearer(standard(kClaims, true) + "=="),
       {},
       "Can't decode base64 from auth token"},
      {"padding followed by digits",
       bearer(standard(kClaims, true) + "QQ"),
       {},
       "Can't decode base64 from auth token"},
      {"stray bits in the last digit", bearer(stray), {}, "Can't decode base64 from auth token"},
      {"not JSON", bearer(standard("not json")), {}, "Can't parse JSON from auth token"},
      {"JSON and more",
       bearer(standard(R"({"as":"a"} x)")),
       {},
       "Can't parse JSON from auth token"},
      {"as a number", bearer(standard(R"({"as":7})")), "", ""},
      {"no as", bearer(standard(R"({"sub":"u"})")), {}, ""},
      {"an array", bearer(standard(R"(["kvt-na1"])")), {}, ""},
      {"the later of two", bearer(standard(R"({"as":"x","as":"kvt-na1-stg1"})")), "kvt-na1-stg1",
       ""},
  };
  auto log = pryv_test::captured_log();
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    log->clear();
    // What the flow would send on is known without a line of its own.
    EXPECT_EQ(forwarded_token(c.header).has_value(), c.as.has_value());
    EXPECT_TRUE(log->lines().empty());
    EXPECT_EQ(parse_auth_token(c.header), c.as);
    auto lines = log->lines();
    if (c.log.empty()) {
      EXPECT_TRUE(lines.empty()) << lines.front().text;
    } else {
      ASSERT_EQ(lines.size(), 1u);
      EXPECT_EQ(lines[0].target, "quelt_c2pa::remote_signer");
      EXPECT_EQ(lines[0].level, spdlog::level::err);
      EXPECT_EQ(lines[0].text, c.log);
    }
  }
  const std::string token = "x." + standard(kClaims) + ".s";
  EXPECT_EQ(forwarded_token("Bearer " + token), token);
  EXPECT_EQ(forwarded_token("Bearer   " + token), token);
}

}  // namespace
}  // namespace quelt_c2pa::remote_signer
