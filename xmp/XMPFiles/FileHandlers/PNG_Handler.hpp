// PNG files: the XMP packet lives in one iTXt chunk. An update of the same length is written over
// the old packet; any other update rewrites the file through a temporary one, with the one XMP
// chunk right after IHDR. A copy written into a new file is written in one pass, in place or
// rewritten as the update would be. No other metadata is reconciled; every other chunk is kept as
// it is.
#pragma once

#include <memory>

#include "XMPFiles/FormatSupport/PNG_Support.hpp"
#include "XMPFiles/XMPFileHandler.hpp"

inline constexpr XMP_OptionBits kPNG_HandlerFlags =
    kXMPFiles_CanInjectXMP | kXMPFiles_CanExpand | kXMPFiles_PrefersInPlace |
    kXMPFiles_AllowsOnlyXMP | kXMPFiles_ReturnsRawPacket | kXMPFiles_NeedsReadOnlyPacket;

class PNG_MetaHandler : public XMPFileHandler {
 public:
  explicit PNG_MetaHandler(XMPFiles* parent);

  void CacheFileData() override;
  void ProcessXMP() override;
  void UpdateFile(bool doSafeUpdate) override;
  void WriteTempFile(XMP_IO* tempRef) override;

 private:
  // Whether the packet goes over the one that was read, in the file whose chunks are listed.
  bool FitsInPlace(const PNG_Support::ChunkState& state) const;
  // Writes the updated file into the temporary one from the file's chunks as listed.
  void WriteTempFrom(const PNG_Support::ChunkState& state, XMP_IO* tempRef);
  // The file's chunks, listed once.
  const PNG_Support::ChunkState& Chunks();

  PNG_Support::ChunkState listed;
  bool listedWhole = false;
};

// True when the file starts with the PNG signature; nothing else is looked at.
bool PNG_CheckFormat(XMP_FileFormat format, XMP_StringPtr filePath, XMP_IO* fileRef,
                     XMPFiles* parent);
std::unique_ptr<XMPFileHandler> PNG_MakeHandler(XMPFiles* parent);
