/*
 * Checks how text items in a QuickTime 'udta' box travel to XMP and back, working on a 'moov' tree
 * in memory and not on a file. Load builds and parses the tree, and TradQT_Manager then takes its
 * items from it. An import copies an item into an XMP property, while an export changes the
 * manager's own copy of the item. Such a change reaches the tree through UpdateUserData, and
 * UpdateMemoryTree has to follow before Content looks at the boxes. The Mac language code of an
 * entry decides whether its text can be converted at all.
 */
#include <gtest/gtest.h>

#include <string>

#include "XMPFiles/FormatSupport/QuickTime_Support.hpp"
#include "support/bmff_boxes.hpp"
#include "xmp_test_support.hpp"

namespace {

using pryv_test::box;
using pryv_test::Bytes;
using pryv_test::cat;
using pryv_test::hex;
using pryv_test::unhex;

// These are the box names "\xA9REL" and "\xA9TSC" read as big-endian numbers. The cases build
// boxes by name and the manager is asked by number, so the two spellings must stay in step.
constexpr XMP_Uns32 kREL = 0xA952454C;
constexpr XMP_Uns32 kTSC = 0xA9545343;

// One entry of a text item: length, Mac language, text.
Bytes Entry(XMP_Uns16 lang, const std::string& text) {
  // Length and language are big-endian, and the length counts the text without these four bytes.
  // Entry(0, "25") gives 00 02 00 00 32 35. A text above 65535 bytes would lose the upper bits of
  // its length.
  Bytes out{static_cast<XMP_Uns8>(text.size() >> 8), static_cast<XMP_Uns8>(text.size()),
            static_cast<XMP_Uns8>(lang >> 8), static_cast<XMP_Uns8>(lang)};
  out.insert(out.end(), text.begin(), text.end());
  return out;
}

void Load(MOOV_Manager* moov, const Bytes& udtaContent, bool withUdta = true) {
  // The parser works from fullSubtree, so the bytes have to be in place before it is called.
  // Without a 'udta' the content argument is ignored and 'moov' is empty.
  moov->fullSubtree = box("moov", withUdta ? box("udta", udtaContent) : Bytes{});
  moov->ParseMemoryTree(ISOBaseMedia_Manager::kFileIsModernQT);
}

std::string Content(MOOV_Manager& moov, const char* path) {
  ISOMedia_BoxRecord record;
  // The word "none" cannot be mistaken for a box's content, which is returned as hex digits and is
  // "" for an empty box.
  if (moov.FindBox(path, &record) == nullptr) return "none";
  return hex(Bytes(record.content, record.content + record.contentSize));
}

class TradQTTest : public xmp_test::CoreTest {};

TEST_F(TradQTTest, LanguagesHaveTheCodePagesOfTheirScripts) {
  struct Case {
    XMP_Uns16 lang;
    XMP_Uns32 codePage;
  };
  // A code page of 0 means that the language has none. The codes probe both sides of the gaps,
  // such as 94 with 10000 next to 95 with 0, and 151 next to 152.
  const Case kCases[] = {
      {0, 10000},  {11, 10001},  {15, 10079},  {19, 10002}, {29, 0},     {33, 10008},
      {45, 10017}, {51, 0},      {94, 10000},  {95, 0},     {127, 0},    {128, 10000},
      {137, 0},    {148, 10006}, {151, 10000}, {152, 0},    {0xFFFF, 0},
  };
  for (const Case& c : kCases) {
    EXPECT_EQ(TradQT_Manager::MacLangToCodePage(c.lang), c.codePage) << c.lang;
  }
  std::string mac;
  // The table above gives 0xFFFF no code page, yet encoding accepts it and produces Mac Roman. The
  // two UTF-8 bytes C2 A9 become A9, and C3 A9 becomes 8E.
  ASSERT_TRUE(TradQT_Manager::EncodeMacText("\xC2\xA9 caf\xC3\xA9", 0xFFFF, &mac));
  EXPECT_EQ(hex(Bytes(mac.begin(), mac.end())), "A9206361668E");
  std::string utf8;
  // Language 95 has code page 0, so decoding answers false instead of assuming Mac Roman.
  EXPECT_FALSE(TradQT_Manager::DecodeMacText(mac, 95, &utf8));
}

TEST_F(TradQTTest, ImportTakesTheFirstEntryOfAnItem) {
  const std::string kProp = "tapeName";
  struct Case {
    const char* what;
    Bytes udta;
    const char* before;  // the XMP value before the import, or null
    bool wrote;
    const char* after;  // or null for absent
  };
  // In the wrapping case the length FFFC plus the four header bytes is 65536, which is 0 in 16
  // bits. A walk using that sum would stay on the same entry forever. With the full sum the entry
  // runs past the item, the walk stops, and "late" is not reached.
  const Case kCases[] = {
      {"English before Japanese",
       box("\xA9REL", cat({Entry(0, "Tape 1"), Entry(11, "\x83\x65\x81\x5B\x83\x76")})), nullptr,
       true, "Tape 1"},
      {"a language without a code page", box("\xA9REL", Entry(95, "Tape 1")), nullptr, false,
       nullptr},
      {"a value that already matches", box("\xA9REL", Entry(0, "Tape 1")), "Tape 1", false,
       "Tape 1"},
      {"a value that differs", box("\xA9REL", Entry(0, "Tape 1")), "Old", true, "Tape 1"},
      {"an entry running past the item's end ends the walk",
       box("\xA9REL", cat({unhex("0010 0000"), Bytes{'a', 'b'}})), nullptr, false, nullptr},
      {"a length that would wrap at 16 bits never stalls the walk",
       box("\xA9REL", cat({unhex("FFFC 0000"), Bytes(8, 'x'), Entry(0, "late")})), nullptr, false,
       nullptr},
      {"too short to be an item", box("\xA9REL", unhex("0000 0000")), nullptr, false, nullptr},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.what);
    MOOV_Manager moov;
    Load(&moov, c.udta);
    TradQT_Manager items;
    items.ParseUserData(&moov);
    TXMPMeta xmp;
    if (c.before != nullptr) xmp.WriteProperty(kXMP_NS_DM, kProp.c_str(), c.before);
    // The answer tells whether the XMP was changed, not whether an item was found. A value that
    // already matches gives false although the property is present afterwards.
    EXPECT_EQ(items.ImportSimpleXMP(kREL, &xmp, kXMP_NS_DM, kProp.c_str()), c.wrote);
    std::string value;
    const bool present = xmp.ReadProperty(kXMP_NS_DM, kProp.c_str(), &value, nullptr);
    EXPECT_EQ(present ? value : std::string("(absent)"), c.after ? c.after : "(absent)");
  }
}

