// Legacy photo metadata exchanged with independent peers run as black boxes: exiftool writes
// Exif, GPS and IPTC into JPEG and TIFF files that the test makes, and the import gives the XMP
// values of those tags; files whose TIFF structure the writer updates are read by tiffinfo and
// exiftool without complaint, with their image data unchanged.
#include <gtest/gtest.h>
#include <jpeglib.h>
#include <tiffio.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "XMPFiles/FormatSupport/ReconcileLegacy.hpp"
#include "image_test_support.hpp"
#include "photo_test_support.hpp"
#include "support/command.hpp"
#include "support/temp_dir.hpp"
#include "xmp_files_support.hpp"
#include "xmpcore/XMPFiles_IO.hpp"

namespace {

using Bytes = std::vector<std::uint8_t>;
using image_test::MakeJPEG;
using image_test::MakeTIFF;
using image_test::StripsOf;
using photo_test::Prop;
using pryv_test::command_output;
using pryv_test::shell_quoted;

Bytes ReadBytes(const std::filesystem::path& path) {
  const std::string text = pryv_test::read_text(path);
  return Bytes(text.begin(), text.end());
}

void WriteBytes(const std::filesystem::path& path, const Bytes& bytes) {
  pryv_test::write_bytes(path, std::string(bytes.begin(), bytes.end()));
}

// The legacy blocks of a JPEG's marker segments up to the image data.
struct JPEGBlocks {
  // The TIFF stream alone, without the six signature bytes in front of it.
  Bytes exif;
  // The image resources without their 14-byte signature; the contents of several such segments are
  // joined in file order.
  Bytes resources;
  Bytes otherSegments;  // every other segment, with marker and length
  Bytes imageData;      // from SOS on
};

JPEGBlocks SplitJPEG(const Bytes& jpeg) {
  // The explicit lengths keep the null bytes, which are part of both signatures.
  static const std::string kExif("Exif\0\0", 6);
  static const std::string kResources("Photoshop 3.0\0", 14);
  JPEGBlocks blocks;
  // The two bytes of the SOI marker have no length field and are stepped over.
  size_t pos = 2;
  // The walk ends at SOS (0xDA), at a byte that does not begin a marker, or when fewer than four
  // bytes are left for a marker and its length.
  while (pos + 4 <= jpeg.size() && jpeg[pos] == 0xFF && jpeg[pos + 1] != 0xDA) {
    // The big-endian length counts its own two bytes but not the marker. A length of 16 means 14
    // bytes of content, and the next segment starts 18 bytes after this one.
    const size_t length = (jpeg[pos + 2] << 8) | jpeg[pos + 3];
    const auto content = jpeg.begin() + static_cast<long>(pos + 4);
    // A segment shorter than 14 bytes gives a shorter head, which cannot equal the resource
    // signature.
    const std::string head(content, content + static_cast<long>(std::min<size_t>(length - 2, 14)));
    // The marker is not enough, because APP1 segments carry XMP packets as well; those go to the
    // other segments.
    if (jpeg[pos + 1] == 0xE1 && head.starts_with(kExif)) {
      blocks.exif.insert(blocks.exif.end(), content + 6, content + static_cast<long>(length - 2));
    } else if (jpeg[pos + 1] == 0xED && head == kResources) {
      blocks.resources.insert(blocks.resources.end(), content + 14,
                              content + static_cast<long>(length - 2));
    } else {
      blocks.otherSegments.insert(blocks.otherSegments.end(), jpeg.begin() + static_cast<long>(pos),
                                  content + static_cast<long>(length - 2));
    }
    pos += 2 + length;
  }
  // The compressed data behind SOS has no length field to step by, so the rest of the file is
  // taken as one piece.
  blocks.imageData.assign(jpeg.begin() + static_cast<long>(pos), jpeg.end());
  return blocks;
}

// The JPEG with a new Exif block in place of its old one.
Bytes WithExif(const JPEGBlocks& blocks, const Bytes& exif) {
  Bytes jpeg = {0xFF, 0xD8, 0xFF, 0xE1};
  // The length covers its own two bytes, the six of the signature and the block, so a block of 100
  // bytes gives 108. With 16 bits for it, the block can have up to 65527 bytes.
  const size_t length = exif.size() + 8;
  jpeg.push_back(static_cast<std::uint8_t>(length >> 8));
  jpeg.push_back(static_cast<std::uint8_t>(length));
  const std::string header("Exif\0\0", 6);
  jpeg.insert(jpeg.end(), header.begin(), header.end());
  jpeg.insert(jpeg.end(), exif.begin(), exif.end());
  // The Exif segment comes first, directly behind SOI. The image resources are not put back, so
  // this suits a JPEG that has none.
  jpeg.insert(jpeg.end(), blocks.otherSegments.begin(), blocks.otherSegments.end());
  jpeg.insert(jpeg.end(), blocks.imageData.begin(), blocks.imageData.end());
  return jpeg;
}

// The import a handler runs for a file without an XMP packet: a file that has IPTC has no
// usable digest then.
void ImportLegacy(const TIFF_Manager& tiff, const Bytes& iptcBlock, const Bytes& resources,
                  XMPMeta* xmp) {
  IPTC_Reader iptc;
  iptc.LoadBuffer(iptcBlock.data(), static_cast<XMP_Uns32>(iptcBlock.size()), true);
  TVRS_MemoryReader tvrs;
  tvrs.LoadBuffer(resources.data(), static_cast<XMP_Uns32>(resources.size()), true);
  // Without IPTC there is nothing that a digest could contradict, so it counts as matching. With
  // IPTC it counts as missing, and the values are imported.
  const int digestState =
      iptcBlock.empty() ? LegacyPhoto::kDigestMatches : LegacyPhoto::kDigestMissing;
  // Both flags are passed whatever the file really holds.
  LegacyPhoto::ImportAll(tiff, iptc, tvrs, digestState, xmp,
                         LegacyPhoto::kLegacyHadIPTC | LegacyPhoto::kLegacyHadExif);
}

Bytes TagValue(const TIFF_Manager& tiff, XMP_Uns16 tag) {
  TIFF_TagRecord info;
  // An absent tag and one without a value both give an empty result, which ImportLegacy takes as a
  // file without IPTC.
  if (!tiff.LookupTag(kTIFF_PrimaryIFD, tag, &info) || info.valuePtr == nullptr) return {};
  const auto* bytes = static_cast<const std::uint8_t*>(info.valuePtr);
  return Bytes(bytes, bytes + info.valueLen);
}

// What exiftool reports of a file, one tag a line.
std::string Reported(const std::filesystem::path& file, const std::string& tags) {
  // With -s3 only the values are printed, in the order asked for, and -n keeps them numeric. Error
  // output is merged in, so a warning makes a comparison fail and shows up in its message. The
  // tags go to the shell as they are, and the caller quotes them where needed.
  return command_output("exiftool -n -s3 " + tags + " " + shell_quoted(file.string()) + " 2>&1");
}

// Complaints of the peers: tiffinfo's warnings and errors (for TIFF files), exiftool's
// validation.
std::string Complaints(const std::filesystem::path& file, bool isTIFF) {
  std::string complaints;
  if (isTIFF) {
    // The exit status is echoed into the text, because the text is all that is looked at here; a
    // crash without any message is noticed that way.
    const std::string info =
        command_output("tiffinfo " + shell_quoted(file.string()) + " 2>&1; echo status=$?");
    if (info.find("Warning") != std::string::npos || info.find("Error") != std::string::npos ||
        info.find("status=0") == std::string::npos) {
      // The whole output is kept rather than the offending line, so a failed test shows its
      // context.
      complaints += info;
    }
  }
  // Counts of errors, warnings and minor warnings, then the messages.
  const std::string validation = Reported(file, "-validate -warning -error -a");
  if (validation != "0 0 0\n") complaints += validation;
  return complaints;
}

class ExiftoolPhotoPeerTest : public photo_test::ReconcileTest {
 protected:
  void SetUp() override {
    // A skip in SetUp keeps the test body from running, so a machine without exiftool reports
    // skipped tests, not failures.
    if (std::system("exiftool -ver > /dev/null 2>&1") != 0) GTEST_SKIP() << "exiftool missing";
  }

