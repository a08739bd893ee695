// The chunk tree of a file: chunk paths, which chunks a parse loads or only notes, trailing bytes,
// damaged sizes, 64-bit sizes through 'ds64', finding chunks, and writes that touch only what
// changed and keep the trailing bytes behind the last chunk.
#include <gtest/gtest.h>

#include <string>

#include "XMPFiles/FormatSupport/AIFF/AIFFBehavior.hpp"
#include "XMPFiles/FormatSupport/IFF/ChunkTreeManager.hpp"
#include "XMPFiles/FormatSupport/WAVE/WAVEBehavior.hpp"
#include "iff_test_support.hpp"
#include "memory_io.hpp"
#include "xmp_test_support.hpp"
#include "xmpfiles/XMPFiles_Const.hpp"

namespace {

using namespace IFF_RIFF;
using namespace xmp_test;

// A tree over WAVE rules with the paths given registered.
struct WaveTree {
  // Paths are registered before any parse, because they decide which chunks the parse loads.
  explicit WaveTree(std::initializer_list<const char*> paths) : manager(&rules, false) {
    for (const char* path : paths) manager.addChunkPath(PathOf(path));
  }
  // Rewinds first, so a parse starts at byte 0 wherever the stream stood. The default flags are
  // those for updating, which refuse a damaged RIFF size that reading would clip.
  void Parse(MemoryIO& file, XMP_OptionBits flags = OpenForUpdate) {
    file.Seek(0, kXMP_SeekFromStart);
    manager.parseFile(&file, flags);
  }
  // `rules` must stay declared before `manager`: members are built in this order and destroyed in
  // reverse, so the pointer given to the manager refers to a live object throughout.
  WAVEBehavior rules;
  ChunkTreeManager manager;
};

TEST(ChunkPathTest, AVisitedPathLeadsTowardsIsOnOrMissesTheSearchedOne) {
  struct Case {
    const char* searched;
    const char* visited;
    int result;
  };
  // The result is 1 when the visited path is a proper beginning of the searched one, so a parse
  // has to descend further. It is 2 when the visited path is the searched one or lies below it,
  // and 0 when some step differs or nothing was visited.
  const Case kCases[] = {
      {"RIFF:WAVE/LIST:INFO", "RIFF:WAVE", 1},
      {"RIFF:WAVE/LIST:INFO", "RIFF:WAVE/LIST:INFO", 2},
      {"RIFF:WAVE/LIST:INFO", "RIFF:WAVE/LIST:INFO/INAM", 2},
      {"RIFF:WAVE/LIST:INFO", "RIFF:WAVE/LIST:adtl", 0},
      {"RIFF:WAVE/LIST:INFO", "RIFF:AVI /LIST:INFO", 0},
      {"RIFF:WAVE/LIST:INFO", "RF64:WAVE", 0},
      {"RIFF:WAVE/_PMX", "RIFF:WAVE/_PMX:<?xp", 2},  // a last step without type takes any
      {"RIFF:WAVE/_PMX", "RIFF:WAVE/_PMX", 2},
      {"RIFF/_PMX", "RIFF:WAVE/_PMX", 0},  // an inner step without type takes only none
      {"RIFF:WAVE/_PMX", "", 0},
  };
  for (const Case& c : kCases) {
    EXPECT_EQ(PathOf(c.searched).match(PathOf(c.visited)), c.result)
        << c.searched << " against " << c.visited;
  }
  ChunkPathSpec path = PathOf("RIFF:WAVE/_PMX");
  // Position 1 puts the LIST step between the two existing steps. Position 9 lies past the end, so
  // INAM is appended, giving four steps; `removeLast` then leaves three.
  path.insertAt({FourCC("LIST"), FourCC("INFO")}, 1);
  path.insertAt({FourCC("INAM"), kNoType}, 9);
  EXPECT_EQ(path.match(PathOf("RIFF:WAVE/LIST:INFO/_PMX/INAM")), 2);
  path.removeLast();
  EXPECT_EQ(path.size(), 3u);
}

TEST(ChunkTreeManagerTest, OnlyChunksOnRegisteredPathsAreLoaded) {
  // Chunks start after the 12-byte RIFF header and take 8 bytes of header plus a body padded to
  // even length. The format chunk fills 12 to 36, the adtl list 16 bytes to 52, the INFO list 26
  // to 78, and the first _PMX 8 + 5 + 1 = 14 to 92, which gives the offsets in the table below.
  const std::string file = Wave(WaveFmt() + RiffChunk("LIST", "adtlnote") +
                                RiffChunk("LIST", "INFO" + RiffChunk("INAM", "Title")) +
                                RiffChunk("_PMX", "first") + RiffChunk("data", "12345") +
                                RiffChunk("_PMX", "<?xpacket second") + RiffChunk("_PMX", "3"));
  MemoryIO io(file);
  WaveTree tree({"RIFF:WAVE/LIST:INFO", "RIFF:WAVE/_PMX"});
  tree.Parse(io, kXMPFiles_OpenForRead);

  const Chunk& riff = *tree.manager.root().childAt(0);
  ASSERT_EQ(riff.numChildren(), 7u);
  EXPECT_EQ(riff.getSize(), file.size() - 8);
  struct Case {
    XMP_Uns32 index;
    ChunkMode mode;
    XMP_Uns64 offset;
  };
  // Chunks off the paths stay CHUNK_UNKNOWN: they have a header and an offset but no loaded body.
  // The INFO list is on a path as its last step, so it becomes one leaf holding INAM as raw bytes,
  // not a node with children.
  const Case kCases[] = {{0, CHUNK_UNKNOWN, 12}, {1, CHUNK_UNKNOWN, 36}, {2, CHUNK_LEAF, 52},
                         {3, CHUNK_LEAF, 78},    {4, CHUNK_UNKNOWN, 92}, {5, CHUNK_LEAF, 106},
                         {6, CHUNK_LEAF, 130}};
  for (const Case& c : kCases) {
    EXPECT_EQ(riff.childAt(c.index)->getChunkMode(), c.mode) << c.index;
    EXPECT_EQ(riff.childAt(c.index)->getOffset(), c.offset) << c.index;
  }
  EXPECT_EQ(BodyText(*riff.childAt(2)), "INFO" + RiffChunk("INAM", "Title"));
  EXPECT_FALSE(riff.childAt(0)->hasChanged());
  EXPECT_TRUE(riff.hasChanged());  // nodes on the paths get their headers written again

  EXPECT_EQ(BodyText(*tree.manager.getChunk(PathOf("RIFF:WAVE/_PMX"))), "first");
  // With `true` the last match is returned instead of the first, which matters here because three
  // _PMX chunks exist.
  EXPECT_EQ(BodyText(*tree.manager.getChunk(PathOf("RIFF:WAVE/_PMX"), true)), "3");
  EXPECT_EQ(tree.manager.getChunks(PathOf("RIFF:WAVE/_PMX")).size(), 3u);
  EXPECT_EQ(tree.manager.getChunk(PathOf("RIFF:WAVE/bext")), nullptr);
  // An empty path finds nothing; it does not stand for the root.
  EXPECT_EQ(tree.manager.getChunk(ChunkPathSpec()), nullptr);
  EXPECT_EQ(tree.manager.getTopLevelTypes(), std::vector<XMP_Uns32>{kType_WAVE});
}

TEST(ChunkTreeManagerTest, TrailingBytesFollowTheLastChunkThroughWrites) {
  const std::string chunks = WaveFmt() + RiffChunk("data", "1234") + RiffChunk("_PMX", "abcd");
  struct Case {
    const char* name;
    std::string trailing;
    std::string packet;  // the new body of _PMX
    std::string expected;
  };
  // This is a complete RIFF chunk of 22 bytes. Behind the first top-level chunk it is not parsed
  // into the tree but counted whole as trailing bytes, so it has to come back unchanged.
  const std::string refused = RiffChunk("RIFF", "WAVE" + RiffChunk("data", "xx"));
  const Case kCases[] = {
      {"five bytes, grown", "12345", "abcdef",
       Wave(WaveFmt() + RiffChunk("data", "1234") + RiffChunk("_PMX", "abcdef")) + "12345"},
      {"five bytes, same layout", "12345", "wxyz",
       Wave(WaveFmt() + RiffChunk("data", "1234") + RiffChunk("_PMX", "wxyz")) + "12345"},
      {"a second top-level chunk, shrunk", refused, "ab",
       Wave(WaveFmt() + RiffChunk("data", "1234") + RiffChunk("_PMX", "ab")) + refused},
  };
  // _PMX is the last chunk, so a new body length shifts only the trailing bytes: growing from 4 to
  // 6 bytes moves them up by two, shrinking to 2 moves them down by two, and the file is cut to
  // match.
  for (const Case& c : kCases) {
    MemoryIO io(Wave(chunks) + c.trailing);
    WaveTree tree({"RIFF:WAVE/_PMX"});
    tree.Parse(io);
    EXPECT_EQ(tree.manager.garbageSize(), c.trailing.size()) << c.name;
    // The trailing bytes start where the RIFF chunk ends, here at 12 + 24 + 12 + 12 = 60.
    EXPECT_EQ(tree.manager.garbageOffset(), Wave(chunks).size()) << c.name;
    tree.manager.getChunk(PathOf("RIFF:WAVE/_PMX"))
        ->replaceData(reinterpret_cast<const XMP_Uns8*>(c.packet.data()), c.packet.size());
    // Arranging comes before writing and already returns the final file length, trailing bytes
    // included. For the first case that is 62 + 5 = 67.
    const XMP_Uns64 length = tree.manager.arrangeForWrite();
    EXPECT_EQ(length, c.expected.size()) << c.name;
    tree.manager.writeArranged(&io);
    EXPECT_EQ(io.bytes, c.expected) << c.name;
  }
}

TEST(ChunkTreeManagerTest, DamagedSizesAreClippedForReadingAndRefusedForUpdates) {
  const std::string body = "WAVE" + WaveFmt() + RiffChunk("data", "1234");
  // The body has 4 + 24 + 12 = 40 bytes, but the header claims 140, so the chunk runs 100 bytes
  // past the end of the file.
  const std::string longRiff = RiffChunkSized("RIFF", body, body.size() + 100);
  // Here the RIFF size of 38 is right and only the inner data chunk lies: it claims 200 bytes and
  // has 2.
  const std::string longInner =
      "RIFF" + Le32(4 + 24 + 10) + "WAVE" + WaveFmt() + "data" + Le32(200) + "12";
  struct Case {
    const char* name;
    std::string bytes;
    XMP_OptionBits flags;
    std::string error;
  };
  // Reading clips both kinds of damage to what the file holds. For updates the tolerate flag
  // rescues only the outer RIFF size; an inner chunk that is too long is still refused. The
  // all-ones size is refused even for reading, since a plain WAVE has no ds64 chunk to look the
  // real size up in.
  const Case kCases[] = {
      {"long RIFF, reading", longRiff, kXMPFiles_OpenForRead, ""},
      {"long RIFF, updating", longRiff, OpenForUpdate, "108 Bad RIFF chunk size"},
      {"long RIFF, tolerated", longRiff, OpenForUpdate | kXMPFiles_TolerateDamage, ""},
      {"long inner chunk, reading", longInner, kXMPFiles_OpenForRead, ""},
      {"long inner chunk, tolerated", longInner, OpenForUpdate | kXMPFiles_TolerateDamage,
       "108 Bad RIFF chunk size"},
      {"unknown size in plain WAVE", Wave(WaveFmt() + "LIST" + Le32(0xFFFFFFFF) + "INFO"),
       kXMPFiles_OpenForRead, "108 Unknown size value"},
  };
  for (const Case& c : kCases) {
    MemoryIO io(c.bytes);
    WaveTree tree({"RIFF:WAVE/_PMX"});
    EXPECT_EQ(Outcome([&] { tree.Parse(io, c.flags); }), c.error) << c.name;
    if (!c.error.empty()) {
      // A failed parse leaves the root empty, so no half-built tree can be used afterwards.
      EXPECT_EQ(tree.manager.root().numChildren(), 0u) << c.name;
      continue;
    }
    const Chunk& riff = *tree.manager.root().childAt(0);
    // `getSize(true)` counts the 8 header bytes as well. The sum must be the file length, which
    // for the long RIFF shows that the claimed 140 was cut back to 40.
    EXPECT_EQ(riff.getOffset() + riff.getSize(true), c.bytes.size()) << c.name;
  }
}

// An RF64 file: the 'RF64' chunk with 'ds64' first and the chunks given, all sizes in 'ds64'.
std::string Rf64(const std::string& chunks, XMP_Uns64 dataSize, const std::string& table,
                 XMP_Uns32 entries, const std::string& trailing) {
  // The fixed part takes 8 + 8 + 8 + 4 = 28 bytes. The first field is the size of the whole RF64
  // chunk, left at zero until the file is complete; the table entries follow the entry count.
  const std::string ds64Body = Le64(0) + Le64(dataSize) + Le64(77) + Le32(entries) + table;
  const std::string ds64 = RiffChunk("ds64", ds64Body + trailing);
  std::string file = "RF64" + Le32(0xFFFFFFFF) + "WAVE" + ds64 + chunks;
  // The size field sits at 20: 12 bytes of RF64 header and form type, then 8 bytes of ds64 header.
  // It excludes the outer 8 header bytes, hence the subtraction.
  file.replace(20, 8, Le64(file.size() - 8));
  return file;
}

TEST(ChunkTreeManagerTest, RF64SizesComeFromTheDs64Chunk) {
  const std::string info = "INFO" + RiffChunk("INAM", "ab");
  const std::string chunks = WaveFmt() + "data" + Le32(0xFFFFFFFF) + "123456" + "LIST" +
                             Le32(0xFFFFFFFF) + info + RiffChunk("_PMX", "xmp");
  // A table entry is a chunk id and a 64-bit size, 12 bytes together. The size is that of the LIST
  // body, 4 + 8 + 2 = 14.
  const std::string table = "LIST" + Le64(info.size());
  // The extra "tail" inside ds64 lies behind the last table entry and must not disturb the parse.
  MemoryIO io(Rf64(chunks, 6, table, 1, "tail"));
  WaveTree tree({"RF64:WAVE/LIST:INFO", "RF64:WAVE/_PMX"});
  tree.Parse(io);
  const Chunk& rf64 = *tree.manager.root().childAt(0);
  ASSERT_EQ(rf64.numChildren(), 5u);
  EXPECT_EQ(rf64.getSize(), io.bytes.size() - 8);
  EXPECT_EQ(rf64.childAt(0)->getID(), kChunk_ds64);
  // The data size comes from its own field in ds64, while the LIST size comes from the table. The
  // _PMX chunk has an ordinary 32-bit size and needs neither.
  EXPECT_EQ(rf64.childAt(2)->getSize(), 6u);
  EXPECT_EQ(BodyText(*rf64.childAt(3)), info);
  EXPECT_EQ(BodyText(*tree.manager.getChunk(PathOf("RF64:WAVE/_PMX"))), "xmp");
  EXPECT_EQ(tree.rules.getMaxChunkSize(), 0xFFFFFFFFFFFFFFFFull);

  struct Case {
    const char* name;
    std::string bytes;
  };
  // Each file lacks a usable ds64 entry in its own way: 27 bytes are one short of the fixed part,
  // and two announced entries need 28 + 24 = 52 bytes where the body has 40. In the case without
  // an entry the data size is known but the LIST size is not. The error is the same for all of
  // them, even when only reading.
  const Case kCases[] = {
      {"no ds64 first", "RF64" + Le32(0xFFFFFFFF) + "WAVE" + WaveFmt() + chunks},
      {"ds64 of 27 bytes",
       "RF64" + Le32(0xFFFFFFFF) + "WAVE" + RiffChunk("ds64", std::string(27, '\0')) + chunks},
      {"a table longer than its body", Rf64(chunks, 6, table, 2, "")},
      {"no entry for the chunk", Rf64(chunks, 6, "", 0, "")},
      {"ds64 longer than the file",
       "RF64" + Le32(0xFFFFFFFF) + "WAVE" + "ds64" + Le32(0x7FFFFFF0) + std::string(40, '\0')},
  };
  for (const Case& c : kCases) {
    MemoryIO bad(c.bytes);
    WaveTree badTree({"RF64:WAVE/_PMX"});
    EXPECT_EQ(Outcome([&] { badTree.Parse(bad, kXMPFiles_OpenForRead); }), "108 Unknown size value")
        << c.name;
  }
}

// Rules whose largest top-level chunk is small, to show the limit at work.
class SmallWaveRules : public WAVEBehavior {
 public:
  // Equals the RIFF size of the file below, 4 + 24 + 10 = 38. The check is a strict less-than, so
  // a chunk exactly at the limit is refused.
  XMP_Uns64 getMaxChunkSize() const override { return 38; }
};

TEST(ChunkTreeManagerTest, WritesRefuseTopLevelChunksAtTheLimit) {
  SmallWaveRules rules;
  ChunkTreeManager manager(&rules, false);
  manager.addChunkPath(PathOf("RIFF:WAVE/_PMX"));
  MemoryIO io(Wave(WaveFmt() + RiffChunk("_PMX", "ab")));
  manager.parseFile(&io, OpenForUpdate);
  EXPECT_EQ(io.bytes.size() - 8, 38u);
  EXPECT_EQ(Outcome([&] { manager.writeFile(&io); }),
            "6 kXMPErr_AssertFailure \"Exceeded maximum chunk size.\": "
            "toplevel->getSize() < mChunkBehavior->getMaxChunkSize()");
}

TEST(ChunkTreeManagerTest, BigEndianTreesReadAndWriteIFFChunks) {
  AIFFBehavior rules;
  // The second argument selects big-endian order, which IFF files use for their sizes; the WAVE
  // tests pass false.
  ChunkTreeManager manager(&rules, true);
  manager.addChunkPath(PathOf("FORM:AIFC/NAME"));
  MemoryIO io(Aiff(
      IffChunk("COMM", std::string(18, '\1')) + IffChunk("NAME", "odd") + IffChunk("SSND", "abcd"),
      "AIFC"));
  manager.parseFile(&io, OpenForUpdate);
  Chunk* name = manager.getChunk(PathOf("FORM:AIFC/NAME"));
  ASSERT_NE(name, nullptr);
  EXPECT_EQ(BodyText(*name), "odd");
  // "eve" has the same three bytes plus padding as "odd", so the SSND chunk behind it keeps its
  // place and the rest of the file must come back identical.
  name->replaceData(reinterpret_cast<const XMP_Uns8*>("eve"), 3);
  manager.writeFile(&io);
  EXPECT_EQ(io.bytes, Aiff(IffChunk("COMM", std::string(18, '\1')) + IffChunk("NAME", "eve") +
                               IffChunk("SSND", "abcd"),
                           "AIFC"));
}

}  // namespace
