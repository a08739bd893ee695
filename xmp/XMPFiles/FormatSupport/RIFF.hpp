// The AVI handler's model of a RIFF file: a tree of chunks whose class follows the chunk's id.
// Only the chunks that carry metadata are read into memory; every other chunk is a placeholder
// that is at most moved. Before a write a sizing pass decides the new sizes and finds room for
// chunks that changed size, reusing junk chunks where it can; the writer then lays every container
// out from its end towards its start.
//
// A chunk is a 4-byte id, a 4-byte little-endian body size, the body and a pad byte when the size
// is odd; containers ('RIFF', 'LIST') start their body with a 4-byte type. Ids and types are held
// as big-endian numbers of their four bytes.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "xmpcore/XMP_IO.hpp"
#include "xmpfiles/XMPFiles_Const.hpp"

class RIFF_MetaHandler;

namespace RIFF {

inline constexpr XMP_Uns32 kChunk_RIFF = MakeFileFormat("RIFF");
inline constexpr XMP_Uns32 kChunk_LIST = MakeFileFormat("LIST");
inline constexpr XMP_Uns32 kChunk_JUNK = MakeFileFormat("JUNK");
inline constexpr XMP_Uns32 kChunk_JUNQ = MakeFileFormat("JUNQ");
inline constexpr XMP_Uns32 kChunk_XMP = MakeFileFormat("_PMX");
inline constexpr XMP_Uns32 kChunk_DISP = MakeFileFormat("DISP");
inline constexpr XMP_Uns32 kChunk_IDIT = MakeFileFormat("IDIT");
inline constexpr XMP_Uns32 kChunk_bext = MakeFileFormat("bext");
inline constexpr XMP_Uns32 kChunk_Cr8r = MakeFileFormat("Cr8r");
inline constexpr XMP_Uns32 kChunk_PrmL = MakeFileFormat("ZqbK");
inline constexpr XMP_Uns32 kType_AVI = MakeFileFormat("AVI ");
inline constexpr XMP_Uns32 kType_AVIX = MakeFileFormat("AVIX");
inline constexpr XMP_Uns32 kType_INFO = MakeFileFormat("INFO");
inline constexpr XMP_Uns32 kType_Tdat = MakeFileFormat("Tdat");
inline constexpr XMP_Uns32 kType_hdrl = MakeFileFormat("hdrl");

enum ChunkType : XMP_Uns32 {
  chunk_GENERAL = 0,  // a placeholder, never read
  chunk_CONTAINER = 1,
  chunk_XMP = 2,
  chunk_VALUE = 3,
  chunk_JUNK = 4,
};

class ContainerChunk;

class Chunk {
 public:
  // Reads the header at the file's position; a plain or junk chunk also skips its body.
  Chunk(ContainerChunk* parent, RIFF_MetaHandler* handler, ChunkType kind);
  // A chunk made in memory; it is in no container until one adopts it.
  Chunk(ContainerChunk* parent, ChunkType kind, XMP_Uns32 id);
  Chunk(const Chunk&) = delete;
  Chunk& operator=(const Chunk&) = delete;
  virtual ~Chunk() = default;

  // Decides newSize and whether the chunk must be written.
  virtual void changesAndSize(RIFF_MetaHandler* handler);
  virtual std::string toString(XMP_Uns8 level = 0);
  // Writes the chunk at the file's position; plain chunks are never written, only moved.
  virtual void write(RIFF_MetaHandler* handler, XMP_IO* file, bool isMainChunk = false);

  ChunkType chunkType;
  ContainerChunk* parent;
  XMP_Uns32 id = 0;
  XMP_Int64 oldSize = 0;  // with the header; 0 for a chunk made in memory
  XMP_Int64 oldPos = 0;
  XMP_Int64 newSize = 0;  // with the header
  bool needsRewrite = false;
  bool needsMove = false;

