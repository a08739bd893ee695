// The base of handlers that can rewrite a packet only where it lies, byte for byte at the same
// length. It never rewrites a whole file.
#pragma once

#include "XMPFiles/XMPFileHandler.hpp"

class Trivial_MetaHandler : public XMPFileHandler {
 public:
  using XMPFileHandler::XMPFileHandler;

  // Writes the packet over the old one; PutXMP serialised it to exactly the old length.
  void UpdateFile(bool doSafeUpdate) override;
  // Always fails: a safe update copies the file and then updates the copy in place.
  void WriteTempFile(XMP_IO* tempRef) override;
};
