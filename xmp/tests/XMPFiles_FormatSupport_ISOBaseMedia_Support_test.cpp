/*
 * Checks how ISO box headers are read and written, how free space is gathered into runs and which
 * box codes are recognised. Each header case is read once from memory and once through a file, and
 * both must give the same description or the same error. Strict parsing refuses bad sizes that
 * lenient parsing clips or adjusts, while a start at the limit is refused even by the lenient
 * form. The write cases compare the bytes left in a temporary file, and the free-run cases use one
 * file with a known layout.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "XMPFiles/FormatSupport/ISOBaseMedia_Support.hpp"
#include "support/bmff_boxes.hpp"
#include "support/temp_dir.hpp"
#include "xmp_test_support.hpp"
#include "xmpcore/XMPFiles_IO.hpp"

namespace {

using pryv_test::box;
using pryv_test::Bytes;
using pryv_test::cat;
using pryv_test::hex;
using pryv_test::TempDir;
using pryv_test::unhex;
using xmp_test::Outcome;

std::string Text(const Bytes& bytes) { return std::string(bytes.begin(), bytes.end()); }

Bytes Zeros(size_t count) { return Bytes(count, 0); }

// Puts the header fields and the offset of the next box into one string, so that both forms of
// GetBoxInfo can be held against the same expected text.
std::string Describe(const ISOMedia_BoxHeader& info, XMP_Uns64 next) {
  std::string type(4, ' ');
  // The first character sits in the highest byte, so the shifts are 24, 16, 8 and 0: 0x66726565
  // gives "free".
  for (int i = 0; i < 4; ++i) type[i] = static_cast<char>(info.boxType >> (24 - 8 * i));
  // A type of 0 is what a range too short for a header yields; its four zero bytes would not be
  // readable in a message.
  if (info.boxType == 0) type = "none";
  return type + " header " + std::to_string(info.headerSize) + " content " +
         std::to_string(info.contentSize) + " next " + std::to_string(next);
}

TEST(ISOMediaBoxInfo, MemoryAndStreamFormsReadHeadersAlike) {
  const Bytes uuid = Bytes(XMP_UUID, XMP_UUID + 16);
  struct Case {
    const char* what;
    Bytes bytes;
    XMP_Uns64 offset;  // where the header is read; the range ends with the bytes
    bool strict;
    std::string expected;  // Describe() or Outcome()
  };
  // The sizes are chosen to be checked by hand. Size 0 at offset 100 of 1000 bytes leaves 892
  // after the 8-byte header. A uuid box of 0x28 is 40 bytes, 24 of header and 16 of content; one
  // of 0x14 is 20, less than 24, so the lenient form reads a plain 8-byte header with 12 of
  // content. A claim of 0x64, or 100, with only 50 bytes present is clipped to 42 of content.
  const Case kCases[] = {
      {"a plain box", box("free", Zeros(8)), 0, true, "free header 8 content 8 next 16"},
      {"size 0 runs to the end of the range",
       cat({Zeros(100), unhex("00000000"), Bytes{'m', 'd', 'a', 't'}, Zeros(892)}), 100, true,
       "mdat header 8 content 892 next 1000"},
      {"a uuid box with its extended type", cat({unhex("00000028 75756964"), uuid, Zeros(16)}), 0,
       true, "uuid header 24 content 16 next 40"},
      {"a uuid box too small for its extended type steps over what it claims",
       cat({unhex("00000014 75756964"), Zeros(32)}), 0, false, "uuid header 8 content 12 next 20"},
      {"a uuid box too small for its extended type, strictly",
       cat({unhex("00000014 75756964"), Zeros(32)}), 0, true, "108 Bad UUID box size, < 24"},
      {"a uuid header cut short", cat({unhex("00000028 75756964"), Zeros(12)}), 0, false,
       "uuid header 20 content 0 next 20"},
      {"a uuid header cut short, strictly", cat({unhex("00000028 75756964"), Zeros(12)}), 0, true,
       "108 No space for UUID box header"},
      {"a 64-bit size", cat({unhex("00000001 6D646174 00000000 00000020"), Zeros(16)}), 0, true,
       "mdat header 16 content 16 next 32"},
      {"a 64-bit size with only 12 bytes left", unhex("00000001 6D646174 00000000"), 0, false,
       "mdat header 12 content 0 next 12"},
      {"a 64-bit size with only 12 bytes left, strictly", unhex("00000001 6D646174 00000000"), 0,
       true, "108 No space for ISO extended header"},
      {"a 64-bit size below 16 is taken as 16",
       cat({unhex("00000001 6D646174 00000000 0000000A"), Zeros(8)}), 0, false,
       "mdat header 16 content 0 next 16"},
      {"a 64-bit size below 16, strictly", unhex("00000001 6D646174 00000000 0000000A"), 0, true,
       "108 Bad ISO extended box size, < 16"},
      {"a size of 2 to 7", cat({unhex("00000005 66726565"), Zeros(8)}), 0, false,
       "free header 8 content 0 next 8"},
      {"a size of 2 to 7, strictly", unhex("00000005 66726565"), 0, true,
       "108 Bad ISO box size, 2..7"},
      {"content beyond the range is clipped", cat({unhex("00000064 66726565"), Zeros(42)}), 0,
       false, "free header 8 content 42 next 50"},
      {"content beyond the range, strictly", cat({unhex("00000064 66726565"), Zeros(42)}), 0, true,
       "108 Bad ISO box content size"},
      {"fewer than 8 bytes", Zeros(5), 0, false, "none header 5 content 0 next 5"},
      {"fewer than 8 bytes, strictly", Zeros(5), 0, true, "108 No space for ISO box header"},
      {"a start at the limit", Zeros(8), 8, false, "9 Bad offset to GetBoxInfo"},
  };
  TempDir dir;
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.what);
    const XMP_Uns8* start = c.bytes.data() + c.offset;
    const XMP_Uns8* limit = c.bytes.data() + c.bytes.size();
    std::string memory;
    const std::string memoryOutcome = Outcome([&] {
      ISOMedia_BoxHeader info;
      const XMP_Uns8* next = ISOMedia::GetBoxInfo(start, limit, &info, c.strict);
      // The returned pointer is turned into an offset from the start of the bytes, not from the
      // header, to match what the stream form returns.
      memory = Describe(info, static_cast<XMP_Uns64>(next - c.bytes.data()));
    });
    // An empty outcome means nothing was thrown, and then the description is compared; otherwise
    // the error text is.
    EXPECT_EQ(memoryOutcome.empty() ? memory : memoryOutcome, c.expected);

    // The same bytes go to a file, rewritten for each case, so a difference between the two
    // results can only come from the form of GetBoxInfo.
    pryv_test::write_bytes(dir / "boxes", Text(c.bytes));
    auto file = New_XMPFiles_IO((dir / "boxes").c_str(), true);
    std::string stream;
    const std::string streamOutcome = Outcome([&] {
      ISOMedia_BoxHeader info;
      const XMP_Uns64 next =
          ISOMedia::GetBoxInfo(file.get(), c.offset, c.bytes.size(), &info, true, c.strict);
      stream = Describe(info, next);
    });
    EXPECT_EQ(streamOutcome.empty() ? stream : streamOutcome, c.expected);
  }
}

TEST(ISOMediaBoxInfo, TheStreamStandsAfterTheHeader) {
  TempDir dir;
  const Bytes uuid = Bytes(XMP_UUID, XMP_UUID + 16);
  // The free box takes 8 + 4 = 12 bytes, so the uuid box starts at 12; its size of 0x20, or 32,
  // ends it at 44.
  pryv_test::write_bytes(
      dir / "boxes",
      Text(cat({box("free", Zeros(4)), unhex("00000020 75756964"), uuid, Zeros(8)})));
  auto file = New_XMPFiles_IO((dir / "boxes").c_str(), true);
  ISOMedia_BoxHeader info;
  ISOMedia::GetBoxInfo(file.get(), 12, 44, &info, true, true);
  // Moving by 0 from the current place reports the position: 12 plus the 24-byte uuid header is
  // 36, where the content begins.
  EXPECT_EQ(file->Seek(0, kXMP_SeekFromCurrent), 36);
  EXPECT_EQ(0, std::memcmp(info.idUUID, XMP_UUID, 16));
}

TEST(ISOMediaWrite, HeadersAndFreeBoxes) {
  struct Case {
    const char* what;
    XMP_Uns64 size;
    bool freeBox;
    std::string expected;  // hex of what is written, or Outcome()
  };
  // 4294967296 is one more than a 32-bit size can hold, so the size field becomes 1 and the real
  // size follows the type in eight bytes. For a free box 0 is a valid request that writes nothing,
  // while 5 is refused because a header alone takes 8.
  const Case kCases[] = {
      {"a 32-bit header", 100, false, "000000646D646174"},
      {"a header of 4 GiB takes 64 bits", 4294967296ULL, false, "000000016D6461740000000100000000"},
      {"a header below 8", 7, false,
       "7 XMP_Enforce failed: (boxSize >= 8) in "
       "external/mosslane/XMPFiles/source/FormatSupport/ISOBaseMedia_Support"},
      {"a free box of 8 is a header only", 8, true, "0000000866726565"},
      {"a free box is zero-filled", 12, true, "0000000C6672656500000000"},
      {"a free box of 0 writes nothing", 0, true, ""},
      {"a free box below 8", 5, true,
       "7 XMP_Enforce failed: (boxSize >= 8) in "
       "external/mosslane/XMPFiles/source/FormatSupport/ISOBaseMedia_Support"},
  };
  TempDir dir;
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.what);
    // Empties the file, so that bytes from an earlier case cannot show up in this one.
    pryv_test::write_bytes(dir / "out", "");
    auto file = New_XMPFiles_IO((dir / "out").c_str(), false);
    std::string outcome = Outcome([&] {
      if (c.freeBox) {
        ISOMedia::WriteFreeBox(file.get(), 0, static_cast<XMP_Uns32>(c.size));
      } else {
        ISOMedia::WriteBoxHeader(file.get(), MakeFileFormat("mdat"), c.size);
      }
    });
    // Without an error the written bytes become the outcome; a case that writes nothing therefore
    // ends as an empty string too.
    if (outcome.empty()) {
      const std::string written = pryv_test::read_text(dir / "out");
      outcome = hex(Bytes(written.begin(), written.end()));
    } else {
      // Drops the tail that gives the position in the source, so the expected text survives edits
      // there.
      outcome = outcome.substr(0, outcome.find(" at line"));
    }
    EXPECT_EQ(outcome, c.expected);
  }
}

TEST(ISOMediaFreeRuns, AdjacentFreeBoxesAndTheReplacedBoxFormRuns) {
  TempDir dir;
  // Each box adds 8 bytes of header, so the boxes start at 0, 1000, 1100, 1300, 1600, 1650, 1710
  // and 1750. The two free boxes and the skip box after them form one run of 100 + 200 + 300 bytes
  // at 1000; the mdat box at 1600 ends it.
  const Bytes file = cat({box("ftyp", Zeros(992)), box("free", Zeros(92)), box("free", Zeros(192)),
                          box("skip", Zeros(292)), box("mdat", Zeros(42)), box("moov", Zeros(52)),
                          box("free", Zeros(32)), box("mdat", Zeros(8))});
  pryv_test::write_bytes(dir / "file", Text(file));
  auto io = New_XMPFiles_IO((dir / "file").c_str(), true);

  struct Case {
    const char* what;
    XMP_Uns64 oldOffset;
    XMP_Uns64 oldSize;
    std::vector<ISOMedia::FreeRun> expected;
  };
  // The moov box of 60 bytes at 1650 counts as free only when both its offset and its size match.
  // It then joins the 40 free bytes at 1710 to make 100; with a size of 61 it stays in use.
  const Case kCases[] = {
      {"no box replaced", 0, 0, {{1000, 600}, {1710, 40}}},
      {"the replaced 'moov' joins the free box after it", 1650, 60, {{1000, 600}, {1650, 100}}},
      {"a size that does not match is not the replaced box", 1650, 61, {{1000, 600}, {1710, 40}}},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.what);
    std::vector<ISOMedia::FreeRun> runs;
    ISOMedia::CollectFreeRuns(io.get(), file.size(), c.oldOffset, c.oldSize, &runs);
    // Stops the test on a different count, since the loop below indexes both lists together.
    ASSERT_EQ(runs.size(), c.expected.size());
    for (size_t i = 0; i < runs.size(); ++i) {
      EXPECT_EQ(runs[i].offset, c.expected[i].offset);
      EXPECT_EQ(runs[i].length, c.expected[i].length);
    }
  }
}

TEST(ISOMediaBoxTypes, KnownCodesOnly) {
  // The cast below treats each text as an array of five characters, so an entry needs exactly four
  // and its terminator; shorter codes such as "url " and "qt  " are padded with spaces.
  for (const char* known : {"ftyp", "moov", "XMP_", "----", "url ", "qt  ", "cdsc"}) {
    EXPECT_TRUE(
        ISOMedia::IsRecognizedBoxType(MakeFileFormat(*reinterpret_cast<const char(*)[5]>(known))))
        << known;
  }
  // Case matters: "xmp_" and "MOOV" are unknown although "XMP_" and "moov" are known.
  for (const char* unknown : {"abcd", "xmp_", "MOOV", "    "}) {
    EXPECT_FALSE(
        ISOMedia::IsRecognizedBoxType(MakeFileFormat(*reinterpret_cast<const char(*)[5]>(unknown))))
        << unknown;
  }
}

}  // namespace
