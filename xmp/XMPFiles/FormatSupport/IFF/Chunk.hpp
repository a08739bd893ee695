// One chunk of a RIFF or IFF file held in memory: its header, its body when it was loaded or
// written, its children when it is a container, and what is needed to write back only what
// changed. On disk a chunk is a four-character id, a size in the file's byte order, the body and a
// pad byte after an odd body; a container's body begins with a four-character type.
#pragma once

#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "XMPFiles/FormatSupport/IFF/IEndian.hpp"
#include "xmpcore/XMP_IO.hpp"

namespace IFF_RIFF {

// An id and a type, as big-endian numbers of their four characters. Both together are one step of
// a chunk path.
struct ChunkIdentifier {
  XMP_Uns32 id;
  XMP_Uns32 type;

  bool operator==(const ChunkIdentifier&) const = default;
};

inline constexpr XMP_Uns32 kNoID = 0xFFFFFFFF;    // a chunk whose id is not set yet, or the root
inline constexpr XMP_Uns32 kNoType = 0xFFFFFFFF;  // a chunk without type

// The four characters as a number, as every id and type is held.
constexpr XMP_Uns32 FourCC(const char (&text)[5]) {
  return (XMP_Uns32(XMP_Uns8(text[0])) << 24) | (XMP_Uns32(XMP_Uns8(text[1])) << 16) |
         (XMP_Uns32(XMP_Uns8(text[2])) << 8) | XMP_Uns32(XMP_Uns8(text[3]));
}

enum ChunkMode : XMP_Uns32 {
  CHUNK_UNKNOWN = 0,  // header (and type) only; the body stays in the file
  CHUNK_NODE = 1,     // has children
  CHUNK_LEAF = 2,     // body in memory
};

class Chunk;
class ChunkTreeManager;

// Access to a chunk's body. Offsets count from the first body byte, the type's included.
class IChunkData {
 public:
  virtual ~IChunkData() = default;

  virtual XMP_Uns32 getID() const = 0;
  virtual XMP_Uns32 getType() const = 0;
  virtual const ChunkIdentifier& idTypePair() const = 0;
  virtual XMP_Uns64 dataBuffer(const XMP_Uns8** data) const = 0;
  virtual void replaceData(const XMP_Uns8* data, XMP_Uns64 size, bool writeType = false) = 0;
  virtual XMP_Uns64 getSize(bool includeHeader = false) const = 0;
  virtual XMP_Uns32 readUns32(XMP_Uns64 offset) const = 0;
  virtual void writeUns32(XMP_Uns32 value, XMP_Uns64 offset) = 0;
  virtual XMP_Uns64 readUns64(XMP_Uns64 offset) const = 0;
  virtual void writeUns64(XMP_Uns64 value, XMP_Uns64 offset) = 0;
  virtual std::string readString(XMP_Uns64 size = 0, XMP_Uns64 offset = 0) const = 0;
  virtual void writeString(const std::string& text, XMP_Uns64 offset = 0) = 0;
  virtual std::string dumpText(const std::string& indent, bool original) const = 0;
};

// The children of a chunk, which it owns.
class IChunkContainer {
 public:
  virtual ~IChunkContainer() = default;

  virtual XMP_Uns32 numChildren() const = 0;
  virtual Chunk* childAt(XMP_Uns32 index) const = 0;
  virtual void appendChildChunk(std::unique_ptr<Chunk> child, bool adjustSizes = true) = 0;
  virtual void insertChildChunk(std::unique_ptr<Chunk> child, XMP_Uns32 index) = 0;
  virtual std::unique_ptr<Chunk> detachChildAt(XMP_Uns32 index) = 0;
  virtual std::unique_ptr<Chunk> swapChildAt(XMP_Uns32 index, std::unique_ptr<Chunk> child) = 0;
  virtual std::string dumpText(const std::string& indent, bool original) const = 0;
};

class Chunk final : public IChunkData, public IChunkContainer {
 public:
  static constexpr XMP_Uns64 TYPE_SIZE = 4;
  static constexpr XMP_Uns64 HEADER_SIZE = 8;

  // A chunk of no id and no type, with nothing in it.
  static std::unique_ptr<Chunk> createChunk(const IEndian& endian);
  // A leaf whose body is the type's four bytes, or empty without a type.
  static std::unique_ptr<Chunk> createLeafChunk(const IEndian& endian, XMP_Uns32 id,
                                                XMP_Uns32 type);
  // A placeholder for a chunk known only by its header; a type of 0 stands for none.
  static std::unique_ptr<Chunk> createHeaderChunk(const IEndian& endian, XMP_Uns32 id,
                                                  XMP_Uns32 type, XMP_Uns64 size,
                                                  XMP_Uns64 originalOffset, XMP_Uns64 offset);

  ~Chunk() override;

