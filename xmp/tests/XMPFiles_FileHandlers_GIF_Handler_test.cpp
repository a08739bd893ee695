// The GIF handler: which files it takes, where an update puts the XMP application extension (before
// the trailer, or where it was), the packet overwritten when it keeps its length and the file
// rewritten when it does not, with pictures that giflib still decodes and a packet that exiftool
// reads, and the faults of a damaged block structure.
#include <gtest/gtest.h>

#include <string>

#include "XMPFiles/FileHandlers/GIF_Handler.hpp"
#include "XMPFiles/XMPFiles.hpp"
#include "exiftool_support.hpp"
#include "image_test_support.hpp"
#include "xmp_files_support.hpp"

namespace {

using xmp_test::Outcome;

const std::string kExtensionHeader = "\x21\xFF\x0BXMP DataXMP";

// 01, the bytes FF down to 01, and two zeros.
std::string MagicTrailer() {
  std::string trailer = "\x01";
  for (int b = 0xFF; b >= 0x01; --b) trailer += static_cast<char>(b);
  return trailer + std::string(2, '\0');
}

std::string Label(const std::filesystem::path& path) {
  std::string label;
  xmp_test::ReadXMPAt(path).ReadProperty(kXMP_NS_XMP, "Label", &label, nullptr);
  return label;
}

xmp_test::XMPEdit LabelEdit(std::string label) {
  return [label](TXMPMeta& meta) { meta.WriteProperty(kXMP_NS_XMP, "Label", label); };
}

class GIFHandlerTest : public xmp_test::FilesTest {
 protected:
  // An 8 x 8 GIF89a of giflib's making, as bytes.
  std::string Picture(int frames, bool loop) {
    const auto path = dir / "made.gif";
    image_test::MakeGIF(path, frames, loop);
    return pryv_test::read_text(path);
  }
};

TEST_F(GIFHandlerTest, TheFormatCheckTakesGIF89aOnly) {
  const std::string gif = Picture(1, false);
  std::string gif87 = gif;
  gif87.replace(3, 3, "87a");
  struct Case {
    const char* name;
    std::string bytes;
    bool taken;
  };
  const Case kCases[] = {
      {"GIF89a", gif, true},
      {"GIF87a", gif87, false},
      {"five bytes", "GIF89", false},
  };
  for (const Case& c : kCases) {
    XMP_FileFormat format = kXMP_UnknownFile;
    xmp_test::ReadXMPAt(xmp_test::WriteFile(dir / "check.gif", c.bytes), &format);
    EXPECT_EQ(format == kXMP_GIFFile, c.taken) << c.name;
  }
}

// A file without XMP gains the extension just before the trailer; an update that keeps the
// packet's length overwrites it; one byte more (the packet has no padding) rewrites the file with
// the new packet where the old one was, and the magic trailer and everything after it unchanged.
TEST_F(GIFHandlerTest, UpdatesPlaceTheExtensionAndKeepThePicture) {
  const std::string original = Picture(2, true);
  const auto path = xmp_test::WriteFile(dir / "anim.gif", original);
  const image_test::Pixels pixels = image_test::DecodeGIF(path);
  ASSERT_EQ(pixels.size(), 2u * 64);

  image_test::UpdateAs(kXMP_GIFFile, path, LabelEdit("first"));
  const std::string added = pryv_test::read_text(path);
  const size_t trailerAt = original.size() - 1;
  ASSERT_EQ(added.substr(0, trailerAt), original.substr(0, trailerAt));
  ASSERT_EQ(added.substr(trailerAt, kExtensionHeader.size()), kExtensionHeader);
  const size_t packetAt = trailerAt + kExtensionHeader.size();
  const size_t magicAt = added.find("<?xpacket end=\"r\"?>") + 19;
  EXPECT_EQ(added.substr(magicAt), MagicTrailer() + "\x3B");
  EXPECT_EQ(Label(path), "first");
  EXPECT_EQ(image_test::DecodeGIF(path), pixels);

  image_test::UpdateAs(kXMP_GIFFile, path, LabelEdit("again"));
  image_test::ExpectOnlyThePacketOverwritten(path, added, "<?xpacket end=\"r\"?>");
  EXPECT_EQ(Label(path), "again");

  image_test::UpdateAs(kXMP_GIFFile, path, LabelEdit("again!"));
  const std::string rewritten = pryv_test::read_text(path);
  EXPECT_EQ(rewritten.size(), added.size() + 1);
  EXPECT_EQ(rewritten.substr(0, packetAt), added.substr(0, packetAt));
  EXPECT_EQ(rewritten.substr(rewritten.size() - (added.size() - magicAt)), added.substr(magicAt));
  EXPECT_EQ(Label(path), "again!");
  EXPECT_EQ(image_test::DecodeGIF(path), pixels);
  if (xmp_test::ExiftoolAvailable()) {
    EXPECT_EQ(xmp_test::LabelsReadByExiftool({path.string()}), "again!\n");
  }
}

// The packet's length is where the chain of the XMP extension ends, less the magic trailer, even
// with another application extension right behind it.
TEST_F(GIFHandlerTest, APacketBeforeTheLoopExtensionIsReadWhole) {
  const std::string gif = Picture(2, true);
  const size_t loopAt = gif.find("\x21\xFF\x0BNETSCAPE2.0");
  ASSERT_NE(loopAt, std::string::npos);
  TXMPMeta meta;
  meta.WriteProperty(kXMP_NS_XMP, "Label", "before the loop");
  std::string packet;
  meta.SerializePacket(&packet, kXMP_UseCompactFormat | kXMP_ReadOnlyPacket, 0);
  const auto path =
      xmp_test::WriteFile(dir / "anim.gif", gif.substr(0, loopAt) + kExtensionHeader + packet +
                                                MagicTrailer() + gif.substr(loopAt));

  XMPFiles files;
  ASSERT_TRUE(files.Open(nullptr, path.c_str(), kXMP_UnknownFile, 0));
  XMP_StringPtr read = nullptr;
  XMP_StringLen readLength = 0;
  ASSERT_TRUE(files.GetXMP(nullptr, &read, &readLength, nullptr));
  EXPECT_EQ(std::string(read, readLength), packet);
  files.CloseFile();

  image_test::UpdateAs(kXMP_GIFFile, path, LabelEdit("after"));
  EXPECT_EQ(Label(path), "after");
  EXPECT_EQ(image_test::DecodeGIF(path).size(), 2u * 64);
}

TEST_F(GIFHandlerTest, ADamagedBlockStructureIsRefused) {
  const std::string gif = Picture(1, false);
  const std::string body = gif.substr(0, gif.size() - 1);  // without the trailer
  struct Case {
    const char* name;
    std::string bytes;
    std::string failure;
  };
  const Case kCases[] = {
      {"no trailer", body, "108 No trailer exists for GIF file"},
      {"an unknown block", body + "\x42\x3B", "116 Invaild GIF Block"},
      {"an XMP extension shorter than its magic trailer",
       body + kExtensionHeader + std::string("\x02xy\0\x3B", 5), "108 corrupt GIF File."},
      {"a sub-block past the end of the file", body + "\x21\xFE\x10short",
       "9 Out of range seek operation"},
  };
  for (const Case& c : kCases) {
    const auto path = xmp_test::WriteFile(dir / "damaged.gif", c.bytes);
    EXPECT_EQ(Outcome([&] {
                XMPFiles files;
                files.Open(nullptr, path.c_str(), kXMP_UnknownFile, 0);
              }),
              c.failure)
        << c.name;
  }
}

}  // namespace