 private:
  void readHeader(RIFF_MetaHandler* handler);
};

class ValueChunk : public Chunk {
 public:
  ValueChunk(ContainerChunk* parent, RIFF_MetaHandler* handler);
  ValueChunk(ContainerChunk* parent, const std::string& value, XMP_Uns32 id);

  // The value gets a zero byte behind it, unless optionalNUL is set and its length is even.
  void setValue(const std::string& value, bool optionalNUL = false);

  void changesAndSize(RIFF_MetaHandler* handler) override;
  void write(RIFF_MetaHandler* handler, XMP_IO* file, bool isMainChunk = false) override;

  std::string oldValue;  // the body as read, and one zero byte
  std::string newValue;  // the body to write: its first newSize - 8 bytes
};

// The XMP packet's chunk; its body is the handler's packet.
class XMPChunk : public Chunk {
 public:
  XMPChunk(ContainerChunk* parent, RIFF_MetaHandler* handler);
  explicit XMPChunk(ContainerChunk* parent);

  void changesAndSize(RIFF_MetaHandler* handler) override;
  void write(RIFF_MetaHandler* handler, XMP_IO* file, bool isMainChunk = false) override;
};

// Free space; its body is written as zero bytes.
class JunkChunk : public Chunk {
 public:
  JunkChunk(ContainerChunk* parent, RIFF_MetaHandler* handler);
  JunkChunk(ContainerChunk* parent, XMP_Int64 size);

  void changesAndSize(RIFF_MetaHandler* handler) override;
  void write(RIFF_MetaHandler* handler, XMP_IO* file, bool isMainChunk = false) override;
};

class ContainerChunk : public Chunk {
 public:
  // Reads the container and its children; on failure nothing read is kept.
  ContainerChunk(ContainerChunk* parent, RIFF_MetaHandler* handler);
  ContainerChunk(ContainerChunk* parent, XMP_Uns32 id, XMP_Uns32 containerType);

  void changesAndSize(RIFF_MetaHandler* handler) override;
  std::string toString(XMP_Uns8 level = 0) override;
  void write(RIFF_MetaHandler* handler, XMP_IO* file, bool isMainChunk = false) override;

  // Appends the child and makes this its parent.
  template <typename T>
  T* adopt(std::unique_ptr<T> child) {
    T* raw = child.get();
    raw->parent = this;
    children.push_back(std::move(child));
    return raw;
  }

  // The last value child with that id, or null.
  ValueChunk* findValue(XMP_Uns32 valueID) const;
  // The child's place is taken by junk of its old size; the child is handed back.
  std::unique_ptr<Chunk> replaceChildWithJunk(Chunk* child);
  // Destroys the last value child with that id; false when there is none.
  bool removeValue(XMP_Uns32 valueID);
  // The child's index, or the number of children.
  size_t locateChild(const Chunk* child) const;

  // True when no plain chunk inside would change its place with the container written at start.
  bool keepsPlainChunks(XMP_Int64 start) const;

  XMP_Uns32 containerType = 0;
  std::vector<std::unique_ptr<Chunk>> children;

 private:
  void relocateChildren(RIFF_MetaHandler* handler);
  // Takes the child out, leaving junk of its old size or, for a chunk made in memory, nothing.
  std::unique_ptr<Chunk> vacate(size_t index);
  // Fills the emptied slot of a child that had that old size.
  void fillSlot(size_t index, XMP_Int64 oldSize);
};

// Reads the chunk at the file's position, of the class its id and place ask for.
std::unique_ptr<Chunk> readChunkAt(ContainerChunk* parent, RIFF_MetaHandler* handler);
// The next 4 bytes, big-endian; the file stays where it was.
XMP_Uns32 peekUns32(XMP_IO* file);

// A size rounded up to even: the room a chunk takes inside its container.
constexpr XMP_Int64 Padded(XMP_Int64 size) { return size + (size & 1); }

}  // namespace RIFF
