/*
 * Keeps an IFF or RIFF file as a tree of chunks, where a leaf owns body bytes and a node owns
 * child chunks. A chunk is read with readChunk and then given either a body by loadBody or
 * children by appendChildChunk. Each change to a body or to the children marks the chunk and its
 * ancestors and carries the padded size difference upward. writeChunk then descends from the top
 * and writes only marked chunks, each at its own offset. Ids and types are always big-endian,
 * while sizes and numbers follow the order object given at creation.
 */
#include "XMPFiles/FormatSupport/IFF/Chunk.hpp"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "xmpcore/XMP_Error.hpp"

#define XMP_ENFORCE_FILE "external/mosslane/XMPFiles/source/FormatSupport/IFF/Chunk"

namespace IFF_RIFF {

namespace {

// Chunks start at even offsets, so an odd body is followed by one pad byte: 5 becomes 6, and 6
// stays 6.
constexpr XMP_Uns64 RoundUpToEven(XMP_Uns64 size) { return size + (size & 1); }

std::string FourChars(XMP_Uns32 code) {
  std::string text(4, '\0');
  BigEndian::getInstance().storeUns32(code, text.data());
  return text;
}

// Seeks and writes of any length through the stream's 32-bit calls.
void WriteAll(XMP_IO* stream, const XMP_Uns8* data, XMP_Uns64 size) {
  while (size > 0) {
    const auto piece = static_cast<XMP_Uns32>(std::min<XMP_Uns64>(size, 0x40000000));
    stream->Write(data, piece);
    data += piece;
    size -= piece;
  }
}

}  // namespace

// The chunk refers to the order object and does not own it, so the object must outlive the chunk;
// the shared instances do.
Chunk::Chunk(const IEndian& endian) : mEndian(endian) {}

Chunk::~Chunk() = default;

std::unique_ptr<Chunk> Chunk::createChunk(const IEndian& endian) {
  return std::unique_ptr<Chunk>(new Chunk(endian));
}

// Makes a leaf without a file. A type is not kept apart from the body but forms its first four
// bytes, so the size starts at that length; without a type the body is empty.
std::unique_ptr<Chunk> Chunk::createLeafChunk(const IEndian& endian, XMP_Uns32 id, XMP_Uns32 type) {
  auto chunk = createChunk(endian);
  chunk->mChunkId = {id, type};
  if (type != kNoType) {
    chunk->mData.resize(TYPE_SIZE);
    BigEndian::getInstance().storeUns32(type, chunk->mData.data());
    chunk->mSize = chunk->mOriginalSize = TYPE_SIZE;
  }
  chunk->mChunkMode = CHUNK_LEAF;
  return chunk;
}

// Describes a chunk whose place and size are already known. The size is taken as given and does
// not follow from the bytes held, and the mode is not set here.
std::unique_ptr<Chunk> Chunk::createHeaderChunk(const IEndian& endian, XMP_Uns32 id, XMP_Uns32 type,
                                                XMP_Uns64 size, XMP_Uns64 originalOffset,
                                                XMP_Uns64 offset) {
  auto chunk = createChunk(endian);
  chunk->mChunkId.id = id;
  chunk->mOriginalOffset = originalOffset;
  chunk->mOffset = offset;
  if (type != 0) {
    chunk->mChunkId.type = type;
    chunk->mData.resize(TYPE_SIZE);
    BigEndian::getInstance().storeUns32(type, chunk->mData.data());
  }
  chunk->mSize = chunk->mOriginalSize = size;
  return chunk;
}

// ------------------------------------------------------------------------------------------------
// Sizes and change marks

XMP_Uns64 Chunk::getSize(bool includeHeader) const {
  // mSize never includes the header, just as the size field in the file does not.
  return includeHeader ? mSize + HEADER_SIZE : mSize;
}

// The header's length is even, so adding it before rounding does not alter the padding: a body of
// 5 gives 13 and then 14.
XMP_Uns64 Chunk::paddedSize(bool includeHeader) const {
  return RoundUpToEven(getSize(includeHeader));
}

XMP_Uns64 Chunk::originalPaddedSize(bool includeHeader) const {
  return RoundUpToEven(includeHeader ? mOriginalSize + HEADER_SIZE : mOriginalSize);
}

void Chunk::setID(XMP_Uns32 id) {
  mChunkId.id = id;
  markChanged();
}

void Chunk::setType(XMP_Uns32 type) {
  mChunkId.type = type;
  const XMP_Uns64 oldSize = mSize;
  // The type lies in the first four bytes of the body, so a shorter body is extended to hold it;
  // bytes behind it are kept.
  if (mData.size() < TYPE_SIZE) mData.resize(TYPE_SIZE, 0);
  BigEndian::getInstance().storeUns32(type, mData.data());
  mSize = mData.size();
  markChanged();
  propagateSizeChange(mSize, oldSize);
}

void Chunk::setOffset(XMP_Uns64 offset) {
  // A chunk that stays in place is not marked, which saves it from being written again.
  if (mOffset == offset) return;
  mOffset = offset;
  markChanged();
}

void Chunk::takeResolvedSize(XMP_Uns64 size) {
  if (size == mSize && size == mOriginalSize) return;
  // Both sizes are set, so the chunk does not appear to have grown since it was read. The
  // ancestors' sizes are not adjusted here.
  mSize = mOriginalSize = size;
  markChanged();
}

// The marks must reach the top, because writeChunk passes over an unmarked node together with all
// its children.
void Chunk::markChanged() {
  for (Chunk* chunk = this; chunk != nullptr; chunk = chunk->mParent) chunk->mDirty = true;
}

void Chunk::resetChanges() {
  mDirty = false;
  for (const auto& child : mChildren) child->resetChanges();
}

// Takes the current state as the new original one, for this chunk alone and not for its children.
void Chunk::resetOriginalValues() {
  mOriginalSize = mSize;
  mOriginalOffset = mOffset;
}

void Chunk::addToAncestorSizes(XMP_Int64 delta) {
  // Sizes wrap as two's complement while a chunk passes through a holding chunk that was never
  // sized; they come out right again once every move is done.
  for (Chunk* chunk = mParent; chunk != nullptr; chunk = chunk->mParent) {
    chunk->mSize += static_cast<XMP_Uns64>(delta);
  }
}

// A parent counts its children with padding, so only the padded difference matters: going from 5
// to 6 bytes changes nothing above, from 6 to 7 adds 2. When a body shrinks, the unsigned
// difference wraps and the cast makes it negative.
void Chunk::propagateSizeChange(XMP_Uns64 newSize, XMP_Uns64 oldSize) {
  addToAncestorSizes(static_cast<XMP_Int64>(RoundUpToEven(newSize) - RoundUpToEven(oldSize)));
}

// Adds up the children's stored sizes without recomputing them, so nested nodes must be done from
// the bottom up. Children of 14 and 12 padded bytes give 4 + 14 + 12 = 30. If nothing differs, the
// node is not marked.
void Chunk::recomputeNodeSize(bool keepOriginal) {
  if (mChunkMode != CHUNK_NODE) return;
  XMP_Uns64 sum = TYPE_SIZE;
  for (const auto& child : mChildren) sum += child->paddedSize(true);
  if (sum == mSize && (!keepOriginal || sum == mOriginalSize)) return;
  markChanged();
  mSize = sum;
  if (keepOriginal) mOriginalSize = sum;
}

// Predicts what writeChunk will put out and must change along with it. A marked leaf of 5 bytes
// costs 8 + 5 + 1 = 14, an unmarked chunk nothing, and a node its header, its type and its marked
// children.
XMP_Uns64 Chunk::bytesToWrite() const {
  if (!mDirty) return 0;
  if (mChunkMode != CHUNK_NODE) return mSize + HEADER_SIZE + (mSize & 1);
  XMP_Uns64 total = (mChunkId.type == kNoType) ? HEADER_SIZE : HEADER_SIZE + TYPE_SIZE;
  for (const auto& child : mChildren) total += child->bytesToWrite();
  return total;
}

// ------------------------------------------------------------------------------------------------
// The body

void Chunk::checkCanHoldData() const {
  if (mChunkMode == CHUNK_NODE) {
    throw XMP_Error(kXMPErr_BadParam, "A chunk node cannot contain data.");
  }
}

void Chunk::checkAccess(XMP_Uns64 offset, XMP_Uns64 length) const {
  // Subtracting instead of adding keeps huge values from wrapping. With a body of 10, offset 8 and
  // length 4 fail because 4 > 2; length 0 at the very end is allowed.
  if (offset > mData.size() || length > mData.size() - offset) {
    throw XMP_Error(kXMPErr_BadIndex, "Data access out of bounds");
  }
}

// Call this after mData has changed and before mSize is touched, since the old size is still taken
// from mSize.
void Chunk::bodyChanged(bool makeLeaf) {
  const XMP_Uns64 oldSize = mSize;
  if (makeLeaf) mChunkMode = CHUNK_LEAF;
  mSize = mData.size();
  markChanged();
  propagateSizeChange(mSize, oldSize);
}

void Chunk::growBody(XMP_Uns64 size) {
  if (mData.size() < size) mData.resize(size, 0);
}

// The pointer goes to the chunk's own bytes and holds only until the body is next changed.
XMP_Uns64 Chunk::dataBuffer(const XMP_Uns8** data) const {
  if (data == nullptr) throw XMP_Error(kXMPErr_BadParam, "Invalid data pointer.");
  *data = mData.data();
  return mData.size();
}

// With writeType the data is what follows the type, and the current type is put in front.
// Otherwise the data is the whole body and its first four bytes become the type; if it is shorter,
// the old type stays. The data must not point into this chunk's own body, which is rebuilt here.
void Chunk::replaceData(const XMP_Uns8* data, XMP_Uns64 size, bool writeType) {
  checkCanHoldData();
  if (data == nullptr || size == 0) throw XMP_Error(kXMPErr_BadParam, "Invalid data pointer.");
  if (writeType) {
    mData.resize(TYPE_SIZE);
    BigEndian::getInstance().storeUns32(mChunkId.type, mData.data());
    mData.insert(mData.end(), data, data + size);
  } else {
    mData.assign(data, data + size);
    if (size >= TYPE_SIZE) mChunkId.type = BigEndian::getInstance().loadUns32(mData.data());
  }
  bodyChanged(true);
}

XMP_Uns32 Chunk::readUns32(XMP_Uns64 offset) const {
  checkAccess(offset, 4);
  return mEndian.loadUns32(mData.data() + offset);
}

XMP_Uns64 Chunk::readUns64(XMP_Uns64 offset) const {
  checkAccess(offset, 8);
  return mEndian.loadUns64(mData.data() + offset);
}

void Chunk::writeUns32(XMP_Uns32 value, XMP_Uns64 offset) {
  checkCanHoldData();
  // Writing past the end extends the body with zeros: a body of 6 written at offset 8 grows to 12,
  // with bytes 6 and 7 zero.
  growBody(offset + 4);
  mEndian.storeUns32(value, mData.data() + offset);
  bodyChanged(true);
}

void Chunk::writeUns64(XMP_Uns64 value, XMP_Uns64 offset) {
  checkCanHoldData();
  growBody(offset + 8);
  mEndian.storeUns64(value, mData.data() + offset);
  bodyChanged(true);
}

std::string Chunk::readString(XMP_Uns64 size, XMP_Uns64 offset) const {
  // A size of zero asks for everything from the offset to the end. The offset is checked first so
  // that the subtraction cannot wrap.
  if (size == 0) {
    checkAccess(offset, 0);
    size = mData.size() - offset;
  }
  checkAccess(offset, size);
  return std::string(reinterpret_cast<const char*>(mData.data() + offset), size);
}

void Chunk::writeString(const std::string& text, XMP_Uns64 offset) {
  checkCanHoldData();
  growBody(offset + text.size());
  // No terminator is stored, and body bytes behind the text keep their values.
  std::memcpy(mData.data() + offset, text.data(), text.size());
  bodyChanged(true);
}

// ------------------------------------------------------------------------------------------------
// Children

Chunk* Chunk::childAt(XMP_Uns32 index) const {
  if (index >= mChildren.size()) throw XMP_Error(kXMPErr_BadIndex, "Non-existing child requested.");
  return mChildren[index].get();
}

XMP_Uns64 Chunk::firstChildOffset() const {
  // A chunk without an id only holds others together and has no header in the file, so its first
  // child starts at 0. A typed chunk at offset 0 has its first child at 12.
  if (mChunkId.id == kNoID) return 0;
  return mOffset + HEADER_SIZE + (mChunkId.type == kNoType ? 0 : TYPE_SIZE);
}

void Chunk::placeChild(XMP_Uns32 index) {
  Chunk& child = *mChildren[index];
  // The parent is set before the offset, so that a moved child's mark travels up the tree. The
  // later markChanged covers a child that already had the right offset.
  child.mParent = this;
  mChunkMode = CHUNK_NODE;
  const XMP_Uns64 offset =
      (index == 0) ? firstChildOffset()
                   : mChildren[index - 1]->mOffset + mChildren[index - 1]->paddedSize(true);
  child.setOffset(offset);
  markChanged();
}

void Chunk::appendChildChunk(std::unique_ptr<Chunk> child, bool adjustSizes) {
  if (mChunkMode == CHUNK_LEAF) {
    throw XMP_Error(kXMPErr_BadParam, "A chunk leaf cannot contain children.");
  }
  // Kept because child is empty once it has been moved into the list.
  Chunk* added = child.get();
  mChildren.push_back(std::move(child));
  placeChild(numChildren() - 1);
  // Without adjustment the size must already count the child, as it does for a parent whose size
  // was read from the file.
  if (adjustSizes) {
    mSize += added->paddedSize(true);
    addToAncestorSizes(static_cast<XMP_Int64>(added->paddedSize(true)));
  }
}

void Chunk::insertChildChunk(std::unique_ptr<Chunk> child, XMP_Uns32 index) {
  if (mChunkMode == CHUNK_LEAF) {
    throw XMP_Error(kXMPErr_BadParam, "A chunk leaf cannot contain children.");
  }
  if (index > mChildren.size()) throw XMP_Error(kXMPErr_BadIndex, "Index not valid.");
  Chunk* added = child.get();
  mChildren.insert(mChildren.begin() + index, std::move(child));
  placeChild(index);
  mSize += added->paddedSize(true);
  addToAncestorSizes(static_cast<XMP_Int64>(added->paddedSize(true)));
}

std::unique_ptr<Chunk> Chunk::detachChildAt(XMP_Uns32 index) {
  if (index >= mChildren.size()) throw XMP_Error(kXMPErr_BadIndex, "Index not valid.");
  std::unique_ptr<Chunk> child = std::move(mChildren[index]);
  mChildren.erase(mChildren.begin() + index);
  // Cut off from the parent, so later changes to the detached chunk no longer alter the sizes of
  // its old tree.
  child->mParent = nullptr;
  markChanged();
  const XMP_Uns64 removed = child->paddedSize(true);
  mSize -= removed;
  addToAncestorSizes(-static_cast<XMP_Int64>(removed));
  return child;
}

// The new chunk takes over the old one's offset, and the caller gets the old one back. child must
// not be null.
std::unique_ptr<Chunk> Chunk::swapChildAt(XMP_Uns32 index, std::unique_ptr<Chunk> child) {
  if (index >= mChildren.size()) throw XMP_Error(kXMPErr_BadIndex, "Index not valid.");
  std::unique_ptr<Chunk> old = std::move(mChildren[index]);
  old->mParent = nullptr;
  child->mParent = this;
  child->setOffset(old->mOffset);
  mChildren[index] = std::move(child);
  markChanged();
  // The headers cancel out, so comparing the padded bodies is enough: replacing 5 bytes with 8
  // adds 8 - 6 = 2.
  const auto delta =
      static_cast<XMP_Int64>(RoundUpToEven(mChildren[index]->mSize) - RoundUpToEven(old->mSize));
  mSize += static_cast<XMP_Uns64>(delta);
  addToAncestorSizes(delta);
  return old;
}

// ------------------------------------------------------------------------------------------------
// The file

void Chunk::readChunk(XMP_IO* stream) {
  if (stream == nullptr) {
    throw XMP_Error(kXMPErr_BadParam, "Chunk::readChunk: Must pass a valid file pointer");
  }
  // An id shows that the chunk has already been read or was created with one; reading again would
  // replace its identity.
  if (mChunkId.id != kNoID) {
    throw XMP_Error(kXMPErr_InternalFailure, "readChunk must not be called more than once");
  }
  mOffset = mOriginalOffset = static_cast<XMP_Uns64>(stream->Seek(0, kXMP_SeekFromCurrent));
  XMP_Uns8 header[HEADER_SIZE];
  stream->Read(header, sizeof(header), true);
  mChunkId.id = BigEndian::getInstance().loadUns32(header);
  mSize = mOriginalSize = mEndian.loadUns32(header + 4);
  // The first four body bytes are taken as the type, even if the chunk turns out to be a leaf. The
  // stream then stands behind them, or directly behind the header if the size is below four.
  if (mSize >= TYPE_SIZE) {
    // A file cut short inside the type still reads: the chunk is then clipped to what is there.
    XMP_Uns8 type[TYPE_SIZE];
    const XMP_Uns32 got = stream->Read(type, sizeof(type), false);
    if (got == TYPE_SIZE) {
      mChunkId.type = BigEndian::getInstance().loadUns32(type);
    } else {
      stream->Seek(-static_cast<XMP_Int64>(got), kXMP_SeekFromCurrent);
    }
  }
  mDirty = false;
}

void Chunk::loadBody(XMP_IO* stream) {
  if (mChunkMode != CHUNK_UNKNOWN) {
    throw XMP_Error(kXMPErr_BadParam, "chunk already has either data or children.");
  }
  XMP_Enforce(stream != nullptr);
  mData.clear();
  if (mSize > 0) {
    mData.resize(mSize);
    XMP_Uns64 read = 0;
    // readChunk has already consumed these four bytes, so they are restored from the type and
    // reading goes on behind them. The stream must therefore still stand where readChunk left it.
    if (mSize >= TYPE_SIZE) {
      BigEndian::getInstance().storeUns32(mChunkId.type, mData.data());
      read = TYPE_SIZE;
    }
    while (read < mSize) {
      const auto piece = static_cast<XMP_Uns32>(std::min<XMP_Uns64>(mSize - read, 0x40000000));
      stream->Read(mData.data() + read, piece, true);
      read += piece;
    }
  }
  mChunkMode = CHUNK_LEAF;
  mDirty = false;
}

void Chunk::writeChunk(XMP_IO* stream) {
  if (stream == nullptr) {
    throw XMP_Error(kXMPErr_BadParam, "Chunk::writeChunk: Must pass a valid file pointer");
  }
  // Such a chunk was never given a body or children. Unmarked, its bytes in the file can stay;
  // marked, there would be nothing to write for it.
  if (mChunkMode == CHUNK_UNKNOWN) {
    if (mDirty) {
      throw XMP_Error(kXMPErr_BadParam, "A chunk with mode unknown must not be changed & written.");
    }
    return;
  }
  if (mDirty) {
    // Each chunk finds its own place, so skipped siblings do not shift the ones after them.
    stream->Seek(static_cast<XMP_Int64>(mOffset), kXMP_SeekFromStart);
    XMP_Uns8 header[HEADER_SIZE];
    BigEndian::getInstance().storeUns32(mChunkId.id, header);
    // A size that does not fit into 32 bits is written as 0xFFFFFFFF.
    mEndian.storeUns32(mSize >= 0xFFFFFFFF ? 0xFFFFFFFF : static_cast<XMP_Uns32>(mSize),
                       header + 4);
    stream->Write(header, sizeof(header));
    if (mChunkMode == CHUNK_LEAF) {
      // The body already begins with the type, unlike a node's, which is written separately below.
      WriteAll(stream, mData.data(), mData.size());
      // The pad byte is not counted in the size field just written.
      if ((mSize & 1) != 0) {
        const XMP_Uns8 pad = 0;
        stream->Write(&pad, 1);
      }
    } else {
      if (mChunkId.type != kNoType) {
        XMP_Uns8 type[TYPE_SIZE];
        BigEndian::getInstance().storeUns32(mChunkId.type, type);
        stream->Write(type, sizeof(type));
      }
      for (const auto& child : mChildren) child->writeChunk(stream);
    }
  }
  mDirty = false;
}

std::string Chunk::dumpText(const std::string& indent, bool original) const {
  char line[128];
  std::snprintf(line, sizeof(line), "%.4s -- size: 0x%.8llX,  type: %.4s,  offset: 0x%.8llX",
                FourChars(mChunkId.id).c_str(),
                static_cast<unsigned long long>(original ? mOriginalSize : mSize),
                FourChars(mChunkId.type).c_str(),
                static_cast<unsigned long long>(original ? mOriginalOffset : mOffset));
  std::string text = line;
  // A chunk's own first line carries no indent; the parent adds it here, one tab deeper on each
  // level.
  if (!mChildren.empty()) {
    const std::string childIndent = indent + "\t";
    for (const auto& child : mChildren) {
      text += "\n" + childIndent + child->dumpText(childIndent, original);
    }
  }
  return text;
}

// The span only views the chunk's bytes and becomes invalid when the body changes or the chunk
// goes away.
std::span<const XMP_Uns8> BodyOf(const Chunk& chunk) {
  const XMP_Uns8* body = nullptr;
  const XMP_Uns64 size = chunk.dataBuffer(&body);
  return {body, static_cast<size_t>(size)};
}

std::optional<ChunkIdentifier> ReadFormIdentifier(XMP_IO* file) {
  XMP_Uns8 head[12];
  file->Seek(0, kXMP_SeekFromStart);
  // Twelve bytes hold id, size and type; the size at 4 to 7 is ignored. A shorter file gives no
  // identifier, and in both cases the file is back at its start.
  const XMP_Uns32 got = file->Read(head, sizeof(head), false);
  file->Seek(0, kXMP_SeekFromStart);
  if (got < sizeof(head)) return std::nullopt;
  const BigEndian& be = BigEndian::getInstance();
  return ChunkIdentifier{be.loadUns32(head), be.loadUns32(head + 8)};
}

}  // namespace IFF_RIFF
