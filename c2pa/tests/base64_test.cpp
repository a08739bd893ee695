/*
 * Checks Base64 encoding and decoding against known pairs, then the URL-safe alphabet, optional
 * padding and refused input.
 */
#include "c2pa/base64.hpp"

#include <gtest/gtest.h>

namespace c2pa::base64 {
namespace {

TEST(Base64, Rfc4648Vectors) {
  struct Case {
    std::string_view bytes;
    std::string_view text;
  };
  const Case cases[] = {{"", ""},
                        {"f", "Zg=="},
                        {"fo", "Zm8="},
                        {"foo", "Zm9v"},
                        {"foob", "Zm9vYg=="},
                        {"fooba", "Zm9vYmE="},
                        {"foobar", "Zm9vYmFy"}};
  for (const auto& c : cases) {
    std::vector<std::uint8_t> bytes(c.bytes.begin(), c.bytes.end());
    EXPECT_EQ(encode(bytes), c.text);
    EXPECT_EQ(decode(c.text), bytes);
  }
}

TEST(Base64, AlphabetsAndPadding) {
  // These bits split into the values 62, 63, 62, 63, the two places where the alphabets differ.
  // Decoding accepts absent padding but refuses the URL-safe characters, and a lone character,
  // whose six bits cannot fill a byte.
  std::vector<std::uint8_t> bytes{0xfb, 0xff, 0xbf};
  EXPECT_EQ(encode(bytes), "+/+/");
  EXPECT_EQ(encode(bytes, Alphabet::UrlSafe), "-_-_");
  EXPECT_EQ(encode(std::vector<std::uint8_t>{1}, Alphabet::UrlSafe, false), "AQ");
  EXPECT_EQ(decode("AQ"), std::vector<std::uint8_t>{1});
  EXPECT_EQ(decode("-_-_"), std::nullopt);
  EXPECT_EQ(decode("A"), std::nullopt);
  EXPECT_EQ(decode("A*=="), std::nullopt);
}

}  // namespace
}  // namespace c2pa::base64
