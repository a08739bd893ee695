// The arrangement before a write, seen in the files it writes: metadata chunks that grow, shrink,
// arrive or go are placed with free chunks absorbing the difference, while every other chunk, the
// audio above all, keeps its offset.
#include <gtest/gtest.h>

#include <string>

#include "XMPFiles/FormatSupport/IFF/ChunkTreeManager.hpp"
#include "XMPFiles/FormatSupport/IFF/IChunkBehavior.hpp"
#include "XMPFiles/FormatSupport/WAVE/WAVEBehavior.hpp"
#include "iff_test_support.hpp"
#include "memory_io.hpp"
#include "xmp_test_support.hpp"
#include "xmpfiles/XMPFiles_Const.hpp"

namespace {

using namespace IFF_RIFF;
using namespace xmp_test;

// A free chunk whose whole footprint is the size given.
std::string Junk(size_t total, const char* id = "JUNK") {
  // The total includes the 8 header bytes, so it must be at least 8 or the unsigned subtraction
  // wraps around. It should also be even, since an odd body gets a padding byte on top.
  return RiffChunk(id, std::string(total - 8, '\0'));
}

const std::string kFmt = WaveFmt();                                                     // fixed
const std::string kData = RiffChunk("data", "0123456789");                              // fixed
const std::string kList = RiffChunk("LIST", "INFO" + RiffChunk("INAM", "abcdefghij"));  // 30
// 8 + 4 + 18 + 20 = 50 bytes, so it needs 20 more than `kList`.
const std::string kGrown =
    RiffChunk("LIST", "INFO" + RiffChunk("INAM", "abcdefghij") + RiffChunk("ICMT", "0123456789ab"));
const std::string kShrunk = RiffChunk("LIST", "INFO" + RiffChunk("INAM", "abcdef"));  // 26

struct Edit {
  enum Kind { kReplace, kInsert, kRemove } kind;
  const char* path;  // below RIFF:WAVE; the id for an insertion
  std::string body;  // the new body; for LIST:INFO a whole chunk whose body is taken
};

// Cuts by the size in the header, so the header and any padding byte are left out.
std::string BodyOf(const std::string& chunk) { return chunk.substr(8, ReadLe32(chunk, 4)); }

// Parses the file with the metadata paths registered, makes the edit and writes the file back.
std::string Arranged(const std::string& file, const Edit& edit) {
  WAVEBehavior rules;
  ChunkTreeManager manager(&rules, false);
  // Only chunks on these paths are loaded and may be edited. The others, such as data and smpl,
  // stay placeholders that the arrangement has to leave in place.
  for (const char* path : {"RIFF:WAVE/LIST:INFO", "RIFF:WAVE/_PMX", "RIFF:WAVE/bext"}) {
    manager.addChunkPath(PathOf(path));
  }
  MemoryIO io(file);
  manager.parseFile(&io, OpenForUpdate);
  const auto bytes = [](const std::string& text) {
    return reinterpret_cast<const XMP_Uns8*>(text.data());
  };
  const ChunkPathSpec path = PathOf(std::string("RIFF:WAVE/") + edit.path);
  switch (edit.kind) {
    case Edit::kReplace:
      // The path must exist in the case's file, since `getChunk` returns null when nothing
      // matches. A body for LIST:INFO has to begin with "INFO", because its first four bytes
      // become the type.
      manager.getChunk(path, true)->replaceData(bytes(edit.body), edit.body.size());
      break;
    case Edit::kInsert: {
      // For an insertion `edit.path` is the bare four-character id, read in big-endian order to
      // make the chunk id.
      auto chunk = manager.createChunk(ReadBe32(edit.path, 0), kNoType);
      chunk->replaceData(bytes(edit.body), edit.body.size());
      // The manager takes ownership and the caller gives no position; the arrangement during the
      // write decides where the chunk ends up.
      manager.insertChunk(std::move(chunk));
      break;
    }
    case Edit::kRemove:
      manager.removeChunk(manager.getChunk(path, true));
      break;
  }
  // Arranges the tree and then writes it, so the returned bytes show both steps.
  manager.writeFile(&io);
  return io.bytes;
}

// A free chunk needs at least its 8-byte header. A gap that would leave fewer bytes than that
// cannot be filled, so the metadata chunk has to go somewhere else, at worst to the end of the
// file.
TEST(ChunkBehaviorTest, MetadataChunksMoveAndFreeChunksTakeUpTheDifference) {
  struct Case {
    const char* name;
    std::string chunks;  // inside RIFF:WAVE
    Edit edit;
    std::string expected;  // the chunks afterwards, or the error
  };
  // 20 bytes in all. It fits a free chunk of 20 exactly and leaves 20 of one of 40, but in one of
  // 24 the remaining 4 bytes could not form a chunk, so it goes to the end. Removing it between
  // free chunks of 10 and 12 gives one free chunk of 42.
  const std::string pmx20 = RiffChunk("_PMX", "123456789012");
  // Growing the list from 30 to 50 takes 20 from a free chunk of 40 right behind it. Without room
  // there, its old place becomes a free chunk of 30 and the list moves: into 100 free bytes,
  // leaving 50, or into exactly 50, but not into 54, where 4 would remain. Shrinking from 30 to 26
  // also leaves only 4, so the list moves as well. With 12 free bytes in front, 12 + 30 - 26 = 16
  // end up behind it. A _PMX at the very front has no chunk before it, and the attempt ends in an
  // error.
  const Case kCases[] = {
      {"growth taken from the free chunk after",
       kFmt + kList + Junk(40) + kData,
       {Edit::kReplace, "LIST:INFO", BodyOf(kGrown)},
       kFmt + kGrown + Junk(20) + kData},
      {"growth with no room moves the chunk to the end",
       kFmt + kList + kData,
       {Edit::kReplace, "LIST:INFO", BodyOf(kGrown)},
       kFmt + Junk(30) + kData + kGrown},
      {"growth moves the chunk into free space further on",
       kFmt + kList + kData + Junk(100) + RiffChunk("smpl", "1234"),
       {Edit::kReplace, "LIST:INFO", BodyOf(kGrown)},
       kFmt + Junk(30) + kData + kGrown + Junk(50) + RiffChunk("smpl", "1234")},
      {"a free chunk of exactly the size is taken",
       kFmt + kList + kData + Junk(50) + kFmt,
       {Edit::kReplace, "LIST:INFO", BodyOf(kGrown)},
       kFmt + Junk(30) + kData + kGrown + kFmt},
      {"a free chunk a little larger is not taken",
       kFmt + kList + kData + Junk(54) + kFmt,
       {Edit::kReplace, "LIST:INFO", BodyOf(kGrown)},
       kFmt + Junk(30) + kData + Junk(54) + kFmt + kGrown},
      {"a small shrink before a fixed chunk moves the chunk",
       kFmt + kList + kData,
       {Edit::kReplace, "LIST:INFO", BodyOf(kShrunk)},
       kFmt + Junk(30) + kData + kShrunk},
      {"a large shrink leaves a free chunk",
       kFmt + kGrown + kData,
       {Edit::kReplace, "LIST:INFO", BodyOf(kList)},
       kFmt + kList + Junk(20) + kData},
      {"a free chunk before a moved chunk goes behind it",
       kFmt + Junk(12) + kList + kData,
       {Edit::kReplace, "LIST:INFO", BodyOf(kShrunk)},
       kFmt + kShrunk + Junk(16) + kData},
      {"no room for a free chunk",
       RiffChunk("_PMX", "") + kFmt + kData,
       {Edit::kReplace, "_PMX", "1234"},
       "8 kXMPErr_Unimplemented \"Not enough space to insert FREE chunk\": index > 0"},
      {"a new chunk takes a free chunk of its size",
       kFmt + Junk(20) + kData,
       {Edit::kInsert, "_PMX", "123456789012"},
       kFmt + pmx20 + kData},
      {"a new chunk leaves the rest of a larger free chunk",
       kFmt + Junk(40) + kData,
       {Edit::kInsert, "_PMX", "123456789012"},
       kFmt + pmx20 + Junk(20) + kData},
      {"a new chunk goes to the end",
       kFmt + Junk(24) + kData,
       {Edit::kInsert, "_PMX", "123456789012"},
       kFmt + Junk(24) + kData + pmx20},
      {"removing the last chunk shortens the file",
       kFmt + kData + pmx20,
       {Edit::kRemove, "_PMX", ""},
       kFmt + kData},
      {"removing a middle chunk leaves free space merged with its neighbours",
       kFmt + Junk(10, "JUNQ") + pmx20 + Junk(12, "JUNQ") + kData,
       {Edit::kRemove, "_PMX", ""},
       kFmt + Junk(42) + kData},
      {"free space left at the end is dropped",
       kFmt + kData + pmx20 + Junk(20),
       {Edit::kRemove, "_PMX", ""},
       kFmt + kData},
      {"free space behind a moved chunk is dropped",
       kFmt + kData + kList + Junk(40),
       {Edit::kReplace, "LIST:INFO", BodyOf(kGrown)},
       kFmt + kData + kGrown},
  };
  for (const Case& c : kCases) {
    std::string written;
    const std::string failure = Outcome([&] { written = Arranged(Wave(c.chunks), c.edit); });
    // `written` stays empty when the edit throws, so the message is compared instead. A row that
    // should succeed but throws fails here, and one that should throw but succeeds fails in the
    // comparison below.
    if (!failure.empty()) {
      EXPECT_EQ(failure, c.expected) << c.name;
      continue;
    }
    // Comparing the whole file also checks the RIFF size and that nothing is left behind the last
    // chunk.
    EXPECT_EQ(written, Wave(c.expected)) << c.name;
  }
}

TEST(ChunkBehaviorTest, MergingJoinsAdjacentFreeChunksOnly) {
  WAVEBehavior rules;
  ChunkTreeManager manager(&rules, false);
  manager.addChunkPath(PathOf("RIFF:WAVE/_PMX"));
  // The children start at 12, 22, 34 and 44. JUNK and JUNQ both count as free; the _PMX chunk
  // keeps the last free chunk apart from the first two.
  MemoryIO io(Wave(Junk(10) + Junk(12, "JUNQ") + RiffChunk("_PMX", "ab") + Junk(16)));
  manager.parseFile(&io, OpenForUpdate);
  Chunk& riff = *manager.root().childAt(0);
  // Index 2 is the _PMX chunk, which is not free, so there is nothing to merge.
  EXPECT_EQ(rules.mergeFreeChunks(riff, 2), nullptr);
  // The run is extended backwards as well: starting at index 1 also takes in the chunk at 0. The
  // result has 10 + 12 = 22 bytes, begins at the first one's offset and gets the id JUNK, even
  // though one of the two was a JUNQ.
  const Chunk* merged = rules.mergeFreeChunks(riff, 1);
  ASSERT_NE(merged, nullptr);
  EXPECT_EQ(merged->getID(), kChunk_JUNK);
  EXPECT_EQ(merged->paddedSize(true), 22u);
  EXPECT_EQ(merged->getOffset(), 12u);
  EXPECT_EQ(riff.numChildren(), 3u);
  // After the merge the indices have moved down by one, so 2 is now the last free chunk and 3 lies
  // past the end.
  EXPECT_EQ(rules.mergeFreeChunks(riff, 2), riff.childAt(2));  // a run of one stays as it is
  EXPECT_EQ(Outcome([&] { rules.mergeFreeChunks(riff, 3); }),
            "9 kXMPErr_InternalFailure \"Invalid index\": index < tree.numChildren()");
  // The loaded _PMX may be moved, while a free chunk may not; it only provides space.
  EXPECT_TRUE(rules.isMovable(*riff.childAt(1)));
  EXPECT_FALSE(rules.isMovable(*riff.childAt(0)));
  // Source and destination must be two different trees, and passing the same one twice is refused.
  EXPECT_EQ(Outcome([&] { rules.moveChunks(riff, riff, 0); }),
            "9 kXMPErr_InternalFailure \"Source tree and destination tree shouldn't be the "
            "same\": &srcTree != &destTree");
}

}  // namespace
