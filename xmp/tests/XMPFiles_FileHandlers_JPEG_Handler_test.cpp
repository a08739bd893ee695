// The JPEG handler: which files it takes, what it reads from the marker segments (Exif split over
// segments, the last main packet, extended packets joined only when whole and named by their
// digest), the files an update writes (the segment order of a rewrite, the packet overwritten in
// place, extended and Exif blocks split over segments) with pictures that still decode, a packet
// that does not parse, and the trimming of padded camera Exif.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "XMPFiles/FileHandlers/JPEG_Handler.hpp"
#include "XMPFiles/XMPFiles.hpp"
#include "exiftool_support.hpp"
#include "image_test_support.hpp"
#include "photo_test_support.hpp"
#include "support/jpeg_trailer.hpp"
#include "xmp_files_support.hpp"
#include "xmpcore/MD5.hpp"
#include "xmpcore/TXMPUtility.hpp"

namespace {

using image_test::JPEGParts;
using image_test::JPEGSegment;
using image_test::U32BE;
using photo_test::Builder;
using xmp_test::Outcome;
using xmp_test::PacketWith;

constexpr std::uint8_t kAPP0 = 0xE0;
constexpr std::uint8_t kAPP1 = 0xE1;
constexpr std::uint8_t kAPP2 = 0xE2;
constexpr std::uint8_t kAPP13 = 0xED;
constexpr std::uint8_t kAPP14 = 0xEE;

const std::string kMainSignature("http://ns.adobe.com/xap/1.0/\0", 29);
const std::string kExtendedSignature("http://ns.adobe.com/xmp/extension/\0", 35);
const std::string kExifHeader("Exif\0\0", 6);
const std::string kTVRSSignature("Photoshop 3.0\0", 14);
const std::string kEditorTVRSSignature("Tessivane 3.0\0", 14);
constexpr XMP_Uns16 kPrintBlockTag = 50341;

JPEGSegment Main(const std::string& packet) { return {kAPP1, kMainSignature + packet}; }

JPEGSegment Exif(const std::string& piece) { return {kAPP1, kExifHeader + piece}; }

JPEGSegment ExtendedPiece(const std::string& guid, const std::string& extended, size_t offset,
                          size_t length) {
  return {kAPP1, kExtendedSignature + guid + U32BE(static_cast<XMP_Uns32>(extended.size())) +
                     U32BE(static_cast<XMP_Uns32>(offset)) + extended.substr(offset, length)};
}

// The Exif TIFF stream of a camera: IFD 0 with its Make and, when asked, a print-matching block
// of the size given, which no compaction drops.
std::string ExifStream(const std::string& make, size_t printBlockSize = 0) {
  Builder b(false);
  std::vector<photo_test::Entry> primary = {
      Builder::Tag(kTIFF_Make, kTIFF_ASCIIType, Builder::Ascii(make))};
  if (printBlockSize != 0) {
    primary.push_back(
        Builder::Tag(kPrintBlockTag, kTIFF_UndefinedType, photo_test::Bytes(printBlockSize, 0x5A)));
  }
  b.SetPrimary(b.AddIFD(primary));
  return std::string(b.bytes.begin(), b.bytes.end());
}

// The plain picture, with the segments given right after its JFIF APP0.
JPEGParts Picture(const std::vector<JPEGSegment>& extra) {
  JPEGParts parts = image_test::SplitJPEG(image_test::JPEGBytes(16));
  parts.segments.insert(parts.segments.begin() + 1, extra.begin(), extra.end());
  return parts;
}

// The kinds of the segments in order: the marker in hex, with what an APP1 or APP13 holds.
std::string Layout(const JPEGParts& parts) {
  std::string layout;
  for (const JPEGSegment& s : parts.segments) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    layout += layout.empty() ? "" : " ";
    layout += kHex[s.marker >> 4];
    layout += kHex[s.marker & 0xF];
    if (s.content.starts_with(kExifHeader)) layout += ":Exif";
    if (s.content.starts_with(kMainSignature)) layout += ":XMP";
    if (s.content.starts_with(kExtendedSignature)) layout += ":ExtXMP";
    if (s.content.starts_with(kTVRSSignature)) layout += ":TVRS";
    if (s.content.starts_with(kEditorTVRSSignature)) layout += ":EditorTVRS";
  }
  return layout;
}

