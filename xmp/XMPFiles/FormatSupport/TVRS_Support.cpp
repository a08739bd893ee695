/*
 * Parses sections of image-resource blocks from memory or from a file into a map keyed by id, lets
 * the writer class edit that map, and writes the section out again. Memory input goes through one
 * shared walk that hands blocks to the reader's or writer's callback; file input has its own loop,
 * which reads headers and only selected data. Loading first drops earlier state, and the kind of
 * load decides which save is allowed: SaveToBuffer refuses a file-parsed writer and SaveToFile a
 * memory-parsed one.
 */
#include "XMPFiles/FormatSupport/TVRS_Support.hpp"

#include <algorithm>
#include <functional>

#include "XMPFiles/FormatSupport/ByteBuffers.hpp"
#include "xmpcore/EndianUtils.hpp"
#include "xmpcore/ProgressTracker.hpp"
#include "xmpcore/XIO.hpp"
#include "xmpcore/XMP_Error.hpp"

#define XMP_ENFORCE_FILE "external/mosslane/XMPFiles/source/FormatSupport/TVRS_Support"

namespace {

constexpr XMP_Uns32 kType8BIM = 0x3842494D;
// Type, id, empty name padded to even and the length field.
constexpr XMP_Uns64 kMinBlockHeader = 12;
constexpr XMP_Uns32 kMaxMemoryLength = 100 * 1024 * 1024;

// Works in 64 bits so that the largest 32-bit length, 0xFFFFFFFF, becomes 0x100000000 instead of
// wrapping to 0. For example, 5 and 6 both give 6.
XMP_Uns64 PadToEven(XMP_Uns64 length) { return (length + 1) & ~XMP_Uns64{1}; }

// One block as the memory walk finds it; offsets are from the start of the section.
struct MemoryBlock {
  bool is8BIM;
  XMP_Uns16 id;
  const XMP_Uns8* name;  // the characters after the length byte
  XMP_Uns8 nameLen;
  XMP_Uns32 dataOffset;
  XMP_Uns32 dataLen;
  XMP_Uns32 blockOffset;
  XMP_Uns32 blockLength;  // with the padding, unless the section ends first
};

// Visits the blocks of a section in order and stops silently at the first block that does not
// fit: its length field or its data would pass the end.
void WalkMemoryBlocks(const XMP_Uns8* content, XMP_Uns32 length,
                      const std::function<void(const MemoryBlock&)>& visit) {
  const XMP_Uns64 end = length;
  XMP_Uns64 pos = 0;
  while (end - pos >= kMinBlockHeader) {
    const XMP_Uns8* block = content + pos;
    const XMP_Uns8 nameLen = block[6];
    // The length byte counts towards the padding: an empty name takes 2 bytes and puts the length
    // field at pos + 8, a 4-character name takes 6 and puts it at pos + 12.
    const XMP_Uns64 lengthField = pos + 6 + PadToEven(1 + XMP_Uns64{nameLen});
    // Needed although at least 12 bytes are left, since a name of up to 255 characters can push
    // the length field past the end.
    if (lengthField + 4 > end) break;
    const XMP_Uns32 dataLen = GetUns32BE(content + lengthField);
    const XMP_Uns64 dataStart = lengthField + 4;
    if (dataStart + dataLen > end) break;
    // The last block may lack its pad byte: 5 data bytes that finish exactly at the end would be
    // padded to 6, so the step is cut back. This keeps pos from passing end, which the unsigned
    // subtraction in the loop condition relies on.
    const XMP_Uns64 next = std::min(end, dataStart + PadToEven(dataLen));
    visit(MemoryBlock{GetUns32BE(block) == kType8BIM, GetUns16BE(block + 4), block + 7, nameLen,
                      static_cast<XMP_Uns32>(dataStart), dataLen, static_cast<XMP_Uns32>(pos),
                      static_cast<XMP_Uns32>(next - pos)});
    pos = next;
  }
}

std::vector<XMP_Uns8> CopyForLoad(const void* data, XMP_Uns32 length) {
  if (length > kMaxMemoryLength) {
    throw XMP_Error(kXMPErr_BadTVRS, "Outrageous length for memory-based TVRS");
  }
  return CopyBytes(data, length);
}

// Whether the first occurrence of an id gives way to a later one: only an empty one does.
template <typename Record>
void KeepFirstNonEmpty(std::map<XMP_Uns16, Record>& blocks, XMP_Uns16 id, Record&& record) {
  // The map holds one record per id, and a repeat that loses here is stored nowhere else, so a
  // later save does not write it. With data lengths 0, 5 and 9 for one id, the record with 5
  // stays.
  const auto found = blocks.find(id);
  if (found == blocks.end()) {
    blocks.emplace(id, std::move(record));
  } else if (found->second.dataLen == 0 && record.dataLen != 0) {
    found->second = std::move(record);
  }
}

// The resources whose data a file-parsed writer reads into memory.
bool IsLoadedResource(XMP_Uns16 id) {
  return id == kTVRS_IPTC || id == kTVRS_CopyrightFlag || id == kTVRS_CopyrightURL ||
         id == kTVRS_Exif || id == kTVRS_XMP || id == kTVRS_IPTCDigest;
}

void AppendBlockHeader(std::vector<XMP_Uns8>* out, XMP_Uns16 id, const std::string& name,
                       XMP_Uns32 dataLen) {
  XMP_Uns8 header[6];
  PutUns32BE(kType8BIM, header);
  PutUns16BE(id, header + 4);
  out->insert(out->end(), header, header + 6);
  out->push_back(static_cast<XMP_Uns8>(name.size()));
  out->insert(out->end(), name.begin(), name.end());
  if (name.size() % 2 == 0) out->push_back(0);
  XMP_Uns8 length[4];
  PutUns32BE(dataLen, length);
  out->insert(out->end(), length, length + 4);
}

}  // namespace

