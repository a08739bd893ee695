/*
 * Loads, reconciles and rewrites the XMP packet and text chunks of a FORM of type AIFF or AIFC.
 * CacheFileData registers the chunk paths, parses the tree and takes out the raw packet;
 * ProcessXMP then parses the packet and imports the texts into it. UpdateFile goes the other way,
 * changing chunks in the tree before the tree is written to the file. The chunk pointers found
 * while reading are shared state: they decide whether an update replaces a chunk or creates one.
 */
#include "XMPFiles/FileHandlers/AIFF_Handler.hpp"

#include "XMPFiles/XMPFiles.hpp"

using namespace IFF_RIFF;

namespace {

std::string TextOf(const Chunk& chunk) {
  const std::span<const XMP_Uns8> body = BodyOf(chunk);
  return std::string(body.begin(), body.end());
}

}  // namespace

AIFF_MetaHandler::AIFF_MetaHandler(XMPFiles* parent)
    : XMPFileHandler(parent), mChunkController(&mAIFFBehavior, true) {
  handlerFlags = kAIFF_HandlerFlags;
  stdCharForm = kXMP_Char8Bit;
}

AIFF_MetaHandler::~AIFF_MetaHandler() = default;

std::unique_ptr<XMPFileHandler> AIFF_MakeHandler(XMPFiles* parent) {
  return std::make_unique<AIFF_MetaHandler>(parent);
}

bool AIFF_CheckFormat(XMP_FileFormat /*format*/, XMP_StringPtr /*filePath*/, XMP_IO* fileRef,
                      XMPFiles* /*parent*/) {
  const std::optional<ChunkIdentifier> form = ReadFormIdentifier(fileRef);
  return form && form->id == kChunk_FORM && (form->type == kType_AIFF || form->type == kType_AIFC);
}

void AIFF_MetaHandler::CacheFileData() {
  XMP_IO* file = parent->ioRef;
  const std::optional<ChunkIdentifier> head = ReadFormIdentifier(file);
  // Anything but a readable AIFF head falls back to AIFC, so the paths have a definite form type
  // even when the identifier could not be read.
  const XMP_Uns32 type = (head && head->type == kType_AIFF) ? kType_AIFF : kType_AIFC;

  const ChunkIdentifier prefix{kChunk_FORM, type};
  // The paths are members because ProcessXMP looks the text chunks up again by the same paths.
  // They are registered before parseFile, which loads only registered chunks.
  const std::pair<ChunkPathSpec*, ChunkIdentifier> paths[] = {
      {&mAIFFXMPChunkPath, {kChunk_APPL, kType_XMP}}, {&mAIFFNameChunkPath, {kChunk_NAME, kNoType}},
      {&mAIFFAuthChunkPath, {kChunk_AUTH, kNoType}},  {&mAIFFCprChunkPath, {kChunk_CPR, kNoType}},
      {&mAIFFAnnoChunkPath, {kChunk_ANNO, kNoType}},
  };
  for (const auto& [path, step] : paths) {
    *path = ChunkPathSpec(prefix);
    path->append(step);
    mChunkController.addChunkPath(*path);
  }
  mChunkController.parseFile(file, parent->openFlags);

  mXMPChunk = mChunkController.getChunk(mAIFFXMPChunkPath, true);
  if (mXMPChunk != nullptr) {
    // The body begins with the chunk's four type bytes, which are not part of the packet and are
    // cut off here.
    xmpPacket = TextOf(*mXMPChunk).substr(Chunk::TYPE_SIZE);
    // The length field is a signed 32-bit number, so a larger size is capped instead of turning
    // negative.
    packetInfo.length = static_cast<XMP_Int32>(std::min<size_t>(xmpPacket.size(), 0x7FFFFFFF));
    packetInfo.charForm = kXMP_Char8Bit;
    packetInfo.writeable = true;
    containsXMP = true;
  }
}

Chunk* AIFF_MetaHandler::pickAnnotationChunk(const std::vector<Chunk*>& chunks) {
  // Searching backwards makes the last usable annotation win: of the bodies "a", "b" and one
  // starting with a zero byte, "b" is chosen.
  for (auto chunk = chunks.rbegin(); chunk != chunks.rend(); ++chunk) {
    const std::span<const XMP_Uns8> body = BodyOf(**chunk);
    if (!body.empty() && body[0] != 0) return *chunk;
  }
  return nullptr;
}

