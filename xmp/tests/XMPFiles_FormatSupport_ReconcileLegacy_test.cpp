// The entry points of the photo reconciliation, the IPTC digest, the rights resources and the
// text fields that TIFF, IPTC and XMP share.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "XMPFiles/FormatSupport/ReconcileLegacy.hpp"
#include "photo_test_support.hpp"
#include "support/bytes.hpp"

namespace {

using LegacyPhoto::kDigestDiffers;
using LegacyPhoto::kDigestMatches;
using LegacyPhoto::kDigestMissing;
using photo_test::Builder;
using photo_test::DataSet;
using photo_test::Prop;
using photo_test::ValueOf;
using XMPSetup = std::function<void(XMPMeta&)>;

const Builder kBE(true);
// Record 1, DataSet 90, with the escape sequence for UTF-8. It has to stand in front of the
// record-2 DataSets it applies to, so the tests prepend it when they build a block.
const std::string kUTF8Declaration = DataSet(90, "\x1B%G", 1);

// Gives a resource as upper-case hex, two digits a byte, or "absent" when there is none. One
// string comparison thus checks both presence and content.
std::string Resource(const TVRS_Manager& tvrs, XMP_Uns16 id) {
  TVRS_BlockRecord info;
  if (!tvrs.FindBlock(id, &info)) return "absent";
  return pryv_test::hex({static_cast<const std::uint8_t*>(info.dataPtr), info.dataLen});
}

class ReconcileLegacyTest : public photo_test::ReconcileTest {};

TEST_F(ReconcileLegacyTest, RightsResources) {
  struct Case {
    const char* what;
    std::string flag;  // resource 1034, when not empty
    std::string url;   // resource 1035, when not empty
    // A matching digest stops this import altogether, even where the XMP has a gap. That differs
    // from the IPTC import, which fills gaps in that state.
    int digestState;
    XMPSetup xmp;
    const char* marked;
    const char* statement;
  };
  const XMPSetup none = [](XMPMeta&) {};
  // The clear flag is built as std::string(1, '\0') because a plain "\0" literal would convert to
  // an empty string, and the loop would then write no resource at all.
  const Case kCases[] = {
      {"a set flag marks the rights", "\x01", "", kDigestMissing, none, "True", "absent"},
      {"a clear flag marks nothing", std::string(1, '\0'), "", kDigestMissing, none, "absent",
       "absent"},
      {"the URL", "", "http://example.com/rights", kDigestDiffers, none, "absent",
       "http://example.com/rights"},
      {"nothing while the digest matches", "\x01", "http://example.com/rights", kDigestMatches,
       none, "absent", "absent"},
      {"the XMP's own values stay", "\x01", "http://example.com/rights", kDigestMissing,
       [](XMPMeta& x) {
         // Both values contradict the resources, and the missing digest lets the import run. That
         // they stay shows that existing XMP wins here.
         x.WriteProperty(kXMP_NS_XMP_Rights, "Marked", "False", 0);
         x.WriteProperty(kXMP_NS_XMP_Rights, "WebStatement", "mine", 0);
       },
       "False", "mine"},
      {"a URL in Latin-1 is skipped", "", "http://example.com/K\xF6ln", kDigestMissing, none,
       "absent", "absent"},
  };
  for (const Case& c : kCases) {
    TVRS_FileWriter tvrs;
    // The flag is a single byte. An empty string in the table means that the resource is not
    // created, which is not the same as a flag of zero.
    if (!c.flag.empty()) tvrs.PutBlock(1034, c.flag.data(), 1);
    if (!c.url.empty()) tvrs.PutBlock(1035, c.url.data(), static_cast<XMP_Uns32>(c.url.size()));
    XMPMeta xmp;
    c.xmp(xmp);
    // Both properties are checked after each import, so a case with one resource also shows that
    // the other property isn't invented.
    LegacyPhoto::ImportRightsBlocks(tvrs, &xmp, c.digestState);
    EXPECT_EQ(Prop(xmp, kXMP_NS_XMP_Rights, "Marked"), c.marked) << c.what;
    EXPECT_EQ(Prop(xmp, kXMP_NS_XMP_Rights, "WebStatement"), c.statement) << c.what;
  }

  TVRS_FileWriter tvrs;
  // An old URL for which the XMP has no counterpart. The first export must delete it rather than
  // leave it standing.
  tvrs.PutBlock(1035, "old", 3);
  XMPMeta xmp;
  xmp.WriteProperty(kXMP_NS_XMP_Rights, "Marked", "True", 0);
  LegacyPhoto::ExportRightsBlocks(xmp, &tvrs);
  // "True" becomes the one byte 01.
  EXPECT_EQ(Resource(tvrs, 1034), "01");
  EXPECT_EQ(Resource(tvrs, 1035), "absent");
  // The o with umlaut is the two bytes C3 B6 in UTF-8, which makes the URL non-ASCII.
  xmp.WriteProperty(kXMP_NS_XMP_Rights, "WebStatement", "http://x.org/K\xC3\xB6ln", 0);
  LegacyPhoto::ExportRightsBlocks(xmp, &tvrs);
  EXPECT_EQ(Resource(tvrs, 1035), "absent") << "not ASCII, and local text is skipped";
  // The switch lives outside this test and affects later exports, so the skipped case has to be
  // checked before it is turned off.
  SkipLocalText = false;
  LegacyPhoto::ExportRightsBlocks(xmp, &tvrs);
  // The last four bytes are 4B F6 6C 6E: the umlaut is the single byte F6 here instead of C3 B6.
  EXPECT_EQ(Resource(tvrs, 1035), "687474703A2F2F782E6F72672F4BF66C6E") << "in the local code page";
}

// The fields that TIFF, IPTC and XMP all hold: which one wins.
TEST_F(ReconcileLegacyTest, SharedFields) {
  const XMPSetup none = [](XMPMeta&) {};
  // A default-language value that conflicts with the rights text in DataSet 116, so the result
  // tells which side won.
  const XMPSetup rights = [](XMPMeta& x) {
    x.WriteLocalizedText(kXMP_NS_DC, "rights", "", "x-default", "from XMP", 0);
  };
  struct Case {
    const char* what;
    // Record-2 DataSets without the UTF-8 declaration, which the loop adds. An empty string means
    // no IPTC at all.
    std::string iptc;
    std::vector<photo_test::Entry> tiff;
    // Entries for a separate Exif IFD. When there are none, neither that IFD nor the pointer to it
    // is built.
    std::vector<photo_test::Entry> exif;
    int digestState;
    XMPSetup xmp;
    XMP_StringPtr ns;
    const char* path;
    const char* value;
  };
  const char* kRights = "rights[?xml:lang=\"x-default\"]";
  const Case kCases[] = {
      {"IPTC changed by another program wins",
       DataSet(116, "from IPTC"),
       {},
       {},
       kDigestDiffers,
       rights,
       kXMP_NS_DC,
       kRights,
       "from IPTC"},
      {"IPTC with a matching digest leaves the XMP",
       DataSet(116, "from IPTC"),
       {},
       {},
       kDigestMatches,
       rights,
       kXMP_NS_DC,
       kRights,
       "from XMP"},
      {"IPTC without a digest fills a gap",
       DataSet(116, "from IPTC"),
       {},
       {},
       kDigestMissing,
       none,
       kXMP_NS_DC,
       kRights,
       "from IPTC"},
      {"IPTC beats TIFF",
       DataSet(116, "from IPTC"),
       {Builder::Tag(33432, 2, Builder::Ascii("from TIFF"))},
       {},
       kDigestMissing,
       none,
       kXMP_NS_DC,
       kRights,
       "from IPTC"},
      {"a copyright's two strings become two lines",
       "",
       {Builder::Tag(33432, 2, Builder::Ascii(std::string("Photo\0Edit", 10)))},
       {},
       kDigestMatches,
       none,
       kXMP_NS_DC,
       kRights,
       "Photo\nEdit"},
      {"a blank TIFF text is no text",
       "",
       {Builder::Tag(270, 2, Builder::Ascii("  "))},
       {},
       kDigestMatches,
       none,
       kXMP_NS_DC,
       "description",
       "absent"},
      {"TIFF text in Latin-1 is skipped",
       "",
       {Builder::Tag(270, 2, Builder::Ascii("Caf\xE9"))},
       {},
       kDigestMatches,
       none,
       kXMP_NS_DC,
       "description",
       "absent"},
      {"the artist splits into creators",
       "",
       {Builder::Tag(315, 2, Builder::Ascii("Ann; Bob, Jr."))},
       {},
       kDigestMatches,
       none,
       kXMP_NS_DC,
       "creator[2]",
       "Bob, Jr."},
      {"IPTC creators replace the XMP's when changed",
       DataSet(80, "Ann") + DataSet(80, "Bob"),
       {},
       {},
       kDigestDiffers,
       [](XMPMeta& x) { x.AddArrayItem(kXMP_NS_DC, "creator", kXMP_PropArrayOrdered, "Zoe", 0); },
       kXMP_NS_DC,
       "creator[2]",
       "Bob"},
      {"a creation date from IPTC",
       DataSet(62, "20240229") + DataSet(63, "101500"),
       {},
       {},
       kDigestMatches,
       none,
       kXMP_NS_XMP,
       "CreateDate",
       "2024-02-29T10:15"},
      {"a creation date from the digitized date",
       "",
       {},
       {Builder::Tag(36868, 2, Builder::Ascii("2024:02:29 10:15:30"))},
       kDigestMatches,
       none,
       kXMP_NS_XMP,
       "CreateDate",
       "2024-02-29T10:15:30"},
      {"the XMP's creation date stays",
       "",
       {},
       {Builder::Tag(36868, 2, Builder::Ascii("2024:02:29 10:15:30"))},
       kDigestMatches,
       [](XMPMeta& x) { x.WriteProperty(kXMP_NS_XMP, "CreateDate", "2020-01-01", 0); },
       kXMP_NS_XMP,
       "CreateDate",
       "2020-01-01"},
  };
  for (const Case& c : kCases) {
    Builder b(true);
    std::vector<photo_test::Entry> primary = c.tiff;
    // The Exif IFD is written after the primary one, so its offset isn't known yet. The pointer
    // gets a zero for now and goes last, where the patch below expects it. TIFF wants ascending
    // tags, so the table's own primary tags have to stay below 34665.
    if (!c.exif.empty()) primary.push_back(Builder::Tag(34665, 4, b.U32({0})));
    const std::uint32_t primaryAt = b.AddIFD(primary);
    b.SetPrimary(primaryAt);
    if (!c.exif.empty()) {
      const std::uint32_t exifAt = b.AddIFD(c.exif);
      // Patches the pointer's value field. An IFD starts with a 2-byte count, each entry takes 12
      // bytes, and the value sits 8 bytes into its entry. With the pointer as sole entry this is
      // primaryAt + 2 + 0 + 8 = primaryAt + 10.
      b.Put32(primaryAt + 2 + 12 * static_cast<std::uint32_t>(primary.size() - 1) + 8, exifAt);
    }
    TIFF_MemoryReader tiff;
    tiff.LoadBuffer(b.bytes.data(), static_cast<XMP_Uns32>(b.bytes.size()), true);
    IPTC_Reader iptc;
    // Without DataSets the block is truly empty; a lone declaration would already be IPTC content.
    const std::string block = c.iptc.empty() ? "" : kUTF8Declaration + c.iptc;
    iptc.LoadBuffer(block.data(), static_cast<XMP_Uns32>(block.size()), true);
    XMPMeta xmp;
    c.xmp(xmp);
    // TIFF, Exif and IPTC go in together because the precedence among them is decided in this one
    // call.
    LegacyPhoto::ImportSharedFields(tiff, iptc, &xmp, c.digestState);
    EXPECT_EQ(Prop(xmp, c.ns, c.path), c.value) << c.what;
  }
}

// After an import the TIFF and Exif namespaces hold what the Exif block says, and a few values
// an older packet had.
TEST_F(ReconcileLegacyTest, ImportAllClearsTheExifNamespaces) {
  Builder b(true);
  // Adding the Exif IFD first makes its offset known when the pointer is written, so nothing needs
  // patching here.
  const std::uint32_t exif = b.AddIFD({Builder::Tag(36864, 7, Builder::Text("0230")),
                                       Builder::Tag(33437, 5, b.Rationals({{28, 10}}))});
  b.SetPrimary(b.AddIFD({Builder::Tag(274, 3, b.U16({6})), Builder::Tag(34665, 4, b.U32({exif}))}));
  TIFF_MemoryReader tiff;
  tiff.LoadBuffer(b.bytes.data(), static_cast<XMP_Uns32>(b.bytes.size()), true);
  // Both stay empty, so the new values below can come from the TIFF data alone.
  IPTC_Reader iptc;
  TVRS_MemoryReader tvrs;

  XMPMeta xmp;
  // The TIFF data has no make, exposure time or lens model, so these three are leftovers that the
  // import must clear.
  xmp.WriteProperty(kXMP_NS_TIFF, "Make", "Old", 0);
  xmp.WriteProperty(kXMP_NS_EXIF, "ExposureTime", "1/60", 0);
  // Also missing from the Exif block, yet this one is kept, and it supplies DateCreated as well.
  xmp.WriteProperty(kXMP_NS_EXIF, "DateTimeOriginal", "2020-01-01T00:00:00", 0);
  xmp.WriteProperty(kXMP_NS_ExifEX, "LensModel", "Old lens", 0);
  // Lies outside the TIFF and Exif namespaces, so the clearing must not reach it.
  xmp.WriteProperty(kXMP_NS_DC, "format", "image/jpeg", 0);
  LegacyPhoto::ImportAll(tiff, iptc, tvrs, kDigestMatches, &xmp,
                         LegacyPhoto::kLegacyHadXMP | LegacyPhoto::kLegacyHadExif);

  struct Expectation {
    XMP_StringPtr ns;
    const char* path;
    const char* value;
  };
  const Expectation kExpected[] = {
      {kXMP_NS_TIFF, "Make", "absent"},
      {kXMP_NS_EXIF, "ExposureTime", "absent"},
      {kXMP_NS_ExifEX, "LensModel", "absent"},
      {kXMP_NS_EXIF, "DateTimeOriginal", "2020-01-01T00:00:00"},
      {kXMP_NS_Tessivane, "DateCreated", "2020-01-01T00:00:00"},
      {kXMP_NS_TIFF, "Orientation", "6"},
      {kXMP_NS_EXIF, "FNumber", "28/10"},
      {kXMP_NS_DC, "format", "image/jpeg"},
  };
  for (const Expectation& e : kExpected) EXPECT_EQ(Prop(xmp, e.ns, e.path), e.value) << e.path;
}

// Stores the digest of one block, then compares it with the same block and with a changed one.
TEST_F(ReconcileLegacyTest, IPTCDigest) {
  const std::string block = kUTF8Declaration + DataSet(5, "T");
  TVRS_FileWriter tvrs;
  LegacyPhoto::StoreIPTCDigest(block.data(), static_cast<XMP_Uns32>(block.size()), &tvrs);
  TVRS_BlockRecord digest;
  // A fatal check, since the comparisons below use the pointer that this lookup fills in.
  ASSERT_TRUE(tvrs.FindBlock(1061, &digest));
  EXPECT_EQ(LegacyPhoto::IPTCDigestMatches(block.data(), static_cast<XMP_Uns32>(block.size()),
                                           digest.dataPtr),
            kDigestMatches);
  // Same length as the first block with one letter changed, so the difference has to be found in
  // the content.
  const std::string changed = kUTF8Declaration + DataSet(5, "U");
  EXPECT_EQ(LegacyPhoto::IPTCDigestMatches(changed.data(), static_cast<XMP_Uns32>(changed.size()),
                                           digest.dataPtr),
            kDigestDiffers);
}

// Where ExportAll puts the legacy blocks of each format.
TEST_F(ReconcileLegacyTest, ExportAllPlacesTheBlocks) {
  // The title goes to IPTC, while the orientation and the exposure time go to TIFF and Exif. The
  // ISO value is there to be left behind.
  const XMPSetup withTitle = [](XMPMeta& x) {
    x.WriteLocalizedText(kXMP_NS_DC, "title", "", "x-default", "T", 0);
    x.WriteProperty(kXMP_NS_TIFF, "Orientation", "6", 0);
    x.WriteProperty(kXMP_NS_EXIF, "ExposureTime", "1/60", 0);
    // Too large for the Exif 2.2 tag, so it stays in the XMP.
    x.AddArrayItem(kXMP_NS_EXIF, "ISOSpeedRatings", kXMP_PropArrayOrdered, "100000", 0);
  };
  // Three DataSets: the UTF-8 declaration, the record version 4 in DataSet 0 and the title "T".
  // They take 8 + 7 + 6 = 21 bytes. Going through unhex and hex removes the spaces, so the text
  // compares equal to what Resource returns.
  const std::string newBlock =
      pryv_test::hex(pryv_test::unhex("1C015A00031B2547 1C0200000200 04 1C02050001 54"));
  struct Case {
    const char* what;
    XMP_Uns32 format;
    // There is no format constant for DNG in the table: it is passed as TIFF and recognized by the
    // version tag that the loop adds.
    bool dng;
    std::function<void(const TIFF_Manager&, const TVRS_Manager&)> check;
  };
  const Case kCases[] = {
      {"JPEG: the IPTC block and its digest are resources", LegacyPhoto::kFormatJPEG, false,
       [&](const TIFF_Manager& tiff, const TVRS_Manager& tvrs) {
         EXPECT_EQ(Resource(tvrs, 1028), newBlock);
         // 32 hex digits are the 16 bytes of the digest. The IPTCDigest test covers its content.
         EXPECT_EQ(Resource(tvrs, 1061).size(), 32u);
         // ValueOf writes type, count and bytes: type 3 is a 16-bit SHORT, with one value, 6.
         EXPECT_EQ(ValueOf(tiff, 0, 274), "3x1:0006");
       }},
      {"TIFF: the IPTC block and the resources are tags", LegacyPhoto::kFormatTIFF, false,
       [&](const TIFF_Manager& tiff, const TVRS_Manager& tvrs) {
         // Type 7 with the block's length in bytes, which is half its number of hex digits:
         // "7x21:" and then the block.
         EXPECT_EQ(ValueOf(tiff, 0, 33723),
                   "7x" + std::to_string(newBlock.size() / 2) + ":" + newBlock);
         EXPECT_EQ(ValueOf(tiff, 0, 34377).substr(0, 2), "7x");
         // The block already has its own tag, so it must not appear a second time among the
         // resources.
         EXPECT_EQ(Resource(tvrs, 1028), "absent");
       }},
      {"DNG: no IPTC and no resources", LegacyPhoto::kFormatTIFF, true,
       [&](const TIFF_Manager& tiff, const TVRS_Manager& tvrs) {
         // The loop puts old values into both tags, so "absent" means that the export removed
         // them.
         EXPECT_EQ(ValueOf(tiff, 0, 33723), "absent");
         EXPECT_EQ(ValueOf(tiff, 0, 34377), "absent");
         EXPECT_EQ(Resource(tvrs, 1061), "absent");
         EXPECT_EQ(ValueOf(tiff, 0, 274), "3x1:0006");
       }},
      {"layered documents: the Exif block is a resource", LegacyPhoto::kFormatTVD, false,
       [&](const TIFF_Manager&, const TVRS_Manager& tvrs) {
         EXPECT_EQ(Resource(tvrs, 1028), newBlock);
         // The start of a big-endian TIFF stream: "MM" followed by 42.
         EXPECT_EQ(Resource(tvrs, 1058).substr(0, 8), "4D4D002A");
       }},
  };
  for (const Case& c : kCases) {
    TIFF_FileWriter tiff;
    // Old values for the orientation and both block tags. Without them a case couldn't tell a
    // replaced or deleted tag from one that was never touched.
    tiff.PutShortTag(0, 274, 1);
    tiff.PutTag(0, 33723, 7, 3, "old");
    tiff.PutTag(0, 34377, 7, 3, "old");
    if (c.dng) tiff.PutTag(0, 50706, 1, 4, "\x01\x04\x00\x00");
    IPTC_Writer iptc;
    TVRS_FileWriter tvrs;
    XMPMeta xmp;
    withTitle(xmp);
    // The XMP is passed by pointer because the export also takes out the properties that the Exif
    // block now holds.
    LegacyPhoto::ExportAll(c.format, &xmp, &tiff, &iptc, &tvrs, 0);
    // The check functions don't know the case name, so the trace adds it to their failures.
    SCOPED_TRACE(c.what);
    c.check(tiff, tvrs);
    EXPECT_EQ(Prop(xmp, kXMP_NS_TIFF, "Orientation"), "absent") << "the Exif block holds it";
    EXPECT_EQ(Prop(xmp, kXMP_NS_EXIF, "ExposureTime"), "absent");
    // A SHORT ends at 65535, so 100000 has no place in the tag and would be lost if it were
    // removed here.
    EXPECT_EQ(Prop(xmp, kXMP_NS_EXIF, "ISOSpeedRatings[1]"), "100000") << "kept in the XMP";
  }

  // A JPEG without IPTC gains no digest of its empty block; one whose digest stood for IPTC that
  // is now gone has it brought up to date.
  struct DigestCase {
    const char* what;
    bool hadDigest;
    const char* digest;
  };
  // The second digest is the MD5 of no bytes at all, which is what an empty IPTC block gives.
  const DigestCase kDigestCases[] = {
      {"no IPTC and no digest", false, "absent"},
      {"a digest of IPTC now gone", true, "D41D8CD98F00B204E9800998ECF8427E"},
  };
  for (const DigestCase& c : kDigestCases) {
    IPTC_Writer iptc;
    TVRS_FileWriter tvrs;
    // Sixteen arbitrary bytes, the length of a real digest, stand for IPTC that the file no longer
    // has.
    if (c.hadDigest) tvrs.PutBlock(1061, "0123456789abcdef", 16);
    XMPMeta xmp;
    // A null TIFF manager is accepted for JPEG, and the empty XMP gives the IPTC writer nothing to
    // hold.
    LegacyPhoto::ExportAll(LegacyPhoto::kFormatJPEG, &xmp, nullptr, &iptc, &tvrs, 0);
    EXPECT_EQ(Resource(tvrs, 1061), c.digest) << c.what;
    EXPECT_EQ(Resource(tvrs, 1028), "absent") << c.what;
    // With no digest to begin with, the export must leave the resources untouched, so that they
    // don't count as edited.
    EXPECT_EQ(tvrs.HasNonXMPEdits(), c.hadDigest) << c.what;
  }
}

}  // namespace
