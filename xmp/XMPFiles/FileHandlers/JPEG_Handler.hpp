// The JPEG handler. The XMP lives in APP1 segments (a main packet and, when it is too large for one
// segment, an extended packet in pieces), next to the legacy Exif APP1 and image-resource APP13
// segments that are reconciled with it. An update overwrites the main packet where it is when
// nothing else changed, and otherwise rewrites the marker segments up to the image data into a
// temporary file that replaces the file.
#pragma once

#include <map>
#include <memory>
#include <string>

#include "XMPFiles/FormatSupport/IPTC_Support.hpp"
#include "XMPFiles/FormatSupport/TIFF_Support.hpp"
#include "XMPFiles/FormatSupport/TVRS_Support.hpp"
#include "XMPFiles/XMPFileHandler.hpp"

inline constexpr XMP_OptionBits kJPEG_HandlerFlags =
    kXMPFiles_CanInjectXMP | kXMPFiles_CanExpand | kXMPFiles_CanRewrite | kXMPFiles_PrefersInPlace |
    kXMPFiles_CanReconcile | kXMPFiles_AllowsOnlyXMP | kXMPFiles_ReturnsRawPacket |
    kXMPFiles_AllowsSafeUpdate;

bool JPEG_CheckFormat(XMP_FileFormat format, XMP_StringPtr filePath, XMP_IO* fileRef,
                      XMPFiles* parent);
std::unique_ptr<XMPFileHandler> JPEG_MakeHandler(XMPFiles* parent);

class JPEG_MetaHandler : public XMPFileHandler {
 public:
  explicit JPEG_MetaHandler(XMPFiles* parent);

  void CacheFileData() override;
  void ProcessXMP() override;
  void UpdateFile(bool doSafeUpdate) override;
  void WriteTempFile(XMP_IO* tempRef) override;

  std::string exifContents;  // the Exif segments' TIFF stream, joined in file order
  std::string tvrsContents;  // the image-resource segments' blocks, joined in file order
  std::unique_ptr<TIFF_Manager> exifMgr;
  std::unique_ptr<TVRS_Manager> tvrsMgr;
  std::unique_ptr<IPTC_Manager> iptcMgr;
  bool skipReconcile = false;  // set while UpdateFile has WriteTempFile write what it reconciled
  // Complete extended packets whose GUID is their digest, by GUID.
  std::map<std::string, std::string> extendedXMP;
};

// Cuts the zero padding some cameras give a 65526-byte Exif block down to what its IFDs and
// thumbnail use, so that a rewrite does not carry it on.
void JPEG_TrimPaddedExif(std::string* exif);
