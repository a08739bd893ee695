/*
 * Applies the chunk rules of WAVE and RF64 files while a chunk tree is parsed, edited and prepared
 * for writing. For RF64 it keeps one in-memory record of the 'ds64' chunk: parsing loads it to
 * resolve sizes that do not fit a 32-bit header, removing a chunk clears its table entry, and
 * arranging for write brings the record up to date and stores it back into the chunk. The record
 * has to be loaded before an RF64 tree with changes can be arranged. Once RF64 has been
 * recognised, that state stays for the life of the object.
 */
#include "XMPFiles/FormatSupport/WAVE/WAVEBehavior.hpp"

#include <algorithm>

#include "xmpcore/XMP_Error.hpp"

namespace IFF_RIFF {

namespace {

// Serves both as the header value that sends a reader to 'ds64' and as the largest size a plain
// WAVE chunk may have.
constexpr XMP_Uns64 kUnknownSize = 0xFFFFFFFF;

// What is left of the body of a chunk whose header, and type when it has one, was just read.
XMP_Uns64 BodyLeft(const Chunk& chunk) {
  // A chunk's size counts its four type bytes, and those were already consumed from the stream
  // with the header.
  return chunk.getType() == kNoType ? chunk.getSize() : chunk.getSize() - Chunk::TYPE_SIZE;
}

constexpr char kOneTopLevel[] =
    "kXMPErr_BadFileFormat \"WAVE files should only have one top level chunk (RIFF)\": "
    "tree.numChildren() == 1";
constexpr char kWrongTypeForInsert[] =
    "kXMPErr_BadFileFormat \"Invalid type for WAVE top level chunk (RIFF)\": "
    "riffChunk->getType() == kType_WAVE";
constexpr char kWrongType[] =
    "kXMPErr_BadFileFormat \"Invalid type for WAVE/RF64 top level chunk (RIFF)\": "
    "(riffChunk->getType() == kType_WAVE || riffChunk->getType() == kChunk_RF64)";

}  // namespace

// Outside an insert, a form type of 'RF64' is accepted besides 'WAVE'. The insert check comes
// first so that it can report its own message.
Chunk& WAVEBehavior::formChunk(Chunk& tree, bool forInsert) const {
  if (tree.numChildren() != 1) throw XMP_Error(kXMPErr_BadFileFormat, kOneTopLevel);
  Chunk& form = *tree.childAt(0);
  if (forInsert && form.getType() != kType_WAVE) {
    throw XMP_Error(kXMPErr_BadFileFormat, kWrongTypeForInsert);
  }
  if (form.getType() != kType_WAVE && form.getType() != kChunk_RF64) {
    throw XMP_Error(kXMPErr_BadFileFormat, kWrongType);
  }
  return form;
}

bool WAVEBehavior::isRF64(const Chunk& tree) {
  if (mIsRF64) return true;
  if (tree.numChildren() == 0) return false;
  const Chunk& top = *tree.childAt(0);
  mIsRF64 = top.getID() == kChunk_RF64 && top.getType() == kType_WAVE;
  return mIsRF64;
}

// A null result is not remembered, so a later call tries again. The pointer returned belongs to
// this object and stays valid as long as the object does.
const DS64Record* WAVEBehavior::readDS64(Chunk& tree, XMP_IO* stream) {
  if (mDS64Data != nullptr) return mDS64Data.get();
  if (tree.numChildren() == 0) return nullptr;
  Chunk& top = *tree.childAt(0);

  const Chunk* ds64 = nullptr;
  // With children already in the tree, 'ds64' has to be the first of them, and the stream is not
  // touched.
  if (top.getID() == kChunk_RF64 && top.numChildren() > 0) {
    ds64 = top.childAt(0);
    if (ds64->getID() != kChunk_ds64) return nullptr;
  } else {
    if (stream == nullptr) return nullptr;
    // The position is kept so that a chunk that turns out not to be a usable 'ds64' can be read
    // again by the caller from its header.
    const XMP_Int64 start = stream->Seek(0, kXMP_SeekFromCurrent);
    const XMP_Int64 length = stream->CurrentLength();
    std::unique_ptr<Chunk> read;
    if (length - start >= XMP_Int64(Chunk::HEADER_SIZE)) {
      read = Chunk::createChunk(LittleEndian::getInstance());
      read->readChunk(stream);
    }
    // A body the file cannot hold is no 'ds64' to read: nothing is allocated for it.
    const bool isDS64 = read != nullptr && read->getID() == kChunk_ds64;
    if (!isDS64 || BodyLeft(*read) > XMP_Uns64(length - stream->Seek(0, kXMP_SeekFromCurrent))) {
      stream->Seek(start, kXMP_SeekFromStart);
      return nullptr;
    }
    read->loadBody(stream);
    // The plain pointer is taken before ownership of the chunk moves into the tree.
    ds64 = read.get();
    top.appendChildChunk(std::move(read), false);
  }

  const XMP_Uns8* body = nullptr;
  const XMP_Uns64 size = ds64->dataBuffer(&body);
  if (size < DS64Record::kFixedSize) return nullptr;
  const LittleEndian& le = LittleEndian::getInstance();
  auto record = std::make_unique<DS64Record>();
  record->riffSize = le.loadUns64(body);
  record->dataSize = le.loadUns64(body + 8);
  record->sampleCount = le.loadUns64(body + 16);
  record->tableLength = le.loadUns32(body + 24);
  const XMP_Uns64 tableBytes = DS64Record::kEntrySize * record->tableLength;
  // The size is known to be at least 28 here, so the subtraction cannot wrap. A tableLength of 2
  // needs 24 more bytes, so a body of at least 52.
  if (tableBytes > size - DS64Record::kFixedSize) return nullptr;
  for (XMP_Uns64 at = DS64Record::kFixedSize; at < DS64Record::kFixedSize + tableBytes;
       at += DS64Record::kEntrySize) {
    // In the body an entry starts with its big-endian id, and the little-endian size follows at
    // offset 4; the struct holds them the other way round.
    record->table.push_back(
        {le.loadUns64(body + at + 4), BigEndian::getInstance().loadUns32(body + at)});
  }
  record->trailing.assign(body + DS64Record::kFixedSize + tableBytes, body + size);
  mDS64Data = std::move(record);
  return mDS64Data.get();
}

// Sizes below 0xFFFFFFFF are returned as they are, without a look at the record. For larger ones
// the first table entry with the chunk's id decides, so chunks sharing an id share that size;
// without a match the size is an error.
XMP_Uns64 WAVEBehavior::resolveChunkSize(XMP_Uns64 size, const ChunkIdentifier& identifier,
                                         Chunk& tree, XMP_IO* stream) {
  if (size < kUnknownSize) return size;
  if (isRF64(tree)) {
    if (const DS64Record* record = readDS64(tree, stream)) {
      if (identifier.id == kChunk_RF64) return record->riffSize;
      if (identifier.id == kChunk_data) return record->dataSize;
      for (const DS64Record::ChunkSize& entry : record->table) {
        if (entry.id == identifier.id) return entry.size;
      }
    }
  }
  throw XMP_Error(kXMPErr_BadFileFormat, "Unknown size value");
}

// Answers from the flag alone, so the 32-bit limit applies until isRF64 has recognised a tree.
XMP_Uns64 WAVEBehavior::getMaxChunkSize() const {
  return mIsRF64 ? 0xFFFFFFFFFFFFFFFFull : kUnknownSize;
}

bool WAVEBehavior::acceptsTopLevel(const ChunkIdentifier& identifier, XMP_Uns32 index) {
  return index == 0 && (identifier.id == kChunk_RIFF || identifier.id == kChunk_RF64) &&
         identifier.type == kType_WAVE;
}

void WAVEBehavior::insertIntoTree(Chunk& tree, std::unique_ptr<Chunk> chunk) {
  appendToForm(formChunk(tree, true), std::move(chunk));
}

std::unique_ptr<Chunk> WAVEBehavior::removeFromTree(Chunk& tree, Chunk& chunk) {
  if (chunk.getID() == kChunk_RIFF) {
    throw XMP_Error(kXMPErr_InternalFailure,
                    "kXMPErr_InternalFailure \"Can't remove RIFF chunk!\": "
                    "chunk.getID() != kChunk_RIFF");
  }
  if (chunk.getChunkMode() == CHUNK_UNKNOWN) {
    throw XMP_Error(kXMPErr_InternalFailure,
                    "kXMPErr_InternalFailure \"Cant' remove UNKNOWN Chunk\": "
                    "chunk.getChunkMode() != CHUNK_UNKNOWN");
  }
  std::unique_ptr<Chunk> removed =
      removeFromForm(formChunk(tree, false), chunk,
                     "kXMPErr_InternalFailure \"Invalid chunk in tree\": "
                     "i < riffChunk->numChildren()");
  // The entry is zeroed, not erased: tableLength and the number of entries must stay equal, and
  // the 'ds64' body must keep its length.
  if (mDS64Data != nullptr) {
    for (DS64Record::ChunkSize& entry : mDS64Data->table) {
      if (entry.id == removed->getID()) {
        entry.size = 0;
        break;
      }
    }
  }
  return removed;
}

// totalSize includes the chunk header. A total no larger than the header gives a chunk without a
// body.
std::unique_ptr<Chunk> WAVEBehavior::makeFreeChunk(XMP_Uns64 totalSize) const {
  std::unique_ptr<Chunk> free =
      Chunk::createLeafChunk(LittleEndian::getInstance(), kChunk_JUNK, kNoType);
  if (totalSize > Chunk::HEADER_SIZE) {
    const std::vector<XMP_Uns8> zeros(totalSize - Chunk::HEADER_SIZE, 0);
    free->replaceData(zeros.data(), zeros.size());
  }
  free->markChanged();
  return free;
}

bool WAVEBehavior::isFREEChunk(const Chunk& chunk) const {
  return chunk.getID() == kChunk_JUNK || chunk.getID() == kChunk_JUNQ;
}

// An unchanged form is left alone. 'ds64' is updated last because sizes are settled only after the
// arranging; its rebuilt body is as long as the one parsed, so the offsets just checked still
// hold.
void WAVEBehavior::arrangeForWrite(Chunk& tree) {
  Chunk& form = formChunk(tree, false);
  if (!form.hasChanged()) return;
  arrangeFormChunk(form);
  if (form.getOffset() != 0) {
    throw XMP_Error(kXMPErr_InternalFailure,
                    "kXMPErr_InternalFailure \"Invalid offset for RIFF top level chunk\": "
                    "riffChunk->getOffset() == 0");
  }
  checkOffsets(tree, 0);
  updateDS64Chunk(tree);
}

void WAVEBehavior::writeDS64Size(const Chunk& chunk, bool isRoot) {
  if (!chunk.hasChanged()) return;
  // The 'RF64' chunk's real size always lives in 'ds64', whatever its header says.
  if (isRoot) {
    mDS64Data->riffSize = chunk.getSize();
    return;
  }
  // A chunk whose size fitted its 32-bit header when read needs no entry in the record.
  if (chunk.getOriginalSize() <= kUnknownSize) return;
  if (chunk.getID() == kChunk_data) {
    if (chunk.getSize() != chunk.getOriginalSize()) {
      throw XMP_Error(kXMPErr_InternalFailure, "Data chunk must not change");
    }
    return;
  }
  for (DS64Record::ChunkSize& entry : mDS64Data->table) {
    if (entry.id == chunk.getID()) {
      entry.size = chunk.getSize();
      return;
    }
  }
  // Without a table entry the new size must fit the header. No entry is added, since that would
  // lengthen 'ds64' after the layout is fixed.
  if (chunk.getSize() > kUnknownSize) {
    throw XMP_Error(kXMPErr_Unimplemented,
                    "kXMPErr_Unimplemented \"Can't update 'ds64' chunk\": "
                    "found || ( ! found && ! requireEntry )");
  }
}

// Walks the whole subtree and takes a chunk with the id 'RF64' for the root. The record must
// exist, which updateDS64Chunk checks before it calls this.
void WAVEBehavior::writeDS64Sizes(const Chunk& chunk) {
  writeDS64Size(chunk, chunk.getID() == kChunk_RF64);
  for (XMP_Uns32 i = 0; i < chunk.numChildren(); ++i) writeDS64Sizes(*chunk.childAt(i));
}

void WAVEBehavior::updateDS64Chunk(Chunk& tree) {
  if (!isRF64(tree)) return;
  if (mDS64Data == nullptr) {
    throw XMP_Error(kXMPErr_InternalFailure,
                    "kXMPErr_InternalFailure \"Missing DS64 structure\": mDS64Data != 0");
  }
  if (tree.numChildren() != 1) {
    throw XMP_Error(kXMPErr_InternalFailure,
                    "kXMPErr_InternalFailure \"Invalid RF64 tree\": tree.numChildren() == 1");
  }
  Chunk& rf64 = *tree.childAt(0);
  if (rf64.getID() != kChunk_RF64 || rf64.numChildren() == 0) {
    throw XMP_Error(kXMPErr_InternalFailure,
                    "kXMPErr_InternalFailure \"Invalid RF64 chunk\": rf64 != 0 && "
                    "rf64->getID() == kChunk_RF64 && rf64->numChildren() > 0");
  }
  // Sizes go into the record first, because the body below is built from it. dataSize, sampleCount
  // and the trailing bytes are written back as they were read.
  writeDS64Sizes(rf64);
  Chunk& ds64 = *rf64.childAt(0);
  if (ds64.getID() != kChunk_ds64) {
    throw XMP_Error(kXMPErr_InternalFailure,
                    "kXMPErr_InternalFailure \"Missing 'ds64' chunk\": ds64 != 0 && "
                    "ds64->getID() == kChunk_ds64");
  }

  const DS64Record& record = *mDS64Data;
  const XMP_Uns64 tableBytes = DS64Record::kEntrySize * record.tableLength;
  std::vector<XMP_Uns8> body(DS64Record::kFixedSize + tableBytes + record.trailing.size(), 0);
  const LittleEndian& le = LittleEndian::getInstance();
  le.storeUns64(record.riffSize, body.data());
  le.storeUns64(record.dataSize, body.data() + 8);
  le.storeUns64(record.sampleCount, body.data() + 16);
  le.storeUns32(record.tableLength, body.data() + 24);
  XMP_Uns8* at = body.data() + DS64Record::kFixedSize;
  // readDS64 stored exactly tableLength entries and nothing here adds or erases one, so this loop
  // fills just the space reserved for the table.
  for (const DS64Record::ChunkSize& entry : record.table) {
    BigEndian::getInstance().storeUns32(entry.id, at);
    le.storeUns64(entry.size, at + 4);
    at += DS64Record::kEntrySize;
  }
  std::copy(record.trailing.begin(), record.trailing.end(), at);
  ds64.replaceData(body.data(), body.size());
}

}  // namespace IFF_RIFF
