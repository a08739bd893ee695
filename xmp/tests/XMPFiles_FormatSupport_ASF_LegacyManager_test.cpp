// The legacy values of an ASF header: their stored forms, the native digest, and their import
// into and export from XMP.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "XMPFiles/FormatSupport/ASF_LegacyManager.hpp"
#include "asf_test_support.hpp"
#include "xmp_test_support.hpp"
#include "xmpcore/MD5.hpp"
#include "xmpcore/TXMPMeta.hpp"

namespace {

using asf_test::LE;
using asf_test::UTF16;
using xmp_test::Outcome;
using M = ASF_LegacyManager;

// The Unix epoch in the stored date's ticks.
constexpr std::uint64_t kUnixEpoch = 116444736000000000ULL;
// One tick is 100 ns. The cases below multiply Unix seconds by this before adding kUnixEpoch, and
// write 1.5 seconds as 15 * kTicksPerSecond / 10 so that the sum stays in integers.
constexpr std::uint64_t kTicksPerSecond = 10000000ULL;

class ASFLegacyManagerTest : public xmp_test::CoreTest {};

// The result of the read is dropped, so an absent property and an empty one look the same here;
// tests that must tell them apart call HasProperty.
std::string Property(const TXMPMeta& xmp, const char* ns, const char* name) {
  std::string value;
  xmp.ReadProperty(ns, name, &value, nullptr);
  return value;
}

std::string XDefault(const TXMPMeta& xmp, const char* name) {
  std::string value;
  xmp.ReadLocalizedText(kXMP_NS_DC, name, "", "x-default", nullptr, &value, nullptr);
  return value;
}

std::vector<std::string> Creators(const TXMPMeta& xmp) {
  std::vector<std::string> items;
  std::string item;
  // XMP arrays count from 1, and the loop ends at the first index the read refuses, so an absent
  // array gives an empty list.
  for (XMP_Index i = 1; xmp.ReadArrayItem(kXMP_NS_DC, "creator", i, &item, nullptr); ++i) {
    items.push_back(item);
  }
  return items;
}

TEST_F(ASFLegacyManagerTest, TheDigestNamesThePresentFieldsAndHashesTheirBytes) {
  struct Case {
    const char* what;
    std::vector<std::pair<int, std::string>> fields;
    std::string expected;
  };
  const std::string date = LE(kUnixEpoch, 8);
  const Case kCases[] = {
      {"no field", {}, "D41D8CD98F00B204E9800998ECF8427E"},
      {"date, title and author",
       {{M::fieldCreationDate, date}, {M::fieldTitle, UTF16("T")}, {M::fieldAuthor, UTF16("A")}},
       "0,1,2;" + MD5HexDigest(date + UTF16("T") + UTF16("A"))},
      {"description and copyright URL",
       {{M::fieldDescription, UTF16("D")}, {M::fieldCopyrightURL, "http://x/"}},
       "4,5;" + MD5HexDigest(UTF16("D") + "http://x/")},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.what);
    ASF_LegacyManager manager;
    for (const auto& [index, value] : c.fields) ASSERT_TRUE(manager.SetField(index, value));
    TXMPMeta xmp;
    manager.SetDigest(&xmp);
    EXPECT_EQ(Property(xmp, kXMP_NS_ASF, "NativeDigest"), c.expected);
    EXPECT_TRUE(manager.CheckDigest(xmp));
    // Any change of a field makes the stored digest stale.
    manager.SetField(M::fieldTitle, UTF16("changed"));
    // This holds for the case without fields too, because its digest then gains the number 1 as
    // well as a new hash.
    EXPECT_FALSE(manager.CheckDigest(xmp));
  }
}

TEST_F(ASFLegacyManagerTest, FieldsAreCutToTheirLimitsAndTheURLToVisibleASCII) {
  struct Case {
    const char* what;
    int index;
    std::string value;
    bool accepted;
    std::string stored;
  };
  // 0x10005 is 65541 bytes, 6 more than the 65535 a title keeps.
  const std::string longTitle(0x10005, 'x');
  // This is past 0xFFFF bytes as well, yet it must come back whole: the limit of the title does
  // not bind the URL.
  const std::string longURL(0x12000, 'u');
  // The short URL strings are built with an explicit length of 14 because their last byte is a
  // null that belongs to the value. SetField keeps that null, while the blank and the byte 0x80
  // each become a question mark, so the length does not change.
  const Case kCases[] = {
      {"an index above 5", 6, "x", false, ""},
      {"a date of 10 bytes", M::fieldCreationDate, "0123456789", true, "01234567"},
      {"a title past 0xFFFF bytes", M::fieldTitle, longTitle, true, longTitle.substr(0, 0xFFFF)},
      {"a URL with a blank and a high byte", M::fieldCopyrightURL,
       std::string("http://a b/\x80z\0", 14), true, std::string("http://a?b/?z\0", 14)},
      {"a long URL", M::fieldCopyrightURL, longURL, true, longURL},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.what);
    ASF_LegacyManager manager;
    EXPECT_EQ(manager.SetField(c.index, c.value), c.accepted);
    // For the refused index 6, GetField gives an empty string instead of failing.
    EXPECT_EQ(manager.GetField(c.index), c.stored);
  }
}

