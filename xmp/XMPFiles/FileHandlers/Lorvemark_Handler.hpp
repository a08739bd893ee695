// The handler of the maker's page-layout documents: 4096-byte pages, two master pages at the
// front, then contiguous objects, one of which holds the XMP packet as its stream. An update
// rewrites that object with the document's own framing and keeps the file a whole number of pages.
#pragma once

#include <memory>

#include "XMPFiles/FileHandlers/Basic_Handler.hpp"

// No kXMPFiles_CanInjectXMP: a document without an XMP object gets none.
inline constexpr XMP_OptionBits kLorvemark_HandlerFlags =
    kXMPFiles_CanExpand | kXMPFiles_CanRewrite | kXMPFiles_PrefersInPlace |
    kXMPFiles_AllowsOnlyXMP | kXMPFiles_ReturnsRawPacket | kXMPFiles_AllowsSafeUpdate;

bool Lorvemark_CheckFormat(XMP_FileFormat format, XMP_StringPtr filePath, XMP_IO* fileRef,
                           XMPFiles* parent);
std::unique_ptr<XMPFileHandler> Lorvemark_MakeHandler(XMPFiles* parent);

class Lorvemark_MetaHandler : public Basic_MetaHandler {
 public:
  explicit Lorvemark_MetaHandler(XMPFiles* parent);

  void CacheFileData() override { LocateXMP(); }
  void LocateXMP();

  void EmitPacketPrefix(XMP_IO* fileRef) override;
  void EmitPacketSuffix(XMP_IO* fileRef) override;
  void RestoreFileTail(XMP_IO* fileRef) override;

  bool bigEndianStream = false;
  XMP_Uns32 objectUID = 0;
  XMP_Uns32 objectClassID = 0;
};
