/*
 * Checks and arranges the chunk tree of an AIFF or AIFC file. The operations that arrange, insert
 * or remove chunks first fetch the FORM chunk through formChunk, which throws unless the tree has
 * exactly one top-level chunk of an accepted type. Free space has two shapes, and makeFreeChunk
 * and isFREEChunk must agree on them, or filler written earlier would later pass for content.
 */
#include "XMPFiles/FormatSupport/AIFF/AIFFBehavior.hpp"

#include <vector>

#include "xmpcore/XMP_Error.hpp"

namespace IFF_RIFF {

Chunk& AIFFBehavior::formChunk(Chunk& tree) const {
  if (tree.numChildren() != 1) {
    throw XMP_Error(kXMPErr_BadFileFormat,
                    "kXMPErr_BadFileFormat \"AIFF files should only have one top level chunk "
                    "(FORM)\": tree.numChildren() == 1");
  }
  Chunk& form = *tree.childAt(0);
  if (form.getType() != kType_AIFF && form.getType() != kType_AIFC) {
    throw XMP_Error(kXMPErr_BadFileFormat,
                    "kXMPErr_BadFileFormat \"Invalid type for AIFF/AIFC top level chunk (FORM)\": "
                    "(formChunk->getType() == kType_AIFF) || (formChunk->getType() == kType_AIFC)");
  }
  return form;
}

// A size with bit 31 set is refused: 0x7FFFFFFF comes back unchanged, 0x80000000 throws.
XMP_Uns64 AIFFBehavior::resolveChunkSize(XMP_Uns64 size, const ChunkIdentifier& /*identifier*/,
                                         Chunk& /*tree*/, XMP_IO* /*stream*/) {
  // IFF sizes are signed 32-bit numbers; there is no place that could hold a larger one.
  if (static_cast<XMP_Int32>(static_cast<XMP_Uns32>(size)) < 0) {
    throw XMP_Error(kXMPErr_BadFileFormat, "Unknown size value");
  }
  return size;
}

bool AIFFBehavior::acceptsTopLevel(const ChunkIdentifier& identifier, XMP_Uns32 index) {
  return index == 0 && identifier.id == kChunk_FORM &&
         (identifier.type == kType_AIFF || identifier.type == kType_AIFC);
}

void AIFFBehavior::arrangeForWrite(Chunk& tree) {
  Chunk& form = formChunk(tree);
  // An unchanged FORM keeps its layout, so the checks below are skipped as well.
  if (!form.hasChanged()) return;
  for (XMP_Uns32 i = 0; i < form.numChildren(); ++i) {
    const Chunk& chunk = *form.childAt(i);
    // Just a changed chunk with a new size is tested. A body that shrinks from 5 bytes to 3
    // throws, while one that had 3 bytes and still has 3 passes.
    if (chunk.hasChanged() && chunk.getSize() != chunk.getOriginalSize() &&
        chunk.getSize() < Chunk::TYPE_SIZE) {
      throw XMP_Error(kXMPErr_InternalFailure,
                      "kXMPErr_InternalFailure \"Modified chunk smaller than 12bytes\": "
                      "chunk->getSize() >= Chunk::TYPE_SIZE");
    }
  }
  arrangeFormChunk(form);
  // FORM is the whole file's container, so it has to start at the first byte.
  if (form.getOffset() != 0) {
    throw XMP_Error(kXMPErr_InternalFailure,
                    "kXMPErr_InternalFailure \"Invalid offset for AIFF/AIFC top level chunk "
                    "(FORM)\": formChunk->getOffset() == 0");
  }
  checkOffsets(tree, 0);
}

void AIFFBehavior::insertIntoTree(Chunk& tree, std::unique_ptr<Chunk> chunk) {
  appendToForm(formChunk(tree), std::move(chunk));
}

std::unique_ptr<Chunk> AIFFBehavior::removeFromTree(Chunk& tree, Chunk& chunk) {
  // All other chunks hang below FORM, so taking it out would leave a tree that formChunk rejects.
  if (chunk.getID() == kChunk_FORM) {
    throw XMP_Error(kXMPErr_InternalFailure,
                    "kXMPErr_InternalFailure \"Can't remove FORM chunk!\": "
                    "chunk.getID() != kChunk_FORM");
  }
  if (chunk.getChunkMode() == CHUNK_UNKNOWN) {
    throw XMP_Error(kXMPErr_InternalFailure,
                    "kXMPErr_InternalFailure \"Cant' remove UNKNOWN Chunk\": "
                    "chunk.getChunkMode() != CHUNK_UNKNOWN");
  }
  return removeFromForm(formChunk(tree), chunk,
                        "kXMPErr_InternalFailure \"Invalid chunk in tree\": "
                        "i < formChunk->numChildren()");
}

// totalSize includes the chunk header. A size of 20 gives an APPL chunk with its type and 8 zero
// bytes, 12 gives the type alone, 10 gives an ANNO chunk with 2 zero bytes, and 8 gives an empty
// ANNO chunk.
std::unique_ptr<Chunk> AIFFBehavior::makeFreeChunk(XMP_Uns64 totalSize) const {
  const BigEndian& be = BigEndian::getInstance();
  std::unique_ptr<Chunk> free;
  if (totalSize >= Chunk::HEADER_SIZE + Chunk::TYPE_SIZE) {
    free = Chunk::createLeafChunk(be, kChunk_APPL, kType_FREE);
    if (totalSize > Chunk::HEADER_SIZE + Chunk::TYPE_SIZE) {
      const std::vector<XMP_Uns8> zeros(totalSize - Chunk::HEADER_SIZE - Chunk::TYPE_SIZE, 0);
      free->replaceData(zeros.data(), zeros.size(), true);
    }
  } else {
    free = Chunk::createLeafChunk(be, kChunk_ANNO, kNoType);
    if (totalSize > Chunk::HEADER_SIZE) {
      const std::vector<XMP_Uns8> zeros(totalSize - Chunk::HEADER_SIZE, 0);
      free->replaceData(zeros.data(), zeros.size());
    }
  }
  // Sizes of exactly 12 or 8 never reach replaceData, so the mark is set here for both shapes.
  free->markChanged();
  return free;
}

bool AIFFBehavior::isFREEChunk(const Chunk& chunk) const {
  if (chunk.getID() == kChunk_APPL) return chunk.getType() == kType_FREE;
  // An ANNO chunk of 4 bytes or more is kept as a real annotation, even if it is all zero. A
  // shorter one is free space when no byte differs from zero, which includes an empty one.
  if (chunk.getID() != kChunk_ANNO || chunk.getSize() >= Chunk::TYPE_SIZE) return false;
  const XMP_Uns8* body = nullptr;
  const XMP_Uns64 size = chunk.dataBuffer(&body);
  for (XMP_Uns64 i = 0; i < size; ++i) {
    if (body[i] != 0) return false;
  }
  return true;
}

}  // namespace IFF_RIFF
