/*
 * Three calls share one chunk tree and one set of metadata stores. CacheFileData must come first:
 * it registers the chunk paths, parses the file into the tree and takes the raw packet. ProcessXMP
 * then parses that packet, fills the stores from the native chunks and merges them into the XMP
 * object. UpdateFile goes the other way, from XMP to stores to chunks, and has the tree write the
 * file last. The chunk pointers found on reading decide whether an update replaces a chunk's data
 * or inserts a new chunk.
 */
#include "XMPFiles/FileHandlers/WAVE_Handler.hpp"

#include "XMPFiles/XMPFiles.hpp"

using namespace IFF_RIFF;

namespace {

// LIST is a general container, so it is matched together with its INFO type; the other metadata
// chunks are identified by their id alone and use kNoType.
constexpr XMP_Uns32 kChunk_LIST = FourCC("LIST");
constexpr XMP_Uns32 kType_INFO = FourCC("INFO");
constexpr XMP_Uns32 kChunk_PMX = FourCC("_PMX");
constexpr XMP_Uns32 kChunk_DISP = FourCC("DISP");
constexpr XMP_Uns32 kChunk_iXML = FourCC("iXML");
constexpr XMP_Uns32 kChunk_bext = FourCC("bext");
constexpr XMP_Uns32 kChunk_cart = FourCC("cart");

void ParseInto(const Chunk& chunk, IMetadata& metadata) {
  const std::span<const XMP_Uns8> body = BodyOf(chunk);
  metadata.parseChunkBytes(body.data(), body.size());
}

}  // namespace

WAVE_MetaHandler::WAVE_MetaHandler(XMPFiles* parent)
    : XMPFileHandler(parent), mChunkController(&mWAVEBehavior, false) {
  handlerFlags = kWAVE_HandlerFlags;
  stdCharForm = kXMP_Char8Bit;
  miXMLMeta.setErrorCallback(&parent->errorCallback);
}

WAVE_MetaHandler::~WAVE_MetaHandler() = default;

std::unique_ptr<XMPFileHandler> WAVE_MakeHandler(XMPFiles* parent) {
  return std::make_unique<WAVE_MetaHandler>(parent);
}

bool WAVE_CheckFormat(XMP_FileFormat /*format*/, XMP_StringPtr /*filePath*/, XMP_IO* fileRef,
                      XMPFiles* /*parent*/) {
  const std::optional<ChunkIdentifier> form = ReadFormIdentifier(fileRef);
  return form && (form->id == kChunk_RIFF || form->id == kChunk_RF64) && form->type == kType_WAVE;
}

// The list points at the member stores themselves, so what reconciling changes in them is what
// updateChunk later serializes.
MetadataList WAVE_MetaHandler::metadataList() {
  return {&mINFOMeta, &miXMLMeta, &mBEXTMeta, &mCartMeta, &mDISPMeta};
}

void WAVE_MetaHandler::CacheFileData() {
  XMP_IO* file = parent->ioRef;
  XMP_Uns8 head[4] = {};
  file->Seek(0, kXMP_SeekFromStart);
  file->Read(head, sizeof(head), false);
  file->Seek(0, kXMP_SeekFromStart);
  // The chunk paths must start with the file's actual form. Anything but RIFF counts as RF64 here,
  // since the format check accepts just these two.
  const XMP_Uns32 form =
      BigEndian::getInstance().loadUns32(head) == kChunk_RIFF ? kChunk_RIFF : kChunk_RF64;

  const ChunkIdentifier prefix{form, kType_WAVE};
  const std::pair<ChunkPathSpec*, ChunkIdentifier> paths[] = {
      {&mWAVEXMPChunkPath, {kChunk_PMX, kNoType}},
      {&mWAVEInfoChunkPath, {kChunk_LIST, kType_INFO}},
      {&mWAVEDispChunkPath, {kChunk_DISP, kNoType}},
      {&mWAVEiXMLChunkPath, {kChunk_iXML, kNoType}},
      {&mWAVEBextChunkPath, {kChunk_bext, kNoType}},
      {&mWAVECartChunkPath, {kChunk_cart, kNoType}},
  };
  // Each path has two steps, for example RIFF:WAVE and then LIST:INFO. They are registered before
  // parseFile because the tree loads chunks according to them.
  for (const auto& [path, step] : paths) {
    *path = ChunkPathSpec(prefix);
    path->append(step);
    mChunkController.addChunkPath(*path);
  }

  mChunkController.parseFile(file, parent->openFlags);
  const std::vector<XMP_Uns32> types = mChunkController.getTopLevelTypes();
  if (types.empty() || types.front() != kType_WAVE) {
    throw XMP_Error(kXMPErr_BadFileFormat,
                    "kXMPErr_BadFileFormat \"File is not of type WAVE\": "
                    "typeList.at(0) == kType_WAVE");
  }

  mXMPChunk = mChunkController.getChunk(mWAVEXMPChunkPath, true);
  if (mXMPChunk != nullptr) {
    const std::span<const XMP_Uns8> body = BodyOf(*mXMPChunk);
    xmpPacket.assign(body.begin(), body.end());
    // The reported length is a signed 32-bit value, so a body of 0x80000000 bytes is reported as
    // 0x7FFFFFFF, while xmpPacket still holds all of it.
    packetInfo.length = static_cast<XMP_Int32>(std::min<size_t>(body.size(), 0x7FFFFFFF));
    packetInfo.charForm = kXMP_Char8Bit;
    packetInfo.writeable = true;
    containsXMP = true;
  }
}