  // IChunkData
  XMP_Uns32 getID() const override { return mChunkId.id; }
  XMP_Uns32 getType() const override { return mChunkId.type; }
  const ChunkIdentifier& idTypePair() const override { return mChunkId; }
  XMP_Uns64 dataBuffer(const XMP_Uns8** data) const override;
  // With writeType the body becomes the type's bytes followed by the data; without it the data
  // alone, whose first four bytes then give the type.
  void replaceData(const XMP_Uns8* data, XMP_Uns64 size, bool writeType = false) override;
  XMP_Uns64 getSize(bool includeHeader = false) const override;
  XMP_Uns32 readUns32(XMP_Uns64 offset) const override;
  void writeUns32(XMP_Uns32 value, XMP_Uns64 offset) override;
  XMP_Uns64 readUns64(XMP_Uns64 offset) const override;
  void writeUns64(XMP_Uns64 value, XMP_Uns64 offset) override;
  // A size of 0 reads to the end of the body.
  std::string readString(XMP_Uns64 size = 0, XMP_Uns64 offset = 0) const override;
  void writeString(const std::string& text, XMP_Uns64 offset = 0) override;
  std::string dumpText(const std::string& indent, bool original) const override;

  // IChunkContainer
  XMP_Uns32 numChildren() const override { return static_cast<XMP_Uns32>(mChildren.size()); }
  Chunk* childAt(XMP_Uns32 index) const override;
  void appendChildChunk(std::unique_ptr<Chunk> child, bool adjustSizes = true) override;
  void insertChildChunk(std::unique_ptr<Chunk> child, XMP_Uns32 index) override;
  std::unique_ptr<Chunk> detachChildAt(XMP_Uns32 index) override;
  std::unique_ptr<Chunk> swapChildAt(XMP_Uns32 index, std::unique_ptr<Chunk> child) override;

  XMP_Uns64 getOffset() const { return mOffset; }
  XMP_Uns64 getOriginalOffset() const { return mOriginalOffset; }
  XMP_Uns64 getOriginalSize() const { return mOriginalSize; }
  ChunkMode getChunkMode() const { return mChunkMode; }
  bool hasChanged() const { return mDirty; }
  Chunk* parent() const { return mParent; }
  const IEndian& endian() const { return mEndian; }
  // The size rounded up to even, with or without the header.
  XMP_Uns64 paddedSize(bool includeHeader = false) const;
  XMP_Uns64 originalPaddedSize(bool includeHeader = false) const;

  void setID(XMP_Uns32 id);
  // Makes the first four body bytes the type; the mode stays as it was.
  void setType(XMP_Uns32 type);
  void setOffset(XMP_Uns64 offset);
  // Marks this chunk and every ancestor.
  void markChanged();
  // Clears this chunk and every descendant.
  void resetChanges();
  // The current size and offset become the original ones.
  void resetOriginalValues();
  // A node's size becomes its type and its children's padded totals; with keepOriginal the
  // original size follows.
  void recomputeNodeSize(bool keepOriginal);
  // Adds the difference of the padded sizes to every ancestor's size.
  void propagateSizeChange(XMP_Uns64 newSize, XMP_Uns64 oldSize);
  // The bytes a write of this chunk will put into the file.
  XMP_Uns64 bytesToWrite() const;

  // Reads the header (and the type of a body of four bytes or more) at the stream's position.
  void readChunk(XMP_IO* stream);
  // Reads the body that follows the header just read; the chunk becomes a leaf.
  void loadBody(XMP_IO* stream);
  // Writes the chunk at its offset when it changed; unchanged chunks stay as they are in the file.
  void writeChunk(XMP_IO* stream);

 private:
  friend class ChunkTreeManager;  // sets the sizes it resolves or clips while parsing

  explicit Chunk(const IEndian& endian);

  // The real size found for a chunk whose header could not tell it.
  void takeResolvedSize(XMP_Uns64 size);

  // After any body edit: the chunk is a leaf of its body's size, marked, and its ancestors grown.
  void bodyChanged(bool makeLeaf);
  void growBody(XMP_Uns64 size);
  void checkAccess(XMP_Uns64 offset, XMP_Uns64 length) const;
  void checkCanHoldData() const;
  void placeChild(XMP_Uns32 index);
  // The offset of the first child: right after this chunk's header and type.
  XMP_Uns64 firstChildOffset() const;
  void addToAncestorSizes(XMP_Int64 delta);

  ChunkIdentifier mChunkId{kNoID, kNoType};
  XMP_Uns64 mOriginalSize = 0;
  XMP_Uns64 mSize = 0;
  std::vector<XMP_Uns8> mData;
  ChunkMode mChunkMode = CHUNK_UNKNOWN;
  XMP_Uns64 mOriginalOffset = 0;
  XMP_Uns64 mOffset = 0;
  bool mDirty = false;
  Chunk* mParent = nullptr;
  const IEndian& mEndian;
  std::vector<std::unique_ptr<Chunk>> mChildren;
};

// The body held in memory.
std::span<const XMP_Uns8> BodyOf(const Chunk& chunk);

// The id of a file's first chunk and the four bytes after its size, read from the start of the
// file, which is left at 0; none for a file of fewer than twelve bytes.
std::optional<ChunkIdentifier> ReadFormIdentifier(XMP_IO* file);

}  // namespace IFF_RIFF
