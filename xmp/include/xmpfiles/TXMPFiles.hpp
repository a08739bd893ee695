// The client class of a file object: one reference to it, released with the client object. The
// file operations are the file wrappers, called with GetInternalRef.
#pragma once

class XMPFiles;

class TXMPFiles {
 public:
  // Creates a file object; throws the XMP_Error of a failure.
  TXMPFiles();
  TXMPFiles(const TXMPFiles&) = delete;
  TXMPFiles& operator=(const TXMPFiles&) = delete;
  virtual ~TXMPFiles();

  XMPFiles* GetInternalRef() const { return xmpFilesRef_; }

 private:
  XMPFiles* xmpFilesRef_;
};
