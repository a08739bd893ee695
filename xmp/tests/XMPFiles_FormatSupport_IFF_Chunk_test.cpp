// Chunk nodes: body edits and the sizes they carry up the tree, where children are placed, reading
// headers and bodies from a stream, and writing only what changed in the tree's byte order.
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "XMPFiles/FormatSupport/IFF/Chunk.hpp"
#include "iff_test_support.hpp"
#include "memory_io.hpp"
#include "xmp_test_support.hpp"

namespace {

using namespace IFF_RIFF;
using namespace xmp_test;

const IEndian& kLE = LittleEndian::getInstance();
const IEndian& kBE = BigEndian::getInstance();

// The pointer refers to the string's own storage. When a literal is passed, that string is a
// temporary which ends with the full expression, so use the result only within the same call.
const XMP_Uns8* Bytes(const std::string& text) {
  return reinterpret_cast<const XMP_Uns8*>(text.data());
}

// A LIST at the offset given holding one leaf whose body is the text given, sized as read.
struct ListWithLeaf {
  explicit ListWithLeaf(const std::string& leafBody, XMP_Uns64 offset = 0) {
    // The size of 4 covers only the form type. Appending with `true` then adds the leaf's 8 header
    // bytes and its padded body.
    list = Chunk::createHeaderChunk(kLE, FourCC("LIST"), FourCC("INFO"), 4, offset, offset);
    auto child = Chunk::createLeafChunk(kLE, FourCC("INAM"), kNoType);
    child->replaceData(Bytes(leafBody), leafBody.size());
    // The raw pointer is taken before ownership moves to the LIST. It stays valid as long as the
    // leaf is in the tree.
    leaf = child.get();
    list->appendChildChunk(std::move(child), true);
    // Building the tree marks it changed. Clearing the marks makes it look freshly read, so a
    // later `hasChanged` reflects only the edit under test.
    list->resetChanges();
  }
  std::unique_ptr<Chunk> list;
  Chunk* leaf;
};

TEST(ChunkTest, BodyEditsResizeTheLeafAndItsAncestors) {
  struct Case {
    const char* name;
    std::function<void(Chunk&)> edit;
    std::string body;    // the leaf's body afterwards
    XMP_Uns64 listSize;  // the LIST's size afterwards (4 + 8 + 8 before)
  };
  // A write past the end extends the body and fills the gap with zeros: a 32-bit number at offset
  // 10 of an 8-byte body gives 14 bytes, with zeros at 8 and 9. With the type flag the first four
  // bytes are kept and the data goes behind them, so "xy" gives 6 bytes. `setType` overwrites the
  // first four bytes and leaves the length alone.
  const Case kCases[] = {
      {"shorter odd body", [](Chunk& c) { c.replaceData(Bytes("abcde"), 5); }, "abcde", 4 + 8 + 6},
      {"with the type first", [](Chunk& c) { c.replaceData(Bytes("xy"), 2, true); },
       "\x01\x02\x03\x04xy", 4 + 8 + 6},
      {"a number past the end", [](Chunk& c) { c.writeUns32(0x11223344, 10); },
       std::string("\x01\x02\x03\x04\x05\x06\x07\x08\0\0\x44\x33\x22\x11", 14), 4 + 8 + 14},
      {"a 64-bit number inside", [](Chunk& c) { c.writeUns64(0x0102, 0); },
       std::string("\x02\x01\0\0\0\0\0\0", 8), 4 + 8 + 8},
      {"a text past the end", [](Chunk& c) { c.writeString("ZZZ", 7); },
       "\x01\x02\x03\x04\x05\x06\x07ZZZ", 4 + 8 + 10},
      {"the type", [](Chunk& c) { c.setType(FourCC("abcd")); }, "abcd\x05\x06\x07\x08", 4 + 8 + 8},
  };
  for (const Case& c : kCases) {
    ListWithLeaf tree(std::string("\x01\x02\x03\x04\x05\x06\x07\x08", 8));
    c.edit(*tree.leaf);
    EXPECT_EQ(BodyText(*tree.leaf), c.body) << c.name;
    // The leaf reports its body without padding, while its parent counts the padded length. For
    // "abcde" that is 5 here and 6 within the LIST's 18.
    EXPECT_EQ(tree.leaf->getSize(), c.body.size()) << c.name;
    EXPECT_EQ(tree.list->getSize(), c.listSize) << c.name;
    EXPECT_TRUE(tree.leaf->hasChanged() && tree.list->hasChanged()) << c.name;
    EXPECT_EQ(tree.leaf->getChunkMode(), CHUNK_LEAF) << c.name;
  }
  // Without the type flag the first four bytes become the type.
  ListWithLeaf tree("12345678");
  tree.leaf->replaceData(Bytes("WXYZ!"), 5);
  EXPECT_EQ(tree.leaf->getType(), FourCC("WXYZ"));
}

TEST(ChunkTest, BodyAccessOutsideTheBodyOrOnANodeFails) {
  ListWithLeaf tree("0123456789");
  // The length comes first and the offset second; a length of 0 reads to the end of the body.
  EXPECT_EQ(tree.leaf->readString(0, 4), "456789");
  EXPECT_EQ(tree.leaf->readString(3, 7), "789");
  // Bytes 6 to 9 are the characters '6' to '9', 0x36 to 0x39, and in little-endian order the last
  // one becomes the highest.
  EXPECT_EQ(tree.leaf->readUns32(6), 0x39383736u);
  struct Case {
    const char* name;
    std::function<void()> call;
    std::string error;
  };
  // A valid address, so that the empty-data case fails because of its length and not because of a
  // null pointer.
  const XMP_Uns8 byte = 1;
  // The body has 10 bytes, so a 4-byte read may start at 6 at the latest and an 8-byte read at 2;
  // the cases go one further. The LIST has one child, so inserting accepts an index up to 1, while
  // reading or detaching accepts only 0.
  const Case kCases[] = {
      {"number past the end", [&] { tree.leaf->readUns32(7); }, "104 Data access out of bounds"},
      {"64 bits past the end", [&] { tree.leaf->readUns64(3); }, "104 Data access out of bounds"},
      {"text past the end", [&] { tree.leaf->readString(4, 7); }, "104 Data access out of bounds"},
      {"offset past the end", [&] { tree.leaf->readString(0, 11); },
       "104 Data access out of bounds"},
      {"no data", [&] { tree.leaf->replaceData(nullptr, 3); }, "4 Invalid data pointer."},
      {"empty data", [&] { tree.leaf->replaceData(&byte, 0); }, "4 Invalid data pointer."},
      {"no out pointer", [&] { tree.leaf->dataBuffer(nullptr); }, "4 Invalid data pointer."},
      {"data into a node", [&] { tree.list->replaceData(&byte, 1); },
       "4 A chunk node cannot contain data."},
      {"number into a node", [&] { tree.list->writeUns32(1, 0); },
       "4 A chunk node cannot contain data."},
      {"text into a node", [&] { tree.list->writeString("a", 0); },
       "4 A chunk node cannot contain data."},
      {"child of a leaf", [&] { tree.leaf->appendChildChunk(Chunk::createChunk(kLE)); },
       "4 A chunk leaf cannot contain children."},
      {"child beyond the end", [&] { tree.list->insertChildChunk(Chunk::createChunk(kLE), 2); },
       "104 Index not valid."},
      {"missing child", [&] { tree.list->childAt(1); }, "104 Non-existing child requested."},
      {"detach missing child", [&] { tree.list->detachChildAt(1); }, "104 Index not valid."},
  };
  for (const Case& c : kCases) EXPECT_EQ(Outcome(c.call), c.error) << c.name;
  // Every refused call must leave the tree as it was, so the body and the size are checked once
  // after all of them.
  EXPECT_EQ(BodyText(*tree.leaf), "0123456789");
  EXPECT_EQ(tree.list->getSize(), 4u + 8 + 10);
}

TEST(ChunkTest, ChildrenArePlacedAfterTheirParentsHeaderAndTheirSiblings) {
  auto root = Chunk::createChunk(kLE);
  auto first = Chunk::createLeafChunk(kLE, FourCC("abcd"), kNoType);
  first->replaceData(Bytes("xyz"), 3);
  root->insertChildChunk(std::move(first), 0);
  EXPECT_EQ(root->childAt(0)->getOffset(), 0u);  // the root's children start the file

  // The LIST header with its form type takes 12 bytes, so a first child belongs at 112. After the
  // insertion both children report 112, because inserting does not shift later siblings; offsets
  // are settled again only when the tree is arranged.
  ListWithLeaf atHundred("12", 100);
  atHundred.list->insertChildChunk(Chunk::createLeafChunk(kLE, FourCC("ICMT"), kNoType), 0);
  EXPECT_EQ(atHundred.list->childAt(0)->getOffset(), 112u);
  EXPECT_EQ(atHundred.list->childAt(1)->getOffset(), 100u + 12);  // later siblings stay
  EXPECT_EQ(atHundred.list->getSize(), 4u + 8 + 10);

  // Appending without the size flag marks the parent but leaves its size alone.
  ListWithLeaf unsized("12", 100);
  unsized.list->appendChildChunk(Chunk::createLeafChunk(kLE, FourCC("ICMT"), FourCC("abcd")),
                                 false);
  // Still 4 + 10, although the appended chunk takes 12 bytes. This form suits a tree being read,
  // where the parent's size from the file already includes its children.
  EXPECT_EQ(unsized.list->getSize(), 4u + 10);
  EXPECT_TRUE(unsized.list->hasChanged());
  EXPECT_EQ(unsized.list->childAt(1)->getOffset(), 100u + 12 + 10);

  // Removal and replacement take the padded totals off the parent and its ancestors.
  auto outer = Chunk::createHeaderChunk(kLE, FourCC("RIFF"), FourCC("WAVE"), 4, 0, 0);
  ListWithLeaf inner("123", 12);
  // Kept because `inner.list` is null after the move. The node itself stays at the same address,
  // now owned by `outer`.
  Chunk* list = inner.list.get();
  outer->appendChildChunk(std::move(inner.list), true);
  // The three-byte leaf counts as 4, and the change passes through the LIST's own total into the
  // RIFF.
  EXPECT_EQ(outer->getSize(), 4u + 8 + 4 + 8 + 4);
  auto replacement = Chunk::createLeafChunk(kLE, FourCC("JUNK"), kNoType);
  replacement->replaceData(Bytes("123456789"), 9);
  // The replacement takes over the position and the offset, 12 + 12 = 24, and the caller gets
  // ownership of the old chunk. Growing from 4 to 10 padded bytes adds 6 to both ancestors.
  auto old = list->swapChildAt(0, std::move(replacement));
  EXPECT_EQ(old->getID(), FourCC("INAM"));
  EXPECT_EQ(list->childAt(0)->getOffset(), 24u);
  EXPECT_EQ(list->getSize(), 4u + 8 + 10);
  EXPECT_EQ(outer->getSize(), 4u + 8 + 4 + 8 + 10);
  list->detachChildAt(0);
  EXPECT_EQ(list->getSize(), 4u);
  EXPECT_EQ(outer->getSize(), 4u + 8 + 4);
}

TEST(ChunkTest, ReadingTakesTheHeaderAndLoadsTheBodyOnRequest) {
  struct Case {
    const char* name;
    const IEndian& endian;
    std::string bytes;
    XMP_Uns32 type;
    std::string body;
  };
  // `readChunk` takes the first four body bytes as the type whenever the body has that many, even
  // in a chunk that has no real type: "hello" gives "hell". Shorter bodies have kNoType.
  const Case kCases[] = {
      {"little-endian with a type", kLE, RiffChunk("LIST", "INFOabc"), FourCC("INFO"), "INFOabc"},
      {"big-endian", kBE, IffChunk("NAME", "hello"), FourCC("hell"), "hello"},
      {"three bytes have no type", kLE, RiffChunk("DISP", "xyz"), kNoType, "xyz"},
      {"empty", kLE, RiffChunk("JUNK", ""), kNoType, ""},
  };
  for (const Case& c : kCases) {
    // The prefix shows that the offset comes from the stream position, and the text behind the
    // chunk shows that loading stops at its size.
    MemoryIO file("pad" + c.bytes + "tail");
    file.Seek(3, kXMP_SeekFromStart);
    auto chunk = Chunk::createChunk(c.endian);
    chunk->readChunk(&file);
    EXPECT_EQ(chunk->getOffset(), 3u) << c.name;
    EXPECT_EQ(chunk->getSize(), c.body.size()) << c.name;
    EXPECT_EQ(chunk->getType(), c.type) << c.name;
    EXPECT_EQ(chunk->getChunkMode(), CHUNK_UNKNOWN) << c.name;
    EXPECT_EQ(Outcome([&] { chunk->readChunk(&file); }),
              "9 readChunk must not be called more than once")
        << c.name;
    // `loadBody` continues where `readChunk` stopped, behind the type if there was one. The
    // position is set again because the refused second read came in between.
    file.Seek(3 + 8 + (c.type == kNoType ? 0 : 4), kXMP_SeekFromStart);
    chunk->loadBody(&file);
    EXPECT_EQ(BodyText(*chunk), c.body) << c.name;
    EXPECT_EQ(chunk->getChunkMode(), CHUNK_LEAF) << c.name;
    EXPECT_FALSE(chunk->hasChanged()) << c.name;
    EXPECT_EQ(Outcome([&] { chunk->loadBody(&file); }),
              "4 chunk already has either data or children.")
        << c.name;
  }
}

TEST(ChunkTest, WritingPutsOnlyChangedChunksAtTheirOffsets) {
  const std::string original = Wave(RiffChunk("INAM", "abcd") + RiffChunk("data", "12345678"));
  MemoryIO file(original);
  auto root = Chunk::createChunk(kLE);
  auto riff = Chunk::createChunk(kLE);
  riff->readChunk(&file);
  Chunk* form = riff.get();
  // The sizes come from the file and already cover the children, so everything here is appended
  // without the size flag.
  root->appendChildChunk(std::move(riff), false);
  for (int i = 0; i < 2; ++i) {
    auto child = Chunk::createChunk(kLE);
    child->readChunk(&file);
    if (i == 0) {
      child->loadBody(&file);
    } else {
      // `readChunk` has consumed the first 4 of the 8 body bytes as the type; this skips the other
      // 4. The data chunk therefore stays a placeholder without a body.
      file.Seek(4, kXMP_SeekFromCurrent);
    }
    form->appendChildChunk(std::move(child), false);
  }
  // Appending marked the parents as changed. Without this reset the next write would put out the
  // RIFF header.
  root->resetChanges();
  form->writeChunk(&file);
  EXPECT_EQ(file.bytes, original);  // nothing changed, nothing written

  // Zeroing the file makes each written byte visible, and whatever stays zero was not touched.
  file.bytes.assign(original.size(), '\0');
  form->childAt(0)->replaceData(Bytes("xyz"), 3);
  // The RIFF header with its type takes 12 bytes, and INAM takes 8 plus "xyz" padded to 4. The
  // unchanged data chunk counts for nothing.
  EXPECT_EQ(form->bytesToWrite(), 12u + 8 + 4);
  form->writeChunk(&file);
  std::string expected(original.size(), '\0');
  expected.replace(0, 12, "RIFF" + Le32(4 + 12 + 16) + "WAVE");
  expected.replace(12, 12, RiffChunk("INAM", "xyz"));
  EXPECT_EQ(file.bytes, expected);  // the data chunk was not touched
  EXPECT_FALSE(form->hasChanged());

  // A placeholder that changed cannot be written; a size past 32 bits is written as all ones.
  form->childAt(1)->markChanged();
  EXPECT_EQ(Outcome([&] { form->writeChunk(&file); }),
            "4 A chunk with mode unknown must not be changed & written.");
  // 0x100000000 is one more than the largest 32-bit size. The child is appended without the size
  // flag so that this number stays as given.
  auto huge = Chunk::createHeaderChunk(kLE, FourCC("LIST"), FourCC("INFO"), 0x100000000ull, 0, 0);
  huge->appendChildChunk(Chunk::createLeafChunk(kLE, FourCC("INAM"), kNoType), false);
  MemoryIO out;
  huge->writeChunk(&out);
  EXPECT_EQ(out.bytes, "LIST" + Le32(0xFFFFFFFF) + "INFO" + RiffChunk("INAM", ""));
}

TEST(ChunkTest, BigEndianTreesWriteBigEndianSizes) {
  auto chunk = Chunk::createLeafChunk(kBE, FourCC("NAME"), kNoType);
  chunk->replaceData(Bytes("odd"), 3);
  // The body has 3 bytes and the number goes to offset 4, so the byte at 3 is filled with zero and
  // the body grows to 8.
  chunk->writeUns32(0x01020304, 4);
  MemoryIO out;
  chunk->writeChunk(&out);
  EXPECT_EQ(out.bytes, IffChunk("NAME", std::string("odd\0\x01\x02\x03\x04", 8)));
  auto typed = Chunk::createLeafChunk(kBE, FourCC("APPL"), FourCC("XMP "));
  // A leaf created with a type already has a body of 4 bytes, the type itself. Its trailing space
  // is printed as it is, before the comma.
  EXPECT_EQ(typed->dumpText("", false),
            "APPL -- size: 0x00000004,  type: XMP ,  offset: 0x00000000");
}

}  // namespace