TEST_F(ASFLegacyManagerTest, CreationDatesImportAsUTCDates) {
  struct Case {
    const char* what;
    std::string stored;
    bool broadcast;
    const char* expected;  // null: no xmp:CreateDate
  };
  // 1582979696 seconds are 18321 whole days, which lead to 2020-02-29, and 45296 seconds, which
  // are 12:34:56.
  const std::uint64_t leapDay = kUnixEpoch + 1582979696ULL * kTicksPerSecond;
  // The expected texts show how the import shortens a date: zero seconds are left out, as in
  // "1970-01-01T00:00Z", and a fraction is given down to the single tick, 0.0000001 seconds.
  const Case kCases[] = {
      {"no File Properties Object: the epoch", "", false, "1601-01-01T00:00Z"},
      {"one tick", LE(1, 8), false, "1601-01-01T00:00:00.0000001Z"},
      {"the Unix epoch", LE(kUnixEpoch, 8), false, "1970-01-01T00:00Z"},
      {"a leap day", LE(leapDay, 8), false, "2020-02-29T12:34:56Z"},
      {"a broadcast file", LE(leapDay, 8), true, nullptr},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.what);
    ASF_LegacyManager manager;
    // The first case stores an empty value, which the import reads as zero ticks and so as the
    // start of 1601.
    manager.SetField(M::fieldCreationDate, c.stored);
    manager.SetBroadcast(c.broadcast);
    TXMPMeta xmp;
    // A date is there beforehand so that each case shows something: the import must overwrite it,
    // except for a broadcast file, where it must survive.
    xmp.WriteProperty(kXMP_NS_XMP, "CreateDate", "2001-01-01T00:00:00Z");
    manager.ImportLegacy(&xmp);
    EXPECT_EQ(Property(xmp, kXMP_NS_XMP, "CreateDate"),
              c.expected != nullptr ? c.expected : "2001-01-01T00:00:00Z");
  }
  // The largest counts make far-off dates, not failures.
  for (const std::uint64_t ticks : {0x7FFFFFFFFFFFFFFFULL, 0x8000000000000000ULL}) {
    ASF_LegacyManager manager;
    // The two counts lie on either side of the sign bit of a 64-bit integer, so a conversion
    // through a signed type would turn the second one negative. The first is about 922 billion
    // seconds, which is beyond the year 30000.
    manager.SetField(M::fieldCreationDate, LE(ticks, 8));
    TXMPMeta xmp;
    EXPECT_EQ(Outcome([&] { manager.ImportLegacy(&xmp); }), "");
    EXPECT_TRUE(xmp.HasProperty(kXMP_NS_XMP, "CreateDate"));
  }
}

TEST_F(ASFLegacyManagerTest, TextsImportIntoTheirDublinCoreProperties) {
  ASF_LegacyManager manager;
  // The ten bytes are the units T, U+00E9 and null, followed by four stray bytes. The text ends at
  // the null unit, so "junk" must not reach the title, and U+00E9 becomes the two UTF-8 bytes C3
  // A9.
  manager.SetField(M::fieldTitle, std::string("T\0\xE9\0\0\0junk", 10));
  // Authors are separated by semicolons only; the comma in "Bob, Jr." is part of a name.
  manager.SetField(M::fieldAuthor, UTF16("Ann; Bob, Jr."));
  manager.SetField(M::fieldCopyright, UTF16("(c) 2024"));
  manager.SetField(M::fieldDescription, UTF16("About it"));
  // The length 26 takes in the closing null, which the import has to drop.
  manager.SetField(M::fieldCopyrightURL, std::string("http://example.com/rights\0", 26));
  TXMPMeta xmp;
  // This entry must be gone after the import, since the file's authors replace the array instead
  // of joining it.
  xmp.AddArrayItem(kXMP_NS_DC, "creator", kXMP_PropArrayOrdered, "Someone else");
  manager.ImportLegacy(&xmp);
  EXPECT_EQ(XDefault(xmp, "title"), "T\xC3\xA9");
  EXPECT_EQ(Creators(xmp), (std::vector<std::string>{"Ann", "Bob, Jr."}));
  EXPECT_EQ(XDefault(xmp, "rights"), "(c) 2024");
  EXPECT_EQ(XDefault(xmp, "description"), "About it");
  EXPECT_EQ(Property(xmp, kXMP_NS_XMP_Rights, "WebStatement"), "http://example.com/rights");

  // Absent texts leave their properties alone, except the authors, which the file replaces.
  ASF_LegacyManager empty;
  empty.ImportLegacy(&xmp);
  EXPECT_EQ(XDefault(xmp, "title"), "T\xC3\xA9");
  EXPECT_FALSE(xmp.HasProperty(kXMP_NS_DC, "creator"));
}

