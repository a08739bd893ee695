// WAVE files and their 64-bit form RF64: the XMP packet lives in a '_PMX' chunk and is reconciled
// with the LIST:INFO, DISP, bext, cart and iXML chunks. The file is read and written through a
// chunk tree in which only these metadata chunks are loaded and may move; the audio data is never
// read, moved or rewritten.
#pragma once

#include <memory>

#include "XMPFiles/FormatSupport/IFF/ChunkTreeManager.hpp"
#include "XMPFiles/FormatSupport/WAVE/BEXTMetadata.hpp"
#include "XMPFiles/FormatSupport/WAVE/CartMetadata.hpp"
#include "XMPFiles/FormatSupport/WAVE/DISPMetadata.hpp"
#include "XMPFiles/FormatSupport/WAVE/INFOMetadata.hpp"
#include "XMPFiles/FormatSupport/WAVE/WAVEBehavior.hpp"
#include "XMPFiles/FormatSupport/WAVE/WAVEReconcile.hpp"
#include "XMPFiles/FormatSupport/WAVE/iXMLMetadata.hpp"
#include "XMPFiles/XMPFileHandler.hpp"

inline constexpr XMP_OptionBits kWAVE_HandlerFlags =
    kXMPFiles_CanInjectXMP | kXMPFiles_CanExpand | kXMPFiles_PrefersInPlace |
    kXMPFiles_CanReconcile | kXMPFiles_ReturnsRawPacket | kXMPFiles_AllowsSafeUpdate |
    kXMPFiles_ReportsProgress;

class WAVE_MetaHandler : public XMPFileHandler {
 public:
  explicit WAVE_MetaHandler(XMPFiles* parent);
  ~WAVE_MetaHandler() override;

  void CacheFileData() override;
  void ProcessXMP() override;
  // Safe updates are the framework's: it hands over a copy of the file.
  void UpdateFile(bool doSafeUpdate) override;
  void WriteTempFile(XMP_IO* tempRef) override;

 private:
  // Writes the store into its chunk, creating the chunk, or removing it when the store is empty.
  void updateChunk(IFF_RIFF::Chunk** chunk, XMP_Uns32 id, XMP_Uns32 type,
                   IFF_RIFF::IMetadata& metadata);
  IFF_RIFF::MetadataList metadataList();

  // The rules outlive the tree that uses them.
  IFF_RIFF::WAVEBehavior mWAVEBehavior;
  IFF_RIFF::ChunkTreeManager mChunkController;
  IFF_RIFF::WAVEReconcile mReconcile;

  IFF_RIFF::INFOMetadata mINFOMeta;
  IFF_RIFF::BEXTMetadata mBEXTMeta;
  IFF_RIFF::CartMetadata mCartMeta;
  IFF_RIFF::DISPMetadata mDISPMeta;
  IFF_RIFF::iXMLMetadata miXMLMeta;

  // Chunks of the tree; none until found or created.
  IFF_RIFF::Chunk* mXMPChunk = nullptr;
  IFF_RIFF::Chunk* mINFOChunk = nullptr;
  IFF_RIFF::Chunk* mBEXTChunk = nullptr;
  IFF_RIFF::Chunk* mCartChunk = nullptr;
  IFF_RIFF::Chunk* mDISPChunk = nullptr;
  IFF_RIFF::Chunk* miXMLChunk = nullptr;

  IFF_RIFF::ChunkPathSpec mWAVEXMPChunkPath;
  IFF_RIFF::ChunkPathSpec mWAVEInfoChunkPath;
  IFF_RIFF::ChunkPathSpec mWAVEDispChunkPath;
  IFF_RIFF::ChunkPathSpec mWAVEiXMLChunkPath;
  IFF_RIFF::ChunkPathSpec mWAVEBextChunkPath;
  IFF_RIFF::ChunkPathSpec mWAVECartChunkPath;
};

// True for 'RIFF' or 'RF64' at 0 with 'WAVE' at 8.
bool WAVE_CheckFormat(XMP_FileFormat format, XMP_StringPtr filePath, XMP_IO* fileRef,
                      XMPFiles* parent);
std::unique_ptr<XMPFileHandler> WAVE_MakeHandler(XMPFiles* parent);