TEST_F(TradQTTest, AStructuredPropertyIsLeftAlone) {
  MOOV_Manager moov;
  Load(&moov, box("\xA9TSC", Entry(0, "25")));
  TradQT_Manager items;
  ASSERT_TRUE(items.ParseUserData(&moov));
  TXMPMeta xmp;
  // The property is a struct here, so the simple text "25" of the item must not replace it. The
  // import answers false and the field keeps its 30.
  xmp.WriteStructField(kXMP_NS_DM, "startTimeScale", kXMP_NS_DM, "value", "30");
  EXPECT_FALSE(items.ImportSimpleXMP(kTSC, &xmp, kXMP_NS_DM, "startTimeScale"));
  std::string value;
  EXPECT_TRUE(
      xmp.ReadStructField(kXMP_NS_DM, "startTimeScale", kXMP_NS_DM, "value", &value, nullptr));
  EXPECT_EQ(value, "30");
}

TEST_F(TradQTTest, ExportWritesChangedItemsBack) {
  struct Case {
    const char* what;
    Bytes udta;
    bool withUdta;
    XMP_Uns32 item;
    const char* prop;
    const char* value;  // null: absent from the XMP
    bool create;
    const char* path;
    std::string expected;  // hex content of the item's box, or "none"
  };
  // A created item gets language 0: "30000" is stored as 00 05 00 00 followed by the five digits.
  // In an item with several entries the first is rewritten and the Japanese one behind it keeps
  // its bytes.
  const Case kCases[] = {
      {"a missing time scale is created in a new 'udta'",
       {},
       false,
       kTSC,
       "startTimeScale",
       "30000",
       true,
       "moov/udta/\xA9TSC",
       hex(Entry(0, "30000"))},
      {"a tape name is not created", box("cprt", Bytes(8, 0)), true, kREL, "tapeName", "Tape 9",
       false, "moov/udta/\xA9REL", "none"},
      {"a deleted tape name removes its item", box("\xA9REL", Entry(0, "Tape 1")), true, kREL,
       "tapeName", nullptr, false, "moov/udta/\xA9REL", "none"},
      {"only the first entry changes",
       box("\xA9REL", cat({Entry(0, "Tape 1"), Entry(11, "\x83\x65")})), true, kREL, "tapeName",
       "Tape 2", false, "moov/udta/\xA9REL", hex(cat({Entry(0, "Tape 2"), Entry(11, "\x83\x65")}))},
      {"a language without a code page is not changed", box("\xA9REL", Entry(95, "Tape 1")), true,
       kREL, "tapeName", "Tape 2", false, "moov/udta/\xA9REL", hex(Entry(95, "Tape 1"))},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.what);
    MOOV_Manager moov;
    Load(&moov, c.udta, c.withUdta);
    TradQT_Manager items;
    items.ParseUserData(&moov);
    TXMPMeta xmp;
    // A null value leaves the property out of the XMP, which the export takes as a deletion if the
    // item exists. The create flag matters for the opposite case, a property without an item.
    if (c.value != nullptr) xmp.WriteProperty(kXMP_NS_DM, c.prop, c.value);
    items.ExportSimpleItem(c.item, xmp, kXMP_NS_DM, c.prop, c.create);
    items.UpdateUserData(&moov);
    moov.UpdateMemoryTree();
    EXPECT_EQ(Content(moov, c.path), c.expected);
  }
}

}  // namespace
