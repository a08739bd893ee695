// The handler of layered image documents. The XMP packet, the IPTC block and the Exif block are
// image resources (1060, 1028 and 1058) in the document's resource section, reconciled with each
// other; the rest of the document is carried along unchanged. An update overwrites the packet
// where it is when nothing else changed, and otherwise rewrites the document with a new resource
// section into a temporary file that replaces it.
#pragma once

#include <memory>

#include "XMPFiles/FormatSupport/IPTC_Support.hpp"
#include "XMPFiles/FormatSupport/TIFF_Support.hpp"
#include "XMPFiles/FormatSupport/TVRS_Support.hpp"
#include "XMPFiles/XMPFileHandler.hpp"

inline constexpr XMP_OptionBits kTVD_HandlerFlags =
    kXMPFiles_CanInjectXMP | kXMPFiles_CanExpand | kXMPFiles_CanRewrite | kXMPFiles_PrefersInPlace |
    kXMPFiles_CanReconcile | kXMPFiles_AllowsOnlyXMP | kXMPFiles_ReturnsRawPacket |
    kXMPFiles_AllowsSafeUpdate | kXMPFiles_ReportsProgress;

bool TVD_CheckFormat(XMP_FileFormat format, XMP_StringPtr filePath, XMP_IO* fileRef,
                     XMPFiles* parent);
std::unique_ptr<XMPFileHandler> TVD_MakeHandler(XMPFiles* parent);

class TVD_MetaHandler : public XMPFileHandler {
 public:
  explicit TVD_MetaHandler(XMPFiles* parent);

  void CacheFileData() override;
  void ProcessXMP() override;
  void UpdateFile(bool doSafeUpdate) override;
  void WriteTempFile(XMP_IO* tempRef) override;

  bool skipReconcile = false;  // set while UpdateFile has WriteTempFile write what it reconciled
  TVRS_FileWriter tvrsMgr;     // parsed from the file
  std::unique_ptr<IPTC_Manager> iptcMgr;
  std::unique_ptr<TIFF_Manager> exifMgr;
};
