/*
 * Reads an AVI file into a tree of chunks, gathers the packet and the legacy values in xmpObj, and
 * writes the changed tree back. CacheFileData fills riffChunks and splits the file length into
 * oldFileSize and trailingGarbageSize; ProcessXMP then works from what was cached. UpdateFile
 * exports, serializes, sizes the tree and checks the limits before it writes anything through
 * WriteChunks. That order matters, because WriteChunks places each top-level chunk by the sizes
 * computed earlier.
 */
#include "XMPFiles/FileHandlers/RIFF_Handler.hpp"

#include <cstring>

#include "XMPFiles/FormatSupport/RIFF_Support.hpp"
#include "XMPFiles/XMPFiles.hpp"
#include "xmpcore/EndianUtils.hpp"
#include "xmpcore/TXMPUtility.hpp"
#include "xmpcore/XIO.hpp"

using namespace RIFF;

namespace {

// The bound itself is refused: 1048575 stray bytes behind the last chunk are accepted, 1048576 are
// not.
constexpr XMP_Int64 kMaxGarbage = 0x100000;

// 'RIFF', a size and the type, at the start of what is left.
bool IsRIFFOfType(const XMP_Uns8 head[12], XMP_Uns32 type) {
  // Bytes 4 to 7 hold the chunk size and are not examined here.
  return GetUns32BE(head) == kChunk_RIFF && GetUns32BE(head + 8) == type;
}

}  // namespace

RIFF_MetaHandler::RIFF_MetaHandler(XMPFiles* parent) : XMPFileHandler(parent) {
  handlerFlags = kRIFF_HandlerFlags;
  stdCharForm = kXMP_Char8Bit;
}

std::unique_ptr<XMPFileHandler> RIFF_MakeHandler(XMPFiles* parent) {
  return std::make_unique<RIFF_MetaHandler>(parent);
}

bool RIFF_CheckFormat(XMP_FileFormat format, XMP_StringPtr /*filePath*/, XMP_IO* fileRef,
                      XMPFiles* /*parent*/) {
  // The read below needs 12 whole bytes, so a shorter file is refused before it is touched.
  if (fileRef->CurrentLength() <= 11) return false;
  XMP_Uns8 head[12];
  fileRef->Seek(0, kXMP_SeekFromStart);
  fileRef->Read(head, sizeof(head), true);
  return IsRIFFOfType(head, kType_AVI) && format == kXMP_AVIFile;
}

// ------------------------------------------------------------------------------------------------
// Reading

void RIFF_MetaHandler::CacheFileData() {
  containsXMP = false;
  XMP_IO* file = parent->ioRef;
  oldFileSize = file->CurrentLength();
  file->Seek(0, kXMP_SeekFromStart);
  level = 0;

  while (file->Seek(0, kXMP_SeekFromCurrent) < oldFileSize) {
    std::unique_ptr<Chunk> chunk = readChunkAt(nullptr, this);
    riffChunks.emplace_back(static_cast<ContainerChunk*>(chunk.release()));
    const XMP_Int64 position = file->Seek(0, kXMP_SeekFromCurrent);
    const XMP_Int64 rest = oldFileSize - position;
    if (rest == 0) break;
    if (rest >= 12) {
      XMP_Uns8 head[12];
      file->Read(head, sizeof(head), true);
      // Peeking moved the file by 12 bytes; going back lets the next readChunkAt start at the
      // chunk's header, and lets the check after the loop see where the last chunk ended.
      file->Seek(position, kXMP_SeekFromStart);
      if (IsRIFFOfType(head, kType_AVIX)) continue;
      if (rest >= kMaxGarbage) {
        throw XMP_Error(kXMPErr_BadFileFormat, "Excessive garbage at end of file");
      }
    }
    // A few stray bytes behind the last chunk stay where they are, behind it.
    oldFileSize = position;
    // From here on oldFileSize excludes the stray bytes. If the last chunk ends at 1000 in a file
    // of 1010 bytes, oldFileSize becomes 1000 and trailingGarbageSize 10.
    trailingGarbageSize = rest;
    break;
  }

  if (file->Seek(0, kXMP_SeekFromCurrent) != oldFileSize) {
    throw XMP_Error(kXMPErr_InternalFailure,
                    "kXMPErr_InternalFailure \"RIFF_MetaHandler::CacheFileData: unknown data at "
                    "end of file\": file->Offset() == this->oldFileSize");
  }
}

void RIFF_MetaHandler::ProcessXMP() {
  // Starts from an empty object, so that properties left from earlier cannot mix with the packet.
  // The packet is parsed before the legacy import, which therefore meets the values already in it.
  TXMPUtility::DropProperties(&xmpObj, nullptr, nullptr, kXMP_UtilAllProperties);
  if (containsXMP) {
    ParseFilePacket(parent, xmpPacket, &xmpObj);
  }
  if (!OnlyXMPWanted(*parent)) RIFF_Support::importProperties(this);
  processedXMP = true;
}

