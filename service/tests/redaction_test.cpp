/*
 * Checks that secrets are replaced by `<redacted>` however they are escaped, while the text around
 * them stays as it was. redact takes the secrets as an argument in the first two tests; in the
 * last it is given only the text and works from what Held objects keep registered at that moment,
 * so the lifetime of those objects decides the result.
 */
#include "redaction.hpp"

#include <gtest/gtest.h>

#include "c2pa/base64.hpp"
#include "support/escapes.hpp"

namespace pryv_helper::redaction {
namespace {

TEST(Redaction, EveryWritingOfASecretIsTakenOut) {
  // The last two are one value, percent-encoded and decoded, so a line may show either.
  const std::vector<std::string> secrets = {"ab/c+d.e", "key 9", "id%2B7", "id+7"};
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
      {"token escaped in JSON", R"({"auth":"Bearer ab\/c+d.e"})",
       R"({"auth":"Bearer <redacted>"})"},
      {"token with + escaped as JSON encoders do", R"({"t":"ab\/c\u002bd.e"})",
       R"({"t":"<redacted>"})"},
      {"query value as sent", "POST /manifests/v1?box=1&api_key=id%2B7&x=2",
       "POST /manifests/v1?box=1&api_key=<redacted>&x=2"},
      {"query value re-encoded in lower case", "?api_key=id%2b7", "?api_key=<redacted>"},
      {"query value decoded", "client id+7 refused", "client <redacted> refused"},
      {"api key with its blank", "x-api-key=key 9;", "x-api-key=<redacted>;"},
      {"api key percent-encoded", "k=key%209", "k=<redacted>"},
      {"api key form-encoded", "k=key+9&x=1", "k=<redacted>&x=1"},
      {"twice on a line", "key 9 and key 9", "<redacted> and <redacted>"},
      {"one right after the other", "key 9key 9", "<redacted><redacted>"},
      {"an escape of another character is no match", "ab%2Ec+d.e", "ab%2Ec+d.e"},
      {"a lone surrogate is no character", R"(ab/c\udc2bd.e)", R"(ab/c\udc2bd.e)"},
      {"other text kept", "Other: x, box=1 %zz \\q \\u12", "Other: x, box=1 %zz \\q \\u12"},
  };
  for (const auto& c : kCases) EXPECT_EQ(redact(c.text, secrets), c.redacted) << c.name;
}

// A secret with characters that escapes change, written as services and the service itself do,
// and as one of them writes another's text; a JSON answer quoting "JSON in a link quoted in JSON"
// is the deepest of them.
TEST(Redaction, SecretsAreFoundUnderEscapesWithinEscapes) {
  // `%n` is no percent escape, and `\/` reads as a JSON escape of a slash, so the secret's own
  // characters can be mistaken for escapes.
  const std::string secret = "t0k.e%n\\/+<>&\"x";
  for (const auto& writing : pryv_test::writings_of(secret)) {
    for (const std::string& text : {writing.text, pryv_test::json_escaped(writing.text)}) {
      EXPECT_EQ(redact("[" + text + "] " + text, {{secret}}), "[<redacted>] <redacted>")
          << writing.name << ": " << text;
    }
  }
}

TEST(Redaction, WhatIsHeldIsTakenOutUntilItIsLetGo) {
  // 16 is the length of the JSON text without its terminating NUL and must change with it.
  const std::string payload = c2pa::base64::encode(
      std::span(reinterpret_cast<const std::uint8_t*>(R"({"as":"kvt-na1"})"), 16),
      c2pa::base64::Alphabet::UrlSafe, false);
  const std::string token = "h3ad." + payload + ".s1g";
  const std::string text = "Bearer " + token + " as " + pryv_test::percent_escaped(token) +
                           " for client%2B7 and client+7, Bearer x";
  EXPECT_EQ(redact(text), text);
  {
    // Held in a named object, since a temporary would let the token go at the end of the
    // statement.
    const Held held = hold_authorization("Bearer " + token);
    // Sent nowhere, so held by nothing: its text stays in the lines of the other requests.
    const Held refused = hold_authorization("Bearer x");
    Held client_id = hold_client_id("client%2B7");
    EXPECT_EQ(redact(text),
              "Bearer <redacted> as <redacted> for <redacted> and <redacted>, Bearer x");
    // Assigning an empty Held releases the client id at once, in both its writings, and leaves the
    // token's hold in place.
    client_id = Held();
    EXPECT_EQ(redact(text),
              "Bearer <redacted> as <redacted> for client%2B7 and client+7, Bearer x");
  }
  // The end of the block destroyed the remaining holds, so the text passes unchanged again.
  EXPECT_EQ(redact(text), text);
}

}  // namespace
}  // namespace pryv_helper::redaction