// Metadata too large for one segment: ns:big moves into the extended packet.
struct Split {
  std::string standard;
  std::string extended;
  std::string digest;
};

Split SplitOf(const std::string& which, size_t bigSize) {
  TXMPMeta meta;
  meta.WriteProperty(xmp_test::kNS, "which", which);
  meta.WriteProperty(xmp_test::kNS, "big", std::string(bigSize, 'b'));
  Split split;
  TXMPUtility::SplitPacketForJPEG(meta, &split.standard, &split.extended, &split.digest);
  return split;
}

class JPEGHandlerTest : public xmp_test::FilesTest {
 protected:
  std::filesystem::path Write(const std::string& bytes) {
    return xmp_test::WriteFile(dir / "photo.jpg", bytes);
  }
};

TEST_F(JPEGHandlerTest, TheFormatCheckLooksAtTheMarkerAfterSOI) {
  struct Case {
    std::string bytes;
    bool taken;
  };
  const Case kCases[] = {
      {"\xFF\xD8", true},
      {std::string("\xFF\xD8\xFF\xE0\x00\x02", 6), true},
      {std::string("\xFF\xD8\xFF\xFF\xFF\xE1\x00\x02", 8), true},
      {std::string("\xFF\xD8\xFF\xDB\x00\x02", 6), true},
      {std::string("\xFF\xD8\xFF\xFE\x00\x02", 6), true},
      {"\xFF\xD8\xFF\xDA", false},
      {"\xFF\xD8\xFF\xD0", false},
      {"\xFF\xD8\xFF\xD8", false},
      {"\xFF\xD8\xFF\x01", false},
      {"\xFF\xD9\xFF\xE0", false},
      {"\xFF", false},
  };
  for (const Case& c : kCases) {
    XMPFiles files;
    const auto path = xmp_test::WriteFile(dir / "check.bin", c.bytes);
    files.Open(nullptr, path.c_str(), kXMP_UnknownFile, 0);
    EXPECT_EQ(files.format == kXMP_JPEGFile, c.taken) << testing::PrintToString(c.bytes);
  }
}

