// WAVE reconciliation: legacy chunk values into XMP and back, the title fallbacks, the digest that
// keeps XMP values, keywords, UMID, post timers, the iXML values mapped in code, the start time
// code, and the legacy namespaces that leave the packet on export.
#include <gtest/gtest.h>

#include <string>

#include "XMPFiles/FormatSupport/LegacyText.hpp"
#include "XMPFiles/FormatSupport/WAVE/BEXTMetadata.hpp"
#include "XMPFiles/FormatSupport/WAVE/CartMetadata.hpp"
#include "XMPFiles/FormatSupport/WAVE/DISPMetadata.hpp"
#include "XMPFiles/FormatSupport/WAVE/INFOMetadata.hpp"
#include "XMPFiles/FormatSupport/WAVE/WAVEReconcile.hpp"
#include "xmp_files_support.hpp"
#include "xmpcore/TXMPUtility.hpp"

namespace {

using namespace IFF_RIFF;

// Legacy text is converted in these tests unless a test turns that off.
class WAVEReconcileTest : public xmp_test::FilesTest {
 protected:
  // SkipLocalText is shared state that outlives a test, so TearDown puts it back to true for
  // whatever runs next.
  void SetUp() override { SkipLocalText = false; }
  void TearDown() override { SkipLocalText = true; }

  // The list holds plain pointers to the fixture's members. It owns nothing and must not be used
  // after the test object is gone.
  MetadataList All() { return {&info, &ixml, &bext, &cart, &disp}; }

