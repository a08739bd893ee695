// The TIFF and DNG handler: which files it takes and which DNG versions it opens, the packet
// appended to a file without one and then overwritten in place, the IPTC digest over a block
// padded to whole LONG values, the Exif resource merged into the file's own tags, and the 4 GB
// limit of a rewrite through a temporary file.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "XMPFiles/FileHandlers/TIFF_Handler.hpp"
#include "XMPFiles/XMPFiles.hpp"
#include "image_test_support.hpp"
#include "photo_test_support.hpp"
#include "xmp_files_support.hpp"
#include "xmpcore/MD5.hpp"
#include "xmpcore/XMPFiles_IO.hpp"

namespace {

using photo_test::Builder;
using photo_test::Bytes;
using xmp_test::Outcome;
using xmp_test::PacketWith;

std::string Text(const Bytes& bytes) { return std::string(bytes.begin(), bytes.end()); }

// A little-endian TIFF of IFD 0 alone.
std::string TIFFWith(const std::vector<photo_test::Entry>& primary) {
  Builder b(false);
  b.SetPrimary(b.AddIFD(primary));
  return Text(b.bytes);
}

std::string Digest(const std::string& bytes) {
  MD5Context context;
  MD5Init(&context);
  MD5Update(&context, reinterpret_cast<const XMP_Uns8*>(bytes.data()),
            static_cast<XMP_Uns32>(bytes.size()));
  XMP_Uns8 digest[16];
  MD5Final(digest, &context);
  return std::string(reinterpret_cast<const char*>(digest), 16);
}

class TIFFHandlerTest : public xmp_test::FilesTest {
 protected:
  std::filesystem::path Write(const std::string& bytes) {
    return xmp_test::WriteFile(dir / "photo.tif", bytes);
  }
};

TEST_F(TIFFHandlerTest, TheFormatCheckAndTheDNGVersions) {
  const std::string header = TIFFWith({});
  const auto dng = [](std::string version, std::string backward) {
    std::vector<photo_test::Entry> entries = {
        Builder::Tag(50706, kTIFF_ByteType, Bytes(version.begin(), version.end()))};
    if (!backward.empty()) {
      entries.push_back(
          Builder::Tag(50707, kTIFF_ByteType, Bytes(backward.begin(), backward.end())));
    }
    return TIFFWith(entries);
  };
  struct Case {
    const char* name;
    std::string bytes;
    bool taken;
    std::string failure;
  };
  const Case kCases[] = {
      {"25 bytes are too few", (header + std::string(25, '\0')).substr(0, 25), false, ""},
      {"26 bytes are enough", (header + std::string(26, '\0')).substr(0, 26), true, ""},
      {"big-endian", std::string("MM\x00\x2A\x00\x00\x00\x08\x00\x00", 10) + std::string(16, '\0'),
       true, ""},
      {"DNG 1.4 back to 1.1", dng({1, 4, 0, 0}, {1, 1, 0, 0}), true, ""},
      {"DNG 2.0 without a backward version", dng({2, 0, 0, 0}, ""), true,
       "206 DNG version beyond 1.x"},
      {"DNG 2.0 back to 1.6", dng({2, 0, 0, 0}, {1, 6, 0, 0}), true, ""},
  };
  for (const Case& c : kCases) {
    const auto path = xmp_test::WriteFile(dir / "check.bin", c.bytes);
    XMPFiles files;
    EXPECT_EQ(Outcome([&] { files.Open(nullptr, path.c_str(), kXMP_UnknownFile, 0); }), c.failure)
        << c.name;
    EXPECT_EQ(files.format == kXMP_TIFFFile, c.taken) << c.name;
  }
}

// The first update appends tag 700 and the resources with the IPTC digest; a later one whose
// packet fits overwrites it without changing the file's length.
TEST_F(TIFFHandlerTest, APacketIsAppendedAndThenOverwrittenInPlace) {
  const auto path = dir / "photo.tif";
  image_test::MakeTIFF(path);
  const image_test::Pixels pixels = image_test::StripsOf(path);
  const auto before = std::filesystem::file_size(path);

  image_test::UpdateAs(kXMP_TIFFFile, path,
                       [](TXMPMeta& meta) { meta.WriteProperty(xmp_test::kNS, "which", "first"); });
  const std::string appended = pryv_test::read_text(path);
  EXPECT_GT(appended.size(), before);
  EXPECT_EQ(xmp_test::ValueIn(xmp_test::ReadXMPAt(path), "which"), "first");
  EXPECT_EQ(image_test::StripsOf(path), pixels);

  image_test::UpdateAs(kXMP_TIFFFile, path, [](TXMPMeta& meta) {
    meta.WriteProperty(xmp_test::kNS, "which", "second");
  });
  image_test::ExpectOnlyThePacketOverwritten(path, appended);
  EXPECT_EQ(xmp_test::ValueIn(xmp_test::ReadXMPAt(path), "which"), "second");
  EXPECT_EQ(image_test::StripsOf(path), pixels);
}

// An IPTC block kept as LONG values carries two zero bytes of padding that its digest does not
// cover: the block still counts as unchanged, and the XMP's title stands.
TEST_F(TIFFHandlerTest, TheIPTCDigestPassesOverLongPadding) {
  const std::string block = photo_test::DataSet(5, "IPTC-name");
  ASSERT_EQ(block.size() % 4, 2u);
  const std::string padded = block + std::string(2, '\0');
  TXMPMeta xmp;
  xmp.WriteLocalizedText(kXMP_NS_DC, "title", "", "x-default", "XMP-name");
  std::string packet;
  xmp.SerializePacket(&packet, kXMP_UseCompactFormat, 0);
  struct Case {
    const char* name;
    std::string digestOver;
    const char* title;
  };
  const Case kCases[] = {
      {"the digest of the unpadded block", block, "XMP-name"},
      {"the digest of another block", block + "x", "IPTC-name"},
  };
  for (const Case& c : kCases) {
    const auto path = Write(TIFFWith({
        Builder::Tag(kTIFF_XMP, kTIFF_UndefinedType, Bytes(packet.begin(), packet.end())),
        {kTIFF_IPTC, kTIFF_LongType, static_cast<std::uint32_t>(padded.size() / 4),
         Bytes(padded.begin(), padded.end()), std::nullopt},
        Builder::Tag(
            kTIFF_TVRS, kTIFF_UndefinedType,
            Builder::Text(image_test::ImageResource(kTVRS_IPTCDigest, Digest(c.digestOver)))),
    }));
    const TXMPMeta meta = xmp_test::ReadXMPAt(path);
    EXPECT_EQ(photo_test::Prop(*meta.GetInternalRef(), kXMP_NS_DC, "title[1]"), c.title) << c.name;
  }
}

// Tags the file lacks come from an Exif resource; after an update the resource is gone and the
// tags are the file's own.
TEST_F(TIFFHandlerTest, AnExifResourceFillsInMissingTags) {
  Builder exif(false);
  exif.SetPrimary(exif.AddIFD({Builder::Tag(kTIFF_Make, kTIFF_ASCIIType, Builder::Ascii("Pryv")),
                               Builder::Tag(kTIFF_Artist, kTIFF_ASCIIType, Builder::Ascii("A"))}));
  const std::string resources = image_test::ImageResource(1005, "other") +
                                image_test::ImageResource(kTVRS_Exif, Text(exif.bytes));
  const auto path = Write(TIFFWith({
      Builder::Tag(kTIFF_Artist, kTIFF_ASCIIType, Builder::Ascii("Own")),
      Builder::Tag(kTIFF_TVRS, kTIFF_UndefinedType, Builder::Text(resources)),
  }));
  const auto makeAndArtist = [&] {
    const TXMPMeta meta = xmp_test::ReadXMPAt(path);
    return photo_test::Prop(*meta.GetInternalRef(), kXMP_NS_TIFF, "Make") + " " +
           photo_test::Prop(*meta.GetInternalRef(), kXMP_NS_DC, "creator[1]");
  };
  EXPECT_EQ(makeAndArtist(), "Pryv Own");

  image_test::UpdateAs(kXMP_TIFFFile, path, [](TXMPMeta& meta) {
    meta.WriteProperty(xmp_test::kNS, "which", "merged");
  });
  EXPECT_EQ(makeAndArtist(), "Pryv Own");
  auto file = New_XMPFiles_IO(path.c_str(), true);
  TIFF_FileWriter tiff;
  tiff.LoadFile(file.get());
  EXPECT_NE(photo_test::ValueOf(tiff, kTIFF_PrimaryIFD, kTIFF_Make), "absent");
  TIFF_TagRecord written;
  ASSERT_TRUE(tiff.LookupTag(kTIFF_PrimaryIFD, kTIFF_TVRS, &written));
  TVRS_MemoryReader kept;
  kept.LoadBuffer(written.valuePtr, written.valueLen, true);
  EXPECT_FALSE(kept.FindBlock(kTVRS_Exif, nullptr));
  EXPECT_TRUE(kept.FindBlock(1005, nullptr));
}

// A rewrite through a temporary file copies the whole file first; one of 4 GB or more is refused
// before anything is copied. The file is sparse, so the test writes almost nothing.
TEST_F(TIFFHandlerTest, ARewriteRefusesFilesOf4GB) {
  const auto path =
      Write(TIFFWith({Builder::Tag(kTIFF_Make, kTIFF_ASCIIType, Builder::Ascii("P"))}));
  std::filesystem::resize_file(path, 5ULL << 30);
  XMPFiles files;
  ASSERT_TRUE(files.Open(nullptr, path.c_str(), kXMP_UnknownFile, OpenForUpdate));
  TXMPMeta meta;
  files.GetXMP(&meta, nullptr, nullptr, nullptr);
  meta.WriteProperty(xmp_test::kNS, "which", "large");
  files.PutXMP(meta);
  EXPECT_EQ(Outcome([&] { files.CloseFile(kXMPFiles_SafeUpdate); }),
            "206 TIFF fles can't exceed 4GB");
  EXPECT_EQ(std::filesystem::file_size(path), 5ULL << 30);
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()),
                          std::filesystem::directory_iterator()),
            1);
}

}  // namespace
