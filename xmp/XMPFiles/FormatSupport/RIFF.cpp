/*
 * Reads a RIFF file into a tree of chunks, fits changed chunks into the room available and writes
 * the tree back. Reading recurses between readChunkAt and the container constructor, driven by the
 * file position and the handler's level; parents own the chunks, while the handler keeps raw
 * pointers to some of them. Sizing must precede writing: changesAndSize works out newSize from the
 * leaves up, and top-level containers then let junk chunks or the end of the last chunk absorb the
 * differences. Sizes held in chunk objects include the 8-byte header.
 */
#include "XMPFiles/FormatSupport/RIFF.hpp"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "XMPFiles/FileHandlers/RIFF_Handler.hpp"
#include "XMPFiles/XMPFiles.hpp"
#include "xmpcore/EndianUtils.hpp"
#include "xmpcore/XIO.hpp"
#include "xmpcore/XMP_Error.hpp"

namespace RIFF {

namespace {

constexpr XMP_Int64 kMaxChunkSize = 0xFFFFFFFFLL;
constexpr XMP_Int64 kMaxDISPSize = 0x3FFFF;

XMP_IO* FileOf(const RIFF_MetaHandler* handler) { return handler->parent->ioRef; }

// The class is tested before the cast, since containerType exists only in containers; null gives
// false.
bool IsList(const Chunk* chunk, XMP_Uns32 type) {
  return chunk != nullptr && chunk->chunkType == chunk_CONTAINER && chunk->id == kChunk_LIST &&
         static_cast<const ContainerChunk*>(chunk)->containerType == type;
}

bool IsInfoOrTdat(const Chunk* chunk) {
  return IsList(chunk, kType_INFO) || IsList(chunk, kType_Tdat);
}

// Holds the handler one level deeper for as long as it lives.
class LevelGuard {
 public:
  // The destructor takes the step back even when a child's constructor throws, so the level is
  // right again for code that catches the error.
  explicit LevelGuard(RIFF_MetaHandler* handler) : handler_(handler) { ++handler_->level; }
  ~LevelGuard() { --handler_->level; }
  LevelGuard(const LevelGuard&) = delete;
  LevelGuard& operator=(const LevelGuard&) = delete;