TEST_F(JPEGHandlerTest, TheSegmentsGiveTheMetadata) {
  const Split split = SplitOf("joined", 70000);
  const std::string& ext = split.extended;
  const std::string big(70000, 'b');
  const std::string wrongGUID(32, 'A');
  TXMPMeta naming;
  naming.WriteProperty(kXMP_NS_XMP_Note, "HasExtendedXMP", wrongGUID);
  naming.WriteProperty(xmp_test::kNS, "which", "wrong guid");
  std::string namingWrong;
  naming.SerializePacket(&namingWrong, kXMP_UseCompactFormat, 0);

  using Expected = std::tuple<const char*, const char*, std::string>;
  struct Case {
    const char* name;
    std::vector<JPEGSegment> segments;
    bool temBeforeSOS;
    std::vector<Expected> expected;
  };
  const std::string stream = ExifStream("Pryv");
  const Case kCases[] = {
      {"the last of two main packets counts",
       {Main(PacketWith({{"which", "first"}})), Main(PacketWith({{"which", "second"}}))},
       false,
       {{xmp_test::kNS, "which", "second"}}},
      {"an Exif stream split over two segments",
       {Exif(stream.substr(0, 20)), Exif(stream.substr(20))},
       false,
       {{kXMP_NS_TIFF, "Make", "Pryv"}}},
      {"extended pieces in reverse order are joined",
       {Main(split.standard), ExtendedPiece(split.digest, ext, 65000, 65000),
        ExtendedPiece(split.digest, ext, 0, 65000)},
       false,
       {{xmp_test::kNS, "which", "joined"},
        {xmp_test::kNS, "big", big},
        {kXMP_NS_XMP_Note, "HasExtendedXMP", "absent"}}},
      {"a missing middle piece drops the extended packet",
       {Main(split.standard), ExtendedPiece(split.digest, ext, 0, 30000),
        ExtendedPiece(split.digest, ext, 60000, 30000)},
       false,
       {{xmp_test::kNS, "big", "absent"}, {kXMP_NS_XMP_Note, "HasExtendedXMP", split.digest}}},
      {"no extended packet when a TEM marker comes before the image data",
       {Main(split.standard), ExtendedPiece(split.digest, ext, 0, 65000),
        ExtendedPiece(split.digest, ext, 65000, 65000)},
       true,
       {{xmp_test::kNS, "big", "absent"}, {kXMP_NS_XMP_Note, "HasExtendedXMP", split.digest}}},
      {"an extended packet whose GUID is not its digest is dropped",
       {Main(namingWrong), ExtendedPiece(wrongGUID, ext, 0, 65000),
        ExtendedPiece(wrongGUID, ext, 65000, 65000)},
       false,
       {{xmp_test::kNS, "which", "wrong guid"},
        {xmp_test::kNS, "big", "absent"},
        {kXMP_NS_XMP_Note, "HasExtendedXMP", wrongGUID}}},
  };
  for (const Case& c : kCases) {
    JPEGParts parts = Picture(c.segments);
    if (c.temBeforeSOS) parts.imageData.insert(0, "\xFF\x01");
    const TXMPMeta meta = xmp_test::ReadXMPAt(Write(image_test::JoinJPEG(parts)));
    for (const auto& [ns, path, value] : c.expected) {
      EXPECT_EQ(photo_test::Prop(*meta.GetInternalRef(), ns, path), value) << c.name << " " << path;
    }
  }
}

TEST_F(JPEGHandlerTest, AMainPacketInAWideCharacterFormIsRead) {
  for (const xmp_test::WideForm& wide : xmp_test::kWideForms) {
    const std::string packet = PacketWith({{"which", wide.name}}, 0, wide.form);
    const auto path = Write(image_test::JoinJPEG(Picture({Main(packet)})));
    EXPECT_EQ(xmp_test::ValueIn(xmp_test::ReadXMPAt(path), "which"), wide.name);
  }
}

// A file with an APP2 and an APP14 segment between its metadata, and image resources under the
// image editor's signature: the first update rewrites it (its IPTC digest is new) with the
// resources under the signature other programs look for, the next one that fits overwrites the
// packet.
TEST_F(JPEGHandlerTest, UpdatesRewriteTheSegmentsInOrderOrOverwriteThePacket) {
  const JPEGParts source =
      Picture({{kAPP2, std::string("ICC_PROFILE\0\x01\x01profile", 22)},
               Exif(ExifStream("Pryv")),
               {kAPP14, "Adobe\0\x64\x80\0\0\0\0"},
               {kAPP13, kEditorTVRSSignature +
                            image_test::ImageResource(kTVRS_IPTC, photo_test::DataSet(5, "title"))},
               Main(PacketWith({{"which", "old"}}, 100))});
  const auto path = Write(image_test::JoinJPEG(source));
  const image_test::Pixels pixels = image_test::DecodeJPEG(path);
  ASSERT_FALSE(pixels.empty());
  JPEGParts plain = image_test::SplitJPEG(image_test::JPEGBytes(16));
  plain.segments.erase(plain.segments.begin());
  const std::string codingSegments = Layout(plain);

  image_test::UpdateAs(kXMP_JPEGFile, path,
                       [](TXMPMeta& meta) { meta.WriteProperty(xmp_test::kNS, "which", "new"); });
  const std::string rewritten = pryv_test::read_text(path);
  const JPEGParts parts = image_test::SplitJPEG(rewritten);
  EXPECT_EQ(Layout(parts), "E0 E1:Exif E1:XMP ED:TVRS E2 EE " + codingSegments);
  EXPECT_EQ(parts.segments[0].content, source.segments[0].content);
  EXPECT_EQ(parts.segments[4].content, source.segments[1].content);
  EXPECT_EQ(parts.imageData, source.imageData);
  // The new resources hold the IPTC and its digest.
  EXPECT_NE(parts.segments[3].content.find(std::string("8BIM\x04\x04", 6)), std::string::npos);
  EXPECT_NE(parts.segments[3].content.find(std::string("8BIM\x04\x25", 6)), std::string::npos);
  EXPECT_EQ(image_test::DecodeJPEG(path), pixels);
  TXMPMeta meta = xmp_test::ReadXMPAt(path);
  EXPECT_EQ(xmp_test::ValueIn(meta, "which"), "new");
  EXPECT_EQ(photo_test::Prop(*meta.GetInternalRef(), kXMP_NS_TIFF, "Make"), "Pryv");
  EXPECT_EQ(photo_test::Prop(*meta.GetInternalRef(), kXMP_NS_DC, "title[1]"), "title");

  image_test::UpdateAs(kXMP_JPEGFile, path,
                       [](TXMPMeta& meta) { meta.WriteProperty(xmp_test::kNS, "which", "newer"); });
  image_test::ExpectOnlyThePacketOverwritten(path, rewritten);
  EXPECT_EQ(xmp_test::ValueIn(xmp_test::ReadXMPAt(path), "which"), "newer");
  EXPECT_EQ(image_test::DecodeJPEG(path), pixels);
}

