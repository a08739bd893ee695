// AVI files: the XMP packet lives in a '_PMX' chunk inside a top-level 'RIFF' chunk; legacy
// metadata lives in LIST:INFO, LIST:Tdat, LIST:hdrl/IDIT, 'DISP', 'Cr8r' and 'ZqbK' chunks. The
// file is read into the legacy chunk tree, its legacy metadata reconciled with XMP, and written
// back in place when no media data has to move; otherwise the new file is written beside the old
// one and takes its place when whole.
#pragma once

#include <memory>
#include <vector>

#include "XMPFiles/FormatSupport/RIFF.hpp"
#include "XMPFiles/XMPFileHandler.hpp"

inline constexpr XMP_OptionBits kRIFF_HandlerFlags =
    kXMPFiles_CanInjectXMP | kXMPFiles_CanExpand | kXMPFiles_PrefersInPlace |
    kXMPFiles_CanReconcile | kXMPFiles_AllowsOnlyXMP | kXMPFiles_ReturnsRawPacket;

class RIFF_MetaHandler : public XMPFileHandler {
 public:
  explicit RIFF_MetaHandler(XMPFiles* parent);

  void CacheFileData() override;
  void ProcessXMP() override;
  void UpdateFile(bool doSafeUpdate) override;
  void WriteTempFile(XMP_IO* tempRef) override;

  // Moves the XMP chunk into the last top-level chunk, leaving junk in its old place.
  void relocateXMPChunk();
  // Clears every slot that refers to the chunk or to a chunk inside it, before it is destroyed.
  void forgetChunk(const RIFF::Chunk* chunk);

  // The model's state; the chunk tree and the metadata mapping work on it directly.
  std::vector<std::unique_ptr<RIFF::ContainerChunk>> riffChunks;  // the first is the main chunk
  XMP_Int64 oldFileSize = 0;  // the end of the last top-level chunk as read
  XMP_Int64 newFileSize = 0;
  XMP_Int64 trailingGarbageSize = 0;
  XMP_Uns8 level = 0;  // the nesting depth while reading and sizing

  RIFF::ContainerChunk* listInfoChunk = nullptr;
  RIFF::ContainerChunk* listTdatChunk = nullptr;
  RIFF::ContainerChunk* listHdlrChunk = nullptr;
  RIFF::ValueChunk* dispChunk = nullptr;
  RIFF::ValueChunk* bextChunk = nullptr;
  RIFF::ValueChunk* cr8rChunk = nullptr;
  RIFF::ValueChunk* prmlChunk = nullptr;
  RIFF::ValueChunk* iditChunk = nullptr;
  RIFF::XMPChunk* xmpChunk = nullptr;
  RIFF::ContainerChunk* lastChunk = nullptr;
  bool isInfoTitle = false;  // dc:title was taken from INAM

 private:
  void SerializePacket();
  // Writes every top-level chunk and the trailing bytes into file, reading what is not rewritten
  // from the handler's own file.
  void WriteChunks(XMP_IO* file);
  bool WritesInPlace() const;
};

bool RIFF_CheckFormat(XMP_FileFormat format, XMP_StringPtr filePath, XMP_IO* fileRef,
                      XMPFiles* parent);
std::unique_ptr<XMPFileHandler> RIFF_MakeHandler(XMPFiles* parent);
