// The chunk layer of PNG files for the PNG handler: a reading scan that finds the XMP packet in
// large windows, a chunk list for updates, and the writing of the XMP chunk and of chunk CRCs.
// The XMP packet lives in an iTXt chunk whose data starts with a fixed 22-byte header: the
// keyword, no compression, and empty language tag and translated keyword.
#pragma once

#include <string>
#include <vector>

#include "xmpcore/XMP_IO.hpp"

namespace PNG_Support {

inline constexpr XMP_Uns8 kSignature[8] = {0x89, 0x50, 0x4E, 0x47, 0x0D, 0x0A, 0x1A, 0x0A};
inline constexpr XMP_Uns32 kChunkType_IHDR = 0x49484452;
inline constexpr XMP_Uns32 kChunkType_iTXt = 0x69545874;
inline constexpr XMP_Uns32 kChunkType_IEND = 0x49454E44;
// Length and type in front of a chunk's data, and the CRC behind it.
inline constexpr XMP_Uns32 kChunkHeaderSize = 8;
inline constexpr XMP_Uns32 kChunkOverhead = 12;
// The data header of the XMP chunk; the packet follows it. Other readers know the chunk only by
// this keyword; the product's own keyword, written by earlier builds, is still read.
inline constexpr char kXMPHeader[] = "XML:com.adobe.xmp\0\0\0\0\0";
inline constexpr char kOwnXMPHeader[] = "XML:com.quelt.xmp\0\0\0\0\0";
inline constexpr XMP_Uns32 kXMPHeaderSize = sizeof(kXMPHeader) - 1;
static_assert(kXMPHeaderSize == 22);

struct ChunkData {
  virtual ~ChunkData() = default;
  bool IsIHDR() const { return type == kChunkType_IHDR; }

  XMP_Uns64 pos = 0;  // of the length field
  XMP_Uns32 len = 0;  // of the data
  XMP_Uns32 type = 0;
  bool xmp = false;
};

// The chunks of one file in file order. The XMP fields describe the last XMP chunk listed.
struct ChunkState {
  virtual ~ChunkState() = default;

  XMP_Uns64 xmpPos = 0;  // of that chunk's packet
  XMP_Uns32 xmpLen = 0;  // 0: no XMP chunk
  ChunkData xmpChunk;
  std::vector<ChunkData> chunks;
};

// Finds the packet of the first XMP chunk; with stopAtIEND the scan ends at IEND, otherwise at
// the end of the file. False when there is none. Given listed, each chunk the scan passes is
// added to it: after a scan to the end of the file that found no packet it is what ListChunks
// lists.
bool OpenPNG(XMP_IO* fileRef, std::string* xmpPacket, XMP_Int64* packetOffset, bool stopAtIEND,
             ChunkState* listed = nullptr);
// Takes the packet of one iTXt chunk met by the scan when it is the XMP chunk. The first
// inMemory bytes of its data are at data; the rest are read from the file.
bool ExtractXMPPacket(XMP_IO* fileRef, XMP_Uns32 length, const XMP_Uns8* data, XMP_Uns32 inMemory,
                      XMP_Uns64 chunkPos, std::string* xmpPacket, XMP_Int64* packetOffset);

// Lists every chunk from offset 8 to the end of the file, past IEND too. Answers the count.
size_t ListChunks(XMP_IO* fileRef, ChunkState* state);
// Marks the entry and records it in the state when it is an XMP chunk; answers its packet length,
// 0 for any other chunk.
XMP_Uns32 CheckIsXMPChunk(XMP_IO* fileRef, ChunkState* state, ChunkData* entry);

// Copies the bytes from `from` to `to` of the source, whole chunks, to the destination's current
// offset in one copy; false on any failure.
bool CopyChunks(XMP_IO* sourceRef, XMP_IO* destRef, XMP_Uns64 from, XMP_Uns64 to);
// Writes a complete XMP chunk at the destination's current offset.
void WriteXMPChunk(XMP_IO* destRef, XMP_Uns32 packetLength, const char* packet);
// Computes the chunk's CRC from its bytes in the file and writes it; answers it.
XMP_Uns32 UpdateChunkCRC(XMP_IO* fileRef, const ChunkData& chunk);
XMP_Uns32 CalculateCRC(const XMP_Uns8* bytes, XMP_Uns32 count);

}  // namespace PNG_Support