// An AXS trailer after the image names its text by its offset in the file: a rewrite that grows
// the segments ahead of the image moves that offset with it, and exiftool finds the text there.
TEST_F(JPEGHandlerTest, ATrailerThatNamesItsBytesByOffsetsMovesWithTheImage) {
  const std::string text = "caption kept by the archive";
  for (const bool bigEndian : {true, false}) {
    SCOPED_TRACE(bigEndian ? "big-endian" : "little-endian");
    const std::string plain =
        image_test::JoinJPEG(Picture({Main(PacketWith({{"which", "old"}}, 1))}));
    const pryv_test::Bytes trailer = pryv_test::afcp_trailer(plain.size(), bigEndian, text);
    const auto path = Write(plain + std::string(trailer.begin(), trailer.end()));
    image_test::UpdateAs(kXMP_JPEGFile, path, [](TXMPMeta& meta) {
      meta.WriteProperty(xmp_test::kNS, "which", std::string(3000, 'n'));
    });
    const std::string rewritten = pryv_test::read_text(path);
    ASSERT_GT(rewritten.size(), plain.size() + trailer.size());
    const size_t at = rewritten.size() - trailer.size();
    const pryv_test::Bytes moved = pryv_test::afcp_trailer(at, bigEndian, text);
    EXPECT_EQ(rewritten.substr(at), std::string(moved.begin(), moved.end()));
    if (xmp_test::ExiftoolAvailable()) {
      EXPECT_EQ(pryv_test::exiftool_afcp(path), "Text: " + text + "\n");
    }
  }
}

