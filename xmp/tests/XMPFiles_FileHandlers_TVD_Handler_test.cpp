// The layered image document handler: which documents it takes, and the documents an update
// writes: a new resource section in ascending id order between the unchanged header, colour-mode
// data and image data, the packet overwritten in place when it fits, and an Exif change that
// rewrites the document. exiftool, as an independent reader, finds the packet and the IPTC of a
// rewritten document.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "XMPFiles/FileHandlers/TVD_Handler.hpp"
#include "XMPFiles/XMPFiles.hpp"
#include "exiftool_support.hpp"
#include "image_test_support.hpp"
#include "photo_test_support.hpp"
#include "xmp_files_support.hpp"

namespace {

using image_test::ImageResource;
using image_test::U32BE;
using photo_test::Builder;

struct Resource {
  XMP_Uns16 id;
  std::string data;
  std::string name;
};

// A 2 x 1 RGB document: header, colour-mode data, resources, an empty layer section and the
// composite image data, uncompressed.
struct Document {
  std::string header;
  std::string colorMode = "colour";
  std::string tail = U32BE(0) + std::string("\0\0", 2) + "rrggbb";

  explicit Document(int version = 1, const char* signature = "8BPS") {
    header = signature;
    header += '\0';
    header += static_cast<char>(version);
    // Reserved bytes, 3 channels, height 1, width 2, 8 bits, RGB.
    header += std::string(6, '\0') + std::string("\0\x03", 2) + U32BE(1) + U32BE(2) +
              std::string("\0\x08\0\x03", 4);
  }

