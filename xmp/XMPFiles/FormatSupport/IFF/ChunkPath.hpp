// Chunk paths: the ids and types on the way from the top of a file to a chunk, the first step
// naming a top-level chunk. A last step without type matches a chunk of that id whatever its type.
#pragma once

#include <vector>

#include "XMPFiles/FormatSupport/IFF/Chunk.hpp"

namespace IFF_RIFF {

class ChunkPathSpec {
 public:
  // What match answers about a visited chunk's path.
  enum MatchResult : XMP_Uns8 {
    kNoMatch = 0,
    kPartialMatch = 1,  // the visited chunk leads towards this path
    kFullMatch = 2,     // the visited chunk is on this path, or lies below it
  };

  ChunkPathSpec() = default;
  explicit ChunkPathSpec(const ChunkIdentifier& step) : mPath{step} {}
  ChunkPathSpec(const ChunkIdentifier* steps, size_t count) : mPath(steps, steps + count) {}

  void append(const ChunkIdentifier& step) { mPath.push_back(step); }
  void append(const ChunkIdentifier* steps, size_t count) {
    mPath.insert(mPath.end(), steps, steps + count);
  }
  // An index at or past the end appends.
  void insertAt(const ChunkIdentifier& step, size_t index);
  void removeLast() {
    if (!mPath.empty()) mPath.pop_back();
  }
  size_t size() const { return mPath.size(); }

  // This path is the searched (or registered) one, other the path of the chunk visited.
  MatchResult match(const ChunkPathSpec& other) const;

 private:
  std::vector<ChunkIdentifier> mPath;
};

}  // namespace IFF_RIFF
