#include "XMPFiles/FileHandlers/MPEG2_Handler.hpp"

#include "XMPFiles/FormatSupport/FolderListing.hpp"
#include "XMPFiles/XMPFiles.hpp"
#include "xmpcore/Host_IO.hpp"
#include "xmpcore/XMPFiles_IO.hpp"

std::string MPEG2_SidecarPath(const std::string& mediaPath) {
  std::string path = mediaPath;
  const size_t stop = path.find_last_of("./\\:");
  if (stop != std::string::npos && path[stop] == '.') path.erase(stop);
  return path + ".xmp";
}

MPEG2_MetaHandler::MPEG2_MetaHandler(XMPFiles* parent)
    : XMPFileHandler(parent), sidecarPath(MPEG2_SidecarPath(parent->filePath)) {
  handlerFlags = kMPEG2_HandlerFlags;
  stdCharForm = kXMP_Char8Bit;
}

std::unique_ptr<XMPFileHandler> MPEG2_MakeHandler(XMPFiles* parent) {
  return std::make_unique<MPEG2_MetaHandler>(parent);
}

bool MPEG2_CheckFormat(XMP_FileFormat /*format*/, XMP_StringPtr /*filePath*/, XMP_IO* /*fileRef*/,
                       XMPFiles* parent) {
  return parent->format == kXMP_MPEGFile || parent->format == kXMP_MPEG2File;
}

bool MPEG2_MetaHandler::GetFileModDate(DateTimeRecord* modDate) {
  if (!Host_IO::PathExists(sidecarPath.c_str())) return false;
  return Host_IO::ModifyDate(sidecarPath.c_str(), modDate);
}

void MPEG2_MetaHandler::GetAssociatedResources(std::vector<std::string>* resourceList) {
  resourceList->push_back(parent->filePath);
  FolderListing::AppendIfExists(resourceList, sidecarPath);
}

bool MPEG2_MetaHandler::IsMetadataWritable() {
  return Host_IO::Writable(sidecarPath.c_str(), true);
}

void MPEG2_MetaHandler::CacheFileData() {
  if (!parent->UsesLocalIO()) {
    throw XMP_Error(kXMPErr_InternalFailure, "MPEG2 cannot be used with client-managed I/O");
  }
  // The media file is never read or written, even when the framework opened it.
  parent->CloseLocalFile();
  const bool readOnly = (parent->openFlags & OpenForUpdate) == 0;
  containsXMP = false;
  if (!Host_IO::PathExists(sidecarPath.c_str())) return;

  std::unique_ptr<XMPFiles_IO> sidecar =
      New_XMPFiles_IO(sidecarPath.c_str(), readOnly, &parent->errorCallback);
  if (sidecar == nullptr) {
    throw XMP_Error(kXMPErr_ExternalFailure, "Failure opening MPEG-2 XMP file");
  }
  const XMP_Int64 length = sidecar->CurrentLength();
  if (length > kMaxSidecarLength) throw XMP_Error(kXMPErr_BadXMP, "MPEG-2 XMP file is too large");
  packetInfo.offset = 0;
  packetInfo.length = static_cast<XMP_Int32>(length);
  // The packet is parsed later, by the framework's rule for a file's packet.
  if (length > 0) {
    xmpPacket.resize(static_cast<size_t>(length));
    sidecar->Read(xmpPacket.data(), static_cast<XMP_Uns32>(length), true);
    containsXMP = true;
  }
  // An update writes through the side-car kept open; a read is done with it.
  if (readOnly) {
    sidecar->CloseFileRef();
  } else {
    parent->ioRef = sidecar.release();
  }
}

void MPEG2_MetaHandler::UpdateFile(bool /*doSafeUpdate*/) {
  if (!needsUpdate) return;
  // The side-car is always replaced through a temporary file, whatever the caller asked for.
  RewriteSidecarText(sidecarPath, parent->ioRef, xmpPacket, "Failure opening MPEG-2 XMP file");
  parent->CloseLocalFile();
  needsUpdate = false;
}

void MPEG2_MetaHandler::WriteTempFile(XMP_IO* /*tempRef*/) {
  throw XMP_Error(kXMPErr_Unavailable, "MPEG2_MetaHandler::WriteTempFile: Should never be called");
}
