// The 'cart' chunk: short bodies read as zero-extended, the tag text, post timers, field widths,
// and an unchanged chunk written back as it was.
#include <gtest/gtest.h>

#include <string>

#include "XMPFiles/FormatSupport/WAVE/CartMetadata.hpp"
#include "iff_test_support.hpp"
#include "xmp_test_support.hpp"

namespace {

using namespace IFF_RIFF;
using namespace xmp_test;

std::string Built(CartMetadata& cart) {
  const std::vector<XMP_Uns8> body = cart.buildChunkBytes();
  return std::string(body.begin(), body.end());
}

void Parse(CartMetadata& cart, const std::string& body) {
  cart.parseChunkBytes(reinterpret_cast<const XMP_Uns8*>(body.data()), body.size());
}

// Every body starts with version and title. The table then covers a body that stops inside the
// fixed part, one that ends with it, and two that go past it.
TEST(CartMetadataTest, BodiesOfEveryLengthRead) {
  struct Case {
    const char* name;
    std::string body;
    std::string title;
    std::string artist;
    bool tag;
  };
  std::string full(2048, '\0');
  full.replace(0, 9, "0101Title");
  // The first body holds 4 version, 64 title and 32 artist characters, 100 bytes in all, so every
  // later field has to read as zero or absent.
  const Case kCases[] = {
      {"100 bytes", "0101" + std::string(64, 't') + std::string(32, 'a'), std::string(64, 't'),
       std::string(32, 'a'), false},
      {"exactly the fixed part", full, "Title", "", false},
      {"a tag of one zero byte", full + std::string(1, '\0'), "Title", "", false},
      {"a tag text", full + "tag text" + std::string(1, '\0'), "Title", "", true},
  };
  for (const Case& c : kCases) {
    CartMetadata cart;
    Parse(cart, c.body);
    EXPECT_EQ(cart.getStringValue(CartMetadata::kVersion), "0101") << c.name;
    EXPECT_EQ(cart.getStringValue(CartMetadata::kTitle), c.title) << c.name;
    EXPECT_EQ(cart.containsValue(CartMetadata::kArtist), !c.artist.empty()) << c.name;
    EXPECT_EQ(cart.getInt32Value(CartMetadata::kLevelReference), 0) << c.name;
    // All eight timers are there even when the body ended long before them.
    EXPECT_EQ(cart.getArray<CartMetadata::StoredCartTimer>(CartMetadata::kPostTimer).size(), 8u)
        << c.name;
    EXPECT_EQ(cart.containsValue(CartMetadata::kTagText), c.tag) << c.name;
    // A short body grows to the full 2048 bytes when built. The tag case adds 8 letters and a
    // closing zero, hence 9.
    EXPECT_EQ(Built(cart).size(), c.tag ? 2048u + 9 : 2048u) << c.name;
    EXPECT_FALSE(cart.anyValueChanged()) << c.name;
  }
}

TEST(CartMetadataTest, AnUnchangedChunkIsWrittenBackAsItWas) {
  std::string body(2048, '\0');
  body.replace(0, 4, "0101");
  body.replace(4, 64, std::string(64, 'T'));
  body.replace(680, 4, Le32(static_cast<XMP_Uns32>(-20)));
  // Timers start at 684 and take 8 bytes each, a four-character usage and then a little-endian
  // value, so the second one is at 692.
  body.replace(684, 8, "MRK " + Le32(1234));
  body.replace(692, 8, "SEC1" + Le32(99));
  body.replace(1024, 10, "http://x/y");
  // The closing zero is needed for the byte comparison below, because a built tag text ends with
  // one.
  body += "Tags!" + std::string(1, '\0');
  CartMetadata cart;
  Parse(cart, body);
  const auto& timers = cart.getArray<CartMetadata::StoredCartTimer>(CartMetadata::kPostTimer);
  EXPECT_EQ(timers[0].usage, FourCC("MRK "));
  EXPECT_EQ(timers[0].value, 1234u);
  EXPECT_EQ(cart.getInt32Value(CartMetadata::kLevelReference), -20);
  EXPECT_EQ(Built(cart), body);
  body[800] = 'r';  // reserved bytes come back as zeros
  Parse(cart, body);
  EXPECT_EQ(Built(cart)[800], '\0');

  // Six letters more than the 64-byte title field holds. Byte 68, where the artist begins, must
  // stay zero.
  cart.setStringValue(CartMetadata::kTitle, std::string(70, 'n'));
  cart.setStringValue(CartMetadata::kTagText, "abc");
  const std::string built = Built(cart);
  EXPECT_EQ(built.substr(4, 64), std::string(64, 'n'));  // cut, no terminator
  EXPECT_EQ(built.substr(68, 1), std::string(1, '\0'));
  EXPECT_EQ(built.size(), 2052u);
  EXPECT_EQ(built.substr(2048), std::string("abc\0", 4));
  // The pointer has nowhere near the size claimed, so this relies on the size being refused before
  // the body is read.
  EXPECT_EQ(
      Outcome([&] { cart.parseChunkBytes(reinterpret_cast<const XMP_Uns8*>("x"), 1000000001); }),
      "108 Not a valid Cart chunk");
}

}  // namespace
