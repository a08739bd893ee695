// The in-memory chunk tree of one RIFF or IFF file. The handler registers the paths it cares
// about; one parse expands or loads only the chunks on those paths and keeps a header placeholder
// for every other one, so audio data is never read. After the handler's edits the tree is
// arranged by the format rules and written back, touching only changed chunks.
#pragma once

#include <memory>
#include <vector>

#include "XMPFiles/FormatSupport/IFF/Chunk.hpp"
#include "XMPFiles/FormatSupport/IFF/ChunkPath.hpp"
#include "XMPFiles/FormatSupport/IFF/IChunkBehavior.hpp"
#include "xmpcore/ProgressTracker.hpp"

namespace IFF_RIFF {

class ChunkTreeManager {
 public:
  // The rules are not owned and must outlive the manager.
  ChunkTreeManager(IChunkBehavior* chunkBehavior, bool bigEndian);
  ChunkTreeManager(const ChunkTreeManager&) = delete;
  ChunkTreeManager& operator=(const ChunkTreeManager&) = delete;
  ~ChunkTreeManager();

  // Paths must be registered before the parse.
  void addChunkPath(const ChunkPathSpec& path) { mChunkPaths.push_back(path); }
  // Parses from the stream's position; a failure leaves an empty tree.
  void parseFile(XMP_IO* stream, XMP_OptionBits openFlags = 0);

  // The first chunk in file order on the path, or with last the last one; null for none.
  Chunk* getChunk(const ChunkPathSpec& path, bool last = false) const;
  // Every chunk on the path in file order; valid until the next call.
  const std::vector<Chunk*>& getChunks(const ChunkPathSpec& path);
  std::vector<XMP_Uns32> getTopLevelTypes() const;

  // A new chunk of the tree's byte order, changed, to be given a body and inserted.
  std::unique_ptr<Chunk> createChunk(XMP_Uns32 id, XMP_Uns32 type) const;
  // The rules place the chunk; it stays valid while the tree lives.
  Chunk* insertChunk(std::unique_ptr<Chunk> chunk);
  // A chunk of the tree goes as the rules decide (it may leave free space); null does nothing.
  void removeChunk(Chunk* chunk);
  void resetRoot();

  // Lets the rules fix sizes and offsets; answers the length the file will have once written.
  XMP_Uns64 arrangeForWrite();
  // Writes an arranged tree back into the stream it was parsed from, or a copy of it.
  void writeArranged(XMP_IO* stream, ProgressTracker* progressTracker = nullptr);
  void writeFile(XMP_IO* stream, ProgressTracker* progressTracker = nullptr) {
    arrangeForWrite();
    writeArranged(stream, progressTracker);
  }
  // The write of a user's file: in place when the file keeps its length, so that only chunks
  // inside it are overwritten; otherwise the file is copied to a temporary one beside it, the tree
  // is written there, and the copy takes the file's place only once it is complete.
  void updateFile(XMP_IO* file, ProgressTracker* progressTracker, XMP_AbortProc abortProc,
                  void* abortArg);

  const Chunk& root() const { return *mRoot; }
  XMP_Uns64 garbageOffset() const { return mGarbageOffset; }
  XMP_Uns64 garbageSize() const { return mGarbageSize; }

 private:
  void parseChunks(XMP_IO* stream, ChunkPathSpec& currentPath, XMP_OptionBits openFlags,
                   Chunk& parent);
  void setGarbage(XMP_Uns64 offset);
  // Depth-first walk that collects every full match, or stops at the first one.
  void findChunks(const Chunk& parent, const ChunkPathSpec& searched, ChunkPathSpec& working,
                  bool last, bool stopAtFirst, std::vector<Chunk*>* found) const;
  bool isInTree(const Chunk& chunk) const;
  // The end of the last top-level chunk.
  XMP_Uns64 chunksEnd() const;

  const IEndian& mEndian;
  IChunkBehavior* mChunkBehavior;
  std::vector<ChunkPathSpec> mChunkPaths;
  XMP_Uns64 mFileSize = 0;
  std::unique_ptr<Chunk> mRoot;
  XMP_Uns64 mGarbageOffset = 0;
  XMP_Uns64 mGarbageSize = 0;
  std::vector<Chunk*> mChunkList;
};

}  // namespace IFF_RIFF
