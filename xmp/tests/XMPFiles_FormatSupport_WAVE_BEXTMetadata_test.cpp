// The 'bext' chunk: fixed fields read whole and written back byte for byte, the coding history and
// its line ends, the version and UMID defaults, and bodies too short to be one.
#include <gtest/gtest.h>

#include <string>

#include "XMPFiles/FormatSupport/WAVE/BEXTMetadata.hpp"
#include "iff_test_support.hpp"
#include "xmp_test_support.hpp"

namespace {

using namespace IFF_RIFF;
using namespace xmp_test;

std::string Built(BEXTMetadata& bext) {
  const std::vector<XMP_Uns8> body = bext.buildChunkBytes();
  return std::string(body.begin(), body.end());
}

void Parse(BEXTMetadata& bext, const std::string& body) {
  bext.parseChunkBytes(reinterpret_cast<const XMP_Uns8*>(body.data()), body.size());
}

// A fixed part with the fields given and a recognisable UMID and reserved area.
std::string BextBody(const std::string& description, const std::string& history) {
  std::string body(602, '\0');
  body.replace(0, description.size(), description);
  body.replace(256, 6, "Origin");
  body.replace(320, 10, "2024-05-06");
  body.replace(330, 8, "12:34:56");
  body.replace(338, 8, Le64(0x0000000123456789ull));
  body.replace(346, 2, Le16(2));
  for (int i = 0; i < 64; ++i) body[348 + i] = static_cast<char>(i + 1);
  body[500] = 'R';  // reserved
  return body + history;
}

TEST(BEXTMetadataTest, ParsedChunksAreWrittenBackAsTheyWere) {
  struct Case {
    const char* name;
    std::string description;
    std::string history;
  };
  const Case kCases[] = {
      {"short description", "A take", ""},
      {"description filling its field", std::string(256, 'd'), ""},
      {"coding history with CR LF lines", "x", "A=PCM,F=48000\r\nA=PCM,F=44100\r\n"},
  };
  for (const Case& c : kCases) {
    const std::string body = BextBody(c.description, c.history);
    BEXTMetadata bext;
    Parse(bext, body);
    EXPECT_FALSE(bext.anyValueChanged()) << c.name;
    EXPECT_EQ(bext.getStringValue(BEXTMetadata::kDescription).size(), 256u) << c.name;
    EXPECT_EQ(bext.containsValue(BEXTMetadata::kCodingHistory), !c.history.empty()) << c.name;
    EXPECT_EQ(bext.getUns64Value(BEXTMetadata::kTimeReference), 0x123456789u) << c.name;
    std::string expected = body;
    expected[500] = '\0';  // the reserved bytes are written as zeros
    EXPECT_EQ(Built(bext), expected) << c.name;
  }

  // An all-zero description is a value all the same; its text is empty.
  BEXTMetadata empty;
  Parse(empty, std::string(602, '\0'));
  EXPECT_TRUE(empty.containsValue(BEXTMetadata::kDescription));
  EXPECT_EQ(Outcome([&] {
              BEXTMetadata().parseChunkBytes(
                  reinterpret_cast<const XMP_Uns8*>(std::string(601, '\0').data()), 601);
            }),
            "108 Not a valid BEXT chunk");
}

TEST(BEXTMetadataTest, BuiltChunksFillTheirFieldsAndDefaults) {
  BEXTMetadata bext;
  bext.setStringValue(BEXTMetadata::kOriginator, std::string(40, 'o'));
  bext.setStringValue(BEXTMetadata::kCodingHistory, "A\nB\rC\r\n");
  const XMP_Uns8 umid[32] = {0xAB, 0xCD};
  bext.setByteArray(BEXTMetadata::kUMID, umid, sizeof(umid));
  std::string body = Built(bext);
  ASSERT_EQ(body.size(), 602u + 9);
  EXPECT_EQ(body.substr(256, 32), std::string(32, 'o'));  // cut to the field, no terminator
  EXPECT_EQ(body.substr(288, 1), std::string(1, '\0'));
  EXPECT_EQ(body.substr(346, 2), Le16(1));  // no version stored: 1
  EXPECT_EQ(body.substr(348, 2), "\xAB\xCD");
  EXPECT_EQ(body.substr(380, 32), std::string(32, '\0'));
  EXPECT_EQ(body.substr(602), "A\r\nB\r\nC\r\n");

  bext.setUns16Value(BEXTMetadata::kVersion, 2);
  bext.setByteArray(BEXTMetadata::kUMID, nullptr, 0);
  EXPECT_FALSE(bext.containsValue(BEXTMetadata::kUMID));  // an empty UMID is no value
  body = Built(bext);
  EXPECT_EQ(body.substr(346, 2), Le16(2));
  // A value of the wrong type cannot replace a number, nor be written as one.
  EXPECT_EQ(Outcome([&] { bext.setStringValue(BEXTMetadata::kVersion, "2"); }),
            "9 Invalid identifier");
  bext.setStringValue(BEXTMetadata::kTimeReference, "x");
  EXPECT_EQ(Outcome([&] { bext.buildChunkBytes(); }), "9 Invalid identifier");
}

}  // namespace
