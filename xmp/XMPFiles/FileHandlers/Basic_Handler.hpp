// The base of handlers for document formats that keep the XMP packet in one self-contained block
// (a prefix, the packet, a suffix) that may move within the file. The base writes the updated
// file; a derived handler locates the block and writes its prefix and suffix.
#pragma once

#include "XMPFiles/XMPFileHandler.hpp"

class Basic_MetaHandler : public XMPFileHandler {
 public:
  using XMPFileHandler::XMPFileHandler;

  // The new file always goes through a temp that replaces the file once it is complete.
  void UpdateFile(bool doSafeUpdate) override;
  void WriteTempFile(XMP_IO* tempRef) override { WriteFile(tempRef); }

  // Writes the file with the new block in the old one's place into the temp.
  void WriteFile(XMP_IO* tempRef);

  virtual void EmitPacketPrefix(XMP_IO* fileRef) = 0;
  virtual void EmitPacketSuffix(XMP_IO* fileRef) = 0;
  // Formats that must fix pointers elsewhere in the file when the block moves use these.
  virtual void OnPacketRemoved(XMP_IO* /*fileRef*/) {}
  virtual void OnPacketInserted(XMP_IO* /*fileRef*/) {}
  virtual void SaveFileTail(XMP_IO* /*fileRef*/) {}
  virtual void RestoreFileTail(XMP_IO* /*fileRef*/) {}

  XMP_Int64 packetFileOffset = 0;
  XMP_Int32 packetFileSize = 0;
  XMP_Uns32 prefixSize = 0;
  XMP_Uns32 suffixSize = 0;
  // The bytes after the block that belong to the document; the rest of the file is dropped.
  XMP_Int64 trailingSize = 0;
};