// ------------------------------------------------------------------------------------------------
// Writing

void RIFF_MetaHandler::relocateXMPChunk() {
  // Needs lastChunk to be set. With several top-level chunks UpdateFile refuses any change in the
  // main chunk's size, so a packet that may grow has to live in the last one.
  if (xmpChunk == nullptr || xmpChunk->parent == lastChunk) return;
  lastChunk->adopt(xmpChunk->parent->replaceChildWithJunk(xmpChunk));
}

void RIFF_MetaHandler::forgetChunk(const Chunk* chunk) {
  const auto forget = [chunk](auto*& slot) {
    if (slot == chunk) slot = nullptr;
  };
  forget(listInfoChunk);
  forget(listTdatChunk);
  forget(listHdlrChunk);
  forget(dispChunk);
  forget(bextChunk);
  forget(cr8rChunk);
  forget(prmlChunk);
  forget(iditChunk);
  forget(xmpChunk);
  // A container takes its children with it, so slots pointing anywhere below it are cleared as
  // well.
  if (chunk->chunkType == chunk_CONTAINER) {
    for (const auto& child : static_cast<const ContainerChunk*>(chunk)->children) {
      forgetChunk(child.get());
    }
  }
}

void RIFF_MetaHandler::SerializePacket() {
  packetInfo.charForm = stdCharForm;
  packetInfo.writeable = true;
  packetInfo.offset = -1;
  packetInfo.length = -1;
  try {
    if (xmpChunk != nullptr) {
      // Aims at the old chunk's exact size so that nothing has to move. The 8 bytes are the chunk
      // header: an oldSize of 4104 asks for a packet of 4096 bytes. If serializing throws, the
      // handler below retries without a fixed length.
      xmpObj.SerializePacket(&xmpPacket, kXMP_ExactPacketLength,
                             static_cast<XMP_StringLen>(xmpChunk->oldSize - 8));
    } else {
      xmpObj.SerializePacket(&xmpPacket, 0, 2048);
    }
  } catch (const XMP_Error&) {
    xmpObj.SerializePacket(&xmpPacket, 0, 0);
  }
  if (xmpPacket.size() % 2 != 0) xmpPacket += ' ';
}

// True only when the total length is unchanged, every top-level chunk starts where it did, and
// each one to be rewritten reports that its plain chunks stay put. One shifted chunk is enough to
// send UpdateFile to the temp file.
bool RIFF_MetaHandler::WritesInPlace() const {
  if (newFileSize != oldFileSize + trailingGarbageSize) return false;
  XMP_Int64 start = 0;
  for (const auto& chunk : riffChunks) {
    if (chunk->oldPos != start) return false;
    if (chunk->needsRewrite && !chunk->keepsPlainChunks(start)) return false;
    start += Padded(chunk->newSize);
  }
  return true;
}

// Works from the end of the file to its start, deriving each chunk's position from the one behind
// it. Bytes already in the right place of the same file are not copied.
void RIFF_MetaHandler::WriteChunks(XMP_IO* file) {
  XMP_IO* source = parent->ioRef;
  XMP_Int64 end = newFileSize;
  if (trailingGarbageSize > 0) {
    end -= trailingGarbageSize;
    if (end != oldFileSize || source != file) {
      XIO::Move(source, oldFileSize, file, end, trailingGarbageSize);
    }
  }
  for (size_t i = riffChunks.size(); i-- > 0;) {
    ContainerChunk* chunk = riffChunks[i].get();
    XMP_Int64 start = end - chunk->newSize;
    // Chunks start on even offsets. With end at 1002 and a size of 1001, start would be 1, so it
    // becomes 0 and the byte at 1001 is left as padding.
    if (start % 2 != 0) --start;
    file->Seek(start, kXMP_SeekFromStart);
    if (!chunk->needsRewrite) {
      if (chunk->oldSize != chunk->newSize) {
        throw XMP_Error(kXMPErr_EnforceFailure,
                        "XMP_Enforce failed: (cur->oldSize == cur->newSize) in "
                        "external/mosslane/XMPFiles/source/FileHandlers/RIFF_Handler at line 335");
      }
      if (chunk->oldPos != start || source != file) {
        XIO::Move(source, chunk->oldPos, file, start, chunk->oldSize);
      }
    } else {
      chunk->write(this, file, i == 0);
    }
    end = start;
  }
  // A pad byte behind the last chunk is part of the file too.
  if (file->CurrentLength() < newFileSize) {
    const XMP_Uns8 zero = 0;
    file->Seek(newFileSize - 1, kXMP_SeekFromStart);
    file->Write(&zero, 1);
  }
}

