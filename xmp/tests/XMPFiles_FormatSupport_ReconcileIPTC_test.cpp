// IPTC DataSets to and from XMP, from tables.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "XMPFiles/FormatSupport/ReconcileLegacy.hpp"
#include "photo_test_support.hpp"

namespace {

using LegacyPhoto::kDigestDiffers;
using LegacyPhoto::kDigestMatches;
using LegacyPhoto::kDigestMissing;
using photo_test::Prop;
using photo_test::Texts;

// One record-2 DataSet as the tables below give it. Repeating a number in a list makes repeated
// occurrences in that order, as {25, "a"}, {25, "b"} does for two keywords. The name hides nothing
// in photo_test, so the helper function of the same name is called with its namespace.
struct DataSet {
  int number;
  std::string value;
};

// A block of record-2 DataSets, marked UTF-8 unless asked otherwise.
std::string BlockOf(const std::vector<DataSet>& dataSets, bool utf8 = true) {
  // The mark is DataSet 90 of record 1, holding the escape sequence ESC % G that announces UTF-8.
  // It is not the DataSet 90 of the tables, which is the city in record 2. It goes in front
  // because record 1 precedes record 2.
  std::string block = utf8 ? photo_test::DataSet(90, "\x1B%G", 1) : "";
  for (const DataSet& d : dataSets) block += photo_test::DataSet(d.number, d.value);
  return block;
}

class ReconcileIPTCTest : public photo_test::ReconcileTest {};

// Each case loads a block, exports one small XMP object over it and then looks at a single DataSet
// number. The starting block matters as much as the XMP, since an export may replace, remove or
// keep what was there.
TEST_F(ReconcileIPTCTest, Export) {
  using XMPSetup = std::function<void(XMPMeta&)>;
  struct Case {
    const char* what;
    // The block as the file had it. An empty list still yields the UTF-8 mark, so the writer is
    // never loaded with zero bytes here.
    std::vector<DataSet> before;
    XMPSetup xmp;
    int number;
    // All occurrences of the DataSet joined with "|", or "absent" when there are none. Two
    // keywords read "a|b".
    const char* texts;
  };
  const Case kCases[] = {
      {"a genre by its name",
       {},
       [](XMPMeta& x) { x.WriteProperty(kXMP_NS_IPTCCore, "IntellectualGenre", "Opinion", 0); },
       4,
       "009:Opinion"},
      {"a genre the table lacks leaves the DataSet",
       {{4, "001:Current"}},
       [](XMPMeta& x) { x.WriteProperty(kXMP_NS_IPTCCore, "IntellectualGenre", "Gossip", 0); },
       4,
       "001:Current"},
      {"a simple property",
       {},
       [](XMPMeta& x) { x.WriteProperty(kXMP_NS_Tessivane, "City", "Paris", 0); },
       90,
       "Paris"},
      {"an absent property removes its DataSet", {{90, "Lyon"}}, [](XMPMeta&) {}, 90, "absent"},
      {"several occurrences of a single DataSet give way to one",
       {{90, "a"}, {90, "b"}},
       [](XMPMeta& x) { x.WriteProperty(kXMP_NS_Tessivane, "City", "c", 0); },
       90,
       "c"},
      {"a title's default item",
       {},
       [](XMPMeta& x) { x.WriteLocalizedText(kXMP_NS_DC, "title", "", "x-default", "T", 0); },
       5,
       "T"},
      {"a title without a default item",
       {{5, "Old"}},
       [](XMPMeta& x) {
         // The array gets a French item and no x-default. The export takes the default item alone,
         // so "F" is not used as a substitute and the old DataSet 5 is removed.
         x.AddArrayItem(kXMP_NS_DC, "title", kXMP_PropArrayAltText, "F", 0);
         // The qualifier needs an existing item to hang on, so it follows the append. XMP array
         // indexes start at 1.
         x.WriteQualifier(kXMP_NS_DC, "title[1]", kXMP_NS_XML, "lang", "fr-FR", 0);
       },
       5,
       "absent"},
      {"keywords",
       {{25, "x"}, {25, "y"}, {25, "z"}},
       [](XMPMeta& x) {
         // Two items meet three old occurrences: the list is replaced as a whole, so x, y and z
         // all go and none is left over behind a and b.
         x.AddArrayItem(kXMP_NS_DC, "subject", kXMP_PropValueIsArrayNode, "a", 0);
         x.AddArrayItem(kXMP_NS_DC, "subject", kXMP_PropValueIsArrayNode, "b", 0);
       },
       25,
       "a|b"},
      {"creators are shared with TIFF",
       {},
       [](XMPMeta& x) {
         // The array is an ordered one, and the order of the creators has to survive into the
         // order of the DataSets.
         x.AddArrayItem(kXMP_NS_DC, "creator", kXMP_PropArrayOrdered, "Ann", 0);
         x.AddArrayItem(kXMP_NS_DC, "creator", kXMP_PropArrayOrdered, "Bob", 0);
       },
       80,
       "Ann|Bob"},
      {"a caption with two lines",
       {},
       [](XMPMeta& x) {
         // XMP separates lines with a line feed and the DataSet with a carriage return. The
         // headline case of the import table covers the way back.
         x.WriteLocalizedText(kXMP_NS_DC, "description", "", "x-default", "Two\nlines", 0);
       },
       120,
       "Two\rlines"},
      {"subject codes of eight characters",
       {},
       [](XMPMeta& x) {
         // The code is wrapped as "IPTC:" + code + ":::", with the later fields left empty. The
         // second item has five characters, not eight, so it is dropped and a single occurrence
         // remains.
         x.AddArrayItem(kXMP_NS_IPTCCore, "SubjectCode", kXMP_PropValueIsArrayNode, "12345678", 0);
         x.AddArrayItem(kXMP_NS_IPTCCore, "SubjectCode", kXMP_PropValueIsArrayNode, "short", 0);
       },
       12,
       "IPTC:12345678:::"},
      {"a date with time and zone: the date",
       {},
       [](XMPMeta& x) {
         // One XMP date feeds two DataSets: 55 takes the day without its hyphens, 60 the time.
         // This case reads the first, the next case the second.
         x.WriteProperty(kXMP_NS_Tessivane, "DateCreated", "2024-02-29T10:15:00+01:00", 0);
       },
       55,
       "20240229"},
      {"a date with time and zone: the time",
       {},
       [](XMPMeta& x) {
         // A negative zone with minutes shows that the sign and both zone parts are kept:
         // 10:15:00-01:30 becomes 101500-0130.
         x.WriteProperty(kXMP_NS_Tessivane, "DateCreated", "2024-02-29T10:15:00-01:30", 0);
       },
       60,
       "101500-0130"},
      {"a date without time drops the time",
       {{60, "101500"}},
       [](XMPMeta& x) { x.WriteProperty(kXMP_NS_Tessivane, "DateCreated", "2024-02-29", 0); },
       60,
       "absent"},
      {"a creation date only where the file had one",
       {},
       [](XMPMeta& x) { x.WriteProperty(kXMP_NS_XMP, "CreateDate", "2024-02-29", 0); },
       62,
       "absent"},
      {"a creation date the file had",
       {{62, "20000101"}},
       [](XMPMeta& x) { x.WriteProperty(kXMP_NS_XMP, "CreateDate", "2024-02-29", 0); },
       62,
       "20240229"},
      {"known DataSets without a property are left alone",
       {{118, "Contact"}},
       [](XMPMeta&) {},
       118,
       "Contact"},
  };
  for (const Case& c : kCases) {
    IPTC_Writer iptc;
    const std::string block = BlockOf(c.before);
    // Loading comes before the export, because the export works on the DataSets the writer already
    // holds.
    iptc.LoadBuffer(block.data(), static_cast<XMP_Uns32>(block.size()), true);
    XMPMeta xmp;
    c.xmp(xmp);
    LegacyPhoto::ExportIPTC(xmp, &iptc);
    EXPECT_EQ(Texts(iptc, static_cast<XMP_Uns8>(c.number)), c.texts) << c.what;
  }
}

// Each case puts a block and an XMP object against each other under one digest state, then reads
// one XMP path. A value can be new, kept, replaced or refused.
TEST_F(ReconcileIPTCTest, Import) {
  using XMPSetup = std::function<void(XMPMeta&)>;
  const XMPSetup none = [](XMPMeta&) {};
  // This city contradicts the "Lyon" of the blocks it is paired with, so the result names the
  // winner: Paris when the digest matches or is missing, Lyon when it differs.
  const XMPSetup paris = [](XMPMeta& x) { x.WriteProperty(kXMP_NS_Tessivane, "City", "Paris", 0); };
  struct Case {
    const char* what;
    std::vector<DataSet> block;
    // False leaves out the UTF-8 mark, so the import can't take bytes above 127 for UTF-8.
    bool utf8;
    // How the block compares with the digest stored for it. It settles conflicts; a property the
    // XMP lacks is filled in even when the digest matches.
    int digestState;
    XMPSetup xmp;
    XMP_StringPtr ns;
    // May carry an array index or a language selector. A path with nothing at it reads as
    // "absent".
    const char* path;
    const char* value;
  };
  // In the date cases DataSets 55 and 60 combine into one property. Zero seconds are left out, so
  // 101500+0100 gives T10:15+01:00, while 10:15:30 keeps its seconds. Trailing text in either
  // DataSet discards the whole property, not just the bad part.
  const Case kCases[] = {
      {"a property the XMP lacks",
       {{90, "Lyon"}},
       true,
       kDigestMatches,
       none,
       kXMP_NS_Tessivane,
       "City",
       "Lyon"},
      {"the XMP wins while the digest matches",
       {{90, "Lyon"}},
       true,
       kDigestMatches,
       paris,
       kXMP_NS_Tessivane,
       "City",
       "Paris"},
      {"and without a digest",
       {{90, "Lyon"}},
       true,
       kDigestMissing,
       paris,
       kXMP_NS_Tessivane,
       "City",
       "Paris"},
      {"a DataSet another program changed wins",
       {{90, "Lyon"}},
       true,
       kDigestDiffers,
       paris,
       kXMP_NS_Tessivane,
       "City",
       "Lyon"},
      // An unchanged title is not taken again, so its other languages stay.
      {"an unchanged DataSet leaves the XMP alone",
       {{5, "T"}},
       true,
       kDigestDiffers,
       [](XMPMeta& x) {
         x.WriteLocalizedText(kXMP_NS_DC, "title", "en", "en-US", "E", 0);
         x.WriteLocalizedText(kXMP_NS_DC, "title", "fr", "fr-FR", "F", 0);
         // This has to equal the DataSet's "T". The equality is what makes the title count as
         // unchanged although the digest differs; the check then reads the French item, which a
         // fresh import of the title would put at risk.
         x.WriteLocalizedText(kXMP_NS_DC, "title", "", "x-default", "T", 0);
       },
       kXMP_NS_DC,
       "title[?xml:lang=\"fr-FR\"]",
       "F"},
      {"a genre with its code",
       {{4, "005:Feature"}},
       true,
       kDigestMatches,
       none,
       kXMP_NS_IPTCCore,
       "IntellectualGenre",
       "Feature"},
      {"a genre by code alone",
       {{4, "009"}},
       true,
       kDigestMatches,
       none,
       kXMP_NS_IPTCCore,
       "IntellectualGenre",
       "Opinion"},
      {"a code the table lacks",
       {{4, "999"}},
       true,
       kDigestMatches,
       none,
       kXMP_NS_IPTCCore,
       "IntellectualGenre",
       "absent"},
      {"subject codes",
       {{12, "IPTC:12345678:::"}, {12, "IPTC:1234:::"}},
       true,
       kDigestMatches,
       none,
       kXMP_NS_IPTCCore,
       "SubjectCode[1]",
       "12345678"},
      {"only codes of eight characters",
       {{12, "IPTC:12345678:::"}, {12, "IPTC:1234:::"}},
       true,
       kDigestMatches,
       none,
       kXMP_NS_IPTCCore,
       "SubjectCode[2]",
       "absent"},
      {"date, time and zone",
       {{55, "20240229"}, {60, "101500+0100"}},
       true,
       kDigestMatches,
       none,
       kXMP_NS_Tessivane,
       "DateCreated",
       "2024-02-29T10:15+01:00"},
      {"a separated date and time",
       {{55, "2024-02-29"}, {60, "10:15:30"}},
       true,
       kDigestMatches,
       none,
       kXMP_NS_Tessivane,
       "DateCreated",
       "2024-02-29T10:15:30"},
      {"a day past 31",
       {{55, "20240245"}},
       true,
       kDigestMatches,
       none,
       kXMP_NS_Tessivane,
       "DateCreated",
       "2024-02-28"},
      {"a date with trailing text",
       {{55, "20240229x"}},
       true,
       kDigestMatches,
       none,
       kXMP_NS_Tessivane,
       "DateCreated",
       "absent"},
      {"a zone with trailing text",
       {{55, "20240229"}, {60, "101500+0100x"}},
       true,
       kDigestMatches,
       none,
       kXMP_NS_Tessivane,
       "DateCreated",
       "absent"},
      {"a headline with two lines",
       {{105, "Two\rlines"}},
       true,
       kDigestMatches,
       none,
       kXMP_NS_Tessivane,
       "Headline",
       "Two\nlines"},
      {"the caption is shared with TIFF and not taken here",
       {{120, "c"}},
       true,
       kDigestMatches,
       none,
       kXMP_NS_DC,
       "description",
       "absent"},
      {"keywords",
       {{25, "a"}, {25, "b"}},
       true,
       kDigestMatches,
       none,
       kXMP_NS_DC,
       "subject[2]",
       "b"},
      {"a title",
       {{5, "T"}},
       true,
       kDigestMatches,
       none,
       kXMP_NS_DC,
       "title[?xml:lang=\"x-default\"]",
       "T"},
      {"Latin-1 text in a block not marked UTF-8",
       {{90, "K\xF6ln"}},
       false,
       kDigestMatches,
       none,
       kXMP_NS_Tessivane,
       "City",
       "absent"},
      {"ASCII text in such a block",
       {{90, "Koeln"}},
       false,
       kDigestMatches,
       none,
       kXMP_NS_Tessivane,
       "City",
       "Koeln"},
  };
  for (const Case& c : kCases) {
    IPTC_Reader iptc;
    const std::string block = BlockOf(c.block, c.utf8);
    iptc.LoadBuffer(block.data(), static_cast<XMP_Uns32>(block.size()), true);
    XMPMeta xmp;
    // The XMP is filled before the import, which weighs the DataSets against what it finds there.
    c.xmp(xmp);
    LegacyPhoto::ImportIPTC(iptc, &xmp, c.digestState);
    EXPECT_EQ(Prop(xmp, c.ns, c.path), c.value) << c.what;
  }
}

// The values are chosen so that they come back character for character, since the comparison at
// the end is one of plain strings.
TEST_F(ReconcileIPTCTest, ExportThenImportKeepsTheValues) {
  XMPMeta original;
  original.WriteLocalizedText(kXMP_NS_DC, "title", "", "x-default", "Title", 0);
  // The line feed turns into a carriage return on export and must turn back on import.
  original.WriteProperty(kXMP_NS_Tessivane, "Headline", "Line one\nLine two", 0);
  // The seconds must not be zero. The import drops zero seconds, so 10:15:00 would return as 10:15
  // and no longer equal the original.
  original.WriteProperty(kXMP_NS_Tessivane, "DateCreated", "2024-02-29T10:15:30+01:00", 0);
  // A two-byte UTF-8 character shows that text outside ASCII survives both directions.
  original.AddArrayItem(kXMP_NS_DC, "subject", kXMP_PropValueIsArrayNode, "k\xC3\xA9y", 0);
  IPTC_Writer iptc;
  LegacyPhoto::ExportIPTC(original, &iptc);
  // The writer that received the export is also the source of the import below; the test loads no
  // separate reader.
  iptc.RebuildBlock();

  // The object starts empty, so whatever it holds afterwards came from the DataSets, even with a
  // matching digest.
  XMPMeta imported;
  LegacyPhoto::ImportIPTC(iptc, &imported, kDigestMatches);
  const std::pair<XMP_StringPtr, const char*> kPaths[] = {
      {kXMP_NS_DC, "title[?xml:lang=\"x-default\"]"},
      {kXMP_NS_Tessivane, "Headline"},
      {kXMP_NS_Tessivane, "DateCreated"},
      {kXMP_NS_DC, "subject[1]"},
  };
  for (const auto& [ns, path] : kPaths) {
    EXPECT_EQ(Prop(imported, ns, path), Prop(original, ns, path)) << path;
  }
}

}  // namespace
