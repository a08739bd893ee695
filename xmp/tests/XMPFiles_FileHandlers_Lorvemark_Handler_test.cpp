// The page-layout document handler and the block-moving base under it: which object holds the
// XMP (by the current master page, in either byte order of its length, by its packet header), and
// the document an update writes: the new XMP object in the old one's place with its ids, the
// objects after it intact, and whole pages, in place and with a safe update alike.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "XMPFiles/FileHandlers/Lorvemark_Handler.hpp"
#include "XMPFiles/XMPFiles.hpp"
#include "xmp_files_support.hpp"

namespace {

using xmp_test::Outcome;
using xmp_test::PacketWith;

// The page size that MasterPage fills and PadToPages rounds up to.
constexpr size_t kPage = 4096;
const std::string kMasterGuid("\x06\x06\xED\xF5\xD8\x1D\x46\xE5\xBD\x31\xEF\xE7\xFE\x74\xB7\x1D",
                              16);
const std::string kHeaderGuid("\xDE\x39\x39\x79\x51\x88\x4B\x6C\x8E\x63\xEE\xF8\xAE\xE0\xDD\x38",
                              16);
const std::string kTrailerGuid("\xFD\xCE\xDB\x70\xF7\x86\x4B\x4F\xA4\xD3\xC7\x28\xB3\x41\x71\x06",
                               16);

// The shift picks the byte to emit: 0x12345678 gives 78 56 34 12 by default and 12 34 56 78 when
// bigEndian is set.
std::string U32(XMP_Uns32 value, bool bigEndian = false) {
  std::string bytes;
  for (int i = 0; i < 4; ++i) bytes += static_cast<char>(value >> (8 * (bigEndian ? 3 - i : i)));
  return bytes;
}

// Only byte 24 records the byte order. The sequence number at 264 and the page count at 280 stay
// little-endian on a big-endian page too.
std::string MasterPage(XMP_Uns32 sequence, XMP_Uns32 pageCount, bool bigEndian) {
  std::string page(kPage, '\0');
  page.replace(0, 16, kMasterGuid);
  page[24] = bigEndian ? 2 : 1;
  page.replace(264, 4, U32(sequence));
  page.replace(280, 4, U32(pageCount));
  return page;
}

// The fields that Frame repeats in the header and the trailer. The default checksum marks an
// object the update did not write, since a rewritten one is expected to carry 0xFFFFFFFF.
struct Object {
  XMP_Uns32 id;
  XMP_Uns32 classId;
  std::string stream;
  XMP_Uns32 checksum = 0x12345678;
};

// A frame is 32 bytes, the 16-byte GUID and four 32-bit fields, so an object takes 64 bytes more
// than its stream. These fields are little-endian whatever the document's byte order.
std::string Frame(const std::string& guid, const Object& o) {
  return guid + U32(o.id) + U32(o.classId) + U32(static_cast<XMP_Uns32>(o.stream.size())) +
         U32(o.checksum);
}

std::string Bytes(const Object& o) {
  return Frame(kHeaderGuid, o) + o.stream + Frame(kTrailerGuid, o);
}

// An XMP object's stream: the packet's length, then the packet.
std::string XmpStream(const std::string& packet, bool bigEndianLength) {
  // The length counts the packet without its own four bytes, so the packet starts 36 bytes into
  // its object.
  return U32(static_cast<XMP_Uns32>(packet.size()), bigEndianLength) + packet;
}

std::string PadToPages(std::string bytes) {
  // The outer remainder keeps a length that is already whole from gaining a page: 5000 bytes get
  // 3192 more, 4096 get none.
  bytes.append((kPage - bytes.size() % kPage) % kPage, '\0');
  return bytes;
}

// Two master pages (the second current when it has the larger sequence number) and a third page,
// then the objects, padded to whole pages.
std::string Document(const std::vector<Object>& objects, bool bigEndian = false,
                     bool secondCurrent = false) {
  // With equal sequence numbers the first page is the current one. The other page has the opposite
  // byte order and a page count of 7 instead of 3, so picking the wrong one shows in both the byte
  // order and the place where objects are looked for.
  std::string bytes = secondCurrent ? MasterPage(1, 7, !bigEndian) + MasterPage(2, 3, bigEndian)
                                    : MasterPage(2, 3, bigEndian) + MasterPage(2, 7, !bigEndian);
  bytes.append(kPage, 'p');
  for (const Object& o : objects) bytes += Bytes(o);
  return PadToPages(bytes);
}

class LorvemarkHandlerTest : public xmp_test::FilesTest {
 protected:
  // Writes the bytes to the test's one path and opens them. The result is null when opening fails
  // or another handler takes the file; otherwise it points to a handler that files still owns, so
  // it must not be used after files is gone.
  Lorvemark_MetaHandler* Open(XMPFiles& files, const std::string& bytes, XMP_OptionBits flags = 0) {
    path = xmp_test::WriteFile(dir / "layout.doc", bytes);
    if (!files.Open(nullptr, path.c_str(), kXMP_UnknownFile, flags)) return nullptr;
    return dynamic_cast<Lorvemark_MetaHandler*>(files.handler.get());
  }

