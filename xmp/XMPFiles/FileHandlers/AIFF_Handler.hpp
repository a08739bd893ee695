// AIFF and AIFC files: the XMP packet lives in an application chunk 'APPL' of signature 'XMP ',
// and the 'NAME', 'AUTH', '(c) ' and 'ANNO' text chunks are reconciled with it. The file is read
// and written through a big-endian chunk tree in which only these chunks are loaded and may move.
#pragma once

#include <memory>
#include <vector>

#include "XMPFiles/FormatSupport/AIFF/AIFFBehavior.hpp"
#include "XMPFiles/FormatSupport/AIFF/AIFFMetadata.hpp"
#include "XMPFiles/FormatSupport/AIFF/AIFFReconcile.hpp"
#include "XMPFiles/FormatSupport/IFF/ChunkTreeManager.hpp"
#include "XMPFiles/XMPFileHandler.hpp"

inline constexpr XMP_OptionBits kAIFF_HandlerFlags =
    kXMPFiles_CanInjectXMP | kXMPFiles_CanExpand | kXMPFiles_PrefersInPlace |
    kXMPFiles_CanReconcile | kXMPFiles_AllowsSafeUpdate | kXMPFiles_ReportsProgress;

class AIFF_MetaHandler : public XMPFileHandler {
 public:
  explicit AIFF_MetaHandler(XMPFiles* parent);
  ~AIFF_MetaHandler() override;

  void CacheFileData() override;
  void ProcessXMP() override;
  // Safe updates are the framework's: it hands over a copy of the file.
  void UpdateFile(bool doSafeUpdate) override;
  void WriteTempFile(XMP_IO* tempRef) override;

 private:
  // Writes the stored text into its chunk, creating the chunk, or removing it without a text.
  void updateTextChunk(IFF_RIFF::Chunk** chunk, XMP_Uns32 id, XMP_Uns32 valueId);
  // The last annotation that holds text; an 'ANNO' used as free space never does.
  static IFF_RIFF::Chunk* pickAnnotationChunk(const std::vector<IFF_RIFF::Chunk*>& chunks);

  // The rules outlive the tree that uses them.
  IFF_RIFF::AIFFBehavior mAIFFBehavior;
  IFF_RIFF::ChunkTreeManager mChunkController;
  IFF_RIFF::AIFFReconcile mReconcile;
  IFF_RIFF::AIFFMetadata mAIFFMeta;

  IFF_RIFF::Chunk* mXMPChunk = nullptr;
  IFF_RIFF::Chunk* mNameChunk = nullptr;
  IFF_RIFF::Chunk* mAuthChunk = nullptr;
  IFF_RIFF::Chunk* mCprChunk = nullptr;
  IFF_RIFF::Chunk* mAnnoChunk = nullptr;

  IFF_RIFF::ChunkPathSpec mAIFFXMPChunkPath;
  IFF_RIFF::ChunkPathSpec mAIFFNameChunkPath;
  IFF_RIFF::ChunkPathSpec mAIFFAuthChunkPath;
  IFF_RIFF::ChunkPathSpec mAIFFCprChunkPath;
  IFF_RIFF::ChunkPathSpec mAIFFAnnoChunkPath;
};

// True for 'FORM' at 0 with 'AIFF' or 'AIFC' at 8.
bool AIFF_CheckFormat(XMP_FileFormat format, XMP_StringPtr filePath, XMP_IO* fileRef,
                      XMPFiles* parent);
std::unique_ptr<XMPFileHandler> AIFF_MakeHandler(XMPFiles* parent);
