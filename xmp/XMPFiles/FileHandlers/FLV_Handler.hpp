// Flash Video files. The XMP packet is the "liveXML" string of the script-data tag "onXMPData";
// the "onMetaData" tag is not reconciled with XMP, but its digest is kept in xmp:NativeDigests.
// An update of the same length is written over the old packet; any other update rewrites the file
// with a new "onXMPData" tag right after "onMetaData", or right after the file header when there
// is none.
#pragma once

#include <memory>
#include <string>

#include "XMPFiles/XMPFileHandler.hpp"

inline constexpr XMP_OptionBits kFLV_HandlerFlags =
    kXMPFiles_CanInjectXMP | kXMPFiles_CanExpand | kXMPFiles_CanRewrite | kXMPFiles_PrefersInPlace |
    kXMPFiles_CanReconcile | kXMPFiles_AllowsOnlyXMP | kXMPFiles_ReturnsRawPacket |
    kXMPFiles_AllowsSafeUpdate | kXMPFiles_ReportsProgress;

class FLV_MetaHandler : public XMPFileHandler {
 public:
  explicit FLV_MetaHandler(XMPFiles* parent);

  void CacheFileData() override;
  void ProcessXMP() override;
  void UpdateFile(bool doSafeUpdate) override;
  void WriteTempFile(XMP_IO* tempRef) override;

 private:
  XMP_Uns32 flvHeaderLen = 0;
  // Where the two script tags start (0: absent) and how long they are with their trailing
  // PreviousTagSize.
  XMP_Uns64 xmpTagPos = 0;
  XMP_Uns64 omdTagPos = 0;
  XMP_Uns32 xmpTagLen = 0;
  XMP_Uns32 omdTagLen = 0;
  // The AMF0 value after each tag's name.
  std::string onXMPData;
  std::string onMetaData;
};

// True for an "FLV" header of version 1 followed by a zero PreviousTagSize0, or for a file that
// is only its header.
bool FLV_CheckFormat(XMP_FileFormat format, XMP_StringPtr filePath, XMP_IO* fileRef,
                     XMPFiles* parent);
std::unique_ptr<XMPFileHandler> FLV_MakeHandler(XMPFiles* parent);

// The digest of the "onMetaData" value kept in xmp:NativeDigests/xmp:FLV: 32 upper-case hex
// digits of its MD5.
void FLV_OnMetaDataDigest(const std::string& onMetaData, std::string* digest);
// Appends an "onXMPData" tag holding the packet at the end of the file.
void FLV_WriteOnXMPTag(XMP_IO* fileRef, const std::string& packet);
