// The format rules a chunk tree consults: real sizes beyond the header's reach, the largest chunk,
// the acceptable top-level chunks, where new chunks go, what a removed chunk leaves, what free
// space looks like, and the arrangement before a write. The arrangement leaves the bulk of a file
// where it is: only chunks on the registered paths move, free chunks absorb growth and shrinkage,
// and everything else, audio included, keeps its offset.
#pragma once

#include <memory>
#include <vector>

#include "XMPFiles/FormatSupport/IFF/Chunk.hpp"
#include "XMPFiles/FormatSupport/IFF/ChunkPath.hpp"

namespace IFF_RIFF {

class IChunkBehavior {
 public:
  IChunkBehavior() = default;
  IChunkBehavior(const IChunkBehavior&) = delete;
  IChunkBehavior& operator=(const IChunkBehavior&) = delete;
  virtual ~IChunkBehavior() = default;

  // The real body size of a chunk whose header cannot tell it. May read and append further
  // chunks; the parser goes on from where the stream is left.
  virtual XMP_Uns64 resolveChunkSize(XMP_Uns64 size, const ChunkIdentifier& identifier, Chunk& tree,
                                     XMP_IO* stream) = 0;
  // Every top-level chunk must stay below this size for a write.
  virtual XMP_Uns64 getMaxChunkSize() const = 0;
  // False ends the parse; the rest of the file becomes trailing bytes.
  virtual bool acceptsTopLevel(const ChunkIdentifier& identifier, XMP_Uns32 index) = 0;
  virtual void arrangeForWrite(Chunk& tree) = 0;
  virtual void insertIntoTree(Chunk& tree, std::unique_ptr<Chunk> chunk) = 0;
  // Takes the chunk out of the tree and hands it back for destruction; null leaves it in place.
  virtual std::unique_ptr<Chunk> removeFromTree(Chunk& tree, Chunk& chunk) = 0;
  // A free chunk whose padded total, header included, is the size given.
  virtual std::unique_ptr<Chunk> makeFreeChunk(XMP_Uns64 totalSize) const = 0;
  virtual bool isFREEChunk(const Chunk& chunk) const = 0;
  virtual XMP_Uns64 minFreeChunkSize() const = 0;

  // The manager that uses these rules hands over its registered paths.
  void setChunkPaths(const std::vector<ChunkPathSpec>* paths) { mChunkPaths = paths; }

  // A chunk on a registered path may move; nothing else does.
  bool isMovable(const Chunk& chunk) const;
  // The number of children when the chunk is not one of the tree's.
  XMP_Uns32 findChunkIndex(const Chunk& tree, const Chunk& chunk) const;
  // Joins the run of free chunks around the index into one; none when no free chunk is there.
  Chunk* mergeFreeChunks(Chunk& tree, XMP_Uns32 index) const;
  void moveChunks(Chunk& srcTree, Chunk& destTree, XMP_Uns32 start) const;
  // Moves the chunks that grew or shrank, and fills the gaps they leave before fixed chunks.
  void relocateChunks(Chunk& tree, Chunk& holdingTree) const;
  // Places held chunks into free chunks of the tree, first fit.
  void packChunks(Chunk& holdingTree, Chunk& tree) const;
  void checkOffsets(const Chunk& tree, XMP_Uns64 startOffset) const;

 protected:
  // The standard sequence that both rule sets run on their form chunk once it changed: added
  // chunks held aside, the rest relocated, held chunks packed into free space or appended, and
  // free space at the end dropped.
  void arrangeFormChunk(Chunk& formChunk);
  // Appends a new chunk at the end of the form chunk.
  void appendToForm(Chunk& formChunk, std::unique_ptr<Chunk> chunk);
  // The last child is detached; any other leaves free space of its footprint, merged with its
  // free neighbours. notFound is the message for a chunk that is not a child of the form.
  std::unique_ptr<Chunk> removeFromForm(Chunk& formChunk, Chunk& chunk, XMP_StringPtr notFound);

  const std::vector<ChunkPathSpec>* mChunkPaths = nullptr;
  XMP_Uns32 mAddedChunkCount = 0;  // chunks appended by insertIntoTree and still last
};

}  // namespace IFF_RIFF
