// The text chunks of WAVE files: LIST:INFO items with their sizes and pad bytes, and DISP texts
// of type 1.
#include <gtest/gtest.h>

#include <string>

#include "XMPFiles/FormatSupport/WAVE/DISPMetadata.hpp"
#include "XMPFiles/FormatSupport/WAVE/INFOMetadata.hpp"
#include "iff_test_support.hpp"
#include "xmp_test_support.hpp"

namespace {

using namespace IFF_RIFF;
using namespace xmp_test;

// The pointer borrows the string's storage, so the string must outlive the call it is passed to.
const XMP_Uns8* Bytes(const std::string& text) {
  return reinterpret_cast<const XMP_Uns8*>(text.data());
}

// Taking the base class lets the INFO and DISP tests share this helper.
std::string Built(IMetadata& store) {
  const std::vector<XMP_Uns8> body = store.buildChunkBytes();
  return std::string(body.begin(), body.end());
}

TEST(INFOMetadataTest, ItemsAreReadAndWrittenWithTheirPadBytes) {
  const std::string zero(1, '\0');
  // "first" has five letters, an odd size, so the reader must step over a pad byte to find ICMT.
  // IART appears twice and ICMT is empty to show what becomes of duplicates and of items without
  // text.
  const std::string body = "INFO" + RiffChunk("INAM", "abc" + zero) + RiffChunk("IART", "first") +
                           RiffChunk("ICMT", "") + RiffChunk("IART", "second" + zero);
  INFOMetadata info;
  info.parseChunkBytes(Bytes(body), body.size());
  EXPECT_EQ(info.getStringValue(INFOMetadata::kName), "abc" + zero);
  EXPECT_EQ(info.getStringValue(INFOMetadata::kArtist), "second" + zero);  // the later item wins
  EXPECT_FALSE(info.containsValue(INFOMetadata::kComments));
  EXPECT_FALSE(info.anyValueChanged());

  struct Case {
    const char* name;
    std::string replacement;  // "" leaves INAM as read
    std::string item;
  };
  // The value as read is "abc" and a zero, four characters. Writing adds a terminator, giving size
  // 5, and a pad byte that the size leaves out. The replacement "abcd" also has four characters,
  // but there the size is 6 and counts both zeros.
  const Case kCases[] = {
      {"unchanged", "", "INAM" + Le32(5) + "abc" + zero + zero + zero},
      {"three letters", "abc", "INAM" + Le32(4) + "abc" + zero},
      {"four letters", "abcd", "INAM" + Le32(6) + "abcd" + zero + zero},
  };
  for (const Case& c : kCases) {
    INFOMetadata copy;
    copy.parseChunkBytes(Bytes(body), body.size());
    if (!c.replacement.empty()) copy.setStringValue(INFOMetadata::kName, c.replacement);
    const std::string built = Built(copy);
    // IART sorts before INAM.
    const std::string iart = "IART" + Le32(8) + "second" + zero + zero;
    EXPECT_EQ(built, "INFO" + iart + c.item) << c.name;
  }
}

TEST(INFOMetadataTest, MalformedBodiesAreRefusedAndLeaveNothing) {
  struct Case {
    const char* name;
    std::string body;
    std::string error;
  };
  // A bare type is a valid empty list. The last two bodies begin with a good INAM, so the check
  // for no values shows that items read before the error are dropped too.
  const Case kCases[] = {
      {"only the type", "INFO", ""},
      {"too short", "INF", "108 Not a valid LIST:INFO chunk"},
      {"another type", "adtl",
       "9 kXMPErr_InternalFailure \"Invalid LIST:INFO data\": type == kType_INFO"},
      {"an item running past the end", "INFO" + RiffChunk("INAM", "ok") + "IART" + Le32(20) + "ab",
       "108 Not a valid LIST:INFO chunk"},
      {"a cut item header", "INFO" + RiffChunk("INAM", "ok") + "IAR",
       "108 Not a valid LIST:INFO chunk"},
  };
  for (const Case& c : kCases) {
    INFOMetadata info;
    EXPECT_EQ(Outcome([&] { info.parseChunkBytes(Bytes(c.body), c.body.size()); }), c.error)
        << c.name;
    EXPECT_TRUE(info.hasNoValues()) << c.name;
  }
}

TEST(DISPMetadataTest, TextDISPChunksAreReadAndWritten) {
  struct Case {
    const char* name;
    std::string body;
    bool text;
  };
  // The first four bytes are a little-endian type, so three bytes cannot hold one, and only type 1
  // counts as text.
  const Case kCases[] = {
      {"three bytes", std::string("\x01\0\0", 3), false},
      {"type 8", Le32(8) + "bitmap", false},
      {"type 1", Le32(1) + "Title", true},
  };
  // The predicate and the parser must agree: whatever isTextDISP turns down, parseChunkBytes
  // refuses with an error.
  for (const Case& c : kCases) {
    EXPECT_EQ(isTextDISP(Bytes(c.body), c.body.size()), c.text) << c.name;
    DISPMetadata disp;
    EXPECT_EQ(Outcome([&] { disp.parseChunkBytes(Bytes(c.body), c.body.size()); }),
              c.text ? "" : "108 Not a valid DISP chunk")
        << c.name;
  }
  DISPMetadata disp;
  EXPECT_EQ(Outcome([&] { disp.buildChunkBytes(); }), "9 Invalid buffer");
  // The zero after "Title" only makes five letters even. "Four" is even already and gets none, so
  // a reader cannot count on a terminator.
  disp.setStringValue(DISPMetadata::kTitle, "Title");
  EXPECT_EQ(Built(disp), Le32(1) + "Title" + std::string(1, '\0'));
  disp.setStringValue(DISPMetadata::kTitle, "Four");
  EXPECT_EQ(Built(disp), Le32(1) + "Four");
}

}  // namespace
