/*
 * Rearranges the children of a form chunk so that resized, added and removed chunks fit around
 * those that must keep their offsets. Appended chunks are counted, and the arrangement uses that
 * count to lift them off the end into a holding tree. Relocation then walks the remaining
 * children, turning shrinkage into free space and sending grown chunks that no longer fit to the
 * same holding tree. Packing fills free space from there, and what is left over goes to the end of
 * the form. The count holds only while added chunks are the last children.
 */
#include "XMPFiles/FormatSupport/IFF/IChunkBehavior.hpp"

#include "xmpcore/XMP_Error.hpp"

namespace IFF_RIFF {

namespace {

[[noreturn]] void SameTrees() {
  throw XMP_Error(kXMPErr_InternalFailure,
                  "kXMPErr_InternalFailure \"Source and destination tree mustn't be the same\": "
                  "&srcTree != &destTree");
}

}  // namespace

bool IChunkBehavior::isMovable(const Chunk& chunk) const {
  if (isFREEChunk(chunk) || mChunkPaths == nullptr) return false;
  std::vector<const Chunk*> line;
  // Climbs from the chunk and stops at an ancestor without an ID, so the line runs from leaf to
  // top and is read backwards to build the path.
  for (const Chunk* c = &chunk; c != nullptr && c->getID() != kNoID; c = c->parent()) {
    line.push_back(c);
  }
  ChunkPathSpec path;
  for (auto c = line.rbegin(); c != line.rend(); ++c) path.append((*c)->idTypePair());
  for (const ChunkPathSpec& registered : *mChunkPaths) {
    // Only a full match counts: a container that merely leads to a registered chunk stays fixed
    // unless its own path is registered too.
    if (registered.match(path) == ChunkPathSpec::kFullMatch) return true;
  }
  return false;
}

XMP_Uns32 IChunkBehavior::findChunkIndex(const Chunk& tree, const Chunk& chunk) const {
  XMP_Uns32 index = 0;
  while (index < tree.numChildren() && tree.childAt(index) != &chunk) ++index;
  return index;
}

Chunk* IChunkBehavior::mergeFreeChunks(Chunk& tree, XMP_Uns32 index) const {
  if (index >= tree.numChildren()) {
    throw XMP_Error(kXMPErr_InternalFailure,
                    "kXMPErr_InternalFailure \"Invalid index\": index < tree.numChildren()");
  }
  if (!isFREEChunk(*tree.childAt(index))) return nullptr;
  XMP_Uns32 first = index;
  while (first > 0 && isFREEChunk(*tree.childAt(first - 1))) --first;
  XMP_Uns32 last = index;
  while (last + 1 < tree.numChildren() && isFREEChunk(*tree.childAt(last + 1))) ++last;
  if (first == last) return tree.childAt(index);

  XMP_Uns64 total = 0;
  for (XMP_Uns32 i = first; i <= last; ++i) total += tree.childAt(i)->paddedSize(true);
  // Each detach brings the next chunk of the run down to the same index. The old free chunks are
  // destroyed here, so pointers to them must not be kept. Two of 20 and 30 bytes become one of 50.
  for (XMP_Uns32 i = first; i <= last; ++i) tree.detachChildAt(first);
  std::unique_ptr<Chunk> merged = makeFreeChunk(total);
  Chunk* result = merged.get();
  tree.insertChildChunk(std::move(merged), first);
  // Free chunks count as fixed, and checkOffsets compares a fixed chunk's offset with its original
  // one, so the original values are reset once the chunk has its place.
  result->resetOriginalValues();
  return result;
}

void IChunkBehavior::moveChunks(Chunk& srcTree, Chunk& destTree, XMP_Uns32 start) const {
  // With one tree as both source and target the loop below would never end, since each detached
  // chunk would be appended again.
  if (&srcTree == &destTree) {
    throw XMP_Error(kXMPErr_InternalFailure,
                    "kXMPErr_InternalFailure \"Source tree and destination tree shouldn't be the "
                    "same\": &srcTree != &destTree");
  }
  while (srcTree.numChildren() > start) destTree.appendChildChunk(srcTree.detachChildAt(start));
}

void IChunkBehavior::relocateChunks(Chunk& tree, Chunk& holdingTree) const {
  if (&tree == &holdingTree) SameTrees();
  // How far the chunks seen so far have moved; fixed chunks bring it back to 0 with free space.
  XMP_Int64 shift = 0;
  // Takes out the whole free run around the index and lowers the shift by its size. The index
  // returned is then that of the chunk that followed the run.
  const auto dropFreeRun = [&](XMP_Uns32 at) {
    const Chunk* merged = mergeFreeChunks(tree, at);
    const XMP_Uns32 runIndex = findChunkIndex(tree, *merged);
    shift -= static_cast<XMP_Int64>(tree.detachChildAt(runIndex)->paddedSize(true));
    return runIndex;
  };

  XMP_Uns32 i = 0;
  while (i < tree.numChildren()) {
    Chunk* chunk = tree.childAt(i);
    if (isMovable(*chunk)) {
      // Free space in front of a movable chunk is removed so that the chunk slides down; the next
      // fixed chunk gets the space back as a new gap.
      if (i > 0 && isFREEChunk(*tree.childAt(i - 1))) i = dropFreeRun(i - 1);
      if (shift != 0) chunk->setOffset(chunk->getOffset() + static_cast<XMP_Uns64>(shift));
      // The unsigned difference wraps when the chunk shrank, and the cast turns it into a negative
      // shift: from 100 to 80 bytes gives -20.
      shift += static_cast<XMP_Int64>(chunk->paddedSize() - chunk->originalPaddedSize());
      ++i;
      continue;
    }
    if (isFREEChunk(*chunk)) {
      if (shift == 0) {
        ++i;
      } else {
        i = dropFreeRun(i);  // the walk goes on with the chunk after the run
      }
      continue;
    }
    if (shift == 0) {
      ++i;
      continue;
    }

    // A fixed chunk after moved ones: whatever lies between their new end and it becomes free.
    XMP_Uns64 gap = 0;
    if (shift < 0) {
      // Example: a chunk grew by 20 and a free run of 100 behind it was dropped, so the shift is
      // -80 and 80 bytes of free space restore the fixed chunk's position.
      gap = static_cast<XMP_Uns64>(-shift);
    } else {
      if (i == 0) {
        throw XMP_Error(kXMPErr_InternalFailure,
                        "kXMPErr_InternalFailure \"There shouldn't be an offset adjust value for "
                        "the first chunk\": index-1 >= 0");
      }
      // The grown chunks before it make way: they go to the holding tree.
      XMP_Uns32 first = i;
      XMP_Uns64 taken = 0;
      // Walks back until the chunks taken cover the overlap. Free chunks among them are discarded
      // below, as their space returns in the gap.
      while (first > 0 && taken < static_cast<XMP_Uns64>(shift)) {
        const Chunk& before = *tree.childAt(first - 1);
        if (!isMovable(before) && !isFREEChunk(before)) {
          throw XMP_Error(kXMPErr_InternalFailure,
                          "kXMPErr_InternalFailure \"Movable or FREE chunk expected\": "
                          "this->isMovable( *preChunk ) || this->isFREEChunk( *preChunk )");
        }
        taken += before.paddedSize(true);
        --first;
      }
      for (XMP_Uns32 k = first; k < i; ++k) {
        std::unique_ptr<Chunk> takenChunk = tree.detachChildAt(first);
        if (!isFREEChunk(*takenChunk)) holdingTree.appendChildChunk(std::move(takenChunk), false);
      }
      i = first;
      // Whole chunks are taken, so more than the overlap may come free, and the gap is measured
      // from offsets instead. If a chunk at 12 grew from 100 to 130 bytes before a fixed one at
      // 112, the overlap is 30, but moving it out leaves a gap of 100.
      const XMP_Uns64 previousEnd =
          (i == 0) ? tree.getOffset() + Chunk::HEADER_SIZE + Chunk::TYPE_SIZE
                   : tree.childAt(i - 1)->getOffset() + tree.childAt(i - 1)->paddedSize(true);
      gap = chunk->getOffset() - previousEnd;
    }

    if (gap != 0) {
      // A gap too small for a free chunk cannot be described in the file, so preceding movable
      // chunks are given up until it is large enough.
      while (gap < minFreeChunkSize()) {
        // Only a chunk that may move can widen the gap; a fixed one stays where it is.
        if (i == 0 || !isMovable(*tree.childAt(i - 1))) {
          throw XMP_Error(kXMPErr_Unimplemented,
                          "kXMPErr_Unimplemented \"Not enough space to insert FREE chunk\": "
                          "index > 0");
        }
        --i;
        std::unique_ptr<Chunk> widened = tree.detachChildAt(i);
        gap += widened->paddedSize(true);
        holdingTree.appendChildChunk(std::move(widened), false);
      }
      std::unique_ptr<Chunk> free = makeFreeChunk(gap);
      Chunk* inserted = free.get();
      tree.insertChildChunk(std::move(free), i);
      inserted->resetOriginalValues();
    }
    // The fixed chunk is back at its own offset, so nothing behind it inherits a shift. Its index
    // is looked up again because chunks before it came and went.
    shift = 0;
    i = findChunkIndex(tree, *chunk) + 1;
  }
}

void IChunkBehavior::packChunks(Chunk& holdingTree, Chunk& tree) const {
  if (&tree == &holdingTree) SameTrees();
  // Going backwards keeps the remaining indexes valid when a held chunk leaves. Chunks that fit
  // nowhere stay held, in their order.
  for (XMP_Uns32 k = holdingTree.numChildren(); k-- > 0;) {
    const XMP_Uns64 need = holdingTree.childAt(k)->paddedSize(true);
    XMP_Uns32 f = 0;
    for (; f < tree.numChildren(); ++f) {
      const Chunk& candidate = *tree.childAt(f);
      if (!isFREEChunk(candidate)) continue;
      const XMP_Uns64 room = candidate.paddedSize(true);
      // The fit must be exact or leave room for another free chunk. With a minimum of 8, a chunk
      // of 40 fits into 40 or 48 bytes but not into 44.
      if (room == need || room >= need + minFreeChunkSize()) break;
    }
    if (f == tree.numChildren()) continue;

    tree.insertChildChunk(holdingTree.detachChildAt(k), f);
    // The insertion pushed the used free chunk to f + 1; it is removed there, and any remainder
    // takes its place.
    const XMP_Uns64 room = tree.detachChildAt(f + 1)->paddedSize(true);
    if (room > need) {
      std::unique_ptr<Chunk> rest = makeFreeChunk(room - need);
      Chunk* inserted = rest.get();
      tree.insertChildChunk(std::move(rest), f + 1);
      inserted->resetOriginalValues();
    }
  }
}

void IChunkBehavior::checkOffsets(const Chunk& tree, XMP_Uns64 startOffset) const {
  XMP_Uns64 running = startOffset;
  for (XMP_Uns32 i = 0; i < tree.numChildren(); ++i) {
    const Chunk& chunk = *tree.childAt(i);
    // Children must adjoin without hole or overlap: after a 20-byte child at 12, the next must
    // start at 32.
    if (chunk.getOffset() != running) {
      throw XMP_Error(kXMPErr_InternalFailure,
                      "kXMPErr_InternalFailure \"Invalid offset\": chunk->getOffset() == offset");
    }
    if (!isMovable(chunk) && chunk.getOffset() != chunk.getOriginalOffset()) {
      throw XMP_Error(kXMPErr_InternalFailure,
                      "kXMPErr_InternalFailure \"Invalid offset non-modified chunk\": "
                      "chunk->getOffset() == chunk->getOriginalOffset()");
    }
    if (chunk.getChunkMode() == CHUNK_NODE) {
      checkOffsets(chunk, chunk.getOffset() + Chunk::HEADER_SIZE + Chunk::TYPE_SIZE);
    }
    running += chunk.paddedSize(true);
  }
}

void IChunkBehavior::arrangeFormChunk(Chunk& formChunk) {
  std::unique_ptr<Chunk> holding = Chunk::createChunk(formChunk.endian());
  // Added chunks have no place in the file yet, so they are set aside before relocation and
  // compete for free space afterwards.
  moveChunks(formChunk, *holding, formChunk.numChildren() - mAddedChunkCount);
  relocateChunks(formChunk, *holding);
  packChunks(*holding, formChunk);
  moveChunks(*holding, formChunk, 0);
  holding.reset();
  // The file never ends in padding.
  if (formChunk.numChildren() > 0) {
    if (const Chunk* run = mergeFreeChunks(formChunk, formChunk.numChildren() - 1)) {
      formChunk.detachChildAt(findChunkIndex(formChunk, *run));
    }
  }
}

void IChunkBehavior::appendToForm(Chunk& formChunk, std::unique_ptr<Chunk> chunk) {
  formChunk.appendChildChunk(std::move(chunk), true);
  ++mAddedChunkCount;
}

std::unique_ptr<Chunk> IChunkBehavior::removeFromForm(Chunk& formChunk, Chunk& chunk,
                                                      XMP_StringPtr notFound) {
  const XMP_Uns32 count = formChunk.numChildren();
  const XMP_Uns32 i = findChunkIndex(formChunk, chunk);
  if (i >= count) throw XMP_Error(kXMPErr_InternalFailure, notFound);
  // True when the chunk is among the added ones at the end. With 10 children and 2 added, index 8
  // gives 11 > 10, while index 7 gives 10 and leaves the count alone.
  if (XMP_Uns64(i) + mAddedChunkCount + 1 > count) --mAddedChunkCount;
  if (i == count - 1) return formChunk.detachChildAt(i);
  // The replacement has the same footprint, so the chunks behind it keep their offsets.
  std::unique_ptr<Chunk> free = makeFreeChunk(chunk.paddedSize(true));
  Chunk* inserted = free.get();
  std::unique_ptr<Chunk> removed = formChunk.swapChildAt(i, std::move(free));
  inserted->resetOriginalValues();
  mergeFreeChunks(formChunk, i);
  return removed;
}

}  // namespace IFF_RIFF