  INFOMetadata info;
  iXMLMetadata ixml;
  BEXTMetadata bext;
  CartMetadata cart;
  DISPMetadata disp;
  WAVEReconcile reconcile;
};

// The result of the read is ignored, so a missing property and an empty one both give "". Tests
// that care about the difference call HasProperty.
std::string Text(const TXMPMeta& xmp, const char* ns, const char* name) {
  std::string value;
  xmp.ReadProperty(ns, name, &value, nullptr);
  return value;
}

std::string Title(const TXMPMeta& xmp, const char* ns = kXMP_NS_DC, const char* name = "title") {
  std::string value;
  xmp.ReadLocalizedText(ns, name, "", "x-default", nullptr, &value, nullptr);
  return value;
}

TEST_F(WAVEReconcileTest, TheTitleComesFromDISPThenFromTheNameItem) {
  struct Case {
    const char* name;
    const char* dispText;  // null: no DISP text
    const char* xmpTitle;  // null: none in the XMP
    std::string title;
  };
  // DISP text comes before the name item, and the name item only fills a title that the XMP lacks.
  const Case kCases[] = {
      {"name item alone", nullptr, nullptr, "Name item"},
      {"DISP text", "Display", nullptr, "Display"},
      {"an XMP title stays", nullptr, "From XMP", "From XMP"},
  };
  for (const Case& c : kCases) {
    INFOMetadata names;
    DISPMetadata display;
    // The length of 10 takes in the closing zero, as in a chunk read from a file. The titles
    // expected below are without it.
    names.setStringValue(INFOMetadata::kName, std::string("Name item\0", 10));
    if (c.dispText != nullptr) display.setStringValue(DISPMetadata::kTitle, c.dispText);
    TXMPMeta xmp;
    if (c.xmpTitle != nullptr) {
      xmp.WriteLocalizedText(kXMP_NS_DC, "title", nullptr, "x-default", c.xmpTitle);
    }
    reconcile.nativeToXMP(xmp, {&names, &display});
    EXPECT_EQ(Title(xmp), c.title) << c.name;
    // The name item reaches its own RIFF property in every case, even when another source supplies
    // dc:title.
    EXPECT_EQ(Title(xmp, kXMP_NS_RIFFINFO, "name"), "Name item") << c.name;
  }

  // Without the title in the XMP, the DISP text goes at the next update.
  disp.setStringValue(DISPMetadata::kTitle, "Display");
  // With the flags cleared the text looks as if it was just read from a file, so the true returned
  // below comes from the removal and not from setting the title here.
  disp.clearChangedFlags();
  TXMPMeta xmp;
  EXPECT_TRUE(reconcile.xmpToNative({&disp}, xmp));
  EXPECT_TRUE(disp.hasNoValues());
}

// Both runs start from the same conflicting values and differ only in whether the packet has a
// digest. With it, the XMP artist "A" stays; without it, the item's "B" replaces it.
TEST_F(WAVEReconcileTest, TheDigestKeepsXMPValuesOverItems) {
  for (const bool withDigest : {true, false}) {
    INFOMetadata items;
    items.setStringValue(INFOMetadata::kArtist, "B");
    items.setStringValue(INFOMetadata::kMedium, "CD");
    TXMPMeta xmp;
    xmp.WriteProperty(kXMP_NS_DM, "artist", "A");
    xmp.WriteProperty(kXMP_NS_DC, "source", "tape");
    if (withDigest) xmp.WriteProperty(kXMP_NS_WAV, "NativeDigest", "1234");
    reconcile.nativeToXMP(xmp, {&items});
    EXPECT_EQ(Text(xmp, kXMP_NS_DM, "artist"), withDigest ? "A" : "B");
    EXPECT_EQ(Text(xmp, kXMP_NS_DC, "source"), "CD");  // not a value kept by the digest
    // Import removes the digest once it has been consulted, so it cannot influence a later import.
    EXPECT_FALSE(xmp.HasProperty(kXMP_NS_WAV, "NativeDigest"));
  }
}

TEST_F(WAVEReconcileTest, ExportFillsTheChunksAndEmptiesTheLegacyNamespaces) {
  TXMPMeta xmp;
  xmp.AddArrayItem(kXMP_NS_DC, "subject", kXMP_PropValueIsArrayNode, "a");
  xmp.AddArrayItem(kXMP_NS_DC, "subject", kXMP_PropValueIsArrayNode, "b");
  xmp.WriteLocalizedText(kXMP_NS_RIFFINFO, "name", nullptr, "x-default", "Name");
  xmp.WriteProperty(kXMP_NS_BWF, "description", "Described");
  xmp.WriteProperty(kXMP_NS_BWF, "umid", "00FF");
  xmp.WriteProperty(kXMP_NS_BWF, "version", "2");
  // This is 2 to the power 32, the smallest value that needs the upper half. The iXML pair must
  // therefore be 1 and 0.
  xmp.WriteProperty(kXMP_NS_BWF, "timeReference", "4294967296");
  xmp.WriteProperty(kXMP_NS_AEScart, "Title", "Cart title");
  xmp.WriteProperty(kXMP_NS_WAV, "NativeDigest", "1234");
  EXPECT_TRUE(reconcile.xmpToNative(All(), xmp));

  // The two array items are joined into one text with a semicolon and a space.
  EXPECT_EQ(info.getStringValue(INFOMetadata::kKeywords), "a; b");
  EXPECT_EQ(info.getStringValue(INFOMetadata::kName), "Name");
  EXPECT_EQ(bext.getStringValue(BEXTMetadata::kDescription), "Described");
  // The UMID is hexadecimal text in XMP and raw bytes in the chunk, so four digits become two
  // bytes.
  EXPECT_EQ(bext.getArray<XMP_Uns8>(BEXTMetadata::kUMID), (std::vector<XMP_Uns8>{0x00, 0xFF}));
  EXPECT_EQ(bext.getUns16Value(BEXTMetadata::kVersion), 1u);  // whatever the XMP said
  EXPECT_EQ(bext.getUns64Value(BEXTMetadata::kTimeReference), 4294967296u);
  EXPECT_EQ(cart.getStringValue(CartMetadata::kTitle), "Cart title");
  EXPECT_EQ(ixml.getUns64Value(iXMLMetadata::kBWFTimeReferenceHigh), 1u);
  EXPECT_EQ(ixml.getUns64Value(iXMLMetadata::kBWFTimeReferenceLow), 0u);
  EXPECT_EQ(ixml.getUns64Value(iXMLMetadata::kBWFVersion), 1u);
  // Looking for the namespace URI in the serialized packet finds a leftover property whatever its
  // name, which checking single properties would not.
  for (const char* ns : {kXMP_NS_BWF, kXMP_NS_AEScart, kXMP_NS_RIFFINFO}) {
    std::string packet;
    xmp.SerializePacket(&packet, kXMP_OmitPacketWrapper);
    EXPECT_EQ(packet.find(ns), std::string::npos) << ns;
  }
  EXPECT_FALSE(xmp.HasProperty(kXMP_NS_WAV, "NativeDigest"));
  // Only the legacy namespaces are emptied. Standard properties such as the keywords are copied to
  // the chunks and stay in the packet.
  EXPECT_EQ(xmp.ArrayItemCount(kXMP_NS_DC, "subject"), 2);

  // The next import rebuilds them from the chunks.
  TXMPMeta again;
  // The packet had no dc:title, so the export left no DISP text. The title of this import
  // therefore falls back to the name item.
  reconcile.nativeToXMP(again, All());
  EXPECT_EQ(Text(again, kXMP_NS_BWF, "description"), "Described");
  EXPECT_EQ(Text(again, kXMP_NS_AEScart, "Title"), "Cart title");
  EXPECT_EQ(Title(again, kXMP_NS_RIFFINFO, "name"), "Name");
  EXPECT_EQ(Title(again), "Name");
}

// The description can be stored in both chunks and ends up in a single XMP property, so the two
// sources need a fixed order of precedence.
TEST_F(WAVEReconcileTest, BextValuesWinOverTheirIXMLCopies) {
  ixml.setStringValue(iXMLMetadata::kBWFDescription, "from iXML");
  bext.setStringValue(BEXTMetadata::kDescription, "from bext");
  TXMPMeta xmp;
  reconcile.nativeToXMP(xmp, All());
  EXPECT_EQ(Text(xmp, kXMP_NS_BWF, "description"), "from bext");

  // An iXML without the description removes one the packet brought along.
  iXMLMetadata empty;
  TXMPMeta packet;
  packet.WriteProperty(kXMP_NS_BWF, "description", "stale");
  // Only the iXML store is passed, so no bext value can be the reason the old description goes.
  // The missing iXML value alone removes it.
  reconcile.nativeToXMP(packet, {&empty});
  EXPECT_FALSE(packet.HasProperty(kXMP_NS_BWF, "description"));
}

TEST_F(WAVEReconcileTest, UMIDAndPostTimersAreMappedInCode) {
  // This is a full 64-byte UMID, so it is the content and not the length that makes it count as
  // none.
  const std::vector<XMP_Uns8> zeros(64, 0);
  bext.setByteArray(BEXTMetadata::kUMID, zeros.data(), zeros.size());
  std::string body(2048, '\0');
  // Only the first timer gets a usage, and its value stays zero. The other seven are zero
  // throughout but still become array items.
  body.replace(684, 4, "MRK ");
  cart.parseChunkBytes(reinterpret_cast<const XMP_Uns8*>(body.data()), body.size());
  TXMPMeta xmp;
  reconcile.nativeToXMP(xmp, All());
  EXPECT_FALSE(xmp.HasProperty(kXMP_NS_BWF, "umid"));  // an all-zero UMID is none
  ASSERT_EQ(xmp.ArrayItemCount(kXMP_NS_AEScart, "PostTimer"), 8);
  std::string usage;
  std::string value;
  // XMP arrays count from 1, so PostTimer[1] is the timer at index 0 of the stored array.
  xmp.ReadStructField(kXMP_NS_AEScart, "PostTimer[1]", kXMP_NS_AEScart, "Usage", &usage, nullptr);
  xmp.ReadStructField(kXMP_NS_AEScart, "PostTimer[2]", kXMP_NS_AEScart, "Value", &value, nullptr);
  EXPECT_EQ(usage, "MRK ");
  EXPECT_EQ(value, "0");

  struct Case {
    const char* name;
    int items;
    const char* usage;
    const char* value;
    CartMetadata::StoredCartTimer first;
  };
  // Each case starts from a chunk whose first timer is "MRK " with value 0. A three-letter usage
  // clears the whole timer, its value 42 included, while an array that does not have eight items
  // changes nothing.
  const Case kCases[] = {
      {"eight items", 8, "SEC1", "42", {FourCC("SEC1"), 42}},
      {"a usage of another length", 8, "SEC", "42", {0, 0}},
      {"a value out of range", 8, "SEC2", "0", {FourCC("SEC2"), 0}},
      {"seven items leave the timers", 7, "SEC1", "42", {FourCC("MRK "), 0}},
  };
  for (const Case& c : kCases) {
    CartMetadata timers;
    timers.parseChunkBytes(reinterpret_cast<const XMP_Uns8*>(body.data()), body.size());
    TXMPMeta edited;
    for (int i = 1; i <= c.items; ++i) {
      const std::string item = "PostTimer[" + std::to_string(i) + "]";
      // The first item has to create the ordered array. Each later one is written at the index
      // just past the end, which extends it.
      if (i == 1) {
        edited.AddArrayItem(kXMP_NS_AEScart, "PostTimer", kXMP_PropArrayOrdered, nullptr,
                            kXMP_PropValueIsStruct);
      }
      edited.WriteStructField(kXMP_NS_AEScart, item.c_str(), kXMP_NS_AEScart, "Usage",
                              i == 1 ? c.usage : "NONE");
      edited.WriteStructField(kXMP_NS_AEScart, item.c_str(), kXMP_NS_AEScart, "Value",
                              i == 1 ? c.value : "7");
    }
    reconcile.xmpToNative({&timers}, edited);
    const auto& stored = timers.getArray<CartMetadata::StoredCartTimer>(CartMetadata::kPostTimer);
    EXPECT_EQ(stored[0], c.first) << c.name;
  }
}

TEST_F(WAVEReconcileTest, IXMLCodeValuesImport) {
  struct Case {
    const char* name;
    const char* rate;
    const char* flag;  // null: none stored
    const char* format;
  };
  // A rate alone does not settle the format: 30000/1001 is drop or non-drop depending on the flag,
  // and a missing flag means non-drop. A rate without a match writes no property, which Text
  // returns as "".
  const Case kCases[] = {
      {"NTSC rate, no flag", "30000/1001", nullptr, "2997NonDropTimecode"},
      {"NTSC rate, drop frame", "30000/1001", "DF", "2997DropTimecode"},
      {"a rate in no row", "48/1", nullptr, ""},
  };
  for (const Case& c : kCases) {
    iXMLMetadata values;
    values.setStringValue(iXMLMetadata::kTimeCodeRate, c.rate);
    if (c.flag != nullptr) values.setStringValue(iXMLMetadata::kTimeCodeFlag, c.flag);
    TXMPMeta xmp;
    WAVEReconcile::importCodeMappedValues(values, xmp);
    EXPECT_EQ(Text(xmp, kXMP_NS_BWF, "timeFormat"), c.format) << c.name;
  }

  // Both pairs hold a 64-bit sample count in two halves, high times 2 to the power 32 plus low.
  // They differ here, 1000 against 2000, to show which one is used.
  ixml.setUns64Value(iXMLMetadata::kTimeStampSampleSinceMidnightHigh, 0);
  ixml.setUns64Value(iXMLMetadata::kTimeStampSampleSinceMidnightLow, 1000);
  ixml.setUns64Value(iXMLMetadata::kBWFTimeReferenceHigh, 0);
  ixml.setUns64Value(iXMLMetadata::kBWFTimeReferenceLow, 2000);
  ixml.setUns64Value(iXMLMetadata::kAudioBitDepth, 20);
  // The second track has nothing but its first field and must still become an array item.
  const iXMLMetadata::TrackListInfo tracks[] = {{"1", "Boom", "", "1"}, {"2", "", "", ""}};
  ixml.setArray(iXMLMetadata::kTrackList, tracks, 2);
  TXMPMeta xmp;
  EXPECT_TRUE(WAVEReconcile::importCodeMappedValues(ixml, xmp));
  EXPECT_EQ(Text(xmp, kXMP_NS_BWF, "timeReference"), "2000");    // the BWF pair wins
  EXPECT_FALSE(xmp.HasProperty(kXMP_NS_DM, "audioSampleType"));  // 20 bits have no name
  EXPECT_EQ(xmp.ArrayItemCount(kXMP_NS_iXML, "trackList"), 2);
  std::string name;
  xmp.ReadStructField(kXMP_NS_iXML, "trackList[1]", kXMP_NS_iXML, "name", &name, nullptr);
  EXPECT_EQ(name, "Boom");

  // With no BWF pair stored, the time stamp pair supplies the reference. High 1 and low 0 give
  // 4294967296, so the halves must be joined in 64 bits.
  iXMLMetadata high;
  high.setUns64Value(iXMLMetadata::kTimeStampSampleSinceMidnightHigh, 1);
  high.setUns64Value(iXMLMetadata::kTimeStampSampleSinceMidnightLow, 0);
  TXMPMeta large;
  WAVEReconcile::importCodeMappedValues(high, large);
  EXPECT_EQ(Text(large, kXMP_NS_BWF, "timeReference"), "4294967296");
}

TEST_F(WAVEReconcileTest, IXMLCodeValuesExport) {
  struct Case {
    const char* name;
    const char* sampleType;  // null: none in the XMP
    XMP_Uns64 storedDepth;
    XMP_Uns64 depth;  // 0: none afterwards
  };
  // A missing sample type removes only a depth that XMP could have named. 16 has a name, so its
  // absence means it was deleted. 20 has none, so its absence says nothing and the stored depth
  // stays.
  const Case kCases[] = {
      {"a float type", "32Float", 16, 32},
      {"none keeps an odd depth", nullptr, 20, 20},
      {"none removes a named depth", nullptr, 16, 0},
  };
  for (const Case& c : kCases) {
    iXMLMetadata values;
    values.setUns64Value(iXMLMetadata::kAudioBitDepth, c.storedDepth);
    TXMPMeta xmp;
    if (c.sampleType != nullptr) xmp.WriteProperty(kXMP_NS_DM, "audioSampleType", c.sampleType);
    WAVEReconcile::exportCodeMappedValues(xmp, values);
    // The value is read only when it is present, and 0 stands in for none so that one comparison
    // serves all cases.
    EXPECT_EQ(values.containsValue(iXMLMetadata::kAudioBitDepth)
                  ? values.getUns64Value(iXMLMetadata::kAudioBitDepth)
                  : 0,
              c.depth)
        << c.name;
  }

  iXMLMetadata values;
  values.setUns64Value(iXMLMetadata::kBWFTimeReferenceLow, 5);
  values.setStringValue(iXMLMetadata::kTimeCodeRate, "25/1");
  TXMPMeta xmp;
  // Text that is not a number counts as no time reference, so the stored low half is removed and
  // not left out of date.
  xmp.WriteProperty(kXMP_NS_BWF, "timeReference", "not a number");
  // The array must exist before the loop writes fields of its items by index.
  xmp.WriteProperty(kXMP_NS_iXML, "trackList", nullptr, kXMP_PropValueIsArrayNode);
  // The track in the middle has an empty name and is left out, so both the count and the list come
  // to 2.
  const char* const names[] = {"Boom", "", "Lav"};
  for (int i = 1; i <= 3; ++i) {
    const std::string item = "trackList[" + std::to_string(i) + "]";
    xmp.WriteStructField(kXMP_NS_iXML, item.c_str(), kXMP_NS_iXML, "name", names[i - 1]);
  }
  WAVEReconcile::exportCodeMappedValues(xmp, values);
  EXPECT_FALSE(values.containsValue(iXMLMetadata::kBWFTimeReferenceLow));
  // The XMP has no time format, and 25/1 is a rate that would have produced one on import, so the
  // stored rate is taken as deleted.
  EXPECT_FALSE(values.containsValue(iXMLMetadata::kTimeCodeRate));  // a known rate goes
  EXPECT_EQ(values.getUns64Value(iXMLMetadata::kTrackCount), 2u);
  EXPECT_EQ(values.getArray<iXMLMetadata::TrackListInfo>(iXMLMetadata::kTrackList).size(), 2u);
  // The export takes the track list out of the packet once it is in the iXML values.
  EXPECT_FALSE(xmp.HasProperty(kXMP_NS_iXML, "trackList"));
}

TEST_F(WAVEReconcileTest, TheStartTimecodeComesFromTheIXMLTimeStamp) {
  ixml.setUns64Value(iXMLMetadata::kTimeStampSampleRate, 48000);
  ixml.setUns64Value(iXMLMetadata::kTimeStampSampleSinceMidnightHigh, 0);
  // 48000 * 61 samples at 48000 a second are 61 seconds, which gives 00:01:01:00 at 25 frames.
  ixml.setUns64Value(iXMLMetadata::kTimeStampSampleSinceMidnightLow, 48000 * 61);
  ixml.setStringValue(iXMLMetadata::kTimeCodeRate, "25/1");
  TXMPMeta xmp;
  reconcile.nativeToXMP(xmp, All());
  std::string value;
  std::string format;
  xmp.ReadStructField(kXMP_NS_DM, "startTimecode", kXMP_NS_DM, "timeValue", &value, nullptr);
  xmp.ReadStructField(kXMP_NS_DM, "startTimecode", kXMP_NS_DM, "timeFormat", &format, nullptr);
  EXPECT_EQ(value, "00:01:01:00");
  EXPECT_EQ(format, "25Timecode");
  // The format and sample rate serve only to work out the start time code and do not stay in the
  // packet. The time reference does.
  EXPECT_FALSE(xmp.HasProperty(kXMP_NS_BWF, "timeFormat"));
  EXPECT_FALSE(xmp.HasProperty(kXMP_NS_BWF, "timeSampleRate"));
  EXPECT_EQ(Text(xmp, kXMP_NS_BWF, "timeReference"), std::to_string(48000 * 61));
}

TEST_F(WAVEReconcileTest, SkippingLocalTextLeavesTheBroadcastChunksAlone) {
  // This overrides what SetUp chose for the other tests of the fixture.
  SkipLocalText = true;
  bext.setStringValue(BEXTMetadata::kDescription, "native");
  // The byte 0xE9 opens a three-byte UTF-8 sequence that never follows, so the text is not valid
  // UTF-8 and is skipped. "Jazz" is plain ASCII and still gets through.
  info.setStringValue(INFOMetadata::kArtist, "caf\xE9");  // not UTF-8
  info.setStringValue(INFOMetadata::kGenre, "Jazz");
  TXMPMeta xmp;
  xmp.WriteProperty(kXMP_NS_BWF, "originator", "kept");
  reconcile.nativeToXMP(xmp, All());
  // The bext description is ASCII too, yet it is not imported: with the flag set the chunk is
  // passed over whole, whatever its text.
  EXPECT_FALSE(xmp.HasProperty(kXMP_NS_BWF, "description"));
  EXPECT_FALSE(xmp.HasProperty(kXMP_NS_DM, "artist"));
  EXPECT_EQ(Text(xmp, kXMP_NS_DM, "genre"), "Jazz");
  // Export passes over bext as well. The originator must stay in the packet, because emptying its
  // namespace would lose a value that no chunk has received.
  reconcile.xmpToNative(All(), xmp);
  EXPECT_EQ(Text(xmp, kXMP_NS_BWF, "originator"), "kept");
  EXPECT_FALSE(bext.containsValue(BEXTMetadata::kOriginator));
}

}  // namespace