// Opened for the packet alone, a rewrite carries the Exif, image-resource and other segments over
// byte for byte, the Exif still first, and imports nothing from them into the packet.
TEST_F(JPEGHandlerTest, APacketOnlyUpdateCarriesTheNativeSegmentsOver) {
  const JPEGParts source =
      Picture({Exif(ExifStream("Pryv")),
               {kAPP2, std::string("ICC_PROFILE\0\x01\x01profile", 22)},
               {kAPP13, kEditorTVRSSignature +
                            image_test::ImageResource(kTVRS_IPTC, photo_test::DataSet(5, "title"))},
               Main(PacketWith({{"which", "old"}}, 1))});
  JPEGParts plain = image_test::SplitJPEG(image_test::JPEGBytes(16));
  plain.segments.erase(plain.segments.begin());
  const std::string codingSegments = Layout(plain);
  for (const XMP_OptionBits closeFlags :
       {XMP_OptionBits{0}, XMP_OptionBits{kXMPFiles_SafeUpdate}}) {
    const auto path = Write(image_test::JoinJPEG(source));
    {
      XMPFiles files;
      ASSERT_TRUE(
          files.Open(nullptr, path.c_str(), kXMP_UnknownFile, OpenForUpdate | kXMPFiles_XMPOnly));
      xmp_test::EditAndClose(
          files,
          [](TXMPMeta& meta) { meta.WriteProperty(xmp_test::kNS, "which", std::string(300, 'n')); },
          closeFlags);
    }
    const JPEGParts parts = image_test::SplitJPEG(pryv_test::read_text(path));
    EXPECT_EQ(Layout(parts), "E0 E1:Exif E1:XMP E2 ED:EditorTVRS " + codingSegments);
    for (const auto& [at, was] : {std::pair{1, 1}, {3, 2}, {4, 3}}) {
      EXPECT_EQ(parts.segments[at].content, source.segments[was].content) << at;
    }
    EXPECT_EQ(parts.imageData, source.imageData);
    const TXMPMeta meta = xmp_test::ReadXMPAt(path);
    EXPECT_EQ(xmp_test::ValueIn(meta, "which"), std::string(300, 'n'));
    // Only the packet was read: what it now holds came from it, not from the Exif or IPTC.
    XMPFiles files;
    ASSERT_TRUE(files.Open(nullptr, path.c_str(), kXMP_UnknownFile, kXMPFiles_XMPOnly));
    TXMPMeta packetOnly;
    ASSERT_TRUE(files.GetXMP(&packetOnly, nullptr, nullptr, nullptr));
    EXPECT_EQ(photo_test::Prop(*packetOnly.GetInternalRef(), kXMP_NS_TIFF, "Make"), "absent");
    EXPECT_EQ(photo_test::Prop(*packetOnly.GetInternalRef(), kXMP_NS_DC, "title[1]"), "absent");
  }
}

// Metadata over 65,000 bytes goes into extended segments of at most 65,000 bytes each, headed by
// the digest, the full length and the piece's offset; an Exif stream over 65,527 bytes is cut
// into segments of that size, each with its own header.
TEST_F(JPEGHandlerTest, LargeBlocksAreSplitOverSegments) {
  const std::string exif = ExifStream("Pryv", 70000);
  const JPEGParts source = Picture({Exif(exif.substr(0, 60000)), Exif(exif.substr(60000))});
  const auto path = Write(image_test::JoinJPEG(source));
  const image_test::Pixels pixels = image_test::DecodeJPEG(path);

  image_test::UpdateAs(kXMP_JPEGFile, path, [](TXMPMeta& meta) {
    meta.WriteProperty(xmp_test::kNS, "which", "large");
    meta.WriteProperty(xmp_test::kNS, "big", std::string(150000, 'b'));
  });
  const JPEGParts parts = image_test::SplitJPEG(pryv_test::read_text(path));
  ASSERT_TRUE(
      Layout(parts).starts_with("E0 E1:Exif E1:Exif E1:XMP E1:ExtXMP E1:ExtXMP E1:ExtXMP DB"))
      << Layout(parts);
  EXPECT_EQ(parts.segments[1].content.size(), 6u + 65527);
  const std::string exifBack =
      parts.segments[1].content.substr(6) + parts.segments[2].content.substr(6);
  TIFF_MemoryReader reader;
  reader.LoadBuffer(exifBack.data(), static_cast<XMP_Uns32>(exifBack.size()), false);
  TIFF_TagRecord printBlock;
  ASSERT_TRUE(reader.LookupTag(kTIFF_PrimaryIFD, kPrintBlockTag, &printBlock));
  EXPECT_EQ(printBlock.valueLen, 70000u);

  std::string extended;
  std::string guid;
  for (size_t i = 4; i < 7; ++i) {
    const std::string& content = parts.segments[i].content;
    guid = content.substr(35, 32);
    EXPECT_EQ(content.substr(71, 4), U32BE(static_cast<XMP_Uns32>(extended.size())));
    EXPECT_LE(content.size() - 75, 65000u);
    extended += content.substr(75);
    if (i < 6) {
      EXPECT_EQ(content.size() - 75, 65000u);
    }
  }
  EXPECT_EQ(guid, MD5HexDigest(extended));
  EXPECT_EQ(parts.segments[4].content.substr(67, 4),
            U32BE(static_cast<XMP_Uns32>(extended.size())));
  EXPECT_NE(parts.segments[3].content.find(guid), std::string::npos);
  EXPECT_LE(parts.segments[3].content.size() - 29, 65000u);
  EXPECT_EQ(image_test::DecodeJPEG(path), pixels);

  // A small change still rewrites the extension, which the packet names again.
  image_test::UpdateAs(kXMP_JPEGFile, path,
                       [](TXMPMeta& meta) { meta.WriteProperty(xmp_test::kNS, "which", "again"); });
  const TXMPMeta meta = xmp_test::ReadXMPAt(path);
  EXPECT_EQ(xmp_test::ValueIn(meta, "which"), "again");
  EXPECT_EQ(xmp_test::ValueIn(meta, "big"), std::string(150000, 'b'));
  EXPECT_EQ(image_test::DecodeJPEG(path), pixels);
}

