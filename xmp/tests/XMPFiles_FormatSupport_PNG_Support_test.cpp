// The PNG chunk layer: the CRC against zlib's, the chunk list that updates work from (which
// chunks count as XMP, what the list's XMP fields describe, broken lengths, the windows it is read
// in), and the XMP chunk and CRC that updates write.
#include <gtest/gtest.h>

#include <string>

#include "XMPFiles/FormatSupport/IFF/IEndian.hpp"
#include "XMPFiles/FormatSupport/PNG_Support.hpp"
#include "memory_io.hpp"
#include "png_test_support.hpp"
#include "xmp_test_support.hpp"

namespace {

using namespace xmp_test;

const XMP_Uns8* Bytes(const std::string& text) {
  return reinterpret_cast<const XMP_Uns8*>(text.data());
}

TEST(PNGSupportTest, TheCRCIsTheOneOfPNGChunks) {
  std::string mixed;
  for (int i = 0; i < 1000; ++i) mixed += static_cast<char>((i * 7919) >> 3);
  for (const std::string& text : {std::string("IEND"), std::string("123456789"), mixed}) {
    EXPECT_EQ(PNG_Support::CalculateCRC(Bytes(text), static_cast<XMP_Uns32>(text.size())),
              crc32(0, reinterpret_cast<const Bytef*>(text.data()), text.size()))
        << text.size();
  }
  EXPECT_EQ(PNG_Support::CalculateCRC(Bytes("IEND"), 4), 0xAE426082u);
  EXPECT_EQ(PNG_Support::CalculateCRC(nullptr, 0), 0u);
}

TEST(PNGSupportTest, TheChunkListHoldsEveryChunkAndDescribesTheLastXMPChunk) {
  const std::string first = XmpChunk("<first/>");
  const std::string second = XmpChunk("<second packet/>");
  const std::string longChunk = PngChunk("prVt", std::string(1024 * 1024, 'l'));
  struct Case {
    const char* name;
    std::string bytes;
    const char* listed;  // "type@pos+len", "*" marking XMP chunks; or the error thrown
    const char* last;    // the state's XMP fields, "xmpPos+xmpLen"
  };
  const Case kCases[] = {
      {"only the signature", kPngSignature, "", "0+0"},
      {"a tiny image", kPngSignature + Ihdr() + Idat() + Iend(), "IHDR@8+13 IDAT@33+29 IEND@74+0",
       "0+0"},
      {"two XMP chunks", kPngSignature + Ihdr() + first + Idat() + second + Iend(),
       "IHDR@8+13 iTXt@33+30* IDAT@75+29 iTXt@116+38* IEND@166+0", "146+16"},
      {"not XMP: exactly the header", kPngSignature + XmpChunk(""), "iTXt@8+22", "0+0"},
      {"not XMP: compressed",
       kPngSignature + PngChunk("iTXt", std::string("XML:com.quelt.xmp\0\1\0\0\0x", 23)),
       "iTXt@8+23", "0+0"},
      {"chunks after IEND, then a stub", kPngSignature + Iend() + first + "1234567",
       "IEND@8+0 iTXt@20+30*", "50+8"},
      {"a length past the end", kPngSignature + Ihdr() + BigEndian32(100) + "IDATshort",
       "213 Invalid PNG chunk length", ""},
      // Behind a chunk that outruns the first window the next window is short, and it cuts what
      // follows a short chunk: the XMP chunk's data header, then a chunk header.
      {"the XMP header cut by the window behind a long chunk",
       kPngSignature + longChunk + PngChunk("prVt", std::string(4066, 's')) + first + Iend(),
       "prVt@8+1048576 prVt@1048596+4066 iTXt@1052674+30* IEND@1052716+0", "1052704+8"},
      {"a chunk header cut by the window behind a long chunk",
       kPngSignature + longChunk + PngChunk("prVt", std::string(4080, 's')) + first + Iend(),
       "prVt@8+1048576 prVt@1048596+4080 iTXt@1052688+30* IEND@1052730+0", "1052718+8"},
  };
  for (const Case& c : kCases) {
    MemoryIO file(c.bytes);
    PNG_Support::ChunkState state;
    std::string listed;
    const std::string failure = Outcome([&] {
      const size_t count = PNG_Support::ListChunks(&file, &state);
      EXPECT_EQ(count, state.chunks.size());
      for (const PNG_Support::ChunkData& chunk : state.chunks) {
        char type[5] = {};
        BigEndian::getInstance().storeUns32(chunk.type, type);
        listed += (listed.empty() ? "" : " ") + std::string(type) + "@" +
                  std::to_string(chunk.pos) + "+" + std::to_string(chunk.len) +
                  (chunk.xmp ? "*" : "");
      }
    });
    if (!failure.empty()) {
      EXPECT_EQ(failure, c.listed) << c.name;
      continue;
    }
    EXPECT_EQ(listed, c.listed) << c.name;
    EXPECT_EQ(std::to_string(state.xmpPos) + "+" + std::to_string(state.xmpLen), c.last) << c.name;
    if (state.xmpLen != 0) {
      EXPECT_EQ(state.xmpChunk.pos + 30, state.xmpPos) << c.name;
      EXPECT_TRUE(state.xmpChunk.xmp) << c.name;
    }
  }
}

TEST(PNGSupportTest, TheXMPChunkAndAnUpdatedCRCAreThoseOfAWellFormedChunk) {
  const std::string packet = "<x:xmpmeta/>";
  MemoryIO file(kPngSignature);
  file.Seek(0, kXMP_SeekFromEnd);
  PNG_Support::WriteXMPChunk(&file, static_cast<XMP_Uns32>(packet.size()), packet.data());
  const std::string expected = kPngSignature + XmpChunk(packet);
  EXPECT_EQ(file.bytes, expected);

  // A packet changed in place, then its CRC.
  file.bytes.replace(38, 1, "X");
  PNG_Support::ChunkData chunk;
  chunk.pos = 8;
  chunk.len = static_cast<XMP_Uns32>(22 + packet.size());
  const XMP_Uns32 crc = PNG_Support::UpdateChunkCRC(&file, chunk);
  const std::string changed = kPngSignature + XmpChunk("X" + packet.substr(1));
  EXPECT_EQ(file.bytes, changed);
  EXPECT_EQ(BigEndian32(crc), changed.substr(changed.size() - 4));

  // A chunk that the file no longer holds whole is not given a CRC over less.
  file.bytes.resize(20);
  EXPECT_EQ(Outcome([&] { PNG_Support::UpdateChunkCRC(&file, chunk); }),
            "7 MemoryIO::Read, not enough data");
}

}  // namespace