// ------------------------------------------------------------------------------------------------
// TVRS_MemoryReader

void TVRS_MemoryReader::RejectWrite() {
  throw XMP_Error(kXMPErr_InternalFailure, "Not appropriate for TVRS_Reader");
}

bool TVRS_MemoryReader::FindBlock(XMP_Uns16 id, TVRS_BlockRecord* info) const {
  const auto found = blocks.find(id);
  if (found == blocks.end()) return false;
  if (info != nullptr) *info = found->second;
  return true;
}

// Without copyData the records point into the caller's memory, which must then outlive their use;
// with it they point into ownedContent.
void TVRS_MemoryReader::LoadBuffer(const void* data, XMP_Uns32 length, bool copyData) {
  ownedContent.clear();
  blocks.clear();
  tvrsContent = nullptr;
  tvrsLength = 0;
  if (length == 0) return;

  tvrsContent = static_cast<const XMP_Uns8*>(data);
  if (copyData) {
    ownedContent = CopyForLoad(data, length);
    tvrsContent = ownedContent.data();
  }
  tvrsLength = length;

  WalkMemoryBlocks(tvrsContent, tvrsLength, [this](const MemoryBlock& block) {
    if (!block.is8BIM) return;
    KeepFirstNonEmpty(blocks, block.id,
                      TVRS_BlockRecord{block.id, block.dataLen, tvrsContent + block.dataOffset,
                                       block.dataOffset});
  });
}

XMP_Uns32 TVRS_MemoryReader::SaveToBuffer(const void** dataPtr) {
  *dataPtr = tvrsContent;
  return tvrsLength;
}

// ------------------------------------------------------------------------------------------------
// TVRS_FileWriter

void TVRS_FileWriter::DeleteExistingInfo() {
  blocks.clear();
  otherBlocks.clear();
  ownedContent.clear();
  tvrsContent = nullptr;
  tvrsLength = 0;
  changed = false;
  legacyChanged = false;
  memParsed = false;
  fileParsed = false;
}