// exiftool as an independent peer: what it writes (IPTC in an image-resource segment, XMP too
// large for one segment) is read here with the extended packet joined, and what an update writes
// it reads back, the extended part included.
TEST_F(JPEGHandlerTest, ExiftoolReadsWhatIsWrittenAndTheOtherWayRound) {
  if (!xmp_test::ExiftoolAvailable()) GTEST_SKIP() << "exiftool missing";
  const auto path = Write(image_test::JPEGBytes(16));
  const image_test::Pixels pixels = image_test::DecodeJPEG(path);
  const std::string theirs(100000, 't');
  const auto text = xmp_test::WriteFile(dir / "description.txt", theirs);
  ASSERT_EQ(xmp_test::Output("exiftool -q -overwrite_original -IPTC:ObjectName=peer "
                             "-XMP-xmp:Label=peer '-XMP-dc:Description<=" +
                             text.string() + "' " + xmp_test::Quoted(path)),
            "");
  ASSERT_NE(Layout(image_test::SplitJPEG(pryv_test::read_text(path))).find("E1:ExtXMP"),
            std::string::npos);
  const TXMPMeta meta = xmp_test::ReadXMPAt(path);
  EXPECT_EQ(photo_test::Prop(*meta.GetInternalRef(), kXMP_NS_XMP, "Label"), "peer");
  EXPECT_EQ(photo_test::Prop(*meta.GetInternalRef(), kXMP_NS_DC, "description[1]"), theirs);
  EXPECT_EQ(photo_test::Prop(*meta.GetInternalRef(), kXMP_NS_DC, "title[1]"), "peer");
  EXPECT_EQ(photo_test::Prop(*meta.GetInternalRef(), kXMP_NS_XMP_Note, "HasExtendedXMP"), "absent");

  const std::string ours(120000, 'o');
  image_test::UpdateAs(kXMP_JPEGFile, path, [&ours](TXMPMeta& meta) {
    meta.WriteProperty(kXMP_NS_XMP, "Label", "ours");
    meta.WriteLocalizedText(kXMP_NS_DC, "title", "", "x-default", "our title");
    meta.WriteLocalizedText(kXMP_NS_DC, "description", "", "x-default", ours);
  });
  EXPECT_EQ(
      xmp_test::Output("exiftool -q -s3 -XMP-xmp:Label -IPTC:ObjectName -XMP-dc:Description " +
                       xmp_test::Quoted(path)),
      "ours\nour title\n" + ours + "\n");
  EXPECT_EQ(image_test::DecodeJPEG(path), pixels);
}

