// The TIFF and DNG handler. The XMP is the value of tag 700 in IFD 0, reconciled with the file's
// TIFF, Exif and GPS tags, its IPTC block (tag 33723) and its image resources (tag 34377). An
// update overwrites the packet where it is when nothing else changed, and otherwise appends what
// changed to the file.
#pragma once

#include <memory>

#include "XMPFiles/FormatSupport/IPTC_Support.hpp"
#include "XMPFiles/FormatSupport/TIFF_Support.hpp"
#include "XMPFiles/FormatSupport/TVRS_Support.hpp"
#include "XMPFiles/XMPFileHandler.hpp"

inline constexpr XMP_OptionBits kTIFF_HandlerFlags =
    kXMPFiles_CanInjectXMP | kXMPFiles_CanExpand | kXMPFiles_CanRewrite | kXMPFiles_PrefersInPlace |
    kXMPFiles_CanReconcile | kXMPFiles_AllowsOnlyXMP | kXMPFiles_ReturnsRawPacket |
    kXMPFiles_AllowsSafeUpdate | kXMPFiles_ReportsProgress;

bool TIFF_CheckFormat(XMP_FileFormat format, XMP_StringPtr filePath, XMP_IO* fileRef,
                      XMPFiles* parent);
std::unique_ptr<XMPFileHandler> TIFF_MakeHandler(XMPFiles* parent);

class TIFF_MetaHandler : public XMPFileHandler {
 public:
  explicit TIFF_MetaHandler(XMPFiles* parent);

  void CacheFileData() override;
  void ProcessXMP() override;
  void UpdateFile(bool doSafeUpdate) override;
  void WriteTempFile(XMP_IO* tempRef) override;

  TIFF_FileWriter tiffMgr;
  std::unique_ptr<TVRS_Manager> tvrsMgr;
  std::unique_ptr<IPTC_Manager> iptcMgr;
};