void RIFF_MetaHandler::UpdateFile(bool /*doSafeUpdate*/) {
  if (!needsUpdate) {
    throw XMP_Error(kXMPErr_InternalFailure,
                    "kXMPErr_InternalFailure \"nothing to update\": this->needsUpdate");
  }
  if (riffChunks.empty()) {
    throw XMP_Error(kXMPErr_EnforceFailure,
                    "XMP_Enforce failed: (rc->size() >= 1) in "
                    "external/mosslane/XMPFiles/source/FileHandlers/RIFF_Handler at line 196");
  }
  lastChunk = riffChunks.back().get();
  const bool multiple = riffChunks.size() >= 2;
  if (multiple) relocateXMPChunk();

  if (!OnlyXMPWanted(*parent)) RIFF_Support::exportProperties(this);
  SerializePacket();
  // Added only after SerializePacket, which would otherwise take the new chunk's oldSize for the
  // room available.
  if (xmpChunk == nullptr) xmpChunk = lastChunk->adopt(std::make_unique<XMPChunk>(lastChunk));

  newFileSize = 0;
  for (const auto& chunk : riffChunks) {
    chunk->changesAndSize(this);
    newFileSize += Padded(chunk->newSize);
  }
  newFileSize += trailingGarbageSize;

  for (const auto& chunk : riffChunks) {
    // Only crossing the 2 GB mark is refused; a chunk that was already larger passes.
    if (chunk->oldSize <= 0x80000000LL && chunk->newSize > 0x80000000LL) {
      throw XMP_Error(kXMPErr_Unimplemented,
                      "kXMPErr_Unimplemented \"Chunk grew beyond 2 GB\": "
                      "rc->at(chunkNo)->newSize <= 0x80000000LL");
    }
  }
  const ContainerChunk* mainChunk = riffChunks.front().get();
  if (multiple) {
    // Both size tests concern a main chunk that grows, which the growth test further down refuses
    // anyway when there are several chunks; here the caller gets the more specific error.
    if (mainChunk->oldSize < 0x40000000LL && mainChunk->newSize >= 0x40000000LL) {
      throw XMP_Error(kXMPErr_Unimplemented,
                      "kXMPErr_Unimplemented \"compatibility: mainChunk must remain < 1GB\": "
                      "rc->at(0)->newSize < 0x40000000LL");
    }
    if (mainChunk->oldSize > 0x80000000LL && mainChunk->oldSize < 0x100000000LL &&
        mainChunk->newSize > 0xFFFFFFFFLL) {
      throw XMP_Error(kXMPErr_Unimplemented,
                      "kXMPErr_Unimplemented \"compatibility: mainChunk must remain < 4GB\": "
                      "rc->at(0)->newSize < 0x100000000LL");
    }
  }
  // A lone main chunk may grow but not shrink.
  const XMP_Int64 mainGrowth = mainChunk->newSize - mainChunk->oldSize;
  if (mainGrowth < 0) {
    throw XMP_Error(kXMPErr_EnforceFailure,
                    "XMP_Enforce failed: (mainGrowth >= 0) in "
                    "external/mosslane/XMPFiles/source/FileHandlers/RIFF_Handler at line 303");
  }
  if (multiple && mainGrowth != 0) {
    throw XMP_Error(kXMPErr_InternalFailure,
                    "kXMPErr_InternalFailure \"mainChunk must not grow, if multiple RIFF "
                    "chunks\": mainGrowth == 0");
  }

  XMP_IO* file = parent->ioRef;
  if (WritesInPlace()) {
    WriteChunks(file);
  } else {
    // Media data moves: the new file is written beside the old one, reading from it, and takes
    // its place when whole.
    XMP_IO* temp = file->DeriveTemp();
    if (temp == nullptr) {
      throw XMP_Error(kXMPErr_InternalFailure, "RIFF_MetaHandler::UpdateFile, cannot create temp");
    }
    try {
      temp->Truncate(0);
      WriteChunks(temp);
    } catch (...) {
      file->DiscardTemp();
      throw;
    }
    file->AbsorbTemp();
  }
  // Reached only after a complete write, so a failed update leaves the flag set.
  needsUpdate = false;
}

// Always throws, because UpdateFile derives and absorbs its own temp file.
void RIFF_MetaHandler::WriteTempFile(XMP_IO* /*tempRef*/) {
  throw XMP_Error(kXMPErr_Unavailable,
                  "RIFF_MetaHandler::WriteTempFile: Not supported (must go through UpdateFile");
}