bool TVRS_FileWriter::FindBlock(XMP_Uns16 id, TVRS_BlockRecord* info) const {
  const auto found = blocks.find(id);
  if (found == blocks.end()) return false;
  if (info != nullptr) {
    const TVRS_InternalBlock& block = found->second;
    *info = TVRS_BlockRecord{block.id, block.dataLen, block.dataPtr, block.origOffset};
  }
  return true;
}

// A removed block leaves no map entry to inspect, so RemoveBlock notes the loss of a non-XMP block
// in legacyChanged; added or replaced blocks are found by their own flag. Removing only the XMP
// block therefore gives true from HasEdits and false here.
bool TVRS_FileWriter::HasNonXMPEdits() const {
  if (!changed) return false;
  if (legacyChanged) return true;
  return std::any_of(blocks.begin(), blocks.end(), [](const auto& entry) {
    return entry.second.changed && entry.first != kTVRS_XMP;
  });
}

void TVRS_FileWriter::PutBlock(XMP_Uns16 id, const void* dataPtr, XMP_Uns32 length) {
  auto found = blocks.find(id);
  if (found != blocks.end()) {
    const TVRS_InternalBlock& old = found->second;
    // Equal data is no edit, so HasEdits does not change. The comparison needs the old data in
    // memory: a block left in the file has a null pointer and is replaced even if its bytes are
    // the same.
    if (old.dataLen == length && old.dataPtr != nullptr &&
        std::equal(old.dataPtr, old.dataPtr + length, static_cast<const XMP_Uns8*>(dataPtr))) {
      return;
    }
  } else {
    TVRS_InternalBlock fresh;
    fresh.id = id;
    fresh.fileBased = fileParsed;
    found = blocks.emplace(id, std::move(fresh)).first;
  }
  TVRS_InternalBlock& block = found->second;
  block.ownedData = CopyBytes(dataPtr, length);
  block.dataPtr = block.ownedData.data();
  block.dataLen = length;
  block.changed = true;
  changed = true;
}

void TVRS_FileWriter::RemoveBlock(XMP_Uns16 id) {
  if (blocks.erase(id) == 0) return;
  changed = true;
  if (id != kTVRS_XMP) legacyChanged = true;
}

// Without copyData the blocks refer to the caller's memory, and SaveToBuffer reads it again, so it
// must stay valid until then.
void TVRS_FileWriter::LoadBuffer(const void* data, XMP_Uns32 length, bool copyData) {
  DeleteExistingInfo();
  memParsed = true;
  if (length == 0) return;
  if (copyData) {
    ownedContent = CopyForLoad(data, length);
    data = ownedContent.data();
  }
  ParseMemory(static_cast<const XMP_Uns8*>(data), length);
}

void TVRS_FileWriter::ParseMemory(const XMP_Uns8* content, XMP_Uns32 length) {
  tvrsContent = content;
  tvrsLength = length;
  WalkMemoryBlocks(content, length, [this](const MemoryBlock& found) {
    if (!found.is8BIM) {
      otherBlocks.push_back(OtherBlock{found.blockOffset, found.blockLength});
      return;
    }
    TVRS_InternalBlock block;
    block.id = found.id;
    block.dataLen = found.dataLen;
    block.dataPtr = tvrsContent + found.dataOffset;
    block.origOffset = found.dataOffset;
    block.name.assign(reinterpret_cast<const char*>(found.name), found.nameLen);
    KeepFirstNonEmpty(blocks, found.id, std::move(block));
  });
}