  pryv_test::TempDir dir_;
};

struct Written {
  // An empty string means that the row checks a further property that comes from the tags of the
  // rows before it.
  const char* assignments;  // exiftool arguments
  XMP_StringPtr ns;
  const char* path;
  const char* value;
};

const Written kWritten[] = {
    {"'-EXIF:DateTimeOriginal=2021:03:04 05:06:07' -EXIF:SubSecTimeOriginal=25 "
     "-EXIF:OffsetTimeOriginal=+02:00",
     kXMP_NS_EXIF, "DateTimeOriginal", "2021-03-04T05:06:07.25+02:00"},
    {"-EXIF:Make=Pryv", kXMP_NS_TIFF, "Make", "Pryv"},
    {"'-EXIF:Software=Peer 1.0'", kXMP_NS_TIFF, "Software", "Peer 1.0"},
    {"-EXIF:Orientation#=6", kXMP_NS_TIFF, "Orientation", "6"},
    {"-EXIF:ExposureTime=1/250", kXMP_NS_EXIF, "ExposureTime", "1/250"},
    {"-EXIF:FNumber=2.8", kXMP_NS_EXIF, "FNumber", "14/5"},
    {"-EXIF:ISO=400", kXMP_NS_EXIF, "ISOSpeedRatings[1]", "400"},
    {"", kXMP_NS_ExifEX, "PhotographicSensitivity", "400"},
    {"-EXIF:Flash#=25", kXMP_NS_EXIF, "Flash/exif:Mode", "3"},
    {"", kXMP_NS_EXIF, "Flash/exif:Fired", "True"},
    {"-EXIF:UserComment=Hello", kXMP_NS_EXIF, "UserComment[?xml:lang=\"x-default\"]", "Hello"},
    {"-EXIF:LensModel=Zoom", kXMP_NS_ExifEX, "LensModel", "Zoom"},
    {"", kXMP_NS_EXIF_Aux, "Lens", "Zoom"},
    {"'-EXIF:Copyright=(c) Pryv'", kXMP_NS_DC, "rights[?xml:lang=\"x-default\"]", "(c) Pryv"},
    {"'-GPS:GPSLatitude=48 51 2' -GPS:GPSLatitudeRef=N", kXMP_NS_EXIF, "GPSLatitude", "48,51,2N"},
    {"-GPS:GPSLongitude=2.5 -GPS:GPSLongitudeRef=E", kXMP_NS_EXIF, "GPSLongitude", "2,30,0E"},
    {"-GPS:GPSAltitude=100 -GPS:GPSAltitudeRef#=1", kXMP_NS_EXIF, "GPSAltitude", "100/1"},
    {"", kXMP_NS_EXIF, "GPSAltitudeRef", "1"},
    {"-GPS:GPSTimeStamp=10:20:30 -GPS:GPSDateStamp=2021:03:04", kXMP_NS_EXIF, "GPSTimeStamp",
     "2021-03-04T10:20:30Z"},
    {"-IPTC:CodedCharacterSet=UTF8 -IPTC:ObjectName=Title", kXMP_NS_DC,
     "title[?xml:lang=\"x-default\"]", "Title"},
    {"-IPTC:Keywords=a -IPTC:Keywords=b", kXMP_NS_DC, "subject[2]", "b"},
    {"-IPTC:City=Paris", kXMP_NS_Tessivane, "City", "Paris"},
    {"'-IPTC:Headline=Caf\xC3\xA9 news'", kXMP_NS_Tessivane, "Headline", "Caf\xC3\xA9 news"},
    {"-IPTC:By-line=Ann", kXMP_NS_DC, "creator[1]", "Ann"},
    {"-IPTC:Caption-Abstract=Caption", kXMP_NS_DC, "description[?xml:lang=\"x-default\"]",
     "Caption"},
    {"-IPTC:DateCreated=2024:02:29 -IPTC:TimeCreated=10:15:00+01:00", kXMP_NS_Tessivane,
     "DateCreated", "2024-02-29T10:15+01:00"},
    {"-IPTC:ObjectAttributeReference=005:Feature", kXMP_NS_IPTCCore, "IntellectualGenre",
     "Feature"},
};

void WriteWithExiftool(const std::filesystem::path& file) {
  std::string command = "exiftool -q -m -overwrite_original";
  // All assignments go into one command, so each file is written once with the full set of tags.
  // The empty ones add just a blank.
  for (const Written& w : kWritten) command += std::string(" ") + w.assignments;
  // The output is not examined; a tag that could not be written shows up later as a wrong or
  // missing value.
  command_output(command + " " + shell_quoted(file.string()) + " 2>&1");
}

TEST_F(ExiftoolPhotoPeerTest, TagsThePeerWritesImportToTheirXMPValues) {
  const auto jpegPath = dir_ / "peer.jpg";
  const auto tiffPath = dir_ / "peer.tif";
  MakeJPEG(jpegPath, 16);
  MakeTIFF(tiffPath);
  WriteWithExiftool(jpegPath);
  WriteWithExiftool(tiffPath);

  // A JPEG as a read-only handler sees it: the Exif block through the memory reader.
  XMPMeta fromJPEG;
  const JPEGBlocks blocks = SplitJPEG(ReadBytes(jpegPath));
  // Without this check a JPEG that exiftool did not write to would go on with empty blocks and
  // fail in a less telling place.
  ASSERT_FALSE(blocks.exif.empty());
  TIFF_MemoryReader exif;
  exif.LoadBuffer(blocks.exif.data(), static_cast<XMP_Uns32>(blocks.exif.size()), true);
  TVRS_MemoryReader resources;
  resources.LoadBuffer(blocks.resources.data(), static_cast<XMP_Uns32>(blocks.resources.size()),
                       true);
  // In a JPEG the IPTC data is one of the image resources, so it has to be looked up there. In the
  // TIFF below, IPTC and the resources are tags of their own.
  TVRS_BlockRecord iptcBlock;
  ASSERT_TRUE(resources.FindBlock(kTVRS_IPTC, &iptcBlock));
  const auto* iptcBytes = static_cast<const std::uint8_t*>(iptcBlock.dataPtr);
  ImportLegacy(exif, Bytes(iptcBytes, iptcBytes + iptcBlock.dataLen), blocks.resources, &fromJPEG);

  // A TIFF as the updating handler sees it: the whole file through the writer.
  XMPMeta fromTIFF;
  // Declared before the writer, the file outlives it.
  auto file = New_XMPFiles_IO(tiffPath.c_str(), true);
  TIFF_FileWriter tiff;
  tiff.LoadFile(file.get());
  ImportLegacy(tiff, TagValue(tiff, kTIFF_IPTC), TagValue(tiff, kTIFF_TVRS), &fromTIFF);

  for (const Written& w : kWritten) {
    // Both files went through the same command, so one table serves for both; the message names
    // the format that differs.
    EXPECT_EQ(Prop(fromJPEG, w.ns, w.path), w.value) << "JPEG " << w.path;
    EXPECT_EQ(Prop(fromTIFF, w.ns, w.path), w.value) << "TIFF " << w.path;
  }
}

// Appending to a TIFF file and rewriting in place: the peers read the result without complaint
// and see the new values, and the strips are untouched.
TEST_F(ExiftoolPhotoPeerTest, UpdatedTIFFFilesStayValid) {
  // Called without a file, tiffinfo does not have to succeed, so the test looks for status 127, by
  // which the shell says that a command was not found.
  if (std::system("tiffinfo > /dev/null 2>&1; [ $? -ne 127 ]") != 0) GTEST_SKIP() << "no tiffinfo";
  const auto path = dir_ / "update.tif";
  MakeTIFF(path);
  const Bytes pixels = StripsOf(path);
  // The later comparisons would also hold between two empty results, so the size of the strips is
  // checked first.
  ASSERT_EQ(pixels.size(),
            static_cast<size_t>(image_test::kTIFFStrips * image_test::kTIFFStripSize));
  // A clean start makes sure that a later complaint comes from the update.
  ASSERT_EQ(Complaints(path, true), "") << "the file as libtiff made it";

  struct Step {
    const char* what;
    void (*edit)(TIFF_FileWriter&);
    const char* tags;
    const char* reported;
    // The file must then keep its size, since each new value fits into the space of the old one.
    bool inPlace;
  };
  // The steps run in this order on the same file, and the second depends on the first: it rewrites
  // the orientation, the text and the date which the first one added. "Pryv" is shorter than "Pryv
  // writer", the new date is as long as the old one, and a SHORT fits into its directory entry, so
  // nothing has to be appended.
  const Step kSteps[] = {
      {"new tags, a packet and new Exif and GPS IFDs are appended",
       [](TIFF_FileWriter& w) {
         w.PutAsciiTag(kTIFF_PrimaryIFD, 305, "Pryv writer");
         w.PutShortTag(kTIFF_PrimaryIFD, 274, 6);
         XMPMeta xmp;
         xmp.WriteProperty(kXMP_NS_XMP, "CreatorTool", "Pryv writer", 0);
         std::string packet;
         xmp.SerializePacket(&packet, kXMP_UseCompactFormat, 0, "", "", 0);
         // The packet is handed over by pointer and byte count, and so are the version values
         // below; the GPS version contains zero bytes, at which a C string would end.
         w.PutTag(kTIFF_PrimaryIFD, kTIFF_XMP, kTIFF_ByteType,
                  static_cast<XMP_Uns32>(packet.size()), packet.data());
         // A complete Exif and GPS IFD, as the peer's validation asks.
         w.PutTag(kTIFF_ExifIFD, 36864, kTIFF_UndefinedType, 4, "0232");
         w.PutTag(kTIFF_ExifIFD, 40960, kTIFF_UndefinedType, 4, "0100");
         w.PutShortTag(kTIFF_ExifIFD, 40961, 1);
         w.PutAsciiTag(kTIFF_ExifIFD, 36867, "2021:03:04 05:06:07");
         w.PutTag(kTIFF_GPSInfoIFD, 0, kTIFF_ByteType, 4, "\x02\x03\x00\x00");
         w.PutAsciiTag(kTIFF_GPSInfoIFD, 1, "N");
         w.PutRationalTag(kTIFF_GPSInfoIFD, 6, 100, 1);
         w.PutEncodedText(kTIFF_GPSInfoIFD, 27, "GPS", kTIFF_EncodeASCII);
       },
       "-Software -Orientation -DateTimeOriginal -GPSLatitudeRef -GPSAltitude",
       "Pryv writer\n6\n2021:03:04 05:06:07\nN\n100\n", false},
      {"a SHORT and a shorter text are rewritten in place",
       [](TIFF_FileWriter& w) {
         w.PutShortTag(kTIFF_PrimaryIFD, 274, 3);
         w.PutAsciiTag(kTIFF_PrimaryIFD, 305, "Pryv");
         w.PutAsciiTag(kTIFF_ExifIFD, 36867, "2022:01:02 03:04:05");
       },
       "-Software -Orientation -DateTimeOriginal", "Pryv\n3\n2022:01:02 03:04:05\n", true},
  };
  for (const Step& step : kSteps) {
    const auto sizeBefore = std::filesystem::file_size(path);
    {
      // The inner block ends the writer and closes the file before the peers open it by its path.
      auto file = New_XMPFiles_IO(path.c_str(), false);
      TIFF_FileWriter writer;
      writer.LoadFile(file.get());
      step.edit(writer);
      writer.SaveToFile(file.get());
    }
    EXPECT_EQ(Complaints(path, true), "") << step.what;
    EXPECT_EQ(Reported(path, step.tags), step.reported) << step.what;
    // The strips are read through the updated directory, so this covers the offsets as well as the
    // data.
    EXPECT_EQ(StripsOf(path), pixels) << step.what;
    if (step.inPlace) {
      EXPECT_EQ(std::filesystem::file_size(path), sizeBefore) << step.what;
    }
  }
}

// An Exif block with a thumbnail, updated by appending and by a compact rewrite: exiftool
// reads the JPEG that carries it without complaint, and the thumbnail is the one it wrote.
TEST_F(ExiftoolPhotoPeerTest, RewrittenExifBlocksStayValid) {
  const auto thumbnailPath = dir_ / "thumb.jpg";
  const auto path = dir_ / "exif.jpg";
  MakeJPEG(thumbnailPath, 8);
  MakeJPEG(path, 16);
  // The form '-ThumbnailImage<=' followed by a path makes exiftool take the value from that file.
  // The quotes around it keep the shell from treating "<" as a redirection.
  command_output(
      "exiftool -q -m -overwrite_original -EXIF:Make=Pryv -EXIF:ISO=200 "
      "-EXIF:ExifImageWidth=16 -EXIF:ExifImageHeight=16 "
      "'-ThumbnailImage<=" +
      thumbnailPath.string() + "' " + shell_quoted(path.string()) + " 2>&1");
  const Bytes thumbnail = ReadBytes(thumbnailPath);
  const JPEGBlocks blocks = SplitJPEG(ReadBytes(path));
  ASSERT_FALSE(blocks.exif.empty());
  // As for the TIFF, the starting point must be free of complaints, or the ones after the rewrite
  // would prove nothing.
  ASSERT_EQ(Complaints(path, false), "") << "the file as exiftool made it";

  // Both rounds start from the block as exiftool wrote it, not from each other's result.
  for (const bool compact : {false, true}) {
    TIFF_FileWriter writer;
    writer.LoadBuffer(blocks.exif.data(), static_cast<XMP_Uns32>(blocks.exif.size()), true);
    writer.PutAsciiTag(kTIFF_PrimaryIFD, 305, "Pryv compact");
    writer.PutTag(kTIFF_GPSInfoIFD, 0, kTIFF_ByteType, 4, "\x02\x03\x00\x00");
    writer.PutAsciiTag(kTIFF_GPSInfoIFD, 1, "S");
    XMP_Uns8 latitude[24];
    // Three fractions of numerator and denominator: 10/1 degrees, 0/1 minutes and 0/1 seconds.
    const XMP_Uns32 parts[6] = {10, 1, 0, 1, 0, 1};
    // PutTag gets the value as raw bytes, so each number is laid down by the writer's own
    // StoreU32, four bytes apart, 24 bytes in all.
    for (int i = 0; i < 6; ++i) writer.StoreU32(parts[i], latitude + 4 * i);
    // The count of 3 is in rationals of eight bytes each, not in bytes.
    writer.PutTag(kTIFF_GPSInfoIFD, 2, kTIFF_RationalType, 3, latitude);
    const void* stream = nullptr;
    // The call sets the pointer and returns the length; the bytes are copied into the new JPEG
    // while the writer is still in scope.
    const XMP_Uns32 length = writer.SaveToBuffer(&stream, compact);
    const auto* bytes = static_cast<const std::uint8_t*>(stream);
    const auto rewritten = dir_ / (compact ? "compact.jpg" : "append.jpg");
    WriteBytes(rewritten, WithExif(blocks, Bytes(bytes, bytes + length)));

    const char* how = compact ? "compact" : "append";
    EXPECT_EQ(Complaints(rewritten, false), "") << how;
    // Software and the latitude reference are new, while Make and ISO are exiftool's own and have
    // to survive the rewrite.
    EXPECT_EQ(Reported(rewritten, "-Software -Make -ISO -GPSLatitudeRef"),
              "Pryv compact\nPryv\n200\nS\n")
        << how;
    // The thumbnail comes out as raw bytes, so error output is not merged in here, where a message
    // would corrupt the comparison.
    const std::string extracted =
        command_output("exiftool -b -ThumbnailImage " + shell_quoted(rewritten.string()));
    // The thumbnail is found through an offset and a length in the Exif block, so a rewrite that
    // moves it has to correct the offset too.
    EXPECT_EQ(Bytes(extracted.begin(), extracted.end()), thumbnail) << how;
  }
}

// What exiftool reports of a file's native tags, one "[group] name: value" a line: all but the
// packet's own, which an update of the XMP changes by right, and those of the file on disk.
std::string NativeTags(const std::filesystem::path& file) {
  const std::string all = command_output("exiftool -a -G1 -s " + shell_quoted(file.string()));
  std::string kept;
  for (size_t start = 0; start < all.size();) {
    // For a last line without a line feed, find gives npos and the end of the text is taken
    // instead; start then lies past the end and the loop stops.
    const size_t end = std::min(all.find('\n', start), all.size());
    const std::string line = all.substr(start, end - start);
    // "[XMP" has no closing bracket because exiftool names a group for each namespace, such as
    // [XMP-xmp] and [XMP-dc], and all of them are to be dropped.
    static constexpr const char* kVolatile[] = {"[XMP", "[System]", "[File]", "[ExifTool]"};
    if (std::none_of(std::begin(kVolatile), std::end(kVolatile),
                     [&](const char* group) { return line.starts_with(group); })) {
      kept += line + "\n";
    }
    start = end + 1;
  }
  return kept;
}

class ExiftoolPeerUpdateTest : public xmp_test::FilesTest {
 protected:
  void SetUp() override {
    if (std::system("exiftool -ver > /dev/null 2>&1") != 0) GTEST_SKIP() << "exiftool missing";
  }
};

// Dates a peer wrote with zero seconds, in the three formats that carry Exif: an update of another
// property leaves them, and every other native tag, as they were; a changed date is written whole.
TEST_F(ExiftoolPeerUpdateTest, ExifDatesComeBackAsThePeerWroteThem) {
  struct Format {
    const char* name;
    void (*make)(const std::filesystem::path&);
  };
  const Format kFormats[] = {
      {"photo.jpg", [](const std::filesystem::path& p) { MakeJPEG(p, 16); }},
      {"photo.tif", [](const std::filesystem::path& p) { MakeTIFF(p); }},
      {"photo.psd",
       [](const std::filesystem::path& p) {
         // The result of convert is not checked here; if there is no PSD file, the search for the
         // dates below fails.
         command_output("convert -size 16x16 xc:red " + shell_quoted(p.string()));
       }},
  };
  const std::string kDates = "-EXIF:DateTimeOriginal -EXIF:CreateDate -EXIF:ModifyDate";
  for (const Format& format : kFormats) {
    SCOPED_TRACE(format.name);
    const auto path = dir.path() / format.name;
    format.make(path);
    // The seconds are zero on purpose. The import shortens such a time, so 08:30:00 becomes 08:30
    // in the XMP, and the update must not take the shorter form for a change.
    command_output(
        "exiftool -q -m -overwrite_original '-EXIF:DateTimeOriginal=2021:05:06 08:30:00' "
        "'-EXIF:CreateDate=2021:05:06 08:30:00' '-EXIF:ModifyDate=2021:05:06 08:30:00' " +
        shell_quoted(path.string()));
    const std::string before = NativeTags(path);
    // If exiftool had written no dates, the comparison of the tags before and after would hold
    // without testing them.
    ASSERT_NE(before.find("2021:05:06 08:30:00"), std::string::npos) << before;
    // Only the JPEG lets the block be lifted out and compared byte by byte; for the other formats
    // this stays empty and the check below is passed over.
    const Bytes exifBefore = path.extension() == ".jpg" ? SplitJPEG(ReadBytes(path)).exif : Bytes();

    ASSERT_EQ(
        xmp_test::UpdateXMPAt(
            path, [](TXMPMeta& meta) { meta.WriteProperty(kXMP_NS_XMP, "Label", "unrelated"); }),
        "");
    EXPECT_EQ(Reported(path, "-XMP-xmp:Label"), "unrelated\n");
    EXPECT_EQ(NativeTags(path), before);
    // Only complaints about dates count here, and other findings of the validation are let pass.
    EXPECT_EQ(Complaints(path, false).find("date/time"), std::string::npos);
    if (!exifBefore.empty()) {
      // Equal tags could still hide a rewritten block, so the bytes themselves have to be the
      // same.
      EXPECT_EQ(SplitJPEG(ReadBytes(path)).exif, exifBefore);
    }

    ASSERT_EQ(xmp_test::UpdateXMPAt(path,
                                    [](TXMPMeta& meta) {
                                      // This value has neither seconds nor a time zone. Exif needs
                                      // the full form, so it has to be stored as 09:45:00.
                                      meta.WriteProperty(kXMP_NS_EXIF, "DateTimeOriginal",
                                                         "2021-05-06T09:45");
                                    }),
              "");
    // The tags are printed in the order of kDates: the first is the changed date, and the other
    // two keep what the peer wrote.
    EXPECT_EQ(Reported(path, kDates),
              "2021:05:06 09:45:00\n2021:05:06 08:30:00\n2021:05:06 08:30:00\n");
    EXPECT_EQ(Complaints(path, false).find("date/time"), std::string::npos);
  }
}

}  // namespace
