#include "XMPFiles/FormatSupport/PNG_Support.hpp"

#include <algorithm>
#include <array>
#include <cstring>

#include "XMPFiles/FormatSupport/IFF/IEndian.hpp"
#include "xmpcore/XIO.hpp"
#include "xmpcore/XMP_Error.hpp"

#define XMP_ENFORCE_FILE "external/mosslane/XMPFiles/source/FormatSupport/PNG_Support"

namespace PNG_Support {

namespace {

// A typical file is scanned with one read.
constexpr XMP_Uns32 kScanWindow = 1024 * 1024;
// Behind a chunk of kLongChunk bytes or more the next window is one of kHeaderWindow bytes.
constexpr XMP_Uns32 kLongChunk = 16 * 1024;
constexpr XMP_Uns32 kHeaderWindow = 4 * 1024;

const BigEndian& Big() { return BigEndian::getInstance(); }

[[noreturn]] void ThrowBadLength() { throw XMP_Error(kXMPErr_BadPNG, "Invalid PNG chunk length"); }

bool IsXMPHeader(const void* bytes) {
  return std::memcmp(bytes, kXMPHeader, kXMPHeaderSize) == 0 ||
         std::memcmp(bytes, kOwnXMPHeader, kXMPHeaderSize) == 0;
}

// The chunks from offset 8 to the end of the file in file order, read in windows rather than a
// read per header. visit(pos, length, type, data, inMemory) sees each chunk with the first
// inMemory bytes of its data and answers false to stop; a chunk that runs past the end of the
// file throws once it has been seen.
template <typename Visit>
void WalkChunks(XMP_IO* fileRef, Visit&& visit) {
  const auto fileLength = static_cast<XMP_Uns64>(fileRef->CurrentLength());
  XMP_Uns64 pos = sizeof(kSignature);
  XMP_Uns32 windowLimit = kScanWindow;
  std::vector<XMP_Uns8> window;

  while (fileLength >= pos && fileLength - pos >= kChunkHeaderSize) {
    if (fileRef->Seek(static_cast<XMP_Int64>(pos), kXMP_SeekFromStart) == -1) {
      throw XMP_Error(kXMPErr_BadPNG, "seek failed");
    }
    const auto windowSize =
        static_cast<XMP_Uns32>(std::min<XMP_Uns64>(fileLength - pos, windowLimit));
    window.resize(windowSize);
    fileRef->Read(window.data(), windowSize, true);

    // Walk the chunk headers that lie whole in the window; a header cut by the window's end
    // starts the next window.
    for (XMP_Uns32 at = 0;;) {
      const XMP_Uns32 length = Big().loadUns32(&window[at]);
      const XMP_Uns32 type = Big().loadUns32(&window[at + 4]);
      const XMP_Uns32 dataAt = at + kChunkHeaderSize;
      if (!visit(pos, length, type, window.data() + dataAt, std::min(length, windowSize - dataAt))) {
        return;
      }
      const XMP_Uns64 chunkSize = XMP_Uns64(length) + kChunkOverhead;
      pos += chunkSize;
      if (pos > fileLength) ThrowBadLength();
      // Behind long chunks, such as the image data of a large picture, reading the data between
      // two headers costs more than the call that passes over it.
      windowLimit = length >= kLongChunk ? kHeaderWindow : kScanWindow;
      if (windowSize - at < chunkSize + kChunkHeaderSize) break;
      at += static_cast<XMP_Uns32>(chunkSize);
    }
  }
}

ChunkData& AddChunk(ChunkState* state, XMP_Uns64 pos, XMP_Uns32 length, XMP_Uns32 type) {
  ChunkData& entry = state->chunks.emplace_back();
  entry.pos = pos;
  entry.len = length;
  entry.type = type;
  return entry;
}

}  // namespace

bool OpenPNG(XMP_IO* fileRef, std::string* xmpPacket, XMP_Int64* packetOffset, bool stopAtIEND,
             ChunkState* listed) {
  xmpPacket->clear();
  bool found = false;
  WalkChunks(fileRef, [&](XMP_Uns64 pos, XMP_Uns32 length, XMP_Uns32 type, const XMP_Uns8* data,
                          XMP_Uns32 inMemory) {
    if (listed != nullptr) AddChunk(listed, pos, length, type);
    if (type == kChunkType_iTXt) {
      found = ExtractXMPPacket(fileRef, length, data, inMemory, pos, xmpPacket, packetOffset);
      return !found;
    }
    return type != kChunkType_IEND || !stopAtIEND;
  });
  return found;
}

bool ExtractXMPPacket(XMP_IO* fileRef, XMP_Uns32 length, const XMP_Uns8* data, XMP_Uns32 inMemory,
                      XMP_Uns64 chunkPos, std::string* xmpPacket, XMP_Int64* packetOffset) {
  if (length <= kXMPHeaderSize) return false;
  if (inMemory < length &&
      chunkPos + kChunkOverhead + length > static_cast<XMP_Uns64>(fileRef->CurrentLength())) {
    ThrowBadLength();
  }
  // The header decides before the rest of a long chunk is read from the file.
  std::string chunkData(reinterpret_cast<const char*>(data), inMemory);
  const auto readUpTo = [&](XMP_Uns32 size) {
    const auto have = static_cast<XMP_Uns32>(chunkData.size());
    if (have >= size) return;
    fileRef->Seek(static_cast<XMP_Int64>(chunkPos + kChunkHeaderSize + have), kXMP_SeekFromStart);
    chunkData.resize(size);
    fileRef->Read(&chunkData[have], size - have, true);
  };
  readUpTo(kXMPHeaderSize);
  if (!IsXMPHeader(chunkData.data())) return false;
  readUpTo(length);
  xmpPacket->assign(chunkData, kXMPHeaderSize);
  *packetOffset = static_cast<XMP_Int64>(chunkPos + kChunkHeaderSize + kXMPHeaderSize);
  return true;
}

size_t ListChunks(XMP_IO* fileRef, ChunkState* state) {
  WalkChunks(fileRef, [&](XMP_Uns64 pos, XMP_Uns32 length, XMP_Uns32 type, const XMP_Uns8*,
                          XMP_Uns32) {
    ChunkData& entry = AddChunk(state, pos, length, type);
    // Few chunks are iTXt: reading their header again costs nothing next to the walk.
    if (type == kChunkType_iTXt) CheckIsXMPChunk(fileRef, state, &entry);
    return true;
  });
  return state->chunks.size();
}

XMP_Uns32 CheckIsXMPChunk(XMP_IO* fileRef, ChunkState* state, ChunkData* entry) {
  if (entry->len <= kXMPHeaderSize) return 0;
  char header[kXMPHeaderSize];
  fileRef->Seek(static_cast<XMP_Int64>(entry->pos + kChunkHeaderSize), kXMP_SeekFromStart);
  if (fileRef->Read(header, kXMPHeaderSize, false) < kXMPHeaderSize || !IsXMPHeader(header)) {
    return 0;
  }
  entry->xmp = true;
  state->xmpPos = entry->pos + kChunkHeaderSize + kXMPHeaderSize;
  state->xmpLen = entry->len - kXMPHeaderSize;
  state->xmpChunk = *entry;
  return state->xmpLen;
}

bool CopyChunks(XMP_IO* sourceRef, XMP_IO* destRef, XMP_Uns64 from, XMP_Uns64 to) {
  try {
    sourceRef->Seek(static_cast<XMP_Int64>(from), kXMP_SeekFromStart);
    XIO::Copy(sourceRef, destRef, static_cast<XMP_Int64>(to - from));
    return true;
  } catch (const XMP_Error&) {
    return false;
  }
}

void WriteXMPChunk(XMP_IO* destRef, XMP_Uns32 packetLength, const char* packet) {
  // PNG bounds a chunk's data length by 2^31 - 1.
  XMP_Enforce(packetLength <= 0x7FFFFFFFu - kXMPHeaderSize);
  std::vector<XMP_Uns8> buffer(4 + kXMPHeaderSize + packetLength);
  Big().storeUns32(kChunkType_iTXt, buffer.data());
  std::memcpy(&buffer[4], kXMPHeader, kXMPHeaderSize);
  std::memcpy(&buffer[4 + kXMPHeaderSize], packet, packetLength);

  XMP_Uns8 number[4];
  Big().storeUns32(packetLength + kXMPHeaderSize, number);
  destRef->Write(number, 4);
  destRef->Write(buffer.data(), static_cast<XMP_Uns32>(buffer.size()));
  Big().storeUns32(CalculateCRC(buffer.data(), static_cast<XMP_Uns32>(buffer.size())), number);
  destRef->Write(number, 4);
}

XMP_Uns32 UpdateChunkCRC(XMP_IO* fileRef, const ChunkData& chunk) {
  // Type and data; a short read means the file is not what was listed, and the CRC must not be
  // computed over less.
  std::vector<XMP_Uns8> covered(XMP_Uns64(chunk.len) + 4);
  fileRef->Seek(static_cast<XMP_Int64>(chunk.pos + 4), kXMP_SeekFromStart);
  fileRef->Read(covered.data(), static_cast<XMP_Uns32>(covered.size()), true);
  const XMP_Uns32 crc = CalculateCRC(covered.data(), static_cast<XMP_Uns32>(covered.size()));
  XMP_Uns8 number[4];
  Big().storeUns32(crc, number);
  fileRef->Seek(static_cast<XMP_Int64>(chunk.pos + kChunkHeaderSize + chunk.len),
                kXMP_SeekFromStart);
  fileRef->Write(number, 4);
  return crc;
}

XMP_Uns32 CalculateCRC(const XMP_Uns8* bytes, XMP_Uns32 count) {
  // Built once, under the guard of local statics, before any thread can use it.
  static const std::array<XMP_Uns32, 256> kTable = [] {
    std::array<XMP_Uns32, 256> table{};
    for (XMP_Uns32 n = 0; n < 256; ++n) {
      XMP_Uns32 c = n;
      for (int k = 0; k < 8; ++k) c = (c & 1) != 0 ? 0xEDB88320u ^ (c >> 1) : c >> 1;
      table[n] = c;
    }
    return table;
  }();
  if (count == 0) return 0;
  XMP_Uns32 crc = 0xFFFFFFFFu;
  for (XMP_Uns32 i = 0; i < count; ++i) crc = kTable[(crc ^ bytes[i]) & 0xFF] ^ (crc >> 8);
  return crc ^ 0xFFFFFFFFu;
}

}  // namespace PNG_Support
