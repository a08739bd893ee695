#include "XMPFiles/FileHandlers/PNG_Handler.hpp"

#include <algorithm>
#include <cstring>

#include "XMPFiles/FormatSupport/PNG_Support.hpp"
#include "XMPFiles/XMPFiles.hpp"

using namespace PNG_Support;

PNG_MetaHandler::PNG_MetaHandler(XMPFiles* parent) : XMPFileHandler(parent) {
  handlerFlags = kPNG_HandlerFlags;
  stdCharForm = kXMP_Char8Bit;
  writesWholeCopies = true;
}

std::unique_ptr<XMPFileHandler> PNG_MakeHandler(XMPFiles* parent) {
  return std::make_unique<PNG_MetaHandler>(parent);
}

bool PNG_CheckFormat(XMP_FileFormat /*format*/, XMP_StringPtr /*filePath*/, XMP_IO* fileRef,
                     XMPFiles* /*parent*/) {
  if (fileRef->CurrentLength() < XMP_Int64(sizeof(kSignature))) return false;
  XMP_Uns8 head[sizeof(kSignature)];
  fileRef->Seek(0, kXMP_SeekFromStart);
  fileRef->Read(head, sizeof(head), true);
  return std::memcmp(head, kSignature, sizeof(kSignature)) == 0;
}

void PNG_MetaHandler::CacheFileData() {
  containsXMP = false;
  XMP_IO* fileRef = parent->ioRef;
  if (fileRef == nullptr) return;
  // A read stops at IEND; an update reads the whole chain of chunks, as its rewrite will. When it
  // meets no packet on the way, the rewrite works from what it listed rather than read the chain
  // again.
  const bool stopAtIEND = (parent->openFlags & kXMPFiles_OpenForRead) != 0;
  XMP_Int64 offset = 0;
  if (!OpenPNG(fileRef, &xmpPacket, &offset, stopAtIEND, stopAtIEND ? nullptr : &listed)) {
    listedWhole = !stopAtIEND;
    return;
  }
  listed = ChunkState();
  packetInfo.offset = offset;
  packetInfo.length = static_cast<XMP_Int32>(xmpPacket.size());
  containsXMP = true;
}

void PNG_MetaHandler::ProcessXMP() {
  processedXMP = true;
  if (xmpPacket.empty()) return;
  ParseFilePacket(parent, xmpPacket, &xmpObj);
  containsXMP = true;
}

void PNG_MetaHandler::UpdateFile(bool doSafeUpdate) {
  if (!needsUpdate) return;
  if (doSafeUpdate) {
    throw XMP_Error(kXMPErr_Unavailable, "PNG_MetaHandler::UpdateFile: Safe update not supported");
  }
  XMP_IO* fileRef = parent->ioRef;
  if (xmpPacket.empty() || fileRef == nullptr) return;

  const ChunkState& state = Chunks();
  if (FitsInPlace(state)) {
    // A failure here leaves the packet and its CRC disagreeing, so it must reach the caller.
    fileRef->Seek(static_cast<XMP_Int64>(state.xmpPos), kXMP_SeekFromStart);
    fileRef->Write(xmpPacket.data(), state.xmpLen);
    UpdateChunkCRC(fileRef, state.xmpChunk);
  } else {
    XMP_IO* tempRef = fileRef->DeriveTemp();
    if (tempRef == nullptr) {
      throw XMP_Error(kXMPErr_InternalFailure, "Failure creating PNG temp file");
    }
    WriteTempFrom(state, tempRef);
    fileRef->AbsorbTemp();
  }
  needsUpdate = false;
}

bool PNG_MetaHandler::FitsInPlace(const ChunkState& state) const {
  // Only a file whose one XMP chunk is the packet that was read, at the same length, is written
  // in place. With several XMP chunks readers take the first and this list the last, so such a
  // file is rewritten with exactly one.
  const auto xmpChunks = std::count_if(state.chunks.begin(), state.chunks.end(),
                                       [](const ChunkData& chunk) { return chunk.xmp; });
  return xmpChunks == 1 && state.xmpLen == xmpPacket.size() &&
         static_cast<XMP_Int64>(state.xmpPos) == packetInfo.offset;
}

void PNG_MetaHandler::WriteTempFile(XMP_IO* tempRef) { WriteTempFrom(Chunks(), tempRef); }

const ChunkState& PNG_MetaHandler::Chunks() {
  if (!listedWhole) {
    listed = ChunkState();
    ListChunks(parent->ioRef, &listed);
    listedWhole = true;
  }
  return listed;
}

void PNG_MetaHandler::WriteTempFrom(const ChunkState& state, XMP_IO* tempRef) {
  XMP_IO* originalRef = parent->ioRef;
  // The new XMP chunk goes behind IHDR; without one the file would lose its XMP altogether.
  const auto ihdr = std::find_if(state.chunks.begin(), state.chunks.end(),
                                 [](const ChunkData& chunk) { return chunk.IsIHDR(); });
  if (ihdr == state.chunks.end()) {
    throw XMP_Error(kXMPErr_BadPNG, "PNG_MetaHandler::WriteTempFile: No IHDR chunk");
  }

  tempRef->Truncate(0);
  tempRef->Write(kSignature, sizeof(kSignature));
  // Each run of chunks kept as they are goes over in one copy: a large picture is mostly a long
  // run of image data chunks, and a copy per chunk costs a call per chunk.
  XMP_Uns64 runStart = sizeof(kSignature);
  const auto copyRunTo = [&](XMP_Uns64 end) {
    if (!CopyChunks(originalRef, tempRef, runStart, end)) {
      throw XMP_Error(kXMPErr_InternalFailure, "PNG chunk copy failed.");
    }
    runStart = end;
  };
  const auto endOf = [](const ChunkData& chunk) { return chunk.pos + chunk.len + kChunkOverhead; };

  if (FitsInPlace(state)) {
    // The bytes an update in place leaves: the whole file, with the packet and its CRC new.
    copyRunTo(state.xmpPos);
    tempRef->Write(xmpPacket.data(), state.xmpLen);
    UpdateChunkCRC(tempRef, state.xmpChunk);
    runStart = endOf(state.xmpChunk);
    copyRunTo(static_cast<XMP_Uns64>(originalRef->CurrentLength()));
    return;
  }
  for (auto chunk = state.chunks.begin(); chunk != state.chunks.end(); ++chunk) {
    if (chunk->xmp) {
      copyRunTo(chunk->pos);
      runStart = endOf(*chunk);
    } else if (chunk == ihdr) {
      // Behind the first IHDR only, so that the file holds one XMP chunk.
      copyRunTo(endOf(*chunk));
      WriteXMPChunk(tempRef, static_cast<XMP_Uns32>(xmpPacket.size()), xmpPacket.data());
    }
  }
  copyRunTo(endOf(state.chunks.back()));
}