void AIFF_MetaHandler::ProcessXMP() {
  if (processedXMP) return;
  // Set before parsing, so a parse that throws is not tried again by a second call.
  processedXMP = true;
  if (!xmpPacket.empty()) {
    DescribePacket(xmpPacket, &packetInfo);
    ParseFilePacket(parent, xmpPacket, &xmpObj);
    containsXMP = true;
  }
  // Returning here leaves the text chunk pointers unset; UpdateFile makes the same test before it
  // exports.
  if (OnlyXMPWanted(*parent)) return;

  const std::pair<const ChunkPathSpec*, std::pair<Chunk**, XMP_Uns32>> texts[] = {
      {&mAIFFNameChunkPath, {&mNameChunk, AIFFMetadata::kName}},
      {&mAIFFAuthChunkPath, {&mAuthChunk, AIFFMetadata::kAuthor}},
      {&mAIFFCprChunkPath, {&mCprChunk, AIFFMetadata::kCopyright}},
  };
  // A missing chunk leaves its pointer null and its value unset, so a text that first appears in
  // the export gets a new chunk.
  for (const auto& [path, target] : texts) {
    *target.first = mChunkController.getChunk(*path, true);
    if (*target.first != nullptr) mAIFFMeta.setStringValue(target.second, TextOf(**target.first));
  }
  mAnnoChunk = pickAnnotationChunk(mChunkController.getChunks(mAIFFAnnoChunkPath));
  if (mAnnoChunk != nullptr) {
    mAIFFMeta.setStringValue(AIFFMetadata::kAnnotation, TextOf(*mAnnoChunk));
  }

  // What was read is the state an export is measured against.
  mAIFFMeta.clearChangedFlags();
  // Imported texts alone are enough to set containsXMP, which makes a later update add a packet to
  // a file that had none.
  if (mReconcile.nativeToXMP(xmpObj, {&mAIFFMeta})) containsXMP = true;
}

void AIFF_MetaHandler::updateTextChunk(Chunk** chunk, XMP_Uns32 id, XMP_Uns32 valueId) {
  // A text the export left as it was read keeps its chunk's bytes.
  if (*chunk != nullptr && mAIFFMeta.containsValue(valueId) && !mAIFFMeta.isValueChanged(valueId)) {
    return;
  }
  if (!mAIFFMeta.containsValue(valueId)) {
    mChunkController.removeChunk(*chunk);
    *chunk = nullptr;
    return;
  }
  // A changed chunk may not shrink below four bytes: short texts are padded with zeros.
  std::string text = mAIFFMeta.getStringValue(valueId);
  // "Hi" is stored as "Hi" and two zero bytes. An empty annotation becomes four zeros, which
  // pickAnnotationChunk passes over on the next read.
  if (text.size() < Chunk::TYPE_SIZE) text.resize(Chunk::TYPE_SIZE, '\0');
  const auto* body = reinterpret_cast<const XMP_Uns8*>(text.data());
  if (*chunk != nullptr) {
    (*chunk)->replaceData(body, text.size());
    return;
  }
  // The tree takes ownership on insertion; the handler keeps only the returned plain pointer.
  std::unique_ptr<Chunk> created = mChunkController.createChunk(id, kNoType);
  created->replaceData(body, text.size());
  *chunk = mChunkController.insertChunk(std::move(created));
}

void AIFF_MetaHandler::UpdateFile(bool doSafeUpdate) {
  if (!needsUpdate) return;
  if (doSafeUpdate) {
    throw XMP_Error(kXMPErr_Unavailable, "AIFF_MetaHandler::UpdateFile: Safe update not supported");
  }

  if (containsXMP) {
    xmpObj.SerializePacket(&xmpPacket, 0, 0);
    const auto* packet = reinterpret_cast<const XMP_Uns8*>(xmpPacket.data());
    if (mXMPChunk != nullptr) {
      mXMPChunk->replaceData(packet, xmpPacket.size(), true);
    } else {
      std::unique_ptr<Chunk> created = mChunkController.createChunk(kChunk_APPL, kType_XMP);
      created->replaceData(packet, xmpPacket.size(), true);
      mXMPChunk = mChunkController.insertChunk(std::move(created));
    }
  }

  // A packet-only client never read the text chunks, so nothing is exported into them.
  if (!OnlyXMPWanted(*parent) && mReconcile.xmpToNative({&mAIFFMeta}, xmpObj)) {
    updateTextChunk(&mNameChunk, kChunk_NAME, AIFFMetadata::kName);
    updateTextChunk(&mAuthChunk, kChunk_AUTH, AIFFMetadata::kAuthor);
    updateTextChunk(&mCprChunk, kChunk_CPR, AIFFMetadata::kCopyright);
    updateTextChunk(&mAnnoChunk, kChunk_ANNO, AIFFMetadata::kAnnotation);
  }

  // The file itself is passed on only here, after the chunks have their new contents. needsUpdate
  // is cleared afterwards, so an exception leaves the update pending.
  mChunkController.updateFile(parent->ioRef, parent->progressTracker.get(), parent->abortProc,
                              parent->abortArg);
  needsUpdate = false;
}

void AIFF_MetaHandler::WriteTempFile(XMP_IO* /*tempRef*/) {
  throw XMP_Error(kXMPErr_Unimplemented, "AIFF_MetaHandler::WriteTempFile is not Implemented!");
}
