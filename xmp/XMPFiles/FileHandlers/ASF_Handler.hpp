// ASF files (WMA and WMV audio and video). The XMP packet is the content of a top-level XMP
// Object; the creation date, title, author, copyright, description and copyright URL of the
// Header Object are reconciled with it through a native digest. An update overwrites the packet
// and rebuilds the Header Object in place when both fit, reusing the header's padding; otherwise
// the file is rewritten with the XMP Object right after the Data Object.
#pragma once

#include <memory>

#include "XMPFiles/FormatSupport/ASF_LegacyManager.hpp"
#include "XMPFiles/XMPFileHandler.hpp"

inline constexpr XMP_OptionBits kASF_HandlerFlags =
    kXMPFiles_CanInjectXMP | kXMPFiles_CanExpand | kXMPFiles_PrefersInPlace |
    kXMPFiles_CanReconcile | kXMPFiles_AllowsOnlyXMP | kXMPFiles_ReturnsRawPacket |
    kXMPFiles_NeedsReadOnlyPacket | kXMPFiles_ReportsProgress;

class ASF_MetaHandler : public XMPFileHandler {
 public:
  explicit ASF_MetaHandler(XMPFiles* parent);

  void CacheFileData() override;
  void ProcessXMP() override;
  void UpdateFile(bool doSafeUpdate) override;
  void WriteTempFile(XMP_IO* tempRef) override;

  // Rewrites the whole file through a temporary one that then takes its place.
  bool SafeWriteFile();

 private:
  ASF_LegacyManager legacyManager;
};

// True when the file starts with the Header Object's GUID; nothing else is looked at.
bool ASF_CheckFormat(XMP_FileFormat format, XMP_StringPtr filePath, XMP_IO* fileRef,
                     XMPFiles* parent);
std::unique_ptr<XMPFileHandler> ASF_MakeHandler(XMPFiles* parent);