 private:
  RIFF_MetaHandler* handler_;
};

// Takes the full size and stores it without the header: a chunk of 20 bytes gets 12 in its size
// field. The id is big-endian, the size little-endian.
void WriteChunkHeader(XMP_IO* file, XMP_Uns32 id, XMP_Int64 size) {
  XMP_Uns8 header[8];
  PutUns32BE(id, header);
  PutUns32LE(static_cast<XMP_Uns32>(size - 8), header + 4);
  file->Write(header, 8);
}

std::string IdText(XMP_Uns32 id) {
  char text[5];
  PutUns32BE(id, text);
  text[4] = 0;
  return text;
}

[[noreturn]] void ThrowAbove4GB() {
  throw XMP_Error(kXMPErr_InternalFailure,
                  "kXMPErr_InternalFailure \"no single chunk may be above 4 GB\": this->newSize "
                  "<= 0xFFFFFFFFLL");
}

}  // namespace

// ------------------------------------------------------------------------------------------------
// Reading

Chunk::Chunk(ContainerChunk* parentChunk, RIFF_MetaHandler* handler, ChunkType kind)
    : chunkType(kind), parent(parentChunk) {
  // The position must be on the chunk's first byte. Plain and junk bodies are skipped unread; for
  // other kinds it stays behind the header, where the derived constructor goes on reading.
  readHeader(handler);
  if (kind == chunk_GENERAL || kind == chunk_JUNK) {
    FileOf(handler)->Seek(oldSize - 8, kXMP_SeekFromCurrent);
  }
}

Chunk::Chunk(ContainerChunk* parentChunk, ChunkType kind, XMP_Uns32 chunkID)
    : chunkType(kind), parent(parentChunk), id(chunkID) {}

void Chunk::readHeader(RIFF_MetaHandler* handler) {
  XMP_IO* file = FileOf(handler);
  oldPos = file->Seek(0, kXMP_SeekFromCurrent);
  XMP_Uns8 header[8];
  file->Read(header, 8, true);
  id = GetUns32BE(header);
  oldSize = static_cast<XMP_Int64>(GetUns32LE(header + 4)) + 8;

  // A chunk may reach to the end of its parent, or of the file at top level.
  const XMP_Int64 limit =
      parent != nullptr ? parent->oldPos + parent->oldSize : handler->oldFileSize;
  if (oldPos + oldSize > limit) {
    // When updating, an overlong chunk is an error unless it is top-level and damage is tolerated.
    // Otherwise it is cut at the limit: a chunk at 100 with 58 bytes under a limit of 140 becomes
    // 40 bytes long.
    const XMP_OptionBits flags = handler->parent->openFlags;
    if ((flags & OpenForUpdate) != 0 &&
        (parent != nullptr || (flags & kXMPFiles_TolerateDamage) == 0)) {
      throw XMP_Error(kXMPErr_BadFileFormat, "Bad RIFF chunk size");
    }
    oldSize = limit - oldPos;
    if (oldSize < 8) throw XMP_Error(kXMPErr_BadFileFormat, "Invalid RIFF chunk size");
  }
  newSize = oldSize;
  needsRewrite = false;
  needsMove = false;
}

ValueChunk::ValueChunk(ContainerChunk* parentChunk, RIFF_MetaHandler* handler)
    : Chunk(parentChunk, handler, chunk_VALUE) {
  oldValue.resize(static_cast<size_t>(oldSize - 8));
  if (!oldValue.empty()) {
    FileOf(handler)->Read(oldValue.data(), static_cast<XMP_Uns32>(oldValue.size()), true);
  }
  // Ends the text for the C-string comparison in changesAndSize. newSize does not count this byte,
  // so an unchanged chunk is written back at its old length.
  oldValue += '\0';
  newValue = oldValue;
}

ValueChunk::ValueChunk(ContainerChunk* parentChunk, const std::string& value, XMP_Uns32 chunkID)
    : Chunk(parentChunk, chunk_VALUE, chunkID) {
  newValue = value;
  // Here the terminator is part of the chunk: "abc" gives a body of 4 bytes and a newSize of 12.
  newValue += '\0';
  newSize = static_cast<XMP_Int64>(newValue.size()) + 8;
}

void ValueChunk::setValue(const std::string& value, bool optionalNUL) {
  newValue = value;
  // An optional NUL is added only where it makes an odd length even: "abc" and "abcd" both end up
  // with a size of 12. A required NUL gives "abcd" a size of 13.
  if (!optionalNUL || value.size() % 2 != 0) newValue += '\0';
  newSize = static_cast<XMP_Int64>(newValue.size()) + 8;
}

XMPChunk::XMPChunk(ContainerChunk* parentChunk, RIFF_MetaHandler* handler)
    : Chunk(parentChunk, handler, chunk_XMP) {
  const XMP_Int64 length = oldSize - 8;
  // A packet is held in memory and described by 32-bit lengths.
  if (length > 0x7FFFFFFF) throw XMP_Error(kXMPErr_BadFileFormat, "Bad RIFF chunk size");
  // The offset points at the packet itself, behind the header.
  handler->packetInfo.offset = oldPos + 8;
  handler->packetInfo.length = static_cast<XMP_Int32>(length);
  handler->xmpPacket.resize(static_cast<size_t>(length));
  if (length > 0) {
    FileOf(handler)->Read(handler->xmpPacket.data(), static_cast<XMP_Uns32>(length), true);
  }
  handler->containsXMP = true;
  handler->xmpChunk = this;
}

XMPChunk::XMPChunk(ContainerChunk* parentChunk) : Chunk(parentChunk, chunk_XMP, kChunk_XMP) {
  // A bare header until changesAndSize takes the size from the packet.
  newSize = 8;
}

JunkChunk::JunkChunk(ContainerChunk* parentChunk, RIFF_MetaHandler* handler)
    : Chunk(parentChunk, handler, chunk_JUNK) {}

JunkChunk::JunkChunk(ContainerChunk* parentChunk, XMP_Int64 size)
    : Chunk(parentChunk, chunk_JUNK, kChunk_JUNK) {
  // The old size is set too, because the junk stands for room that exists already; with equal
  // sizes it does not ask to be moved. The bytes in that room are still something else, hence the
  // rewrite.
  oldSize = size;
  newSize = size;
  needsRewrite = true;
}

ContainerChunk::ContainerChunk(ContainerChunk* parentChunk, RIFF_MetaHandler* handler)
    : Chunk(parentChunk, handler, chunk_CONTAINER) {
  XMP_IO* file = FileOf(handler);
  XMP_Uns8 type[4];
  file->Read(type, 4, true);
  containerType = GetUns32BE(type);

  // A non-empty riffChunks means that this is not the first top-level chunk.
  if (handler->level == 0 && !handler->riffChunks.empty()) {
    if (handler->parent->format != kXMP_AVIFile) {
      throw XMP_Error(kXMPErr_BadFileFormat,
                      "kXMPErr_BadFileFormat \"only AVI may have multiple top-level chunks\": "
                      "handler->parent->format == kXMP_AVIFile");
    }
    if (containerType != kType_AVIX) {
      throw XMP_Error(kXMPErr_BadFileFormat,
                      "kXMPErr_BadFileFormat \"all chunks beyond main chunk must be type AVIX\": "
                      "this->containerType == kType_AVIX");
    }
  }

  XMP_Int64 endOfChunk = oldPos + oldSize;
  if (handler->level == 0 && (handler->parent->openFlags & kXMPFiles_TolerateDamage) != 0) {
    endOfChunk = std::min(endOfChunk, handler->oldFileSize);
  }
  if (endOfChunk > handler->oldFileSize) {
    throw XMP_Error(kXMPErr_BadFileFormat,
                    "kXMPErr_BadFileFormat \"offset beyond EoF\": endOfChunk <= "
                    "handler->oldFileSize");
  }

  {
    LevelGuard deeper(handler);
    while (file->Seek(0, kXMP_SeekFromCurrent) < endOfChunk) {
      std::unique_ptr<Chunk> child = readChunkAt(this, handler);
      // An odd-sized child is followed by a pad byte that its size does not count; reading it puts
      // the next header on an even offset.
      if (file->Seek(0, kXMP_SeekFromCurrent) % 2 != 0) {
        XMP_Uns8 pad;
        file->Read(&pad, 1, true);
      }
      // Junk in INFO and Tdat lists gets no child. Elsewhere neighbouring junk is merged, with the
      // pad byte between counted in: 21 and 20 bytes make 42.
      if (child->chunkType == chunk_JUNK) {
        if (IsInfoOrTdat(this)) continue;
        if (!children.empty() && children.back()->chunkType == chunk_JUNK) {
          Chunk* previous = children.back().get();
          previous->oldSize = Padded(previous->oldSize) + child->oldSize;
          previous->newSize = Padded(previous->newSize) + child->newSize;
          continue;
        }
      }
      adopt(std::move(child));
    }
  }

  if (file->Seek(0, kXMP_SeekFromCurrent) != endOfChunk) {
    throw XMP_Error(kXMPErr_BadFileFormat,
                    "kXMPErr_BadFileFormat \"subchunks exceed outer chunk size\": "
                    "file->Offset() == endOfChunk");
  }

  // The guard is gone by now, so the level is this container's own again: 1 means it lies directly
  // in a top-level chunk.
  if (handler->level == 1 && id == kChunk_LIST) {
    if (containerType == kType_INFO) handler->listInfoChunk = this;
    if (containerType == kType_Tdat) handler->listTdatChunk = this;
    if (containerType == kType_hdrl) handler->listHdlrChunk = this;
  }
}

ContainerChunk::ContainerChunk(ContainerChunk* parentChunk, XMP_Uns32 chunkID, XMP_Uns32 type)
    : Chunk(parentChunk, chunk_CONTAINER, chunkID), containerType(type) {
  newSize = 12;
}

XMP_Uns32 peekUns32(XMP_IO* file) {
  const XMP_Int64 here = file->Seek(0, kXMP_SeekFromCurrent);
  XMP_Uns8 bytes[4] = {};
  file->Read(bytes, 4, true);
  file->Seek(here, kXMP_SeekFromStart);
  return GetUns32BE(bytes);
}

// Picks the class by level and id, and lets its constructor consume the chunk. Level 0 accepts
// RIFF chunks alone, level 1 has most of the chunks the handler tracks, and level 2 the contents
// of opened lists. What is not recognized becomes a plain chunk, known by position and size but
// not read into memory.
std::unique_ptr<Chunk> readChunkAt(ContainerChunk* parent, RIFF_MetaHandler* handler) {
  XMP_IO* file = FileOf(handler);
  // The id, the size and the first four body bytes; fewer at the end of the file, where the
  // header read below fails.
  const XMP_Int64 here = file->Seek(0, kXMP_SeekFromCurrent);
  XMP_Uns8 head[12] = {};
  const XMP_Uns32 got = file->Read(head, sizeof(head), false);
  file->Seek(here, kXMP_SeekFromStart);
  const XMP_Uns32 peek = GetUns32BE(head);
  const XMP_Uns32 bodySize = GetUns32LE(head + 4);
  // With a body under 4 bytes the third word already belongs to the next chunk, so it must not be
  // taken as a type.
  const bool hasFirstWord = got == sizeof(head) && bodySize >= 4;

  const XMP_Uns8 level = handler->level;
  if (level == 0) {
    if (peek != kChunk_RIFF) {
      throw XMP_Error(kXMPErr_BadFileFormat,
                      "kXMPErr_BadFileFormat \"expected RIFF chunk not found\": peek == "
                      "kChunk_RIFF");
    }
    return std::make_unique<ContainerChunk>(parent, handler);
  }
  if (peek == kChunk_RIFF) {
    throw XMP_Error(kXMPErr_BadFileFormat,
                    "kXMPErr_BadFileFormat \"unexpected RIFF chunk below top-level\": peek != "
                    "kChunk_RIFF");
  }
  if (peek == kChunk_JUNK || peek == kChunk_JUNQ)
    return std::make_unique<JunkChunk>(parent, handler);

  // The slot gets a borrowed pointer, while the returned chunk belongs to the container that
  // adopts it. When an id occurs twice, the later chunk takes the slot.
  const auto value = [&](ValueChunk** slot) -> std::unique_ptr<Chunk> {
    auto chunk = std::make_unique<ValueChunk>(parent, handler);
    if (slot != nullptr) *slot = chunk.get();
    return chunk;
  };
  if (level == 1) {
    switch (peek) {
      case kChunk_PrmL:
        return value(&handler->prmlChunk);
      case kChunk_DISP:
        // Other DISP chunks become plain ones and are carried along unread.
        if (hasFirstWord && GetUns32LE(head + 8) == 1 && bodySize <= kMaxDISPSize) {
          return value(&handler->dispChunk);
        }
        break;
      case kChunk_LIST: {
        const XMP_Uns32 type = GetUns32BE(head + 8);
        // Other lists stay closed: they are plain chunks, moved as one block.
        if (hasFirstWord && (type == kType_INFO || type == kType_hdrl || type == kType_Tdat)) {
          return std::make_unique<ContainerChunk>(parent, handler);
        }
        break;
      }
      case kChunk_XMP:
        return std::make_unique<XMPChunk>(parent, handler);
      case kChunk_Cr8r:
        return value(&handler->cr8rChunk);
      case kChunk_bext:
        return value(&handler->bextChunk);
      default:
        break;
    }
  }
  if (level == 2) {
    if (peek == kChunk_IDIT) return value(&handler->iditChunk);
    if (IsInfoOrTdat(parent)) return value(nullptr);
  }
  return std::make_unique<Chunk>(parent, handler, chunk_GENERAL);
}

// ------------------------------------------------------------------------------------------------
// Children

ValueChunk* ContainerChunk::findValue(XMP_Uns32 valueID) const {
  // Searches from the back, so the last of several values with one id is found.
  for (auto child = children.rbegin(); child != children.rend(); ++child) {
    if ((*child)->chunkType == chunk_VALUE && (*child)->id == valueID) {
      return static_cast<ValueChunk*>(child->get());
    }
  }
  return nullptr;
}

size_t ContainerChunk::locateChild(const Chunk* child) const {
  const auto found = std::find_if(children.begin(), children.end(),
                                  [child](const auto& c) { return c.get() == child; });
  // Gives children.size() for a pointer that is not among the children.
  return static_cast<size_t>(found - children.begin());
}

std::unique_ptr<Chunk> ContainerChunk::replaceChildWithJunk(Chunk* child) {
  const size_t index = locateChild(child);
  if (index == children.size()) {
    throw XMP_Error(kXMPErr_InternalFailure, "replaceChildWithJunk: childChunk not found.");
  }
  std::unique_ptr<Chunk> taken = std::move(children[index]);
  // The junk has the size the child had in the file, so the chunks behind it keep their places.
  // The child itself goes to the caller, who owns it from here.
  children[index] = std::make_unique<JunkChunk>(this, taken->oldSize);
  needsRewrite = true;
  return taken;
}

bool ContainerChunk::removeValue(XMP_Uns32 valueID) {
  ValueChunk* value = findValue(valueID);
  if (value == nullptr) return false;
  // The chunk is destroyed and no junk takes its place, unlike in replaceChildWithJunk.
  children.erase(children.begin() + static_cast<std::ptrdiff_t>(locateChild(value)));
  return true;
}

void ContainerChunk::fillSlot(size_t index, XMP_Int64 oldSize) {
  // An old size of 0 marks a chunk that was not in the file, so there is no room to fill and the
  // slot closes.
  if (oldSize == 0) {
    children.erase(children.begin() + static_cast<std::ptrdiff_t>(index));
  } else {
    children[index] = std::make_unique<JunkChunk>(this, oldSize);
  }
}

std::unique_ptr<Chunk> ContainerChunk::vacate(size_t index) {
  std::unique_ptr<Chunk> taken = std::move(children[index]);
  fillSlot(index, taken->oldSize);
  return taken;
}

// ------------------------------------------------------------------------------------------------
// Sizing

void Chunk::changesAndSize(RIFF_MetaHandler* /*handler*/) {
  newSize = oldSize;
  needsRewrite = false;
}

void JunkChunk::changesAndSize(RIFF_MetaHandler* /*handler*/) {
  // Starts from the old size; relocateChildren takes room from the junk after this step.
  newSize = oldSize;
  if (newSize > kMaxChunkSize) ThrowAbove4GB();
  if (id == kChunk_JUNQ) needsRewrite = true;  // written back as 'JUNK'
}

void ValueChunk::changesAndSize(RIFF_MetaHandler* /*handler*/) {
  // The texts are compared up to their first NUL, the sizes separately. Setting "abc" on a chunk
  // that holds "abc" and a NUL gives 12 bytes both times, so no rewrite is asked for.
  const bool same = newSize == oldSize && std::strcmp(newValue.c_str(), oldValue.c_str()) == 0;
  if (!same) needsRewrite = true;
}

void XMPChunk::changesAndSize(RIFF_MetaHandler* handler) {
  if (handler->xmpPacket.empty()) {
    throw XMP_Error(kXMPErr_EnforceFailure,
                    "XMP_Enforce failed: (handler->xmpPacket.size() > 0) in "
                    "external/mosslane/XMPFiles/source/FormatSupport/RIFF at line 721");
  }
  newSize = static_cast<XMP_Int64>(handler->xmpPacket.size()) + 8;
  if (newSize > kMaxChunkSize) ThrowAbove4GB();
  // The packet is not compared with the one read, so the chunk counts as changed each time.
  needsRewrite = true;
}

void ContainerChunk::changesAndSize(RIFF_MetaHandler* handler) {
  const bool isRIFF = id == kChunk_RIFF;
  if (!isRIFF && id != kChunk_LIST) {
    throw XMP_Error(kXMPErr_EnforceFailure,
                    "XMP_Enforce failed: (isRIFFContainer | isLISTContainer) in "
                    "external/mosslane/XMPFiles/source/FormatSupport/RIFF at line 392");
  }
  if (children.empty()) {
    // A top-level chunk keeps its 12-byte header, while a list reports 0, which makes its parent
    // remove it.
    newSize = isRIFF ? 12 : 0;
    needsRewrite = true;
    return;
  }

  // Runs of junk become one junk chunk; a list keeps only a leading one.
  for (size_t i = children.size() - 1; i >= 1; --i) {
    // Going backwards folds a run step by step into its first chunk: sizes 10, 10 and 10 become 10
    // and 20, then 30.
    if (children[i]->chunkType != chunk_JUNK) continue;
    Chunk* previous = children[i - 1].get();
    if (isRIFF) {
      if (previous->chunkType != chunk_JUNK) continue;
      previous->oldSize = Padded(previous->oldSize) + children[i]->oldSize;
      previous->newSize = Padded(previous->newSize) + children[i]->newSize;
      previous->needsRewrite = true;
    }
    // The handler is told while the pointer is still valid; the next line destroys the chunk.
    handler->forgetChunk(children[i].get());
    children.erase(children.begin() + static_cast<std::ptrdiff_t>(i));
    needsRewrite = true;
  }

  {
    LevelGuard deeper(handler);
    // Backwards, since an erase shifts only the children already done. Children are sized first
    // because their sizes make up this one.
    for (size_t i = children.size(); i-- > 0;) {
      Chunk* child = children[i].get();
      child->changesAndSize(handler);
      // A chunk left with nothing, or with a bare header, goes. Plain and junk chunks stay: they
      // hold the file's own data and free space.
      const bool bare = child->newSize == 0 || child->newSize == 8;
      if (bare && child->chunkType != chunk_GENERAL && child->chunkType != chunk_JUNK) {
        handler->forgetChunk(child);
        children.erase(children.begin() + static_cast<std::ptrdiff_t>(i));
        needsRewrite = true;
        continue;
      }
      if (child->needsRewrite) needsRewrite = true;
      // What counts is the room taken: growing from 11 to 12 bytes uses up the pad byte and moves
      // nothing.
      child->needsMove = Padded(child->newSize) != Padded(child->oldSize);
      // The last child of the last chunk can grow where it stands, into the end of the file. A new
      // chunk, with an old size of 0, still goes through relocation to get a place.
      const bool growsAtTheEnd = this == handler->lastChunk && i == children.size() - 1 &&
                                 child->oldSize != 0 && child->newSize > child->oldSize;
      if (growsAtTheEnd) child->needsMove = false;
    }
  }

  // Has to run before the sum, since it adds, resizes and removes children. Lists are packed
  // without it.
  if (isRIFF) relocateChildren(handler);

  newSize = 12;
  for (const auto& child : children) newSize += Padded(child->newSize);
  if (newSize > kMaxChunkSize) {
    throw XMP_Error(kXMPErr_Unimplemented,
                    "kXMPErr_Unimplemented \"No single chunk may be above 4 GB\": (this->newSize "
                    "<= 0xFFFFFFFFLL)");
  }
}

// Sizes here are the room chunks take, pad bytes included, so that every slot is reused exactly.
void ContainerChunk::relocateChildren(RIFF_MetaHandler* handler) {
  // Each pass clears one needsMove flag and no step here sets one, so the loop ends.
  while (true) {
    const auto next = std::find_if(children.begin(), children.end(),
                                   [](const auto& child) { return child->needsMove; });
    if (next == children.end()) return;
    size_t index = static_cast<size_t>(next - children.begin());
    Chunk* chunk = next->get();
    chunk->needsMove = false;
    const XMP_Int64 room = Padded(chunk->newSize);
    // Positive when the chunk needs more room; for a new chunk it is the whole size.
    const XMP_Int64 delta = room - Padded(chunk->oldSize);

    // Junk right behind it gives or takes the difference.
    if (index + 1 < children.size() && children[index + 1]->chunkType == chunk_JUNK) {
      Chunk* junk = children[index + 1].get();
      // The junk must vanish exactly or keep more than a header. With 20 bytes needed, junk of 20
      // goes and junk of 40 shrinks to 20, while junk of 28 is passed over. A negative delta makes
      // the junk grow.
      const XMP_Int64 junkRoom = Padded(junk->newSize);
      if (junkRoom == delta) {
        children.erase(children.begin() + static_cast<std::ptrdiff_t>(index + 1));
        needsRewrite = true;
        continue;
      }
      if (junkRoom >= delta + 9) {
        junk->newSize -= delta;
        junk->needsRewrite = true;
        continue;
      }
    }

    // Room given back behind it becomes junk when a junk header fits.
    const bool isHeader = IsList(chunk, kType_hdrl);
    // Shrinking by 20 leaves junk of 20 bytes, 8 of header and 12 of zeros. The header list may
    // also leave a bare junk header, because it cannot be moved instead.
    if (delta < -8 || (isHeader && delta == -8)) {
      auto junk = std::make_unique<JunkChunk>(this, -delta);
      children.insert(children.begin() + static_cast<std::ptrdiff_t>(index + 1), std::move(junk));
      needsRewrite = true;
      continue;
    }

    // Readers find the streams only through a header list ahead of the media: it never moves.
    if (isHeader) {
      throw XMP_Error(kXMPErr_Unimplemented, "Header list of AVI file has no room to change size");
    }

    // Junk anywhere in this container that takes it whole.
    const auto fits = std::find_if(children.begin(), children.end(), [&](const auto& child) {
      if (child.get() == chunk || child->chunkType != chunk_JUNK) return false;
      const XMP_Int64 junkRoom = Padded(child->newSize);
      return junkRoom == room || junkRoom >= room + 9;
    });
    if (fits != children.end()) {
      Chunk* junk = fits->get();
      std::unique_ptr<Chunk> taken = std::move(children[index]);  // its slot is refilled below
      const size_t junkIndex = static_cast<size_t>(fits - children.begin());
      if (Padded(junk->newSize) == room) {
        handler->forgetChunk(junk);
        children[junkIndex] = std::move(taken);
      } else {
        // The chunk takes the front of the junk: a room of 40 in junk of 100 leaves 60 behind it.
        junk->newSize -= room;
        junk->needsRewrite = true;
        children.insert(children.begin() + static_cast<std::ptrdiff_t>(junkIndex),
                        std::move(taken));
        // The insertion pushed the chunk's old slot one place back.
        if (junkIndex <= index) ++index;
      }
      // The pointer is still valid, as the chunk is owned by its new slot.
      fillSlot(index, chunk->oldSize);
      needsRewrite = true;
      continue;
    }

    // A new INFO list in a file with further top-level chunks has no place to go but the end of
    // another chunk, where readers would not look for it; it is given up.
    if (IsList(chunk, kType_INFO) && handler->riffChunks.size() >= 2 &&
        this != handler->lastChunk) {
      handler->forgetChunk(chunk);
      // The returned pointer is dropped, which destroys the chunk; junk fills its room if it had
      // any in the file.
      vacate(index);
      needsRewrite = true;
      continue;
    }

    // Already at the end of the file: it keeps its place, and the sum in changesAndSize takes up
    // the difference.
    if (this == handler->lastChunk && index == children.size() - 1) continue;

    // Otherwise it goes to the end of the file.
    std::unique_ptr<Chunk> taken = vacate(index);
    // The last chunk gains a child here, so it has to be sized after the others, or its newSize
    // would miss that child.
    handler->lastChunk->adopt(std::move(taken));
    handler->lastChunk->needsRewrite = true;
    needsRewrite = true;
  }
}

// ------------------------------------------------------------------------------------------------
// Writing

void Chunk::write(RIFF_MetaHandler* /*handler*/, XMP_IO* /*file*/, bool /*isMainChunk*/) {
  // ContainerChunk::write copies plain chunks with XIO::Move, since their bodies are not in
  // memory.
  throw XMP_Error(kXMPErr_InternalFailure, "Chunk::write never to be called for unknown chunks.");
}

void JunkChunk::write(RIFF_MetaHandler* /*handler*/, XMP_IO* file, bool /*isMainChunk*/) {
  if (!(newSize < kMaxChunkSize)) {
    throw XMP_Error(kXMPErr_EnforceFailure,
                    "XMP_Enforce failed: (this->newSize < 0xFFFFFFFF) in "
                    "external/mosslane/XMPFiles/source/FormatSupport/RIFF at line 880");
  }
  if (newSize < 8) {
    throw XMP_Error(kXMPErr_EnforceFailure,
                    "XMP_Enforce failed: (this->newSize >= 8) in "
                    "external/mosslane/XMPFiles/source/FormatSupport/RIFF at line 881");
  }
  WriteChunkHeader(file, kChunk_JUNK, newSize);
  static const std::vector<XMP_Uns8> kZeros(65536, 0);
  // Written in blocks: a body of 70000 bytes goes out as 65536 and 4464.
  for (XMP_Int64 left = newSize - 8; left > 0;) {
    const auto piece = static_cast<XMP_Uns32>(std::min<XMP_Int64>(left, 65536));
    file->Write(kZeros.data(), piece);
    left -= piece;
  }
}

void ValueChunk::write(RIFF_MetaHandler* /*handler*/, XMP_IO* file, bool /*isMainChunk*/) {
  WriteChunkHeader(file, id, newSize);
  // The count comes from newSize, not from the string, which leaves out the NUL added on reading.
  if (newSize > 8) file->Write(newValue.data(), static_cast<XMP_Uns32>(newSize - 8));
}

void XMPChunk::write(RIFF_MetaHandler* handler, XMP_IO* file, bool /*isMainChunk*/) {
  WriteChunkHeader(file, kChunk_XMP, newSize);
  // The length was fixed by changesAndSize, so the packet must not change between sizing and
  // writing.
  file->Write(handler->xmpPacket.data(), static_cast<XMP_Uns32>(newSize - 8));
}

void ContainerChunk::write(RIFF_MetaHandler* handler, XMP_IO* file, bool isMainChunk) {
  // The main chunk goes to the start of the file; others begin where the caller left the position.
  if (isMainChunk) file->Seek(0, kXMP_SeekFromStart);
  const XMP_Int64 chunkStart = file->Seek(0, kXMP_SeekFromCurrent);
  if (chunkStart % 2 != 0) {
    throw XMP_Error(kXMPErr_EnforceFailure,
                    "XMP_Enforce failed: (chunkStart % 2 == 0) in "
                    "external/mosslane/XMPFiles/source/FormatSupport/RIFF at line 631");
  }

  // From the end towards the start, so that chunks moving back never overwrite data still to move.
  XMP_IO* source = FileOf(handler);
  // Starts behind the last child and steps down by each child's size and pad byte.
  XMP_Int64 childStart = chunkStart + newSize;
  for (size_t i = children.size(); i-- > 0;) {
    Chunk* child = children[i].get();
    if (child->newSize % 2 != 0) {
      --childStart;
      const XMP_Uns8 pad = 0;
      file->Seek(childStart, kXMP_SeekFromStart);
      file->Write(&pad, 1);
    }
    childStart -= child->newSize;
    if (child->chunkType == chunk_GENERAL) {
      // A plain chunk that keeps its place in the same file needs no copy; with a different target
      // file each one is copied.
      if (child->oldPos != childStart || source != file) {
        XIO::Move(source, child->oldPos, file, childStart, child->oldSize);
      }
    } else {
      file->Seek(childStart, kXMP_SeekFromStart);
      child->write(handler, file, false);
    }
  }
  // Arriving exactly behind the 12-byte header shows that newSize and the children's sizes agree.
  if (chunkStart + 12 != childStart) {
    throw XMP_Error(kXMPErr_EnforceFailure,
                    "XMP_Enforce failed: (chunkStart + 12 == childStart) in "
                    "external/mosslane/XMPFiles/source/FormatSupport/RIFF at line 663");
  }

  // The position ends 12 bytes into the chunk, not behind it, so a caller that goes on writing has
  // to seek.
  file->Seek(chunkStart, kXMP_SeekFromStart);
  WriteChunkHeader(file, id, newSize);
  XMP_Uns8 type[4];
  PutUns32BE(containerType, type);
  file->Write(type, 4);
}

// Walks the layout that write would produce from start and compares the place of each plain chunk
// with its old one, in nested containers too. It needs the sizes from changesAndSize. With start 0
// the first child lies at 12, and after a child of 21 bytes the next lies at 34.
bool ContainerChunk::keepsPlainChunks(XMP_Int64 start) const {
  XMP_Int64 childStart = start + 12;
  for (const auto& child : children) {
    if (child->chunkType == chunk_GENERAL && child->oldPos != childStart) return false;
    if (child->chunkType == chunk_CONTAINER &&
        !static_cast<const ContainerChunk*>(child.get())->keepsPlainChunks(childStart)) {
      return false;
    }
    childStart += Padded(child->newSize);
  }
  return true;
}

// ------------------------------------------------------------------------------------------------
// Diagnostics

std::string Chunk::toString(XMP_Uns8 /*level*/) {
  char text[128];
  std::snprintf(text, sizeof(text),
                "%.4s -- oldSize: 0x%.8llX,  newSize: 0x%.8llX,  oldPos: 0x%.8llX\n",
                IdText(id).c_str(), static_cast<unsigned long long>(oldSize),
                static_cast<unsigned long long>(newSize), static_cast<unsigned long long>(oldPos));
  return text;
}

std::string ContainerChunk::toString(XMP_Uns8 level) {
  char text[128];
  std::snprintf(
      text, sizeof(text), "%.4s:%.4s, oldSize: 0x%8llX, newSize: 0x%.8llX, oldPos: 0x%.8llX\n",
      IdText(id).c_str(), IdText(containerType).c_str(), static_cast<unsigned long long>(oldSize),
      static_cast<unsigned long long>(newSize), static_cast<unsigned long long>(oldPos));
  std::string out = text;
  // Offsets count from the start of this container in the new layout, so the first child is at 12.
  XMP_Int64 offset = 12;
  for (const auto& child : children) {
    std::snprintf(text, sizeof(text), "offset 0x%.8llX", static_cast<unsigned long long>(offset));
    out += std::string(4 * (level + 1), ' ') + text + ":" +
           child->toString(static_cast<XMP_Uns8>(level + 1));
    offset += Padded(child->newSize);
  }
  return out;
}

}  // namespace RIFF
