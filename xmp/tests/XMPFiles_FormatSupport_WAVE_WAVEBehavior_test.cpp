// The WAVE and RF64 rules: which top-level chunks a file may have, the size limits, free chunks,
// what removal leaves, and the 'ds64' chunk kept in step with the sizes it holds.
#include <gtest/gtest.h>

#include <string>

#include "XMPFiles/FormatSupport/IFF/ChunkTreeManager.hpp"
#include "XMPFiles/FormatSupport/WAVE/WAVEBehavior.hpp"
#include "iff_test_support.hpp"
#include "memory_io.hpp"
#include "xmp_test_support.hpp"
#include "xmpfiles/XMPFiles_Const.hpp"

namespace {

using namespace IFF_RIFF;
using namespace xmp_test;

TEST(WAVEBehaviorTest, OnlyOneRIFFOrRF64ChunkOfTypeWAVEStartsAFile) {
  struct Case {
    const char* id;
    const char* type;
    XMP_Uns32 index;
    bool accepted;
  };
  // Each refused row differs from an accepted one in a single respect: the form type, the position
  // in the file or the chunk ID.
  const Case kCases[] = {
      {"RIFF", "WAVE", 0, true},  {"RF64", "WAVE", 0, true},  {"RIFF", "AVI ", 0, false},
      {"RIFF", "WAVE", 1, false}, {"FORM", "WAVE", 0, false}, {"BW64", "WAVE", 0, false},
  };
  WAVEBehavior rules;
  for (const Case& c : kCases) {
    EXPECT_EQ(rules.acceptsTopLevel({ReadBe32(c.id, 0), ReadBe32(c.type, 0)}, c.index), c.accepted)
        << c.id << " " << c.type << " " << c.index;
  }
}

TEST(WAVEBehaviorTest, FreeChunksAreJunkOfTheWholeFootprint) {
  WAVEBehavior rules;
  // The total includes the 8-byte header, so 8 gives an empty body, 10 gives two zeros and 40
  // gives 32.
  for (const XMP_Uns64 total : {8u, 10u, 40u}) {
    const auto free = rules.makeFreeChunk(total);
    EXPECT_EQ(free->getID(), kChunk_JUNK) << total;
    EXPECT_EQ(free->paddedSize(true), total) << total;
    EXPECT_EQ(BodyText(*free), std::string(total - 8, '\0')) << total;
    EXPECT_TRUE(free->hasChanged() && rules.isFREEChunk(*free)) << total;
  }
  EXPECT_TRUE(rules.isFREEChunk(
      *Chunk::createLeafChunk(LittleEndian::getInstance(), kChunk_JUNQ, kNoType)));
  // IDs are compared with case, so a lower-case "junk" is ordinary content and its space is not up
  // for reuse.
  EXPECT_FALSE(rules.isFREEChunk(
      *Chunk::createLeafChunk(LittleEndian::getInstance(), FourCC("junk"), kNoType)));
}

TEST(WAVEBehaviorTest, RemovalRefusesTheFormAndPlaceholders) {
  WAVEBehavior rules;
  ChunkTreeManager manager(&rules, false);
  // Only _PMX is registered, which leaves the format chunk in the tree as an unknown placeholder.
  // The second refusal below depends on that.
  manager.addChunkPath(PathOf("RIFF:WAVE/_PMX"));
  MemoryIO io(Wave(WaveFmt() + RiffChunk("_PMX", "ab")));
  manager.parseFile(&io, OpenForUpdate);
  Chunk& root = const_cast<Chunk&>(manager.root());
  Chunk& riff = *root.childAt(0);
  EXPECT_EQ(Outcome([&] { rules.removeFromTree(root, riff); }),
            "9 kXMPErr_InternalFailure \"Can't remove RIFF chunk!\": "
            "chunk.getID() != kChunk_RIFF");
  EXPECT_EQ(Outcome([&] { manager.removeChunk(riff.childAt(0)); }),
            "9 kXMPErr_InternalFailure \"Cant' remove UNKNOWN Chunk\": "
            "chunk.getChunkMode() != CHUNK_UNKNOWN");
  // This chunk has the same ID as one in the tree but is a different object. The refusal shows
  // that removal looks for the object itself and not for a matching ID.
  auto stray = Chunk::createLeafChunk(LittleEndian::getInstance(), FourCC("_PMX"), kNoType);
  EXPECT_EQ(Outcome([&] { rules.removeFromTree(root, *stray); }),
            "9 kXMPErr_InternalFailure \"Invalid chunk in tree\": i < riffChunk->numChildren()");
  // Both children are still there, so none of the refused calls took anything out on the way.
  EXPECT_EQ(riff.numChildren(), 2u);
}

// An RF64 file: 'ds64' (with the sizes table and trailing bytes given) first, then the chunks.
std::string Rf64(const std::string& chunks, XMP_Uns64 dataSize, const std::string& table,
                 XMP_Uns32 entries, const std::string& trailing, XMP_Uns32 riffHeader) {
  // The first field is the size of the whole form. It stays zero here because it is not known
  // until the file is put together.
  const std::string ds64 =
      RiffChunk("ds64", Le64(0) + Le64(dataSize) + Le64(77) + Le32(entries) + table + trailing);
  std::string file = "RF64" + Le32(riffHeader) + "WAVE" + ds64 + chunks;
  // Offset 20 is the start of the ds64 body: 12 bytes of form header and type, then 8 of chunk
  // header. The form size leaves out the first 8 bytes of the file.
  file.replace(20, 8, Le64(file.size() - 8));
  return file;
}

TEST(WAVEBehaviorTest, RF64UpdatesCarryTheNewSizesIntoDs64) {
  const std::string info = "INFO" + RiffChunk("INAM", "ab");
  // A 32-bit size of 0xFFFFFFFF sends the reader to ds64, where the data size is 6.
  const std::string data = "data" + Le32(0xFFFFFFFF) + "123456";
  const std::string list = "LIST" + Le32(0xFFFFFFFF) + info;
  // LIST takes its real size, 14, from this table. The smpl entry has no chunk in the file and
  // must come through the update untouched.
  const std::string table = "LIST" + Le64(info.size()) + "smpl" + Le64(9);
  const std::string original = Rf64(WaveFmt() + list + data, 6, table, 2, "kept", 0xFFFFFFFF);

  WAVEBehavior rules;
  ChunkTreeManager manager(&rules, false);
  manager.addChunkPath(PathOf("RF64:WAVE/LIST:INFO"));
  manager.addChunkPath(PathOf("RF64:WAVE/_PMX"));
  MemoryIO io(original);
  manager.parseFile(&io, OpenForUpdate);
  EXPECT_TRUE(rules.isRF64(manager.root()));
  const DS64Record* record = rules.readDS64(const_cast<Chunk&>(manager.root()), nullptr);
  ASSERT_NE(record, nullptr);
  EXPECT_EQ(record->sampleCount, 77u);
  ASSERT_EQ(record->table.size(), 2u);
  EXPECT_EQ(record->table[1].id, FourCC("smpl"));

  // The LIST leaves free space, and a new packet takes it.
  manager.removeChunk(manager.getChunk(PathOf("RF64:WAVE/LIST:INFO")));
  auto packet = manager.createChunk(FourCC("_PMX"), kNoType);
  packet->replaceData(reinterpret_cast<const XMP_Uns8*>("<x/>"), 4);
  manager.insertChunk(std::move(packet));
  manager.writeFile(&io);

  // The LIST took 8 + 14 = 22 bytes. The packet uses 8 + 4 = 12 of them, and the 10 left become a
  // JUNK chunk with a two-byte body, so the audio stays where it was.
  const std::string expectedChunks =
      WaveFmt() + RiffChunk("_PMX", "<x/>") + RiffChunk("JUNK", std::string(2, '\0')) + data;
  // The entry of the removed LIST stays in the table with size zero, so the table and the ds64
  // chunk keep their length.
  const std::string expectedTable = "LIST" + Le64(0) + "smpl" + Le64(9);
  std::string expected = Rf64(expectedChunks, 6, expectedTable, 2, "kept", 0);
  // The form's own header now has the real size in place of 0xFFFFFFFF, since it fits in 32 bits.
  // The data header keeps its marker.
  expected.replace(4, 4, Le32(static_cast<XMP_Uns32>(expected.size() - 8)));
  EXPECT_EQ(io.bytes, expected);
}

TEST(WAVEBehaviorTest, SizeLimitsFollowTheFormat) {
  struct Case {
    const char* name;
    std::string file;
    XMP_Uns64 limit;
  };
  const Case kCases[] = {
      {"WAVE", Wave(WaveFmt()), 0xFFFFFFFF},
      {"RF64", Rf64(WaveFmt(), 0, "", 0, "", 0xFFFFFFFF), 0xFFFFFFFFFFFFFFFF},
  };
  for (const Case& c : kCases) {
    // The limit comes from the file that was parsed, so each case needs rules of its own.
    WAVEBehavior rules;
    ChunkTreeManager manager(&rules, false);
    manager.addChunkPath(PathOf("RIFF:WAVE/_PMX"));
    manager.addChunkPath(PathOf("RF64:WAVE/_PMX"));
    MemoryIO io(c.file);
    manager.parseFile(&io, kXMPFiles_OpenForRead);
    EXPECT_EQ(rules.getMaxChunkSize(), c.limit) << c.name;
  }

  // The audio of more than 4 GiB is never resized.
  const LittleEndian& le = LittleEndian::getInstance();
  // The tree is put together by hand, so the test needs no file of 5 GiB, the size 0x140000000
  // stands for.
  auto root = Chunk::createChunk(le);
  auto rf64 = Chunk::createHeaderChunk(le, kChunk_RF64, kType_WAVE, 4, 0, 0);
  auto ds64 = Chunk::createLeafChunk(le, kChunk_ds64, kNoType);
  const std::string ds64Body = Le64(0) + Le64(0x140000000ull) + Le64(0) + Le32(0);
  ds64->replaceData(reinterpret_cast<const XMP_Uns8*>(ds64Body.data()), ds64Body.size());
  rf64->appendChildChunk(std::move(ds64));
  auto huge = Chunk::createHeaderChunk(le, kChunk_data, 0, 0x140000000ull, 40, 40);
  // Writing four bytes gives the chunk content of another size than the 5 GiB it was created with,
  // which is the change the update must refuse.
  huge->writeUns32(1, 0);
  rf64->appendChildChunk(std::move(huge), false);
  root->appendChildChunk(std::move(rf64));
  WAVEBehavior rules;
  EXPECT_TRUE(rules.isRF64(*root));
  // The record has to be read before the update, which compares the tree with it.
  ASSERT_NE(rules.readDS64(*root, nullptr), nullptr);
  EXPECT_EQ(Outcome([&] { rules.updateDS64Chunk(*root); }), "9 Data chunk must not change");
}

}  // namespace