// A manager holding what a file's header gave, with the objects that carried it.
ASF_LegacyManager Loaded(XMP_Uns32 existing) {
  ASF_LegacyManager manager;
  manager.SetField(M::fieldCreationDate, LE(kUnixEpoch, 8));
  // UTF16 adds a closing null unit, so this title is 12 bytes long and the URL below is 10. The
  // size changes expected from an export are counted from these lengths.
  manager.SetField(M::fieldTitle, UTF16("Title"));
  manager.SetField(M::fieldAuthor, UTF16("Ann; Bob, Jr."));
  manager.SetField(M::fieldCopyrightURL, std::string("http://x/\0", 10));
  for (const XMP_Uns32 bit :
       {M::objectFileProperties, M::objectContentDescription, M::objectContentBranding}) {
    // The fields are set whatever the mask says. With 5 the title has a value but no Content
    // Description Object to hold it, and with 3 the same goes for the URL and the Content Branding
    // Object.
    if ((existing & bit) != 0) manager.SetObjectExists(bit);
  }
  return manager;
}

TEST_F(ASFLegacyManagerTest, WhatWasImportedExportsUnchanged) {
  ASF_LegacyManager manager = Loaded(7);
  TXMPMeta xmp;
  manager.ImportLegacy(&xmp);
  // The result is the number of objects to rewrite. It can be 0 only if the export restores the
  // stored forms exactly, with the closing nulls and the "; " between the authors.
  EXPECT_EQ(manager.ExportLegacy(xmp), 0);
  EXPECT_FALSE(manager.HasLegacyChanged());
  EXPECT_EQ(manager.GetLegacyDiff(), 0);
}

