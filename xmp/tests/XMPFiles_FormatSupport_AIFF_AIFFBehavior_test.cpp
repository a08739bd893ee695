// The AIFF and AIFC rules: the one 'FORM' chunk, the two shapes of free space, sizes that IFF
// cannot hold, and the arrangement of a big-endian file.
#include <gtest/gtest.h>

#include <string>

#include "XMPFiles/FormatSupport/AIFF/AIFFBehavior.hpp"
#include "XMPFiles/FormatSupport/IFF/ChunkTreeManager.hpp"
#include "iff_test_support.hpp"
#include "memory_io.hpp"
#include "xmp_test_support.hpp"
#include "xmpfiles/XMPFiles_Const.hpp"

namespace {

using namespace IFF_RIFF;
using namespace xmp_test;

// A view of the string's own bytes, not a copy: it is valid while the string lives unchanged. Zero
// bytes within are no problem, since callers pass the size separately.
const XMP_Uns8* Bytes(const std::string& text) {
  return reinterpret_cast<const XMP_Uns8*>(text.data());
}

TEST(AIFFBehaviorTest, FreeSpaceIsAnApplicationChunkOrAShortAnnotation) {
  AIFFBehavior rules;
  struct Case {
    // The size of the whole chunk, with its 8-byte header.
    XMP_Uns64 total;
    std::string chunk;
  };
  // An APPL chunk needs 8 bytes of header and 4 for its type, so it starts at 12; below that an
  // ANNO has to do. A total of 10 gives an ANNO with 2 zero bytes, a total of 20 an APPL with FREE
  // and 8 zero bytes.
  const Case kCases[] = {
      {8, IffChunk("ANNO", "")},
      {10, IffChunk("ANNO", std::string(2, '\0'))},
      {12, IffChunk("APPL", "FREE")},
      {20, IffChunk("APPL", "FREE" + std::string(8, '\0'))},
  };
  for (const Case& c : kCases) {
    const auto free = rules.makeFreeChunk(c.total);
    MemoryIO out;
    free->writeChunk(&out);
    EXPECT_EQ(out.bytes, c.chunk) << c.total;
    // What is made as free space must also be recognised as such, or it could not be used again.
    EXPECT_TRUE(rules.isFREEChunk(*free)) << c.total;
  }

  struct Kind {
    const char* id;
    std::string body;
    bool free;
  };
  // An annotation is free if it has fewer than four bytes and all are zero: three zeros pass, four
  // do not, and "ab" is somebody's text. Being empty is not enough, as the NAME chunk shows.
  const Kind kKinds[] = {
      {"APPL", "FREE", true},
      {"APPL", "XMP <x/>", false},
      {"ANNO", std::string(3, '\0'), true},
      {"ANNO", std::string(4, '\0'), false},
      {"ANNO", "ab", false},
      {"NAME", "", false},
  };
  for (const Kind& k : kKinds) {
    auto chunk = Chunk::createLeafChunk(BigEndian::getInstance(), ReadBe32(k.id, 0), kNoType);
    // An empty body leaves the chunk as it was created.
    if (!k.body.empty()) chunk->replaceData(Bytes(k.body), k.body.size());
    EXPECT_EQ(rules.isFREEChunk(*chunk), k.free) << k.id << " " << k.body.size();
  }
}

TEST(AIFFBehaviorTest, OnlyAFormOfTypeAIFFOrAIFCIsAccepted) {
  AIFFBehavior rules;
  EXPECT_TRUE(rules.acceptsTopLevel({kChunk_FORM, kType_AIFF}, 0));
  EXPECT_TRUE(rules.acceptsTopLevel({kChunk_FORM, kType_AIFC}, 0));
  EXPECT_FALSE(rules.acceptsTopLevel({kChunk_FORM, FourCC("8SVX")}, 0));
  // The second argument counts the top-level chunks from zero, so even a well-formed second FORM
  // is refused.
  EXPECT_FALSE(rules.acceptsTopLevel({kChunk_FORM, kType_AIFF}, 1));
  EXPECT_EQ(rules.getMaxChunkSize(), 0x80000000u);

  // Sizes with the sign bit set cannot be IFF sizes.
  ChunkTreeManager manager(&rules, true);
  manager.addChunkPath(PathOf("FORM:AIFF/NAME"));
  // A sound COMM chunk comes first, so it is the size of NAME, 0xFFFFFFFF, that stops the parsing.
  MemoryIO io(Aiff(IffChunk("COMM", "1234") + "NAME" + Be32(0xFFFFFFFF) + "abcd"));
  EXPECT_EQ(Outcome([&] { manager.parseFile(&io, kXMPFiles_OpenForRead); }),
            "108 Unknown size value");
}

// Parses an AIFF file with the text chunks registered and replaces or removes one.
std::string Edited(const std::string& file, const char* id, const std::string* body) {
  AIFFBehavior rules;
  ChunkTreeManager manager(&rules, true);
  // The chunks to be edited have to be registered before the parsing, as the lookup below goes by
  // these same paths.
  for (const char* path : {"FORM:AIFF/APPL:XMP ", "FORM:AIFF/NAME", "FORM:AIFF/AUTH"}) {
    manager.addChunkPath(PathOf(path));
  }
  MemoryIO io(file);
  manager.parseFile(&io, OpenForUpdate);
  Chunk* chunk = manager.getChunk(PathOf(std::string("FORM:AIFF/") + id), true);
  // A null body asks for removal; otherwise it is the chunk's new content.
  if (body == nullptr) {
    manager.removeChunk(chunk);
  } else {
    chunk->replaceData(Bytes(*body), body->size());
  }
  // The changes so far exist in the tree alone; this writes them back into the same buffer that
  // was parsed.
  manager.writeFile(&io);
  return io.bytes;
}

TEST(AIFFBehaviorTest, RemovedAndResizedChunksLeaveIFFFreeSpace) {
  const std::string comm = IffChunk("COMM", std::string(18, '\1'));
  const std::string ssnd = IffChunk("SSND", "abcdefgh");
  const std::string shortText = "ab";
  const std::string longText = "A longer name than before";
  struct Case {
    const char* name;
    std::string chunks;
    const char* id;
    const std::string* body;
    std::string expected;
  };
  // Traced by size: AUTH with "Someone" takes 8 + 7 bytes and one of padding, 16 in all, which
  // become APPL, FREE and 4 zeros. An empty AUTH leaves 8, enough for an empty ANNO. NAME with
  // "Name" takes 12 and becomes APPL FREE, while the new text of 25 bytes goes to the end. In the
  // last row the expected text is the error message, not chunks.
  const Case kCases[] = {
      {"a removed middle chunk becomes APPL FREE", comm + IffChunk("AUTH", "Someone") + ssnd,
       "AUTH", nullptr, comm + IffChunk("APPL", "FREE" + std::string(4, '\0')) + ssnd},
      {"a small footprint becomes an empty ANNO", comm + IffChunk("AUTH", "") + ssnd, "AUTH",
       nullptr, comm + IffChunk("ANNO", "") + ssnd},
      {"a chunk that grows moves behind the sound", comm + IffChunk("NAME", "Name") + ssnd, "NAME",
       &longText, comm + IffChunk("APPL", "FREE") + ssnd + IffChunk("NAME", longText)},
      {"a changed chunk below four bytes", comm + IffChunk("NAME", "Name") + ssnd, "NAME",
       &shortText,
       "9 kXMPErr_InternalFailure \"Modified chunk smaller than 12bytes\": "
       "chunk->getSize() >= Chunk::TYPE_SIZE"},
  };
  for (const Case& c : kCases) {
    std::string written;
    const std::string failure = Outcome([&] { written = Edited(Aiff(c.chunks), c.id, c.body); });
    // An error is compared with the expected text as well, so one in a row that expects chunks
    // fails the test instead of being passed over.
    if (!failure.empty()) {
      EXPECT_EQ(failure, c.expected) << c.name;
      continue;
    }
    // Compares whole files, so the sound chunk must stay where it was and the outer FORM must fit
    // the new content.
    EXPECT_EQ(written, Aiff(c.expected)) << c.name;
  }
}

}  // namespace