  std::string With(const std::vector<Resource>& resources) const {
    std::string section;
    for (const Resource& r : resources) section += ImageResource(r.id, r.data, r.name);
    return header + U32BE(colorMode.size()) + colorMode + U32BE(section.size()) + section + tail;
  }
};

// The ids of a document's resource section in order, walked as a reader of the format walks it;
// the bytes after the section must be the document's layers and image data, unchanged.
std::vector<XMP_Uns16> ResourceIds(const std::string& bytes, const Document& d) {
  const auto u8 = [&bytes](size_t at) { return static_cast<std::uint8_t>(bytes[at]); };
  const auto u32 = [&u8](size_t at) {
    return (size_t{u8(at)} << 24) | (size_t{u8(at + 1)} << 16) | (size_t{u8(at + 2)} << 8) |
           u8(at + 3);
  };
  const size_t sectionAt = d.header.size() + 4 + d.colorMode.size();
  const size_t end = sectionAt + 4 + u32(sectionAt);
  std::vector<XMP_Uns16> ids;
  for (size_t at = sectionAt + 4; at < end;) {
    EXPECT_EQ(bytes.substr(at, 4), "8BIM");
    ids.push_back(static_cast<XMP_Uns16>((u8(at + 4) << 8) | u8(at + 5)));
    const size_t lengthAt = at + 6 + ((size_t{u8(at + 6)} + 2) & ~size_t{1});
    at = lengthAt + 4 + ((u32(lengthAt) + 1) & ~size_t{1});
    EXPECT_LE(at, end);
  }
  EXPECT_EQ(bytes.substr(end), d.tail);
  return ids;
}

using TVDHandlerTest = xmp_test::FilesTest;

TEST_F(TVDHandlerTest, TheFormatCheckTakesVersionsOneAndTwo) {
  struct Case {
    const char* name;
    std::string bytes;
    bool taken;
  };
  const std::string v1 = Document(1).With({});
  const Case kCases[] = {
      {"version 1", v1, true},
      {"version 2", Document(2).With({}), true},
      {"the image editor's own signature", Document(1, "8BTV").With({}), true},
      {"version 3", Document(3).With({}), false},
      {"33 bytes", v1.substr(0, 33), false},
      {"another signature", Document(1, "8BXX").With({}), false},
  };
  for (const Case& c : kCases) {
    XMP_FileFormat format = kXMP_UnknownFile;
    xmp_test::ReadXMPAt(xmp_test::WriteFile(dir / "check.bin", c.bytes), &format);
    EXPECT_EQ(format == kXMP_TVDFile, c.taken) << c.name;
  }
}

// A document without XMP gets resource 1060 in a new section in id order (no IPTC digest, as it
// has no IPTC), which exiftool reads; the next update that fits overwrites the packet in place.
TEST_F(TVDHandlerTest, UpdatesRewriteTheResourcesOrOverwriteThePacket) {
  const Document d;
  const auto path = xmp_test::WriteFile(dir / "layers.tvd",
                                        d.With({{1033, "thumbnail"}, {1005, "resolution", "res"}}));

  image_test::UpdateAs(kXMP_TVDFile, path,
                       [](TXMPMeta& meta) { meta.WriteProperty(kXMP_NS_XMP, "Label", "first"); });
  const std::string rewritten = pryv_test::read_text(path);
  EXPECT_EQ(rewritten.substr(0, d.header.size() + 4 + d.colorMode.size()),
            d.header + U32BE(d.colorMode.size()) + d.colorMode);
  EXPECT_EQ(ResourceIds(rewritten, d), (std::vector<XMP_Uns16>{1005, 1033, 1060}));
  EXPECT_NE(rewritten.find(ImageResource(1005, "resolution", "res")), std::string::npos);
  if (xmp_test::ExiftoolAvailable()) {
    EXPECT_EQ(xmp_test::LabelsReadByExiftool({path.string()}), "first\n");
  }

  image_test::UpdateAs(kXMP_TVDFile, path,
                       [](TXMPMeta& meta) { meta.WriteProperty(kXMP_NS_XMP, "Label", "second"); });
  image_test::ExpectOnlyThePacketOverwritten(path, rewritten);
  std::string label;
  xmp_test::ReadXMPAt(path).ReadProperty(kXMP_NS_XMP, "Label", &label, nullptr);
  EXPECT_EQ(label, "second");
}

// A change made through the XMP that lands in the Exif or IPTC resource rewrites the document,
// although the packet would fit.
TEST_F(TVDHandlerTest, ALegacyChangeRewritesTheDocument) {
  Builder exif(false);
  exif.SetPrimary(exif.AddIFD({Builder::Tag(kTIFF_Make, kTIFF_ASCIIType, Builder::Ascii("Pryv"))}));
  const Document d;
  const auto path = xmp_test::WriteFile(
      dir / "layers.tvd", d.With({{kTVRS_IPTC, photo_test::DataSet(5, "old title")},
                                  {kTVRS_Exif, std::string(exif.bytes.begin(), exif.bytes.end())},
                                  {kTVRS_XMP, xmp_test::PacketWith({{"which", "old"}}, 4000)}}));
  const auto before = std::filesystem::file_size(path);

  image_test::UpdateAs(kXMP_TVDFile, path, [](TXMPMeta& meta) {
    meta.WriteProperty(kXMP_NS_EXIF, "DateTimeOriginal", "2021-03-04T05:06:07");
    meta.WriteLocalizedText(kXMP_NS_DC, "title", "", "x-default", "new title");
  });
  EXPECT_NE(std::filesystem::file_size(path), before);
  const std::string rewritten = pryv_test::read_text(path);
  EXPECT_EQ(ResourceIds(rewritten, d), (std::vector<XMP_Uns16>{1028, 1058, 1060, 1061}));
  EXPECT_NE(rewritten.find("2021:03:04 05:06:07"), std::string::npos);
  const TXMPMeta meta = xmp_test::ReadXMPAt(path);
  EXPECT_EQ(photo_test::Prop(*meta.GetInternalRef(), kXMP_NS_EXIF, "DateTimeOriginal"),
            "2021-03-04T05:06:07");
  EXPECT_EQ(photo_test::Prop(*meta.GetInternalRef(), kXMP_NS_TIFF, "Make"), "Pryv");
  EXPECT_EQ(xmp_test::ValueIn(meta, "which"), "old");
  if (xmp_test::ExiftoolAvailable()) {
    EXPECT_EQ(xmp_test::Output("exiftool -q -s3 -IPTC:ObjectName " + xmp_test::Quoted(path)),
              "new title\n");
  }
}

}  // namespace
