// The handler base: how packet bytes are described, the base file queries and who may use them,
// the base processing of a packet, and the reading of a located packet.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "XMPFiles/XMPFileHandler.hpp"
#include "XMPFiles/XMPFiles.hpp"
#include "xmp_files_support.hpp"
#include "xmpcore/XMPFiles_IO.hpp"

namespace {

using xmp_test::kNS;
using xmp_test::Outcome;

class FakeHandler : public XMPFileHandler {
 public:
  FakeHandler(XMPFiles* parent, XMP_OptionBits flags) : XMPFileHandler(parent) {
    handlerFlags = flags;
  }
  void CacheFileData() override {}
  void UpdateFile(bool) override {}
  void WriteTempFile(XMP_IO*) override {}
};

class XMPFileHandlerTest : public xmp_test::FilesTest {};

// The text in 16-bit units of the byte order given.
std::string Utf16(const std::string& text, bool bigEndian) {
  std::string wide;
  for (const char c : text) {
    wide += bigEndian ? std::string(1, '\0') + c : std::string(1, c) + '\0';
  }
  return wide;
}

TEST_F(XMPFileHandlerTest, DescribingAPacketFindsItsFormTrailerAndPadding) {
  const std::string padded = "<x:xmpmeta>...</x:xmpmeta>" + std::string(20, ' ');
  const std::string writeable = padded + "<?xpacket end=\"w\"?>";
  struct Case {
    const char* name;
    std::string bytes;
    XMP_Uns8 charForm;
    bool hasWrapper;
    bool writeable;
    XMP_Int32 padSize;
  };
  const Case kCases[] = {
      {"little-endian mark", "\xFF\xFE", kXMP_Char16BitLittle, false, false, 0},
      {"two ASCII bytes", "ab", kXMP_Char8Bit, false, false, 0},
      {"four zero bytes", std::string(4, '\0'), kXMP_CharUnknown, false, false, 0},
      {"writeable trailer", writeable, kXMP_Char8Bit, true, true, 20},
      {"read-only trailer", padded + "<?xpacket end='r'?>", kXMP_Char8Bit, true, false, 20},
      {"trailer cut short", padded + "<?xpacket end='w'", kXMP_Char8Bit, false, false, 0},
      {"UTF-16 big-endian", Utf16(writeable, true), kXMP_Char16BitBig, true, true, 40},
      {"UTF-16 little-endian", Utf16(writeable, false), kXMP_Char16BitLittle, true, true, 40},
  };
  for (const Case& c : kCases) {
    PacketDescriptor info;
    info.offset = 12;
    info.length = 34;
    DescribePacket(c.bytes, &info);
    EXPECT_EQ(info.charForm, c.charForm) << c.name;
    EXPECT_EQ(info.hasWrapper, c.hasWrapper) << c.name;
    EXPECT_EQ(info.writeable, c.writeable) << c.name;
    EXPECT_EQ(info.padSize, c.padSize) << c.name;
    EXPECT_EQ(info.offset, 12) << c.name;
    EXPECT_EQ(info.length, 34) << c.name;
  }
}

TEST_F(XMPFileHandlerTest, BaseFileQueriesServeOnlyEmbeddingHandlersWithAPath) {
  const std::string path = xmp_test::WriteFile(dir / "a.dat", "bytes").string();
  DateTimeRecord date;
  std::vector<std::string> paths;
  using Query = std::function<void(XMPFileHandler&)>;
  const Query modDate = [&](XMPFileHandler& h) { h.GetFileModDate(&date); };
  const Query metadataFiles = [&](XMPFileHandler& h) { h.FillMetadataFiles(&paths); };
  const Query resources = [&](XMPFileHandler& h) { h.GetAssociatedResources(&paths); };
  const Query writable = [&](XMPFileHandler& h) { h.IsMetadataWritable(); };
  struct Case {
    const char* name;
    XMP_OptionBits flags;
    bool withPath;
    const Query& query;
    const char* outcome;
  };
  const Case kCases[] = {
      {"owning handler", kXMPFiles_HandlerOwnsFile, true, modDate,
       "9 Base implementation of GetFileModDate only for typical embedding handlers"},
      {"side-car handler", kXMPFiles_UsesSidecarXMP, true, metadataFiles,
       "9 Base implementation of FillMetadataFiles only for typical embedding handlers"},
      {"folder handler", kXMPFiles_FolderBasedFormat, true, resources,
       "9 GetAssociatedResources is not implemented for this file format"},
      {"folder handler", kXMPFiles_FolderBasedFormat, true, writable,
       "9 IsMetadataWritable is not implemented for this file format"},
      {"client I/O", kXMPFiles_CanInjectXMP, false, modDate,
       "9 GetFileModDate cannot be used with client-provided I/O"},
      {"client I/O", 0, false, writable,
       "9 IsMetadataWritable cannot be used with client-provided I/O"},
      {"embedding handler", kXMPFiles_CanInjectXMP, true, metadataFiles, ""},
  };
  for (const Case& c : kCases) {
    XMPFiles parent;
    if (c.withPath) parent.filePath = path;
    FakeHandler handler(&parent, c.flags);
    EXPECT_EQ(Outcome([&] { c.query(handler); }), c.outcome) << c.name;
  }
  EXPECT_EQ(paths, std::vector<std::string>{path});

  XMPFiles parent;
  parent.filePath = path;
  FakeHandler handler(&parent, 0);
  EXPECT_TRUE(handler.GetFileModDate(&date));
  EXPECT_TRUE(date.hasDate);
  EXPECT_TRUE(handler.IsMetadataWritable());
  parent.filePath = dir.path().string();  // a folder is not a file to write
  EXPECT_FALSE(handler.IsMetadataWritable());
}

TEST_F(XMPFileHandlerTest, BaseProcessingParsesThePacketOnce) {
  XMPFiles parent;
  FakeHandler plain(&parent, 0);
  plain.xmpPacket = xmp_test::PacketWith({{"p", "1"}});
  plain.ProcessXMP();  // no packet was found: nothing to do
  EXPECT_FALSE(plain.processedXMP);

  plain.containsXMP = true;
  plain.xmpObj.WriteProperty(kNS, "old", "x");
  plain.ProcessXMP();
  EXPECT_TRUE(plain.processedXMP);
  EXPECT_EQ(xmp_test::ValueIn(plain.xmpObj, "p"), "1");
  EXPECT_FALSE(plain.xmpObj.HasProperty(kNS, "old"));

  FakeHandler reconciling(&parent, kXMPFiles_CanReconcile);
  reconciling.containsXMP = true;
  EXPECT_EQ(Outcome([&] { reconciling.ProcessXMP(); }),
            "9 Reconciling file handlers must implement ProcessXMP");
}

TEST_F(XMPFileHandlerTest, ReadingALocatedPacketTakesExactlyItsBytes) {
  const std::string path = xmp_test::WriteFile(dir / "a.dat", "0123<packet>789").string();
  XMPFiles parent;
  parent.filePath = path;
  std::unique_ptr<XMPFiles_IO> io = New_XMPFiles_IO(path.c_str(), true);
  parent.ioRef = io.get();
  FakeHandler handler(&parent, 0);

  handler.packetInfo.offset = 4;
  handler.packetInfo.length = 0;
  EXPECT_EQ(Outcome([&] { ReadXMPPacket(&handler); }), "203 ReadXMPPacket - No XMP packet");
  handler.packetInfo.length = 8;
  ReadXMPPacket(&handler);
  EXPECT_EQ(handler.xmpPacket, "<packet>");
  handler.packetInfo.offset = 10;
  EXPECT_EQ(Outcome([&] { ReadXMPPacket(&handler); }), "7 XMPFiles_IO::Read, not enough data");
  parent.ioRef = nullptr;
}

}  // namespace