// Reads from the current position, up to length bytes or the end of the file. Unlike the memory
// walk it requires the last block's pad byte: an odd block without one ends the loop and is not
// recorded.
void TVRS_FileWriter::LoadFile(XMP_IO* fileRef, XMP_Uns32 length) {
  DeleteExistingInfo();
  fileParsed = true;

  const XMP_Int64 fileEnd = fileRef->CurrentLength();
  XMP_Int64 pos = fileRef->Seek(0, kXMP_SeekFromCurrent);
  const XMP_Int64 end = std::min<XMP_Int64>(pos + length, fileEnd);
  while (end - pos >= static_cast<XMP_Int64>(kMinBlockHeader)) {
    XMP_Uns8 head[7];
    fileRef->Read(head, sizeof(head), true);
    const XMP_Uns8 nameLen = head[6];
    // The name's characters, its pad byte, and the length field.
    const XMP_Int64 restOfHead = static_cast<XMP_Int64>(PadToEven(1 + XMP_Uns64{nameLen})) - 1 + 4;
    // The name's length byte was already read with the first 7 bytes, hence the minus 1. An empty
    // name leaves 2 - 1 + 4 = 5 bytes, a 3-character name 4 - 1 + 4 = 7.
    if (end - (pos + 7) < restOfHead) break;
    std::vector<XMP_Uns8> rest(static_cast<size_t>(restOfHead));
    fileRef->Read(rest.data(), static_cast<XMP_Uns32>(rest.size()), true);
    const XMP_Uns32 dataLen = GetUns32BE(rest.data() + rest.size() - 4);
    const XMP_Int64 dataStart = pos + 7 + restOfHead;
    const XMP_Int64 paddedLen = static_cast<XMP_Int64>(PadToEven(dataLen));
    // Checked before the allocation below, so a corrupt length cannot ask for more memory than the
    // section has bytes left.
    if (end - dataStart < paddedLen) break;

    if (GetUns32BE(head) != kType8BIM) {
      otherBlocks.push_back(OtherBlock{static_cast<XMP_Uns32>(pos),
                                       static_cast<XMP_Uns32>(dataStart + paddedLen - pos)});
      fileRef->Seek(dataStart + paddedLen, kXMP_SeekFromStart);
    } else {
      TVRS_InternalBlock block;
      block.fileBased = true;
      block.id = GetUns16BE(head + 4);
      block.dataLen = dataLen;
      block.origOffset = static_cast<XMP_Uns32>(dataStart);
      block.name.assign(reinterpret_cast<const char*>(rest.data()), nameLen);
      // Both branches must leave the file at the next block, where the next header is read. The
      // loaded branch therefore reads the pad byte too, though dataLen stays without it: 5 data
      // bytes give a 6-byte read.
      if (IsLoadedResource(block.id)) {
        block.ownedData = AllocateBytes(static_cast<size_t>(paddedLen));
        fileRef->Read(block.ownedData.data(), static_cast<XMP_Uns32>(paddedLen), true);
        block.dataPtr = block.ownedData.data();
      } else {
        fileRef->Seek(dataStart + paddedLen, kXMP_SeekFromStart);
      }
      // Moving the block hands over the vector's storage as it is, so dataPtr stays valid.
      KeepFirstNonEmpty(blocks, block.id, std::move(block));
    }
    pos = dataStart + paddedLen;
  }
}

