// MPEG-2 program and transport streams and their relatives. Their XMP lives in a side-car file
// beside the media file, with the same name and the extension ".xmp"; the media file itself is
// never opened. The handler reads the whole side-car as the packet and rewrites or creates it on
// update.
#pragma once

#include <memory>
#include <string>

#include "XMPFiles/XMPFileHandler.hpp"

inline constexpr XMP_OptionBits kMPEG2_HandlerFlags =
    kXMPFiles_CanInjectXMP | kXMPFiles_CanExpand | kXMPFiles_CanRewrite | kXMPFiles_AllowsOnlyXMP |
    kXMPFiles_ReturnsRawPacket | kXMPFiles_HandlerOwnsFile | kXMPFiles_AllowsSafeUpdate |
    kXMPFiles_UsesSidecarXMP;

class MPEG2_MetaHandler : public XMPFileHandler {
 public:
  explicit MPEG2_MetaHandler(XMPFiles* parent);

  bool GetFileModDate(DateTimeRecord* modDate) override;
  void GetAssociatedResources(std::vector<std::string>* resourceList) override;
  bool IsMetadataWritable() override;
  void CacheFileData() override;
  void UpdateFile(bool doSafeUpdate) override;
  void WriteTempFile(XMP_IO* tempRef) override;

  std::string sidecarPath;
};

// The media file's path with its extension replaced by ".xmp" (appended when it has none).
std::string MPEG2_SidecarPath(const std::string& mediaPath);

// True only when the format was named by the caller or by the file's extension; the content is
// never looked at.
bool MPEG2_CheckFormat(XMP_FileFormat format, XMP_StringPtr filePath, XMP_IO* fileRef,
                       XMPFiles* parent);
std::unique_ptr<XMPFileHandler> MPEG2_MakeHandler(XMPFiles* parent);