TEST_F(ASFLegacyManagerTest, ExportMarksTheObjectsThatChangeAndTheirGrowth) {
  struct Case {
    const char* what;
    XMP_Uns32 existing;
    bool broadcast;
    std::function<void(TXMPMeta&)> edit;
    XMP_Uns32 changedObjects;
    // The growth of the Header Object in bytes, negative when it shrinks.
    XMP_Int64 delta;
    int field;  // the field to look at afterwards
    std::string stored;
  };
  // In UTF-16 with its null this takes 80002 bytes. The cut at 65535, an odd number, falls between
  // the two bytes of a unit.
  const std::string longTitle(40000, 'x');
  // The delta is the new length of a value minus its old one: "Longer" takes 14 bytes against 12,
  // hence 2. Where the object has to be created, its fixed part is added, 34 bytes for a Content
  // Description Object and 40 for a Content Branding Object. A changed date adds nothing, because
  // its field is 8 bytes wide whatever it holds.
  const Case kCases[] = {
      {"a longer title", 7, false,
       [](TXMPMeta& x) { x.WriteLocalizedText(kXMP_NS_DC, "title", "", "x-default", "Longer"); },
       M::objectContentDescription, 2, M::fieldTitle, UTF16("Longer")},
      {"an empty title item clears the title", 7, false,
       [](TXMPMeta& x) { x.WriteLocalizedText(kXMP_NS_DC, "title", "", "x-default", ""); },
       M::objectContentDescription, -12, M::fieldTitle, ""},
      {"no title at all leaves the title", 7, false,
       [](TXMPMeta& x) { x.RemoveProperty(kXMP_NS_DC, "title"); }, 0, 0, M::fieldTitle,
       UTF16("Title")},
      {"a title without a Content Description Object", 5, false,
       [](TXMPMeta& x) { x.WriteLocalizedText(kXMP_NS_DC, "title", "", "x-default", "Longer"); },
       M::objectContentDescription, 34 + 2, M::fieldTitle, UTF16("Longer")},
      {"a 40,000-character title is cut inside a unit", 7, false,
       [&](TXMPMeta& x) { x.WriteLocalizedText(kXMP_NS_DC, "title", "", "x-default", longTitle); },
       M::objectContentDescription, 0xFFFF - 12, M::fieldTitle, UTF16(longTitle).substr(0, 0xFFFF)},
      {"authors joined", 7, false,
       [](TXMPMeta& x) { x.AddArrayItem(kXMP_NS_DC, "creator", 0, "Cy"); },
       M::objectContentDescription, 8, M::fieldAuthor, UTF16("Ann; Bob, Jr.; Cy")},
      {"no authors leave the author", 7, false,
       [](TXMPMeta& x) { x.RemoveProperty(kXMP_NS_DC, "creator"); }, 0, 0, M::fieldAuthor,
       UTF16("Ann; Bob, Jr.")},
      {"a URL with a blank", 7, false,
       [](TXMPMeta& x) { x.WriteProperty(kXMP_NS_XMP_Rights, "WebStatement", "http://a b/"); },
       M::objectContentBranding, 2, M::fieldCopyrightURL, std::string("http://a?b/\0", 12)},
      {"a URL without a Content Branding Object", 3, false,
       [](TXMPMeta& x) { x.WriteProperty(kXMP_NS_XMP_Rights, "WebStatement", "http://xy/"); },
       M::objectContentBranding, 40 + 1, M::fieldCopyrightURL, std::string("http://xy/\0", 11)},
      {"a zoned date", 7, false,
       [](TXMPMeta& x) {
         // At an offset of +02:00 this is 00:00:01.5 UTC, so 15,000,000 ticks after the Unix
         // epoch.
         x.WriteProperty(kXMP_NS_XMP, "CreateDate", "1970-01-01T02:00:01.5+02:00");
       },
       M::objectFileProperties, 0, M::fieldCreationDate,
       LE(kUnixEpoch + 15 * kTicksPerSecond / 10, 8)},
      {"a year alone is its first day", 7, false,
       [](TXMPMeta& x) { x.WriteProperty(kXMP_NS_XMP, "CreateDate", "2020"); },
       M::objectFileProperties, 0, M::fieldCreationDate,
       LE(kUnixEpoch + 1577836800ULL * kTicksPerSecond, 8)},
      {"a date before 1601 is not stored", 7, false,
       [](TXMPMeta& x) { x.WriteProperty(kXMP_NS_XMP, "CreateDate", "1600-12-31T00:00:00Z"); }, 0,
       0, M::fieldCreationDate, LE(kUnixEpoch, 8)},
      {"a broadcast file keeps its date", 7, true,
       [](TXMPMeta& x) { x.WriteProperty(kXMP_NS_XMP, "CreateDate", "2020-01-01T00:00:00Z"); }, 0,
       0, M::fieldCreationDate, LE(kUnixEpoch, 8)},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.what);
    ASF_LegacyManager manager = Loaded(c.existing);
    TXMPMeta xmp;
    manager.ImportLegacy(&xmp);
    // The flag is set after the import, which would otherwise leave out CreateDate; here it should
    // act on the export alone.
    manager.SetBroadcast(c.broadcast);
    c.edit(xmp);
    const int count = manager.ExportLegacy(xmp);
    EXPECT_EQ(manager.GetObjectsChanged(), c.changedObjects);
    // Each edit touches the fields of one object at most, so the count is 0 or 1.
    EXPECT_EQ(count, c.changedObjects == 0 ? 0 : 1);
    EXPECT_EQ(manager.GetLegacyDiff(), c.delta);
    EXPECT_EQ(manager.GetField(c.field), c.stored);
    // The digest follows the exported values.
    manager.SetDigest(&xmp);
    EXPECT_TRUE(manager.CheckDigest(xmp));
  }
}

TEST_F(ASFLegacyManagerTest, AReplacedURLByteIsExportedAgainEachTime) {
  ASF_LegacyManager manager = Loaded(7);
  TXMPMeta xmp;
  xmp.WriteProperty(kXMP_NS_XMP_Rights, "WebStatement", "http://a b/");
  EXPECT_EQ(manager.ExportLegacy(xmp), 1);
  // The XMP still has the blank while the field now holds a question mark, so the comparison finds
  // a difference again. Both forms have 12 bytes, so the growth is 0 this time, which also shows
  // that each export starts its marks and its delta afresh.
  EXPECT_EQ(manager.ExportLegacy(xmp), 1);
  EXPECT_EQ(manager.GetObjectsChanged(), XMP_Uns32(M::objectContentBranding));
  EXPECT_EQ(manager.GetLegacyDiff(), 0);
}

TEST_F(ASFLegacyManagerTest, AnUnparsableCreateDateFailsTheExport) {
  ASF_LegacyManager manager = Loaded(7);
  TXMPMeta xmp;
  xmp.WriteProperty(kXMP_NS_XMP, "CreateDate", "yesterday");
  // A date that cannot be parsed is an error, unlike one before 1601, which the export passes over
  // without complaint.
  EXPECT_NE(Outcome([&] { manager.ExportLegacy(xmp); }), "");
}

}  // namespace