XMP_Uns32 TVRS_FileWriter::SaveToBuffer(const void** dataPtr) {
  if (fileParsed) throw XMP_Error(kXMPErr_EnforceFailure, "Not memory based");

  XMP_Uns64 size = 0;
  // The 10 is type, id and length field, 4 + 2 + 4. A nameless block with 5 data bytes counts 10 +
  // 2 + 6 = 18.
  for (const auto& [id, block] : blocks)
    size += 10 + PadToEven(1 + block.name.size()) + PadToEven(block.dataLen);
  for (const OtherBlock& other : otherBlocks) size += other.length;
  if (size > 0xFFFFFFFFULL) throw XMP_Error(kXMPErr_InternalFailure, "Buffer overrun");

  std::vector<XMP_Uns8> fresh = AllocateBytes(static_cast<size_t>(size));
  fresh.clear();
  // Blocks leave in ascending id order, whatever their order in the source, and ahead of the
  // blocks of other types.
  for (const auto& [id, block] : blocks) {
    AppendBlockHeader(&fresh, id, block.name, block.dataLen);
    fresh.insert(fresh.end(), block.dataPtr, block.dataPtr + block.dataLen);
    if (block.dataLen % 2 != 0) fresh.push_back(0);
  }
  // A block without its pad byte can only be the last one in the source. These blocks keep their
  // order and come last, so nothing is written after it.
  for (const OtherBlock& other : otherBlocks) {
    fresh.insert(fresh.end(), tvrsContent + other.offset,
                 tvrsContent + other.offset + other.length);
  }
  if (fresh.size() != size) throw XMP_Error(kXMPErr_InternalFailure, "Buffer overrun");

  // Parse the new section as the loaded one: the edits are now part of it.
  const auto length = static_cast<XMP_Uns32>(fresh.size());
  // Must come after the copying, since it drops the memory and ranges the old blocks refer to, and
  // before ownedContent is set, since it clears that too.
  DeleteExistingInfo();
  memParsed = true;
  ownedContent = std::move(fresh);
  ParseMemory(ownedContent.data(), length);
  *dataPtr = tvrsContent;
  return tvrsLength;
}

// Writes data held in memory directly and fetches the rest from sourceRef, which must be the file
// the offsets were taken from. The map, offsets and edit flags stay as they were, unlike after
// SaveToBuffer.
XMP_Uns32 TVRS_FileWriter::SaveToFile(XMP_IO* sourceRef, XMP_IO* destRef, XMP_AbortProc, void*,
                                      ProgressTracker* progressTracker) {
  if (memParsed) throw XMP_Error(kXMPErr_EnforceFailure, "Not file based");

  XMP_Uns64 total = 8;
  // An estimate for progress only: it takes each header as 12 bytes and leaves out data padding
  // and longer names. The length stored in the file is summed separately in written.
  for (const auto& [id, block] : blocks) total += XMP_Uns64{block.dataLen} + 12;
  for (const OtherBlock& other : otherBlocks) total += other.length;
  if (progressTracker != nullptr) progressTracker->AddToTotal(static_cast<float>(total));

  const XMP_Int64 start = destRef->Seek(0, kXMP_SeekFromCurrent);
  XMP_Uns8 placeholder[4] = {};
  destRef->Write(placeholder, 4);

  XMP_Uns64 written = 0;
  std::vector<XMP_Uns8> header;
  for (const auto& [id, block] : blocks) {
    header.clear();
    AppendBlockHeader(&header, id, block.name, block.dataLen);
    destRef->Write(header.data(), static_cast<XMP_Uns32>(header.size()));
    if (block.dataPtr != nullptr) {
      destRef->Write(block.dataPtr, block.dataLen);
    } else {
      sourceRef->Seek(block.origOffset, kXMP_SeekFromStart);
      XIO::Copy(sourceRef, destRef, block.dataLen);
    }
    if (block.dataLen % 2 != 0) destRef->Write(placeholder, 1);
    written += header.size() + PadToEven(block.dataLen);
  }
  for (const OtherBlock& other : otherBlocks) {
    sourceRef->Seek(other.offset, kXMP_SeekFromStart);
    XIO::Copy(sourceRef, destRef, other.length);
    written += other.length;
  }
  XMP_Enforce(written <= 0xFFFFFFFFULL);

  const auto sectionLength = static_cast<XMP_Uns32>(written);
  XMP_Uns8 lengthField[4];
  PutUns32BE(sectionLength, lengthField);
  destRef->Seek(start, kXMP_SeekFromStart);
  destRef->Write(lengthField, 4);
  destRef->Seek(0, kXMP_SeekFromEnd);
  return sectionLength;
}
