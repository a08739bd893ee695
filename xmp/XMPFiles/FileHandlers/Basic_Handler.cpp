/*
 * Rewrites a document into a temp as leading bytes, new packet block and trailing bytes, then lets
 * the temp replace the file. Derived handlers must have set the offsets and sizes beforehand, and
 * their hooks run at fixed points between the copies.
 */
#include "XMPFiles/FileHandlers/Basic_Handler.hpp"

#include "XMPFiles/XMPFiles.hpp"
#include "xmpcore/XIO.hpp"

#define XMP_ENFORCE_FILE "external/mosslane/XMPFiles/source/FileHandlers/Basic_Handler"

namespace {

void CheckAbort(const XMPFiles& parent) {
  if (parent.abortProc != nullptr && parent.abortProc(parent.abortArg)) {
    throw XMP_Error(kXMPErr_UserAbort, "Basic_MetaHandler::WriteFile - User abort");
  }
}

}  // namespace

void Basic_MetaHandler::UpdateFile(bool /*doSafeUpdate*/) {
  if (!needsUpdate) return;
  // Writing the block elsewhere in place would leave a half-moved document behind a failure.
  XMP_IO* fileRef = parent->ioRef;
  XMP_IO* tempRef = fileRef->DeriveTemp();
  WriteFile(tempRef);
  fileRef->AbsorbTemp();
}

void Basic_MetaHandler::WriteFile(XMP_IO* tempRef) {
  XMP_IO* fileRef = parent->ioRef;
  SaveFileTail(fileRef);
  CheckAbort(*parent);

  fileRef->Seek(0, kXMP_SeekFromStart);
  tempRef->Truncate(0);
  tempRef->Seek(0, kXMP_SeekFromStart);
  XIO::Copy(fileRef, tempRef, packetFileOffset - prefixSize, parent->abortProc, parent->abortArg);

  // Called before packetInfo is overwritten, so the hook can still see the old values.
  OnPacketRemoved(fileRef);
  packetInfo.offset = packetFileOffset;
  packetInfo.length = static_cast<XMP_Int32>(xmpPacket.size());
  OnPacketInserted(tempRef);
  // The hook may have moved the temp's position, so writing resumes at its end.
  tempRef->Seek(0, kXMP_SeekFromEnd);
  CheckAbort(*parent);

  EmitPacketPrefix(tempRef);
  tempRef->Write(xmpPacket.data(), static_cast<XMP_Uns32>(xmpPacket.size()));
  EmitPacketSuffix(tempRef);
  CheckAbort(*parent);

  // A packet at 100 of 50 bytes with a 10-byte suffix makes the copy resume at 160.
  fileRef->Seek(packetFileOffset + packetFileSize + suffixSize, kXMP_SeekFromStart);
  XIO::Copy(fileRef, tempRef, trailingSize, parent->abortProc, parent->abortArg);

  RestoreFileTail(tempRef);
  packetFileOffset = packetInfo.offset;
  packetFileSize = packetInfo.length;
  needsUpdate = false;
}
