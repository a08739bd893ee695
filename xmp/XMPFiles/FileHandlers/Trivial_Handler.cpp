#include "XMPFiles/FileHandlers/Trivial_Handler.hpp"

#include "XMPFiles/XMPFiles.hpp"

#define XMP_ENFORCE_FILE "external/mosslane/XMPFiles/source/FileHandlers/Trivial_Handler"

void Trivial_MetaHandler::UpdateFile(bool /*doSafeUpdate*/) {
  if (!needsUpdate) return;
  // A packet of any other length would overwrite the bytes around the old one.
  XMP_Enforce(packetInfo.length >= 0 && xmpPacket.size() == XMP_Uns32(packetInfo.length));
  XMP_IO* fileRef = parent->ioRef;
  fileRef->Seek(packetInfo.offset, kXMP_SeekFromStart);
  fileRef->Write(xmpPacket.data(), static_cast<XMP_Uns32>(packetInfo.length));
  needsUpdate = false;
}

void Trivial_MetaHandler::WriteTempFile(XMP_IO* /*tempRef*/) {
  throw XMP_Error(kXMPErr_Unavailable, "Trivial_MetaHandler::WriteTempFile: Not supported");
}