// An update that reconciles, of files exiftool wrote: the native fields whose packet values did
// not change stay as they were, GPS coordinates with fractional seconds included; a changed time
// goes into IPTC with the zone its field must carry; and a photo without Exif gets none for a
// creator tool alone.
TEST_F(JPEGHandlerTest, AReconcilingUpdateChangesOnlyWhatThePacketChanged) {
  if (!xmp_test::ExiftoolAvailable()) GTEST_SKIP() << "exiftool missing";
  const std::string kCamera =
      "'-GPS:GPSLatitude=48 51 23.76' -GPS:GPSLatitudeRef=N '-GPS:GPSLongitude=2 21 7.99' "
      "-GPS:GPSLongitudeRef=E '-Exif:DateTimeOriginal=2024:05:01 10:20:30' "
      "'-Exif:Artist=Ana Camera' '-IPTC:By-line=Ana Camera' -IPTC:City=Lisbon "
      "-IPTC:DateCreated=2024:05:01 -IPTC:TimeCreated=10:20:30+02:00";
  struct Case {
    const char* name;
    std::string tags;  // exiftool's arguments that make the file's metadata
    XMP_StringPtr ns;  // the property the update changes
    const char* prop;
    const char* value;
    const char* packetHas;  // a text exiftool then reads in the packet
    const char* changed;    // a native field exiftool then reads; "" when none may change
  };
  const Case kCases[] = {
      {"a label beside camera metadata", kCamera, kXMP_NS_XMP, "Label", "edited", "edited", ""},
      {"a label beside exiftool's packet", kCamera + " -XMP-xmp:Label=old", kXMP_NS_XMP, "Label",
       "edited", "edited", ""},
      {"a new creation time without a zone", kCamera, kXMP_NS_Tessivane, "DateCreated",
       "2025-06-07T08:09:10", "2025:06:07 08:09:10",
       "[IPTC]          TimeCreated                     : 08:09:10+00:00\n"},
      {"a creator tool in a photo without Exif", "-XMP-xmp:CreatorTool=Painter", kXMP_NS_XMP,
       "Label", "edited", "Painter", ""},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    const auto path = Write(image_test::JPEGBytes(16));
    ASSERT_EQ(xmp_test::Output("exiftool -q -overwrite_original " + c.tags + " " +
                               xmp_test::Quoted(path)),
              "");
    // The digest that records IPTC and packet in step is the update's own.
    const std::vector<std::string> leftOut = {"[Photoshop]     IPTCDigest"};
    const std::string nativeBefore = pryv_test::exiftool_fields(path, leftOut).native;

    EXPECT_EQ(xmp_test::UpdateXMPAt(
                  path, [&](TXMPMeta& meta) { meta.WriteProperty(c.ns, c.prop, c.value); }),
              "");

    const auto [nativeAfter, packetAfter] = pryv_test::exiftool_fields(path, leftOut);
    std::string changed;
    for (size_t start = 0, end; start < nativeAfter.size(); start = end + 1) {
      end = nativeAfter.find('\n', start);
      const std::string line = nativeAfter.substr(start, end - start + 1);
      if (nativeBefore.find(line) == std::string::npos) changed += line;
    }
    if (*c.changed == 0) {
      EXPECT_EQ(changed, "");
    } else {
      EXPECT_NE(changed.find(c.changed), std::string::npos) << changed;
    }
    EXPECT_NE(packetAfter.find(c.packetHas), std::string::npos) << packetAfter;
  }
}

