/*
 * Feeds hand-built IPTC blocks to the reader and the writer, then checks the texts read back and
 * the exact bytes of a rebuilt block. A block is loaded first, puts and removals are then
 * collected as edits, and RebuildBlock turns them into the new block; HasEdits tells whether any
 * are waiting. Blocks are compared as hex and errors as the text Outcome makes of them. How
 * undeclared text is read also depends on the local-text setting, which SkipLocalTextScope chooses
 * for each case.
 */
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "XMPFiles/FormatSupport/IPTC_Support.hpp"
#include "XMPFiles/FormatSupport/LegacyText.hpp"
#include "photo_test_support.hpp"
#include "support/bytes.hpp"
#include "xmp_test_support.hpp"

namespace {

using Bytes = std::vector<std::uint8_t>;
using photo_test::DataSet;
using photo_test::SkipLocalTextScope;
using photo_test::Texts;
using pryv_test::hex;
using pryv_test::unhex;
using xmp_test::Outcome;

// The length is passed along because blocks hold zero bytes, for instance in their length fields.
void Load(IPTC_Manager& iptc, const std::string& block) {
  iptc.LoadBuffer(block.data(), static_cast<XMP_Uns32>(block.size()), true);
}

// Returns a hex copy, so a test can hold the block from before a rebuild against the one after it.
std::string Block(const IPTC_Manager& iptc) {
  const void* data = nullptr;
  const XMP_Uns32 length = iptc.GetBlock(&data);
  return hex({static_cast<const std::uint8_t*>(data), length});
}

std::string Hex(const std::string& bytes) {
  return hex({reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()});
}

TEST(IPTCTest, LoadingKeepsRepeatsAndReplacesSingles) {
  struct Case {
    const char* what;
    std::string block;
    XMP_Uns8 dataSet;
    // The occurrences joined by '|', or "absent" when there are none.
    const char* texts;
  };
  // The high bit in 0x80 marks an extended length and the 2 says that two count bytes follow, here
  // 00 03 for "abc". The value is a separate literal because the letters a to c would otherwise be
  // read as part of the hex escape.
  const std::string extended = std::string("\x1C\x02\x78\x80\x02\x00\x03", 7) + "abc";
  // The last three cases show that damage after a good DataSet ends the parse without an error. In
  // the first of them a length of 9 is claimed with two bytes left, and the title before it
  // survives; in the other two the keyword behind the damage reads as absent.
  const Case kCases[] = {
      {"keywords repeat in order", DataSet(25, "a") + DataSet(25, "b") + DataSet(25, "c"), 25,
       "a|b|c"},
      {"a second title replaces the first", DataSet(5, "one") + DataSet(5, "two"), 5, "two"},
      {"creators and subject codes repeat", DataSet(80, "x") + DataSet(80, "y"), 80, "x|y"},
      {"unknown DataSets repeat", DataSet(99, "p") + DataSet(99, "q"), 99, "p|q"},
      {"extended length with two count bytes", extended, 120, "abc"},
      {"a value past the end stops the parse",
       DataSet(5, "t") + std::string("\x1C\x02\x19\x00\x09zz", 7), 5, "t"},
      {"a byte other than 0x1C stops it", DataSet(5, "t") + "\x1D" + DataSet(25, "k"), 25,
       "absent"},
      {"a count of five length bytes stops it",
       DataSet(5, "t") + std::string("\x1C\x02\x19\x80\x05\0\0\0\0\1k", 11), 25, "absent"},
  };
  for (const Case& c : kCases) {
    IPTC_Reader reader;
    Load(reader, c.block);
    EXPECT_EQ(Texts(reader, c.dataSet), c.texts) << c.what;
  }

  IPTC_Reader reader;
  // A wrong byte at the very start is an error, unlike the same byte after a good DataSet, which
  // only ends the parse.
  EXPECT_EQ(Outcome([&] { Load(reader, "\x1D\x02"); }), "210 Not valid IPTC, no leading 0x1C");
  EXPECT_EQ(Outcome([&] { reader.PutDataSet(5, "a", 1, 0); }), "9 Not appropriate for IPTC_Reader");
}

TEST(IPTCTest, TextFollowsTheDeclaredEncoding) {
  // No 1:90 DataSet declares an encoding here, and the lone 0xE9 is not valid UTF-8, so its
  // reading depends on the local-text setting. "Plain" is ASCII and reads the same either way.
  const std::string latin1 = DataSet(120, "Caf\xE9") + DataSet(5, "Plain");
  const std::string utf8 = DataSet(90, "\x1B%G", 1) + DataSet(120, "Caf\xC3\xA9");
  struct Case {
    const char* what;
    const std::string& block;
    bool skip;
    XMP_Uns8 dataSet;
    const char* text;
  };
  const Case kCases[] = {
      {"ASCII reads unchanged with local text skipped", latin1, true, 5, "Plain"},
      {"Latin-1 reads empty with local text skipped", latin1, true, 120, ""},
      {"Latin-1 is taken in the local code page otherwise", latin1, false, 120, "Caf\xC3\xA9"},
      {"a block marked UTF-8 is taken as it is", utf8, true, 120, "Caf\xC3\xA9"},
  };
  for (const Case& c : kCases) {
    SkipLocalTextScope scope(c.skip);
    IPTC_Reader reader;
    Load(reader, c.block);
    // The old content shows that the text is overwritten even when the result is empty.
    std::string text = "stale";
    reader.DataSetText(c.dataSet, &text, 0);
    EXPECT_EQ(text, c.text) << c.what;
  }
}

// Put, remove and rebuild, by the bytes of the new block.
TEST(IPTCTest, EditsRebuildTheBlock) {
  struct Case {
    const char* what;
    std::string block;
    std::function<void(IPTC_Writer&)> edit;
    std::string rebuilt;  // hex
  };
  // DataSet 1:90 declaring UTF-8, and the record version 2:00 that goes with it.
  const std::string declare = "1C015A0003 1B2547";
  const std::string version4 = "1C0200000200 04";
  const std::string utf8Head = declare + version4;
  // In these cases a put leads to a UTF-8 block with record version 4, while removals leave a
  // plain block plain with version 2. The rebuild orders record 2 by DataSet number, so 202 moves
  // behind 5 and 25, but 1:90 goes ahead of 1:20. The preview has 40000 bytes (0x9C40), above the
  // 32767 that a two-byte length can hold, since its high bit marks the extended form.
  const Case kCases[] = {
      {"a put into a plain block declares UTF-8 and converts the text",
       DataSet(20, std::string("\0\x01", 2), 1) + DataSet(0, std::string("\0\x02", 2)) +
           DataSet(120, "Caf\xE9"),
       [](IPTC_Writer& w) { w.PutDataSet(5, "T", 1); },
       declare + "1C01140002 0001" + version4 + "1C02050001 54" + "1C02780005 436166C3A9"},
      {"a title longer than 64 bytes is cut before a split character", "",
       [](IPTC_Writer& w) {
         // This makes 70 bytes. A cut at 64 would fall between C3 and A9, so the text ends at 63
         // bytes, 0x3F in the rebuilt length.
         const std::string title = std::string(63, 'a') + "\xC3\xA9" + std::string(5, 'b');
         w.PutDataSet(5, title.data(), static_cast<XMP_Uns32>(title.size()));
       },
       utf8Head + "1C0205003F" + Hex(std::string(63, 'a'))},
      {"keywords by index: replace, append, append at -1",
       DataSet(90, "\x1B%G", 1) + DataSet(25, "a") + DataSet(25, "b"),
       [](IPTC_Writer& w) {
         // The block holds a and b, so index 1 replaces b, index 2 equals the count and appends,
         // and -1 appends again: a, B, c, d.
         w.PutDataSet(25, "B", 1, 1);
         w.PutDataSet(25, "c", 1, 2);
         w.PutDataSet(25, "d", 1, -1);
       },
       utf8Head + "1C02190001 61" + "1C02190001 42" + "1C02190001 63" + "1C02190001 64"},
      {"removing every DataSet leaves the record version alone",
       DataSet(25, "a") + DataSet(25, "b") + DataSet(5, "t"),
       [](IPTC_Writer& w) {
         // Without an index both keywords go; the next call names the first title by index.
         w.RemoveDataSet(25);
         w.RemoveDataSet(5, 0);
       },
       "1C0200000200 02"},
      {"one occurrence removed by index", DataSet(25, "a") + DataSet(25, "b"),
       [](IPTC_Writer& w) { w.RemoveDataSet(25, 0); },
       "1C0200000200 02"
       "1C02190001 62"},
      {"a long preview is written with the four-byte length form",
       DataSet(90, "\x1B%G", 1) + std::string("\x1C\x02\xCA\x80\x04\x00\x00\x9C\x40", 9) +
           std::string(40000, '\xF1'),
       [](IPTC_Writer& w) { w.PutDataSet(5, "T", 1); },
       utf8Head + "1C02050001 54" + "1C02CA8004 00009C40" + Hex(std::string(40000, '\xF1'))},
      // Binary DataSets stay byte for byte when the text of a block becomes UTF-8.
      {"binary DataSets and the envelope are not converted",
       DataSet(20, "\xE9\xE9", 1) + DataSet(202, "\xFF\xD8\xE9") + DataSet(5, "\xE9"),
       [](IPTC_Writer& w) { w.PutDataSet(25, "k", 1); },
       declare + "1C01140002 E9E9" + version4 + "1C02050002 C3A9" + "1C02190001 6B" +
           "1C02CA0003 FFD8E9"},
  };
  for (const Case& c : kCases) {
    // With local text skipped, the Latin-1 texts in the unmarked blocks would read as empty
    // instead of being converted.
    SkipLocalTextScope scope(false);
    IPTC_Writer writer;
    if (!c.block.empty()) Load(writer, c.block);
    c.edit(writer);
    EXPECT_TRUE(writer.HasEdits()) << c.what;
    writer.RebuildBlock();
    EXPECT_FALSE(writer.HasEdits()) << c.what;
    std::string expected = c.rebuilt;
    // The spaces in the expected hex only separate header from value for the reader; Block gives
    // none.
    std::erase(expected, ' ');
    EXPECT_EQ(Block(writer), expected) << c.what;
  }
}

TEST(IPTCTest, PutRulesAndErrors) {
  IPTC_Writer writer;
  Load(writer, DataSet(90, "\x1B%G", 1) + DataSet(5, "same"));
  // Putting the value the block already holds is not counted as an edit, so the rebuild below
  // leaves the bytes as they are.
  writer.PutDataSet(5, "same", 4);
  EXPECT_FALSE(writer.HasEdits()) << "the same bytes again";
  const std::string before = Block(writer);
  writer.RebuildBlock();
  EXPECT_EQ(Block(writer), before) << "nothing to rebuild";

  struct Case {
    const char* what;
    std::function<void()> put;
    const char* outcome;
  };
  // The block has no keywords, so index 1 would leave a gap and is refused. The last case uses the
  // same unknown DataSet as the first but has length 0, and so returns before the DataSet is
  // checked.
  const Case kCases[] = {
      {"unknown DataSet", [&] { writer.PutDataSet(99, "x", 1); },
       "9 Can only set known IPTC DataSets"},
      {"second title", [&] { writer.PutDataSet(5, "x", 1, 1); }, "4 Non-repeatable IPTC DataSet"},
      {"keyword index past the end", [&] { writer.PutDataSet(25, "x", 1, 1); },
       "4 Invalid index for IPTC DataSet"},
      {"an empty value does nothing", [&] { writer.PutDataSet(99, "", 0); }, ""},
  };
  for (const Case& c : kCases) EXPECT_EQ(Outcome(c.put), c.outcome) << c.what;
}

}  // namespace
