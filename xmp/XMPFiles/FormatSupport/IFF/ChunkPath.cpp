#include "XMPFiles/FormatSupport/IFF/ChunkPath.hpp"

#include <algorithm>

namespace IFF_RIFF {

void ChunkPathSpec::insertAt(const ChunkIdentifier& step, size_t index) {
  mPath.insert(mPath.begin() + static_cast<std::ptrdiff_t>(std::min(index, mPath.size())), step);
}

ChunkPathSpec::MatchResult ChunkPathSpec::match(const ChunkPathSpec& other) const {
  const size_t visited = other.mPath.size();
  if (visited == 0) return kNoMatch;
  const size_t steps = std::min(visited, mPath.size());
  for (size_t i = 0; i < steps; ++i) {
    const ChunkIdentifier& mine = mPath[i];
    const ChunkIdentifier& theirs = other.mPath[i];
    if (mine.id != theirs.id) return kNoMatch;
    const bool anyType = (i == mPath.size() - 1) && mine.type == kNoType;
    if (mine.type != theirs.type && !anyType) return kNoMatch;
  }
  return visited < mPath.size() ? kPartialMatch : kFullMatch;
}

}  // namespace IFF_RIFF
