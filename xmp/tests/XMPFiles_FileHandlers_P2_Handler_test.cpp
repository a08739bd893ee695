// The P2 handler on card folders built by the tests: which paths select it and under which clip,
// the clip XML imported into XMP with the digest deciding what it may replace, the side-car and
// the clip XML written back, spanned clips, and files that are missing, damaged or too large.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "XMPFiles/FileHandlers/P2_Handler.hpp"
#include "XMPFiles/HandlerTable.hpp"
#include "XMPFiles/XMPFiles.hpp"
#include "exiftool_support.hpp"
#include "p2_test_support.hpp"
#include "sidecar_test_support.hpp"
#include "xmp_files_support.hpp"
#include "xmpcore/Host_IO.hpp"

namespace {

namespace fs = std::filesystem;
using namespace xmp_test;
using pryv_test::read_text;
using pryv_test::write_bytes;
using Paths = std::vector<std::string>;

// Gives each test an empty card of its own below the temporary folder, and the paths of files on
// it.
class P2HandlerTest : public FilesTest {
 protected:
  // dir belongs to the base class and is therefore ready when root is initialised from it.
  P2HandlerTest() : root(MakeP2Card(dir / "card")) {}

  std::string Clip(const char* folder, const std::string& name) const {
    return P2File(root, folder, name).string();
  }
  // The card's root followed by the clip name. No file of that name is on the card, so opening it
  // depends on the handler finding the clip's files.
  std::string Logical(const std::string& clip) const { return (root / clip).string(); }
  // The side-car lies beside the clip XML in CLIP and differs from it in the extension alone, so a
  // count of the files in that folder covers both.
  fs::path Sidecar(const std::string& clip = "0001AB") const {
    return P2File(root, "CLIP", clip + ".XMP");
  }
  fs::path ClipXML(const std::string& clip = "0001AB") const {
    return P2File(root, "CLIP", clip + ".XML");
  }

