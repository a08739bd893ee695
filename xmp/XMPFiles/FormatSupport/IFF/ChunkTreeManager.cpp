#include "XMPFiles/FormatSupport/IFF/ChunkTreeManager.hpp"

#include <algorithm>

#include "xmpcore/XIO.hpp"
#include "xmpcore/XMP_Error.hpp"
#include "xmpfiles/XMPFiles_Const.hpp"

namespace IFF_RIFF {

namespace {

constexpr XMP_Uns32 kChunk_RF64 = FourCC("RF64");
constexpr XMP_Uns64 kUnknownSize = 0xFFFFFFFF;

XMP_Uns64 Position(XMP_IO* stream) {
  return static_cast<XMP_Uns64>(stream->Seek(0, kXMP_SeekFromCurrent));
}

}  // namespace

ChunkTreeManager::ChunkTreeManager(IChunkBehavior* chunkBehavior, bool bigEndian)
    : mEndian(bigEndian ? static_cast<const IEndian&>(BigEndian::getInstance())
                        : static_cast<const IEndian&>(LittleEndian::getInstance())),
      mChunkBehavior(chunkBehavior),
      mRoot(Chunk::createChunk(mEndian)) {
  mChunkBehavior->setChunkPaths(&mChunkPaths);
}

ChunkTreeManager::~ChunkTreeManager() = default;

void ChunkTreeManager::resetRoot() { mRoot = Chunk::createChunk(mEndian); }

// ------------------------------------------------------------------------------------------------
// Parsing

void ChunkTreeManager::parseFile(XMP_IO* stream, XMP_OptionBits openFlags) {
  mFileSize = static_cast<XMP_Uns64>(stream->CurrentLength());
  mGarbageOffset = mGarbageSize = 0;
  resetRoot();
  try {
    ChunkPathSpec currentPath;
    parseChunks(stream, currentPath, openFlags, *mRoot);
  } catch (...) {
    resetRoot();
    throw;
  }
}

void ChunkTreeManager::setGarbage(XMP_Uns64 offset) {
  mGarbageOffset = offset;
  mGarbageSize = mFileSize - offset;
}

void ChunkTreeManager::parseChunks(XMP_IO* stream, ChunkPathSpec& currentPath,
                                   XMP_OptionBits openFlags, Chunk& parent) {
  const bool topLevel = &parent == mRoot.get();
  XMP_Uns64 pos = Position(stream);
  const XMP_Uns64 levelEnd =
      topLevel
          ? mFileSize
          : std::min(parent.getOriginalOffset() + Chunk::HEADER_SIZE + parent.getSize(), mFileSize);
  XMP_Uns32 topLevelIndex = 0;

  while (pos < levelEnd) {
    if (mFileSize - pos < Chunk::HEADER_SIZE) {
      setGarbage(pos);
      return;
    }

    std::unique_ptr<Chunk> read = Chunk::createChunk(mEndian);
    read->readChunk(stream);
    if (topLevel && !mChunkBehavior->acceptsTopLevel(read->idTypePair(), topLevelIndex)) {
      setGarbage(pos);
      return;
    }
    Chunk& chunk = *read;
    parent.appendChildChunk(std::move(read), false);
    if (topLevel) ++topLevelIndex;

    // Sizes that the header cannot hold come from the rules, which may read further chunks.
    bool resolvedByReading = false;
    const XMP_Uns64 headerSize = chunk.getSize();
    if (headerSize == kUnknownSize || chunk.getID() == kChunk_RF64) {
      const XMP_Uns64 before = Position(stream);
      const bool isRF64 = chunk.getID() == kChunk_RF64;
      const XMP_Uns64 answer = mChunkBehavior->resolveChunkSize(isRF64 ? kUnknownSize : headerSize,
                                                                chunk.idTypePair(), *mRoot, stream);
      const bool take = !isRF64 || headerSize == kUnknownSize ||
                        (mFileSize - Chunk::HEADER_SIZE >= kUnknownSize &&
                         mFileSize - Chunk::HEADER_SIZE == answer);
      if (take) chunk.takeResolvedSize(answer);
      resolvedByReading = Position(stream) > before;
    }

    if (chunk.getSize() > mFileSize - pos - Chunk::HEADER_SIZE) {
      const bool forUpdate = (openFlags & OpenForUpdate) != 0;
      const bool tolerated = topLevel && (openFlags & kXMPFiles_TolerateDamage) != 0;
      if (forUpdate && !tolerated) throw XMP_Error(kXMPErr_BadFileFormat, "Bad RIFF chunk size");
      chunk.takeResolvedSize(mFileSize - pos - Chunk::HEADER_SIZE);
    }

    currentPath.append(chunk.idTypePair());
    const XMP_Uns64 consumed = Position(stream) - pos - Chunk::HEADER_SIZE;
    ChunkPathSpec::MatchResult result = ChunkPathSpec::kNoMatch;
    for (const ChunkPathSpec& registered : mChunkPaths) {
      result = registered.match(currentPath);
      if (result != ChunkPathSpec::kNoMatch) break;
    }
    switch (result) {
      case ChunkPathSpec::kPartialMatch:
        parseChunks(stream, currentPath, openFlags, chunk);
        chunk.recomputeNodeSize(true);
        break;
      case ChunkPathSpec::kFullMatch:
        chunk.loadBody(stream);
        break;
      case ChunkPathSpec::kNoMatch:
        chunk.resetChanges();
        if (!resolvedByReading && chunk.getSize() != 0) {
          const XMP_Uns64 skip = chunk.getSize() - consumed;
          if (Position(stream) + skip > mFileSize) {
            throw XMP_Error(kXMPErr_InternalFailure,
                            "kXMPErr_InternalFailure \"ERROR: want's to skip beyond EOF\": "
                            "stream->Offset() + chunk->getSize() - offsetOfChunkRead <= mFileSize");
          }
          stream->Seek(static_cast<XMP_Int64>(skip), kXMP_SeekFromCurrent);
        }
        break;
    }
    currentPath.removeLast();

    pos = Position(stream);
    const bool padded = resolvedByReading ? (pos & 1) != 0 : (chunk.getSize() & 1) != 0;
    if (pos < mFileSize && padded) {
      stream->Seek(1, kXMP_SeekFromCurrent);
      ++pos;
    }
  }
}

// ------------------------------------------------------------------------------------------------
// Queries

void ChunkTreeManager::findChunks(const Chunk& parent, const ChunkPathSpec& searched,
                                  ChunkPathSpec& working, bool last, bool stopAtFirst,
                                  std::vector<Chunk*>* found) const {
  const XMP_Uns32 count = parent.numChildren();
  for (XMP_Uns32 k = 0; k < count; ++k) {
    Chunk* child = parent.childAt(last ? count - 1 - k : k);
    working.append(child->idTypePair());
    const ChunkPathSpec::MatchResult result = searched.match(working);
    if (result == ChunkPathSpec::kFullMatch) {
      found->push_back(child);
    } else if (result == ChunkPathSpec::kPartialMatch && working.size() < searched.size()) {
      findChunks(*child, searched, working, last, stopAtFirst, found);
    }
    working.removeLast();
    if (stopAtFirst && !found->empty()) return;
  }
}

Chunk* ChunkTreeManager::getChunk(const ChunkPathSpec& path, bool last) const {
  if (path.size() == 0) return nullptr;
  std::vector<Chunk*> found;
  ChunkPathSpec working;
  findChunks(*mRoot, path, working, last, true, &found);
  return found.empty() ? nullptr : found.front();
}

const std::vector<Chunk*>& ChunkTreeManager::getChunks(const ChunkPathSpec& path) {
  mChunkList.clear();
  if (path.size() == 0) return mChunkList;
  ChunkPathSpec working;
  findChunks(*mRoot, path, working, false, false, &mChunkList);
  return mChunkList;
}

std::vector<XMP_Uns32> ChunkTreeManager::getTopLevelTypes() const {
  std::vector<XMP_Uns32> types;
  for (XMP_Uns32 i = 0; i < mRoot->numChildren(); ++i)
    types.push_back(mRoot->childAt(i)->getType());
  return types;
}

// ------------------------------------------------------------------------------------------------
// Edits

std::unique_ptr<Chunk> ChunkTreeManager::createChunk(XMP_Uns32 id, XMP_Uns32 type) const {
  std::unique_ptr<Chunk> chunk = Chunk::createChunk(mEndian);
  chunk->setID(id);
  if (type != kNoType) chunk->setType(type);
  return chunk;
}

Chunk* ChunkTreeManager::insertChunk(std::unique_ptr<Chunk> chunk) {
  if (chunk == nullptr) {
    throw XMP_Error(
        kXMPErr_InternalFailure,
        "kXMPErr_InternalFailure \"ERROR inserting Chunk. Chunk is NULL.\": chunk != 0");
  }
  Chunk* inserted = chunk.get();
  mChunkBehavior->insertIntoTree(*mRoot, std::move(chunk));
  inserted->resetOriginalValues();
  inserted->markChanged();
  return inserted;
}

bool ChunkTreeManager::isInTree(const Chunk& chunk) const {
  const Chunk* ancestor = &chunk;
  while (ancestor->parent() != nullptr) ancestor = ancestor->parent();
  return ancestor == mRoot.get();
}

void ChunkTreeManager::removeChunk(Chunk* chunk) {
  // A chunk outside the tree belongs to whoever made it.
  if (chunk == nullptr || !isInTree(*chunk)) return;
  mChunkBehavior->removeFromTree(*mRoot, *chunk);  // what comes back is destroyed here
}

// ------------------------------------------------------------------------------------------------
// Writing

XMP_Uns64 ChunkTreeManager::chunksEnd() const {
  const Chunk& lastChunk = *mRoot->childAt(mRoot->numChildren() - 1);
  return lastChunk.getOffset() + lastChunk.getSize(true);
}

XMP_Uns64 ChunkTreeManager::arrangeForWrite() {
  for (XMP_Uns32 i = 0; i < mRoot->numChildren(); ++i) {
    if (mRoot->childAt(i)->getSize() >= mChunkBehavior->getMaxChunkSize()) {
      throw XMP_Error(kXMPErr_AssertFailure,
                      "kXMPErr_AssertFailure \"Exceeded maximum chunk size.\": "
                      "toplevel->getSize() < mChunkBehavior->getMaxChunkSize()");
    }
  }
  mChunkBehavior->arrangeForWrite(*mRoot);
  if (mRoot->numChildren() == 0) return mFileSize;
  return chunksEnd() + mGarbageSize;
}

void ChunkTreeManager::writeArranged(XMP_IO* stream, ProgressTracker* progressTracker) {
  if (mRoot->numChildren() == 0) return;
  XMP_Uns64 end = chunksEnd();
  if (progressTracker != nullptr) {
    XMP_Uns64 work = 0;
    for (XMP_Uns32 i = 0; i < mRoot->numChildren(); ++i) work += mRoot->childAt(i)->bytesToWrite();
    progressTracker->AddToTotal(static_cast<float>(work));
  }
  if (mGarbageSize > 0) {
    // Trailing bytes follow the last chunk directly, wherever it now ends.
    if (mGarbageOffset != end) {
      if (progressTracker != nullptr) progressTracker->AddToTotal(static_cast<float>(mGarbageSize));
      XIO::Move(stream, static_cast<XMP_Int64>(mGarbageOffset), stream, static_cast<XMP_Int64>(end),
                static_cast<XMP_Int64>(mGarbageSize));
    }
    end += mGarbageSize;
  }
  for (XMP_Uns32 i = 0; i < mRoot->numChildren(); ++i) mRoot->childAt(i)->writeChunk(stream);
  if (end < mFileSize) stream->Truncate(static_cast<XMP_Int64>(end));
}

void ChunkTreeManager::updateFile(XMP_IO* file, ProgressTracker* progressTracker,
                                  XMP_AbortProc abortProc, void* abortArg) {
  // A tracker already at work belongs to a caller that brackets the whole update.
  const bool startsWork = progressTracker != nullptr && !progressTracker->WorkInProgress();
  if (startsWork) progressTracker->StartWork(0);
  if (arrangeForWrite() == mFileSize) {
    writeArranged(file, progressTracker);
  } else {
    XMP_IO* temp = file->DeriveTemp();
    if (temp == nullptr) {
      throw XMP_Error(kXMPErr_InternalFailure, "ChunkTreeManager::updateFile, cannot create temp");
    }
    try {
      if (progressTracker != nullptr) progressTracker->AddToTotal(static_cast<float>(mFileSize));
      file->Seek(0, kXMP_SeekFromStart);
      temp->Seek(0, kXMP_SeekFromStart);
      XIO::Copy(file, temp, static_cast<XMP_Int64>(mFileSize), abortProc, abortArg);
      writeArranged(temp, progressTracker);
    } catch (...) {
      file->DiscardTemp();
      throw;
    }
    file->AbsorbTemp();
  }
  if (startsWork) progressTracker->FinishWork();
}

}  // namespace IFF_RIFF