  std::filesystem::path path;
};

TEST_F(LorvemarkHandlerTest, TheXmpObjectIsFoundByItsLengthAndPacketHeader) {
  const std::string packet = PacketWith({{"which", "found"}});
  // Replaces the three-byte UTF-8 byte-order mark inside the begin attribute, whose text up to the
  // opening quote is seven characters long. Callers frame the result afterwards, so the length
  // field matches the changed packet.
  const auto withBegin = [&](const char* begin) {
    std::string changed = packet;
    changed.replace(packet.find("begin=\"") + 7, 3, begin);
    return changed;
  };
  const Object other{7, 1, std::string(200, 'o')};
  // Its length field is right and its text starts like a packet header, so only the size of the
  // stream, 22 bytes, can rule it out.
  const Object tooShort{8, 1, XmpStream("<?xpacket begin=\"\"", false)};
  struct Case {
    const char* name;
    std::string bytes;
    XMP_Int64 packetOffset;  // -1: no XMP
    XMP_Uns32 objectUID;
    bool bigEndianStream;
  };
  // Objects start after three pages, at 12288, and the packet 36 bytes later, at 12324.
  const XMP_Int64 first = 3 * kPage + 36;
  // The first object adds 64 bytes of frames and its 200-byte stream, which puts the second packet
  // at 12588.
  const XMP_Int64 second = first + 64 + static_cast<XMP_Int64>(other.stream.size());
  const Case kCases[] = {
      {"the first object", Document({{5, 9, XmpStream(packet, false)}, other}), first, 5, false},
      {"after another object", Document({other, {5, 9, XmpStream(packet, false)}}), second, 5,
       false},
      {"the second master page current, big-endian",
       Document({{5, 9, XmpStream(packet, true)}}, true, true), first, 5, true},
      {"a big-endian document whose length is little-endian",
       Document({{5, 9, XmpStream(packet, false)}}, true), first, 5, true},
      {"a packet header without a byte-order mark",
       Document({{5, 9, XmpStream(withBegin(""), false)}}), first, 5, false},
      {"a short stream is passed over", Document({tooShort, {5, 9, XmpStream(packet, false)}}),
       first + 64 + static_cast<XMP_Int64>(tooShort.stream.size()), 5, false},
      {"another begin value", Document({{5, 9, XmpStream(withBegin("abc"), false)}}), -1, 0, false},
      {"a length that is not the stream's", Document({{5, 9, XmpStream(packet, false) + "x"}}), -1,
       0, false},
      {"no objects", Document({}), -1, 0, false},
  };
  // The byte order is checked even where no XMP is found. It follows the current master page, so
  // the big-endian document with a little-endian length still expects true.
  for (const Case& c : kCases) {
    XMPFiles files;
    const Lorvemark_MetaHandler* h = Open(files, c.bytes, OpenForUpdate);
    ASSERT_NE(h, nullptr) << c.name;
    EXPECT_EQ(files.format, kXMP_LorvemarkFile) << c.name;
    EXPECT_EQ(h->containsXMP, c.packetOffset >= 0) << c.name;
    EXPECT_EQ(h->bigEndianStream, c.bigEndianStream) << c.name;
    // A document without a usable XMP object still opens for update, but it has no object to
    // replace, so PutXMP must refuse.
    if (c.packetOffset < 0) {
      EXPECT_EQ(Outcome([&] { files.PutXMP(TXMPMeta()); }), "2 XMPFiles::PutXMP - Can't inject XMP")
          << c.name;
      continue;
    }
    EXPECT_EQ(h->packetInfo.offset, c.packetOffset) << c.name;
    EXPECT_EQ(h->objectUID, c.objectUID) << c.name;
    TXMPMeta meta;
    ASSERT_TRUE(files.GetXMP(&meta, nullptr, nullptr, nullptr)) << c.name;
    EXPECT_EQ(xmp_test::ValueIn(meta, "which"), "found") << c.name;
  }
}

TEST_F(LorvemarkHandlerTest, AnUpdateRewritesTheXmpObjectInPlaceOnWholePages) {
  const std::string packet = PacketWith({{"which", "old"}});
  const Object after1{11, 2, std::string(100, 'a')};
  const Object after2{12, 3, std::string(5000, 'b')};
  struct Case {
    const char* name;
    std::vector<Object> after;
    bool bigEndian;
    std::string value;
  };
  // "new" is as long as "old", while 6000 more characters push the object past a page. The
  // 5000-byte object behind it is itself longer than a page, so moving it takes more than one page
  // of data.
  const Case kCases[] = {
      {"the last object, the same length", {}, false, "new"},
      {"the last object, grown", {}, false, "new " + std::string(6000, 'n')},
      {"two objects after it, grown", {after1, after2}, true, "new " + std::string(6000, 'n')},
  };
  for (const Case& c : kCases) {
    std::vector<Object> objects = {{5, 9, XmpStream(packet, c.bigEndian)}};
    objects.insert(objects.end(), c.after.begin(), c.after.end());
    const std::string original = Document(objects, c.bigEndian);
    for (const XMP_OptionBits closeFlags :
         {XMP_OptionBits{0}, XMP_OptionBits{kXMPFiles_SafeUpdate}}) {
      const std::string name = c.name + std::string(closeFlags != 0 ? ", safe update" : "");
      std::string written;
      {
        XMPFiles files;
        // The extra 100 bytes lie beyond the padded document, so a plain overwrite that did not
        // cut the file would leave some behind.
        ASSERT_NE(Open(files, original + std::string(100, 'z'), OpenForUpdate), nullptr) << name;
        TXMPMeta meta;
        ASSERT_TRUE(files.GetXMP(&meta, nullptr, nullptr, nullptr));
        meta.WriteProperty(xmp_test::kNS, "which", c.value);
        files.PutXMP(meta);
        // Taken before the file is closed, because the expected document needs the exact packet
        // the handler holds.
        written = files.handler->xmpPacket;
        files.CloseFile(closeFlags);
      }
      // Everything before the object, the new object, the objects after it, zeros to a page
      // boundary; bytes beyond the document's objects go.
      std::string expected = Document({}, c.bigEndian).substr(0, 3 * kPage) +
                             Bytes({5, 9, XmpStream(written, c.bigEndian), 0xFFFFFFFF});
      // These keep their old checksums; only their position may change.
      for (const Object& o : c.after) expected += Bytes(o);
      const std::string updated = pryv_test::read_text(path);
      EXPECT_EQ(updated, PadToPages(expected)) << name;
      EXPECT_EQ(updated.size() % kPage, 0u) << name;
      // A single file in the directory means that no temporary file stayed behind.
      EXPECT_EQ(pryv_test::files_in(dir.path()).size(), 1u) << name;

      XMPFiles reread;
      ASSERT_NE(Open(reread, updated), nullptr) << name;
      TXMPMeta meta;
      ASSERT_TRUE(reread.GetXMP(&meta, nullptr, nullptr, nullptr)) << name;
      EXPECT_EQ(xmp_test::ValueIn(meta, "which"), c.value) << name;
    }
  }
}

TEST_F(LorvemarkHandlerTest, AnUpdateThatFailsLeavesTheDocumentAsItWas) {
  const std::string original =
      Document({{5, 9, XmpStream(PacketWith({{"which", "old"}}), false)}, {6, 1, "tail"}});
  // Each pass starts from the original again, since Open rewrites the file.
  for (const XMP_OptionBits closeFlags :
       {XMP_OptionBits{0}, XMP_OptionBits{kXMPFiles_SafeUpdate}}) {
    XMPFiles files;
    ASSERT_NE(Open(files, original, OpenForUpdate), nullptr);
    TXMPMeta meta;
    // The object has to grow past a page with another object behind it, so a late abort would find
    // data already moved.
    meta.WriteProperty(xmp_test::kNS, "which", "new " + std::string(6000, 'n'));
    files.PutXMP(meta);
    // Set after PutXMP, so that the abort is met while CloseFile writes.
    files.abortProc = [](void*) { return true; };
    EXPECT_EQ(Outcome([&] { files.CloseFile(closeFlags); }),
              "12 Basic_MetaHandler::WriteFile - User abort");
    EXPECT_EQ(pryv_test::read_text(path), original);
    EXPECT_EQ(pryv_test::files_in(dir.path()).size(), 1u);
  }
}

}  // namespace