// A packet that does not parse is offered to the file's client; unless the client lets it pass,
// it is never replaced by what little of it was read.
TEST_F(JPEGHandlerTest, APacketThatDoesNotParseIsNotReplaced) {
  const std::string broken =
      "<?xpacket begin=\"\" id=\"W5M0MpCehiHzreSzNTczkc9d\"?><x:xmpmeta xmlns:x=\"adobe:ns:meta/\">"
      "<rdf:RDF xmlns:rdf=\"http://www.w3.org/1999/02/22-rdf-syntax-ns#\"><rdf:Description "
      "xmlns:ns=\"http://ns.example.com/ns/\" ns:which=\"kept\"><ns:open>";
  const std::string original = image_test::JoinJPEG(Picture({Main(broken)}));
  struct Case {
    const char* name;
    XMP_OptionBits openFlags;
    std::optional<bool> clientGoesOn;  // none: no client
    bool putWithoutGet;
    std::string failure;
    bool written;
  };
  const Case kCases[] = {
      {"update without a client", OpenForUpdate, std::nullopt, false, "201 XML parsing failure",
       false},
      {"put without a get", OpenForUpdate, std::nullopt, true, "201 XML parsing failure", false},
      {"update whose client stops", OpenForUpdate, false, false, "201 XML parsing failure", false},
      {"update whose client lets it pass", OpenForUpdate, true, false, "", true},
      {"reading without a client", 0, std::nullopt, false, "", false},
  };
  for (const Case& c : kCases) {
    const auto path = Write(original);
    XMPFiles files;
    xmp_test::FileNotes notes;
    if (c.clientGoesOn.has_value()) {
      notes.goOn = *c.clientGoesOn;
      notes.InstallOn(files);
    }
    ASSERT_TRUE(files.Open(nullptr, path.c_str(), kXMP_UnknownFile, c.openFlags)) << c.name;
    TXMPMeta meta;
    meta.WriteProperty(xmp_test::kNS, "which", "replaced");
    EXPECT_EQ(Outcome([&] {
                if (!c.putWithoutGet) files.GetXMP(&meta, nullptr, nullptr, nullptr);
                if (c.openFlags != 0) files.PutXMP(meta);
              }),
              c.failure)
        << c.name;
    files.CloseFile();
    EXPECT_EQ(pryv_test::read_text(path) != original, c.written) << c.name;
    if (c.clientGoesOn.has_value()) {
      ASSERT_FALSE(notes.seen.empty()) << c.name;
      EXPECT_EQ(notes.seen.front(), "201 XML parsing failure") << c.name;
    }
  }
}

TEST_F(JPEGHandlerTest, PaddedCameraExifIsTrimmed) {
  const std::string nikon = ExifStream("NIKON CORPORATION");
  const size_t end = nikon.size();
  // IFD 0 after an IFD 1 that names a thumbnail, with or without its length.
  const auto withThumbnail = [](bool withLength) {
    Builder b(false);
    std::vector<photo_test::Entry> thumbnail = {Builder::Tag(513, kTIFF_LongType, b.U32({300}))};
    if (withLength) thumbnail.push_back(Builder::Tag(514, kTIFF_LongType, b.U32({100})));
    const std::uint32_t tnailAt = b.AddIFD(thumbnail);
    b.SetPrimary(b.AddIFD({Builder::Tag(271, kTIFF_ASCIIType, Builder::Ascii("NIKON CORPORATION"))},
                          tnailAt));
    std::string stream(b.bytes.begin(), b.bytes.end());
    stream.resize(400, '\0');
    std::fill(stream.begin() + 300, stream.end(), 't');
    return stream;
  };
  const auto padded = [](std::string stream, size_t dataAt, size_t dataLength) {
    stream.resize(65526, '\0');
    std::fill_n(stream.begin() + static_cast<long>(dataAt), dataLength, 'd');
    return stream;
  };
  struct Case {
    const char* name;
    std::string exif;
    size_t trimmedLength;
  };
  const Case kCases[] = {
      {"zeros after the last value are cut", padded(nikon, end, 0), end},
      {"a short stretch of data keeps 63 zeros after it", padded(nikon, end + 5, 5), end + 9 + 64},
      {"data far into the padding keeps it all", padded(nikon, end + 1000, 5), 65526},
      {"another camera's padding stays", padded(ExifStream("Canon"), 0, 0), 65526},
      {"a thumbnail's bytes are kept", padded(withThumbnail(true), 0, 0), 400},
      {"a thumbnail without its length keeps it all", padded(withThumbnail(false), 0, 0), 65526},
  };
  for (const Case& c : kCases) {
    std::string exif = c.exif;
    JPEG_TrimPaddedExif(&exif);
    EXPECT_EQ(exif.size(), c.trimmedLength) << c.name;
    EXPECT_EQ(exif, c.exif.substr(0, exif.size())) << c.name;
  }
}

}  // namespace
