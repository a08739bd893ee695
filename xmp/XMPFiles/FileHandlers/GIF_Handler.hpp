// The GIF89a handler. The XMP packet lives in an application extension, "XMP DataXMP", whose
// packet text is followed by a magic trailer that lets other readers walk over it as if it were
// a chain of sub-blocks. An update of the same length overwrites the packet; any other update
// rewrites the file into a temporary one, with the extension where it was or before the trailer.
#pragma once

#include <memory>

#include "XMPFiles/XMPFileHandler.hpp"

inline constexpr XMP_OptionBits kGIF_HandlerFlags =
    kXMPFiles_CanInjectXMP | kXMPFiles_CanExpand | kXMPFiles_PrefersInPlace |
    kXMPFiles_AllowsOnlyXMP | kXMPFiles_ReturnsRawPacket | kXMPFiles_NeedsReadOnlyPacket;

bool GIF_CheckFormat(XMP_FileFormat format, XMP_StringPtr filePath, XMP_IO* fileRef,
                     XMPFiles* parent);
std::unique_ptr<XMPFileHandler> GIF_MakeHandler(XMPFiles* parent);

class GIF_MetaHandler : public XMPFileHandler {
 public:
  explicit GIF_MetaHandler(XMPFiles* parent);

  void CacheFileData() override;
  void ProcessXMP() override;
  void UpdateFile(bool doSafeUpdate) override;
  void WriteTempFile(XMP_IO* tempRef) override;

  // Walks the blocks up to the trailer; true when an XMP extension was found.
  bool ScanBlocks(XMP_IO* fileRef);

  XMP_Int64 xmpOffset = 0;  // of the packet's first byte; 0 without XMP
  XMP_Uns32 xmpLength = 0;
  XMP_Int64 trailerOffset = 0;
};