void WAVE_MetaHandler::ProcessXMP() {
  // The flag is set before any parsing, so a second call does nothing, even after the first one
  // threw.
  if (processedXMP) return;
  processedXMP = true;
  if (!xmpPacket.empty()) {
    DescribePacket(xmpPacket, &packetInfo);
    ParseFilePacket(parent, xmpPacket, &xmpObj);
    containsXMP = true;
  }
  // For a packet-only client the native chunk pointers stay null and the stores unread; UpdateFile
  // makes the same test before exporting.
  if (OnlyXMPWanted(*parent)) return;

  // Where a file holds several chunks of a kind, the last one wins.
  const std::pair<const ChunkPathSpec*, std::pair<Chunk**, IMetadata*>> lastOfKind[] = {
      {&mWAVEInfoChunkPath, {&mINFOChunk, &mINFOMeta}},
      {&mWAVEBextChunkPath, {&mBEXTChunk, &mBEXTMeta}},
      {&mWAVECartChunkPath, {&mCartChunk, &mCartMeta}},
  };
  for (const auto& [path, target] : lastOfKind) {
    *target.first = mChunkController.getChunk(*path, true);
    if (*target.first != nullptr) ParseInto(**target.first, *target.second);
  }
  // Only a DISP of text is this handler's; others are neither read nor changed.
  const std::vector<Chunk*>& disps = mChunkController.getChunks(mWAVEDispChunkPath);
  // The search runs backwards to get the last text chunk: with text A, text B and a non-text C, it
  // skips C and takes B. Without a text DISP, mDISPChunk stays null and an update inserts a new
  // chunk instead of overwriting a foreign one.
  for (auto disp = disps.rbegin(); disp != disps.rend(); ++disp) {
    const std::span<const XMP_Uns8> body = BodyOf(**disp);
    if (isTextDISP(body.data(), body.size())) {
      mDISPChunk = *disp;
      mDISPMeta.parseChunkBytes(body.data(), body.size());
      break;
    }
  }
  miXMLChunk = mChunkController.getChunk(mWAVEiXMLChunkPath, true);
  if (miXMLChunk != nullptr) ParseInto(*miXMLChunk, miXMLMeta);

  // Native values alone also count as XMP, so a later update gives a file without a packet its
  // first one.
  if (mReconcile.nativeToXMP(xmpObj, metadataList())) containsXMP = true;
}

void WAVE_MetaHandler::updateChunk(Chunk** chunk, XMP_Uns32 id, XMP_Uns32 type,
                                   IMetadata& metadata) {
  if (metadata.hasNoValues()) {
    mChunkController.removeChunk(*chunk);
    *chunk = nullptr;
    return;
  }
  const std::vector<XMP_Uns8> body = metadata.buildChunkBytes();
  // A store that has values but yields no bytes leaves the tree as it is.
  if (body.empty()) return;
  if (*chunk != nullptr) {
    (*chunk)->replaceData(body.data(), body.size());
    return;
  }
  // The tree takes ownership of the new chunk; the pointer it returns is kept so that the next
  // update replaces the data instead of inserting a duplicate.
  std::unique_ptr<Chunk> created = mChunkController.createChunk(id, type);
  created->replaceData(body.data(), body.size());
  *chunk = mChunkController.insertChunk(std::move(created));
}

void WAVE_MetaHandler::UpdateFile(bool doSafeUpdate) {
  if (!needsUpdate) return;
  if (doSafeUpdate) {
    throw XMP_Error(kXMPErr_Unavailable, "WAVE_MetaHandler::UpdateFile: Safe update not supported");
  }

  // A packet-only client never read the native chunks, so nothing is exported into them.
  if (!OnlyXMPWanted(*parent) && mReconcile.xmpToNative(metadataList(), xmpObj)) {
    // Chunks whose store did not change are left alone, so their original bytes are not rebuilt.
    if (mINFOMeta.anyValueChanged()) updateChunk(&mINFOChunk, kChunk_LIST, kType_INFO, mINFOMeta);
    if (mBEXTMeta.anyValueChanged()) updateChunk(&mBEXTChunk, kChunk_bext, kNoType, mBEXTMeta);
    if (mCartMeta.anyValueChanged()) updateChunk(&mCartChunk, kChunk_cart, kNoType, mCartMeta);
    if (mDISPMeta.anyValueChanged()) updateChunk(&mDISPChunk, kChunk_DISP, kNoType, mDISPMeta);
    if (miXMLMeta.anyValueChanged()) updateChunk(&miXMLChunk, kChunk_iXML, kNoType, miXMLMeta);
  }

  if (containsXMP) {
    xmpObj.SerializePacket(&xmpPacket, 0, 0);
    // The pointer is taken after serializing, because that may reallocate the string.
    const auto* packet = reinterpret_cast<const XMP_Uns8*>(xmpPacket.data());
    if (mXMPChunk != nullptr) {
      mXMPChunk->replaceData(packet, xmpPacket.size());
    } else {
      std::unique_ptr<Chunk> created = mChunkController.createChunk(kChunk_PMX, kNoType);
      created->replaceData(packet, xmpPacket.size());
      mXMPChunk = mChunkController.insertChunk(std::move(created));
    }
  }

  mChunkController.updateFile(parent->ioRef, parent->progressTracker.get(), parent->abortProc,
                              parent->abortArg);
  // Cleared only once the file is written, so an exception leaves the update pending.
  needsUpdate = false;
}

void WAVE_MetaHandler::WriteTempFile(XMP_IO* /*tempRef*/) {
  throw XMP_Error(kXMPErr_Unimplemented, "WAVE_MetaHandler::WriteTempFile is not Implemented!");
}