  fs::path root;
};

// Opens one clip through the different kinds of path and expects the same clip name and root each
// time. The media files hold a single byte, since the choice rests on folders and names and not on
// their content.
TEST_F(P2HandlerTest, SelectedByTheFolderLayoutAroundThePath) {
  WriteP2Clip(root, "0001AB", P2ClipFields());
  for (const char* name : {"0001AB03.MXF", "03.MXF"}) write_bytes(Clip("AUDIO", name), "x");
  write_bytes(Clip("VIDEO", "0001AB.MXF"), "x");
  write_bytes(Clip("VOICE", "0001AB01.WAV"), "x");

  struct Case {
    const char* name;
    std::string path;
    bool selected;
    const char* clip;
  };
  // A track number of two digits is cut from audio and voice names: 0001AB03 gives 0001AB. 03.MXF
  // has nothing left once that is done and so names no clip.
  const Case kCases[] = {
      {"the clip XML", Clip("CLIP", "0001AB.XML"), true, "0001AB"},
      {"the video file", Clip("VIDEO", "0001AB.MXF"), true, "0001AB"},
      {"an audio track", Clip("AUDIO", "0001AB03.MXF"), true, "0001AB"},
      {"a voice track", Clip("VOICE", "0001AB01.WAV"), true, "0001AB"},
      {"a logical path", Logical("0001AB"), true, "0001AB"},
      {"a track number alone", Clip("AUDIO", "03.MXF"), false, ""},
  };
  for (const Case& c : kCases) {
    XMPFiles files;
    // The file that is not selected must still open, but under some other handler, which the cast
    // then shows as null.
    OpenOrFail(files, c.path, kXMPFiles_OpenForRead);
    auto* handler = dynamic_cast<P2_MetaHandler*>(files.handler.get());
    ASSERT_EQ(handler != nullptr, c.selected) << c.name;
    if (handler == nullptr) continue;
    EXPECT_EQ(files.format, kXMP_P2File) << c.name;
    EXPECT_EQ(handler->ClipName(), c.clip) << c.name;
    // The handler keeps its root with backslashes, so the expected path is converted before the
    // comparison.
    EXPECT_EQ(handler->RootPath(), Backslashed(root.string())) << c.name;
    EXPECT_EQ(files.tempPtr, nullptr) << c.name;
  }

  // A clip without its XML is no clip.
  XMPFiles files;
  // 0001AC was never written to the card, though the card itself is sound.
  EXPECT_FALSE(
      files.Open(nullptr, Logical("0001AC").c_str(), kXMP_UnknownFile, kXMPFiles_OpenForRead));
}

// Tells a missing folder, which is accepted, from a plain file standing under a folder's name,
// which is not.
TEST_F(P2HandlerTest, CardFoldersThatAreNotFoldersRejectTheCard) {
  WriteP2Clip(root, "0001AB", P2ClipFields());
  // This works because ICON is empty; fs::remove does not delete a folder with content.
  fs::remove(root / "CONTENTS" / "ICON");
  EXPECT_EQ(Value(ReadMetaAt(Logical("0001AB")), kXMP_NS_DC, "title[1]"), "0001AB")
      << "a missing folder is no fault";
  write_bytes(root / "CONTENTS" / "ICON", "not a folder");
  XMPFiles files;
  EXPECT_FALSE(
      files.Open(nullptr, Logical("0001AB").c_str(), kXMP_UnknownFile, kXMPFiles_OpenForRead));
  // The same refusal is checked on the format check itself, with the path already split into root,
  // folders and clip name.
  EXPECT_FALSE(P2_CheckFormat(kXMP_P2File, root.string(), "CONTENTS", "VIDEO", "0001AB", &files));
}

// Covers the whole import from the default clip with no side-car present, so every value found
// must come from the clip XML.
TEST_F(P2HandlerTest, ClipXMLIsImportedIntoXMP) {
  WriteP2Clip(root, "0001AB", P2ClipFields());
  const TXMPMeta meta = ReadMetaAt(Logical("0001AB"));
  // "(none)" stands for a property that must be missing. There is no relation because the default
  // clip is not part of a span, and NativeDigests is kept from the client. An altitude reference
  // of 1 means below sea level in Exif, so the altitude itself is written without a sign.
  ExpectValues(meta,
               {
                   {kXMP_NS_DC, "title[?xml:lang='x-default']", "0001AB"},
                   {kXMP_NS_DC, "identifier", "060A2B340101010501010D43130000000001"},
                   {kXMP_NS_DM, "duration/xmpDM:value", "300"},
                   {kXMP_NS_DM, "duration/xmpDM:scale", "1001/30000"},
                   {kXMP_NS_DM, "shotName", "Interview"},
                   {kXMP_NS_DM, "audioSampleRate", "48000"},
                   {kXMP_NS_DM, "audioSampleType", "16Int"},
                   {kXMP_NS_DM, "videoCompressor", "AVC-Intra 100"},
                   {kXMP_NS_DM, "videoFrameSize/stDim:w", "1920"},
                   {kXMP_NS_DM, "videoFrameSize/stDim:h", "1080"},
                   {kXMP_NS_DM, "videoFrameSize/stDim:unit", "pixel"},
                   {kXMP_NS_DM, "videoPixelAspectRatio", "1/1"},
                   {kXMP_NS_DM, "startTimecode/xmpDM:timeValue", "00;59;59;29"},
                   {kXMP_NS_DM, "startTimecode/xmpDM:timeFormat", "2997DropTimecode"},
                   {kXMP_NS_DM, "videoFrameRate", "59.94i"},
                   {kXMP_NS_DC, "creator[1]", "Jane Roe"},
                   {kXMP_NS_XMP, "CreateDate", "2008-05-04T14:30:12+09:00"},
                   {kXMP_NS_XMP, "ModifyDate", "2008-05-04T15:00:00+09:00"},
                   {kXMP_NS_DM, "good", "True"},
                   // One property under two names: the creator, not the shooter.
                   {kXMP_NS_TIFF, "Artist", "Jane Roe"},
                   {kXMP_NS_DM, "shotLocation", "Harbour"},
                   {kXMP_NS_EXIF, "GPSLongitude", "139,41.50200E"},
                   {kXMP_NS_EXIF, "GPSLatitude", "35,40.87200N"},
                   {kXMP_NS_EXIF, "GPSAltitudeRef", "1"},
                   {kXMP_NS_EXIF, "GPSAltitude", "120/1"},
                   {kXMP_NS_TIFF, "Make", "Maker"},
                   {kXMP_NS_EXIF_Aux, "SerialNumber", "A1234"},
                   {kXMP_NS_TIFF, "Model", "Model-1"},
                   {kXMP_NS_DM, "scene", "12"},
                   {kXMP_NS_DM, "takeNumber", "3"},
                   {kXMP_NS_DC, "relation", "(none)"},
                   {kXMP_NS_XMP, "NativeDigests", "(none)"},
               },
               "the default clip");

  P2ClipFields noCreator;
  // Takes out the whole line, indentation and newline included, so the XML stays as well formed as
  // before.
  noCreator.access.erase(noCreator.access.find("        <Creator>"),
                         std::string("        <Creator>Jane Roe</Creator>\n").size());
  WriteP2Clip(root, "0001AB", noCreator);
  // Without a creator the shooter fills both properties, where the first read gave the creator
  // precedence.
  ExpectValues(ReadMetaAt(Logical("0001AB")),
               {{kXMP_NS_TIFF, "Artist", "Joe Doe"}, {kXMP_NS_DC, "creator[1]", "Joe Doe"}},
               "a shooter without a creator");
}

// Each case replaces one part of the default clip.
TEST_F(P2HandlerTest, LegacyValuesAreConverted) {
  struct Case {
    const char* name;
    // The complete Video element. The clip XML counts progressive 50 and 59.94 frames in pairs, so
    // frame 12 at 50p becomes 24 in XMP and frame 29 at 59.94p becomes 58; the interlaced and
    // slower rates keep their number. The rate and drop flag also choose the time format, and
    // 59.94i with no flag gives no start timecode at all, since the two formats for it cannot be
    // told apart.
    std::string video;
    // The complete Audio element. A sample size of 24 bits is recorded as 32Int, while 20 bits
    // gives no sample type.
    std::string audio;
    // What goes inside the Location element; empty leaves the default clip's location. Degrees
    // turn into degrees and minutes with the hemisphere moved to the end: S1.5 is 1 degree and 0.5
    // * 60 = 30 minutes, written 1,30.00000S.
    std::string location;
    // Just the properties the case is about; others are not compared.
    std::vector<Expected> expected;
  };
  // The codec and the rate are passed as whole elements, so that a case can add, change or omit
  // their attributes.
  const auto video = [](const std::string& codec, const std::string& rate, const char* aspect,
                        const char* start) {
    return "      <Video>\n        " + codec + "\n        " + rate + "\n        <AspectRatio>" +
           aspect + "</AspectRatio>\n        <StartTimecode>" + start +
           "</StartTimecode>\n      </Video>\n";
  };
  const char* kDrop = "<FrameRate DropFrameFlag=\"true\">";
  const char* kNonDrop = "<FrameRate DropFrameFlag=\"false\">";
  const char* kFrameSize = "videoFrameSize/stDim:w";
  const char* kTimeValue = "startTimecode/xmpDM:timeValue";
  const char* kTimeFormat = "startTimecode/xmpDM:timeFormat";
  // The codec decides the compressor name and, with the frame rate, the frame size: DV25 is 576
  // lines high at 50i and DV50 480 at 59.94i. The pixel aspect ratio further needs a known picture
  // ratio, so 14:9 yields none. An unknown class of AVC-Intra keeps the general name but has no
  // frame size, and a missing class gives no compressor.
  const Case kCases[] = {
      {"DV25 4:1:1 at 50i, 16:9",
       video("<Codec>DV25_411</Codec>", "<FrameRate>50i</FrameRate>", "16:9", "10:00:00:12"),
       kP2Audio,
       "",
       {{kXMP_NS_DM, "videoCompressor", "DV25 4:1:1"},
        {kXMP_NS_DM, kFrameSize, "720"},
        {kXMP_NS_DM, "videoFrameSize/stDim:h", "576"},
        {kXMP_NS_DM, "videoPixelAspectRatio", "1024/702"},
        {kXMP_NS_DM, kTimeValue, "10:00:00:12"},
        {kXMP_NS_DM, kTimeFormat, "25Timecode"}}},
      {"DV50 at 59.94i, 4:3, non-drop",
       video("<Codec>DV50_422</Codec>", std::string(kNonDrop) + "59.94i</FrameRate>", "4:3",
             "01:00:00:00"),
       kP2Audio,
       "",
       {{kXMP_NS_DM, "videoFrameSize/stDim:h", "480"},
        {kXMP_NS_DM, "videoPixelAspectRatio", "10/11"},
        {kXMP_NS_DM, kTimeValue, "01:00:00:00"},
        {kXMP_NS_DM, kTimeFormat, "2997NonDropTimecode"}}},
      {"DV25 4:2:0 with an unknown aspect ratio",
       video("<Codec>DV25_420</Codec>", "<FrameRate>50i</FrameRate>", "14:9", "00:00:00:00"),
       kP2Audio,
       "",
       {{kXMP_NS_DM, "videoFrameSize/stDim:h", "576"},
        {kXMP_NS_DM, "videoPixelAspectRatio", "(none)"}}},
      {"DV100 720p at 50p doubles the frames",
       video("<Codec>DV100_720/50p</Codec>", "<FrameRate>50p</FrameRate>", "16:9", "10:00:00:12"),
       kP2Audio,
       "",
       {{kXMP_NS_DM, "videoCompressor", "DV100"},
        {kXMP_NS_DM, kFrameSize, "960"},
        {kXMP_NS_DM, "videoPixelAspectRatio", "1920/1440"},
        {kXMP_NS_DM, kTimeValue, "10:00:00:24"},
        {kXMP_NS_DM, kTimeFormat, "50Timecode"}}},
      {"AVC-Intra 50 at 59.94p, drop frame",
       video("<Codec Class=\"50\">AVC-I_720/59.94p</Codec>",
             std::string(kDrop) + "59.94p</FrameRate>", "16:9", "00:00:10:29"),
       kP2Audio,
       "",
       {{kXMP_NS_DM, "videoCompressor", "AVC-Intra 50"},
        {kXMP_NS_DM, kFrameSize, "960"},
        {kXMP_NS_DM, "videoFrameSize/stDim:h", "720"},
        {kXMP_NS_DM, kTimeValue, "00:00:10:58"},
        {kXMP_NS_DM, kTimeFormat, "5994DropTimecode"}}},
      {"AVC-Intra of another class, 23.98p",
       video("<Codec Class=\"200\">AVC-I_1080/23.98p</Codec>", "<FrameRate>23.98p</FrameRate>",
             "16:9", "00:00:00:01"),
       kP2Audio,
       "",
       {{kXMP_NS_DM, "videoCompressor", "AVC-Intra"},
        {kXMP_NS_DM, kFrameSize, "(none)"},
        {kXMP_NS_DM, kTimeFormat, "23976Timecode"}}},
      {"AVC-Intra without a class, 59.94i without a drop flag",
       video("<Codec>AVC-I_1080/59.94i</Codec>", "<FrameRate>59.94i</FrameRate>", "16:9",
             "00:00:00:01"),
       "      <Audio>\n        <BitsPerSample>24</BitsPerSample>\n      </Audio>\n",
       "",
       {{kXMP_NS_DM, "videoCompressor", "(none)"},
        {kXMP_NS_DM, "startTimecode", "(none)"},
        {kXMP_NS_DM, "audioSampleType", "32Int"},
        {kXMP_NS_DM, "audioSampleRate", "(none)"}}},
      {"an unknown codec, an odd sample size",
       video("<Codec>MPEG2</Codec>", "<FrameRate>25p</FrameRate>", "4:3", "00:00:00:01"),
       "      <Audio>\n        <BitsPerSample>20</BitsPerSample>\n      </Audio>\n",
       "",
       {{kXMP_NS_DM, "videoCompressor", "(none)"},
        {kXMP_NS_DM, kFrameSize, "(none)"},
        {kXMP_NS_DM, kTimeFormat, "25Timecode"},
        {kXMP_NS_DM, "audioSampleType", "(none)"}}},
      {"southern latitude, altitude above sea level",
       kP2Video,
       kP2Audio,
       "<Latitude>S1.5</Latitude><Longitude>W0.25</Longitude><Altitude>80</Altitude>",
       {{kXMP_NS_EXIF, "GPSLatitude", "1,30.00000S"},
        {kXMP_NS_EXIF, "GPSLongitude", "0,15.00000W"},
        {kXMP_NS_EXIF, "GPSAltitudeRef", "0"},
        {kXMP_NS_EXIF, "GPSAltitude", "80/1"}}},
      {"coordinates that do not scan",
       kP2Video,
       kP2Audio,
       "<Latitude></Latitude><Longitude>N</Longitude><Altitude>high</Altitude>",
       {{kXMP_NS_EXIF, "GPSLatitude", "(none)"},
        {kXMP_NS_EXIF, "GPSLongitude", "(none)"},
        {kXMP_NS_EXIF, "GPSAltitudeRef", "(none)"},
        {kXMP_NS_EXIF, "GPSAltitude", "(none)"}}},
  };
  for (const Case& c : kCases) {
    P2ClipFields fields;
    fields.video = c.video;
    fields.audio = c.audio;
    if (!c.location.empty()) {
      // 10 is the length of "<Location>", so the range starts behind the opening tag and ends
      // before the closing one, and both tags stay.
      const size_t begin = fields.metadataRest.find("<Location>") + 10;
      const size_t end = fields.metadataRest.find("</Location>");
      fields.metadataRest.replace(begin, end - begin, c.location);
    }
    WriteP2Clip(root, "0001AB", fields);
    ExpectValues(ReadMetaAt(Logical("0001AB")), c.expected, c.name);
  }
}

// Shows how far a missing Access element reaches: the values after it are not imported either,
// even those that come from other elements.
TEST_F(P2HandlerTest, WhatAMissingAccessOrShotMarkImports) {
  struct Case {
    const char* name;
    std::string access;
    std::string shotMark;  // replaces "<ShotMark>1</ShotMark>"
    // "(none)" where nothing may be imported: a mark that is no boolean, such as "yes", is treated
    // like a missing one.
    const char* good;
  };
  const Case kCases[] = {
      {"ShotMark true", kP2Access, "<ShotMark>true</ShotMark>", "True"},
      {"ShotMark 0", kP2Access, "<ShotMark>0</ShotMark>", "False"},
      {"ShotMark yes", kP2Access, "<ShotMark>yes</ShotMark>", "(none)"},
      {"no ShotMark", kP2Access, "", "(none)"},
      {"no Access", "", "<ShotMark>1</ShotMark>", "(none)"},
  };
  for (const Case& c : kCases) {
    P2ClipFields fields;
    fields.access = c.access;
    // 22 is the length of the replaced element, 10 + 1 + 11 characters.
    fields.metadataRest.replace(fields.metadataRest.find("<ShotMark>1</ShotMark>"), 22, c.shotMark);
    WriteP2Clip(root, "0001AB", fields);
    const TXMPMeta meta = ReadMetaAt(Logical("0001AB"));
    EXPECT_EQ(Value(meta, kXMP_NS_DM, "good"), c.good) << c.name;
    // The shot name does not depend on Access or on the mark, so it proves that the import ran
    // even where the other values are missing.
    EXPECT_EQ(Value(meta, kXMP_NS_DM, "shotName"), "Interview") << c.name;
    // The latitude comes from Location, which lies outside Access, yet it goes missing together
    // with the creator.
    const bool hasAccess = !c.access.empty();
    for (const auto& [ns, path] :
         std::vector<std::pair<const char*, const char*>>{{kXMP_NS_DC, "creator[1]"},
                                                          {kXMP_NS_TIFF, "Artist"},
                                                          {kXMP_NS_EXIF, "GPSLatitude"},
                                                          {kXMP_NS_TIFF, "Make"},
                                                          {kXMP_NS_DM, "scene"}}) {
      // Compares presence with hasAccess, so it fails both for a value that is missing and for one
      // that should not be there.
      EXPECT_EQ(Value(meta, ns, path) != "(none)", hasAccess) << c.name << ": " << path;
    }
  }
}

// A side-car value stands against the clip XML unless the clip XML changed since the side-car
// recorded its digest.
TEST_F(P2HandlerTest, TheStoredDigestDecidesWhatTheClipXMLReplaces) {
  WriteP2Clip(root, "0001AB", P2ClipFields());
  // Every value here differs from the clip XML, so each result shows which side won.
  TXMPMeta side;
  side.WriteLocalizedText(kXMP_NS_DC, "title", "", "x-default", "Own title");
  side.WriteProperty(kXMP_NS_DM, "shotName", "Own shot");
  side.WriteProperty(kXMP_NS_DM, "scene", "Own scene");
  side.WriteProperty_Bool(kXMP_NS_DM, "good", false);
  std::string packet;
  side.SerializePacket(&packet, kXMP_UseCompactFormat);
  // Written directly and not through the handler, which would have recorded a digest.
  write_bytes(Sidecar(), packet);

  // No digest: override-rule values stay, text-rule values are replaced when not empty.
  ExpectValues(ReadMetaAt(Logical("0001AB")),
               {{kXMP_NS_DC, "title[1]", "Own title"},
                {kXMP_NS_DM, "shotName", "Interview"},
                {kXMP_NS_DM, "scene", "12"},
                {kXMP_NS_DM, "good", "False"},
                {kXMP_NS_DC, "identifier", "060A2B340101010501010D43130000000001"}},
               "no digest");

  // A save records the digest of the clip XML as it is then.
  ASSERT_EQ(UpdateXMPAt(Logical("0001AB"),
                        [](TXMPMeta& meta) {
                          meta.WriteProperty(kXMP_NS_DM, "shotName", "Edited");
                          meta.WriteProperty(kXMP_NS_DM, "good", "False");
                        }),
            "");
  std::string digest;
  // Both temporary strings live until the end of this declaration, so the pointer is valid while
  // the constructor parses the packet.
  TXMPMeta saved(read_text(Sidecar()).data(),
                 static_cast<XMP_StringLen>(read_text(Sidecar()).size()));
  // The digest has to be looked up in the side-car file itself, because a client reading through
  // the handler does not get to see it.
  ASSERT_TRUE(
      saved.ReadStructField(kXMP_NS_XMP, "NativeDigests", kXMP_NS_XMP, "P2", &digest, nullptr));
  // An MD5 digest written as hexadecimal text has 32 digits.
  EXPECT_EQ(digest.size(), 32u);
  // The clip XML still says "Interview" and a true mark, but with a matching digest neither is
  // imported over the edits.
  ExpectValues(ReadMetaAt(Logical("0001AB")),
               {{kXMP_NS_DM, "shotName", "Edited"}, {kXMP_NS_DM, "good", "False"}},
               "a matching digest");

  // The camera changes the clip: every override-rule value is replaced.
  P2ClipFields changed;
  changed.clipName = "Renamed";
  changed.userClipName = "Second take";
  // Rewrites the clip XML and leaves the side-car with its old digest, so the two no longer agree.
  WriteP2Clip(root, "0001AB", changed);
  ExpectValues(ReadMetaAt(Logical("0001AB")),
               {{kXMP_NS_DC, "title[1]", "Renamed"},
                {kXMP_NS_DM, "shotName", "Second take"},
                {kXMP_NS_DM, "good", "True"}},
               "a digest that differs");
}

// Saves twice: first a change that concerns the side-car alone, then one that also reaches the
// clip XML.
TEST_F(P2HandlerTest, SavingWritesTheSidecarAndChangedLegacyValuesBack) {
  P2ClipFields fields;
  fields.video =
      "      <Video>\n        <FrameRate>50p</FrameRate>\n"
      "        <StartTimecode>10:00:00:12</StartTimecode>\n      </Video>\n";
  WriteP2Clip(root, "0001AB", fields);
  const std::string original = read_text(ClipXML());
  // The inode shows whether a file was replaced. Equal bytes alone would not reveal a rewrite with
  // the same content.
  const ino_t originalInode = InodeOf(ClipXML());

  // Nothing of the clip XML changes: the side-car is made, the clip XML is left alone.
  ASSERT_EQ(UpdateXMPAt(Logical("0001AB"),
                        [](TXMPMeta& meta) { meta.WriteProperty(kXMP_NS_XMP, "Label", "one"); }),
            "");
  const std::string sidecar = read_text(Sidecar());
  EXPECT_EQ(sidecar.find("<?xpacket"), std::string::npos) << "side-cars carry no wrapper";
  EXPECT_EQ(LabelIn(sidecar), "one");
  EXPECT_EQ(read_text(ClipXML()), original);
  EXPECT_EQ(InodeOf(ClipXML()), originalInode);

  // Title, creator and a 50p timecode go back into the clip XML, which is replaced whole.
  const ino_t sidecarInode = InodeOf(Sidecar());
  // The new timecode has frame 30 at 50p, which the clip XML counts in pairs, so 15 is expected
  // there. The title has characters that must be escaped in XML.
  ASSERT_EQ(UpdateXMPAt(
                Logical("0001AB"),
                [](TXMPMeta& meta) {
                  meta.WriteLocalizedText(kXMP_NS_DC, "title", "", "x-default", "Harbour & <dock>");
                  meta.WriteProperty(kXMP_NS_DC, "creator[1]", "Max Mustermann");
                  meta.WriteProperty(kXMP_NS_DM, "startTimecode/xmpDM:timeValue", "10:00:00:30");
                },
                kXMPFiles_SafeUpdate),
            "");
  // A safe update replaces the side-car by a new file, so its inode changes as well.
  EXPECT_NE(InodeOf(Sidecar()), sidecarInode);
  EXPECT_NE(InodeOf(ClipXML()), originalInode);
  const std::string rewritten = read_text(ClipXML());
  EXPECT_NE(rewritten.find("<ClipName>Harbour &amp; &lt;dock&gt;</ClipName>"), std::string::npos)
      << rewritten;
  EXPECT_NE(rewritten.find("<Creator>Max Mustermann</Creator>"), std::string::npos);
  EXPECT_NE(rewritten.find("<StartTimecode>10:00:00:15</StartTimecode>"), std::string::npos);
  // A namespace declaration that no edit touched must survive the rewriting of the document.
  EXPECT_NE(rewritten.find("xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\""),
            std::string::npos);
  EXPECT_NE(rewritten.find("<UserClipName>Interview</UserClipName>"), std::string::npos)
      << "the rest of the clip XML stays";
  // The two files are the clip XML and its side-car; a temporary left over from the replacement
  // would be a third.
  EXPECT_EQ(pryv_test::files_in(root / "CONTENTS" / "CLIP").size(), 2u) << "a temporary stayed";

  // What was written reads back, and its digest matches: nothing is imported over it.
  ExpectValues(ReadMetaAt(Logical("0001AB")),
               {{kXMP_NS_DC, "title[1]", "Harbour & <dock>"},
                {kXMP_NS_DC, "creator[1]", "Max Mustermann"},
                {kXMP_NS_DM, "startTimecode/xmpDM:timeValue", "10:00:00:30"},
                {kXMP_NS_XMP, "Label", "one"}},
               "after the save");
}

// A reconciling save that changes nothing read from the clip XML leaves the clip XML alone, the
// first time and once the side-car holds its digest, also where a value would not come back from
// its XMP as the clip XML writes it.
TEST_F(P2HandlerTest, AnUnrelatedSaveLeavesTheClipXMLAlone) {
  const auto video = [](const char* rate, const char* start) {
    return "      <Video>\n        " + std::string(rate) + "\n        <StartTimecode>" + start +
           "</StartTimecode>\n      </Video>\n";
  };
  struct Case {
    const char* name;
    P2ClipFields fields;
  };
  // These are values whose way through XMP is not plain. Frame 29 at 59.94p doubles to 58 and must
  // halve back to 29. A frame of "5" doubles to 10 and would return as "05", so a comparison of
  // the texts would see a change where there is none. A missing ClipName or an empty Creator must
  // not be filled in or removed either.
  const Case kCases[] = {
      {"59.94i, drop frame", {}},
      {"50p", {.video = video("<FrameRate>50p</FrameRate>", "10:00:00:12")}},
      {"59.94p, non-drop",
       {.video = video("<FrameRate DropFrameFlag=\"false\">59.94p</FrameRate>", "00:00:10:29")}},
      {"50p, a frame count of one digit",
       {.video = video("<FrameRate>50p</FrameRate>", "10:00:00:5")}},
      {"no ClipName, an empty Creator",
       {.clipName = "", .access = "      <Access>\n        <Creator/>\n      </Access>\n"}},
  };
  // exiftool is an optional second opinion; without it the bytes and inodes are still compared.
  const bool peer = ExiftoolAvailable();
  for (const Case& c : kCases) {
    // Removes the side-car of the previous case, so that the first save again runs without a
    // stored digest.
    fs::remove(Sidecar());
    WriteP2Clip(root, "0001AB", c.fields);
    const std::string original = read_text(ClipXML());
    const ino_t originalInode = InodeOf(ClipXML());
    // exiftool lists the clip XML's elements as XMP tags.
    const std::string listing = "exiftool -a -G1 -s -XMP:all " + Quoted(ClipXML().string());
    const std::string tagsBefore = peer ? Output(listing) : "";
    // The first save creates the side-car and its digest, the second finds them there. The changed
    // label makes sure that there is something to save each time.
    for (const char* label : {"first", "second"}) {
      ASSERT_EQ(
          UpdateXMPAt(Logical("0001AB"),
                      [&](TXMPMeta& meta) { meta.WriteProperty(kXMP_NS_XMP, "Label", label); }),
          "")
          << c.name;
      EXPECT_EQ(read_text(ClipXML()), original) << c.name << ", " << label;
      EXPECT_EQ(InodeOf(ClipXML()), originalInode) << c.name << ", " << label;
      EXPECT_EQ(LabelIn(read_text(Sidecar())), label) << c.name;
      if (peer) {
        // Another reader must list the same elements as before the saves.
        EXPECT_EQ(Output(listing), tagsBefore) << c.name << ", " << label;
      }
    }
  }
}

// A client that wants the packet alone gets a side-car holding what it wrote and nothing taken
// from the clip XML, which keeps its bytes.
TEST_F(P2HandlerTest, APacketOnlySaveWritesTheSidecarAlone) {
  WriteP2Clip(root, "0001AB", P2ClipFields{});
  const std::string original = read_text(ClipXML());
  const ino_t originalInode = InodeOf(ClipXML());

  ASSERT_EQ(AddProvenanceAt(Logical("0001AB")), "");
  const std::string text = read_text(Sidecar());
  TXMPMeta sidecar(text.c_str(), static_cast<XMP_StringLen>(text.size()));
  TXMPMeta expected;
  expected.WriteProperty(kDcTerms, "provenance", kAddress);
  std::string written, wanted;
  // Both sides are serialised by the same call with the same options, so the comparison does not
  // depend on how the packet was laid out on disk.
  sidecar.SerializePacket(&written, kXMP_OmitPacketWrapper, 0);
  expected.SerializePacket(&wanted, kXMP_OmitPacketWrapper, 0);
  EXPECT_EQ(written, wanted);
  EXPECT_EQ(read_text(ClipXML()), original);
  EXPECT_EQ(InodeOf(ClipXML()), originalInode);
}

// Starts from a clip with neither a ClipName nor an Access element, so that the save has to create
// both, and Creator inside Access.
TEST_F(P2HandlerTest, MissingLegacyElementsAreMadeOnTheirOwnLines) {
  P2ClipFields fields;
  fields.clipName = "";
  fields.access = "";
  WriteP2Clip(root, "0001AB", fields);
  ASSERT_EQ(UpdateXMPAt(Logical("0001AB"),
                        [](TXMPMeta& meta) {
                          meta.WriteLocalizedText(kXMP_NS_DC, "title", "", "x-default", "T");
                          // Clears whatever creators there may be, so that the appended item is
                          // the first, the one that goes into the clip XML.
                          meta.RemoveProperty(kXMP_NS_DC, "creator");
                          meta.AddArrayItem(kXMP_NS_DC, "creator", kXMP_PropArrayOrdered, "Ann");
                        }),
            "");
  const std::string xml = read_text(ClipXML());
  // The new element gets a line of its own with the indentation of its depth: four spaces here,
  // eight for Creator, which lies two levels further down.
  EXPECT_NE(xml.find("\n    <ClipName>T</ClipName>\n"), std::string::npos) << xml;
  // Parses the result again, since a match in the text would not show that the elements stand
  // under the right parents.
  P2_Clip clip(ClipXML().string());
  EXPECT_EQ(clip.ClipName(), "T");
  XML_Node* access = clip.ClipMetadata()->FindChildElement(kP2NS, "Access");
  ASSERT_NE(access, nullptr);
  EXPECT_STREQ(access->FindChildElement(kP2NS, "Creator")->LeafText(), "Ann");
  EXPECT_NE(xml.find("\n        <Creator>Ann</Creator>"), std::string::npos) << xml;
}

// The edit is accepted and the save succeeds, but the clip XML must keep every byte.
TEST_F(P2HandlerTest, DropFrameTimecodesAreNeverWrittenBack) {
  WriteP2Clip(root, "0001AB", P2ClipFields());  // 59.94i, drop frame
  const std::string original = read_text(ClipXML());
  ASSERT_EQ(UpdateXMPAt(Logical("0001AB"),
                        [](TXMPMeta& meta) {
                          // Makes sure that the imported start really is drop frame; otherwise the
                          // test would not exercise the rule.
                          EXPECT_EQ(Value(meta, kXMP_NS_DM, "startTimecode/xmpDM:timeValue"),
                                    "00;59;59;29");
                          meta.WriteProperty(kXMP_NS_DM, "startTimecode/xmpDM:timeValue",
                                             "01;00;00;00");
                        }),
            "");
  EXPECT_EQ(read_text(ClipXML()), original);
}

// Opens the second of two spans and expects the name, the metadata and the side-car of the first.
TEST_F(P2HandlerTest, ALaterSpanIsHandledUnderTheFirstSpansName) {
  // The id serves both as clip name and as global ID, so the imported title tells which clip XML
  // it came from.
  const auto span = [](const char* id, const char* offset, const char* duration,
                       const char* previous, const char* next) {
    P2ClipFields fields;
    fields.clipName = id;
    fields.globalClipID = id;
    fields.duration = duration;
    fields.relation = P2Relation(offset, "C1", previous, next);
    return fields;
  };
  // The first span starts at offset 0 with a duration of 100 and the second at 100 with 50. The
  // empty previous ID marks the start of the chain and the empty next ID its end.
  WriteP2Clip(root, "0001AB", span("C1", "0", "100", "", "C2"));
  WriteP2Clip(root, "0002AB", span("C2", "100", "50", "C1", ""));
  // Belongs to another chain, with X1 as its top clip, and its next clip X2 is not on the card.
  // Neither the duration nor the resource list may take it in.
  P2ClipFields other = span("X1", "0", "7", "", "X2");
  other.relation = P2Relation("0", "X1", "", "X2");
  WriteP2Clip(root, "0003AB", other);
  for (const char* name : {"0001AB.MXF", "0002AB.MXF", "0003AB.MXF"}) {
    write_bytes(Clip("VIDEO", name), "x");
  }
  for (const char* name : {"0001AB01.MXF", "0002AB01.MXF", "0002AB02.MXF", "0003AB01.MXF"}) {
    write_bytes(Clip("AUDIO", name), "x");
  }

  XMPFiles files;
  OpenOrFail(files, Clip("VIDEO", "0002AB.MXF"), OpenForUpdate);
  auto* handler = dynamic_cast<P2_MetaHandler*>(files.handler.get());
  ASSERT_NE(handler, nullptr);
  EXPECT_EQ(handler->ClipName(), "0001AB");
  TXMPMeta meta;
  files.GetXMP(&meta, nullptr, nullptr, nullptr);
  // 150 is 100 + 50, the length of the whole chain. The title and the link to C2 are those of the
  // first span, although the second was opened.
  ExpectValues(meta,
               {{kXMP_NS_DC, "title[1]", "C1"},
                {kXMP_NS_DM, "duration/xmpDM:value", "150"},
                {kXMP_NS_DC, "relation[1]", "globalShotID:SHOT0001"},
                {kXMP_NS_DC, "relation[2]", "topGlobalClipID:C1"},
                {kXMP_NS_DC, "relation[3]", "nextGlobalClipID:C2"}},
               "the second span");
  meta.WriteProperty(kXMP_NS_XMP, "Label", "spanned");
  files.PutXMP(meta);
  // The side-car is written when the file is closed, so the checks of the card have to follow this
  // call.
  files.CloseFile();
  EXPECT_EQ(LabelIn(read_text(Sidecar("0001AB"))), "spanned");
  EXPECT_FALSE(fs::exists(Sidecar("0002AB")));

  const std::string r = Backslashed(root.string()) + "\\CONTENTS\\";
  Paths resources;
  // Asked for the second span, the list still begins with the first. Its side-car is listed
  // because the save above made it, while 0002AB has none, so the result depends on that save
  // having run.
  EXPECT_TRUE(XMPFiles::GetAssociatedResources(HandlerTable::Get().LookupRecord(kXMP_P2File),
                                               Clip("VIDEO", "0002AB.MXF").c_str(), &resources));
  EXPECT_EQ(
      resources,
      (Paths{Backslashed(root.string()) + "\\", r + "CLIP\\0001AB.XML", r + "CLIP\\0001AB.XMP",
             r + "VIDEO\\0001AB.MXF", r + "CLIP\\0002AB.XML", r + "VIDEO\\0002AB.MXF",
             r + "AUDIO\\0001AB01.MXF", r + "AUDIO\\0002AB01.MXF", r + "AUDIO\\0002AB02.MXF"}));
}

// Three kinds of input that must end in a defined result: a clip XML that breaks off, a side-car
// of extreme size, and a client that brings its own I/O.
TEST_F(P2HandlerTest, DamagedMissingAndHugeFiles) {
  // A clip XML cut short: what stands before the cut is imported.
  write_bytes(ClipXML(),
              "<P2Main><ClipContent><GlobalClipID>G1</GlobalClipID><EditUnit>1/25</EditUnit>"
              "<Duration>5</Duration><EssenceList><Video><Codec>DV25_4");
  // The codec is cut off in the middle of its text, so no compressor may be derived from it.
  ExpectValues(ReadMetaAt(Logical("0001AB")),
               {{kXMP_NS_DC, "identifier", "G1"},
                {kXMP_NS_DM, "duration/xmpDM:value", "5"},
                {kXMP_NS_DM, "videoCompressor", "(none)"}},
               "cut short");

  WriteP2Clip(root, "0001AB", P2ClipFields());
  const std::string sidecar = Sidecar().string();
  struct Case {
    const char* name;
    std::uintmax_t size;
    // Empty when the open succeeds, otherwise the number of the error followed by its message.
    std::string outcome;
  };
  // The limit of 100 MiB is inclusive: 104857600 bytes pass and one more is refused.
  const Case kCases[] = {
      {"a side-car at the limit", 100u * 1024 * 1024, ""},
      {"a byte more", 100u * 1024 * 1024 + 1, "9 P2 XMP is outrageously large"},
  };
  for (const Case& c : kCases) {
    write_bytes(sidecar, "");
    // Sets the size without writing the data; the added part reads as zeros.
    fs::resize_file(sidecar, c.size);
    XMPFiles files;
    EXPECT_EQ(Outcome([&] {
                files.Open(nullptr, Logical("0001AB").c_str(), kXMP_UnknownFile,
                           kXMPFiles_OpenForRead);
              }),
              c.outcome)
        << c.name;
  }
  fs::remove(sidecar);

  // The handler works on several files found by their paths, which a single client stream cannot
  // supply.
  EXPECT_EQ(ClientIOOutcome(kXMP_P2File), "9 P2 cannot be used with client-managed I/O");
}

// Lets the writing of the clip XML fail while a save is under way and checks that no half-written
// state remains in it.
TEST_F(P2HandlerTest, AClipXMLHeldElsewhereFailsTheSaveAndStaysAsItWas) {
  WriteP2Clip(root, "0001AB", P2ClipFields());
  const std::string original = read_text(ClipXML());
  XMPFiles files;
  OpenOrFail(files, Logical("0001AB"), OpenForUpdate);
  TXMPMeta meta;
  files.GetXMP(&meta, nullptr, nullptr, nullptr);
  meta.WriteLocalizedText(kXMP_NS_DC, "title", "", "x-default", "New");
  files.PutXMP(meta);
  // Has to be opened after the handler has read the clip and before CloseFile, because the writing
  // happens in that call.
  const Host_IO::FileRef held = Host_IO::Open(ClipXML().c_str(), true);
  EXPECT_NE(Outcome([&] { files.CloseFile(); }), "");
  // Released before the content is checked, so that the read below is not affected by the hold.
  Host_IO::Close(held);
  EXPECT_EQ(read_text(ClipXML()), original);
  // One of the two files is the clip XML, the other the side-car of the same save; a failed
  // replacement must also remove its temporary.
  EXPECT_EQ(pryv_test::files_in(root / "CONTENTS" / "CLIP").size(), 2u) << "a temporary stayed";
}

}  // namespace
