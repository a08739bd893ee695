// The file-backed XMP_IO. It keeps its own offset and length, refuses changes to files opened
// read-only, and carries the safe update: a temporary file is derived beside the file, written,
// and then takes the file's place.
#pragma once

#include <memory>
#include <string>

#include "xmpcore/Host_IO.hpp"
#include "xmpcore/XMP_Error.hpp"
#include "xmpcore/XMP_IO.hpp"

class ProgressTracker;

class XMPFiles_IO : public XMP_IO {
 public:
  // Takes over an open file and positions it at its start.
  XMPFiles_IO(Host_IO::FileRef fileRef, const char* filePath, bool readOnly,
              XMPFiles_ErrorCallbackInfo* errorCallback = nullptr,
              ProgressTracker* progressTracker = nullptr);
  // Discards a temporary file, closes the file, and deletes it when this is a temporary file.
  // Failures are offered to the client as recoverable and never leave.
  ~XMPFiles_IO() override;

  XMP_Uns32 Read(void* buffer, XMP_Uns32 count, bool readAll = false) override;
  void Write(const void* buffer, XMP_Uns32 count) override;
  XMP_Int64 Seek(XMP_Int64 offset, XMP_SeekMode mode) override;
  XMP_Int64 CurrentLength() override { return currLength; }
  // Where the next read or write goes, without asking the system.
  XMP_Int64 Offset() const { return currOffset; }
  void Truncate(XMP_Int64 length) override;

  XMP_IO* DeriveTemp() override;
  void AbsorbTemp() override;
  // From now on a temporary file is made beside `path` and absorbed by taking that name; this
  // file stays as it is.
  void AbsorbInto(std::string path) { absorbTarget = std::move(path); }
  void DiscardTemp() override;

  // For owners that must release the file before the object goes.
  void CloseFileRef();

  // Copies up to `length` bytes from `source`'s position to this file's by the kernel, without
  // passing them through a buffer, both positions moving on; polls the abort procedure before
  // each piece of at most `piece` bytes. Returns how many were copied: fewer where the kernel
  // cannot copy between these two files or a copy fails, and the caller goes on with reading and
  // writing, which reports any failure as it does.
  XMP_Int64 KernelCopyFrom(XMPFiles_IO& source, XMP_Int64 length, XMP_Int64 piece,
                           XMP_AbortProc abortProc, void* abortArg);

  // Every byte written from now on is reported to the tracker (null: to none).
  void SetProgressTracker(ProgressTracker* tracker) { progressTracker = tracker; }

 private:
  // Runs an operation whose XMP_Errors are offered once to the client as fatal to the file
  // before they go on.
  template <typename Operation>
  auto Reported(const std::string& path, Operation&& operation);
  // The unreported steps under DiscardTemp and CloseFileRef.
  void DropTemp();
  void CloseRef();

  bool readOnly;
  std::string filePath;
  Host_IO::FileRef fileRef;
  XMP_Int64 currOffset = 0;
  XMP_Int64 currLength = 0;
  bool isTemp = false;
  std::string absorbTarget;  // empty: a temporary file takes this file's place
  std::unique_ptr<XMPFiles_IO> derivedTemp;
  ProgressTracker* progressTracker;
  XMPFiles_ErrorCallbackInfo* errorCallback;
};

// Opens the file at the path. Null when it does not exist or cannot be opened, after a
// recoverable report to the record; a path that is not a file fails.
std::unique_ptr<XMPFiles_IO> New_XMPFiles_IO(const char* filePath, bool readOnly,
                                             XMPFiles_ErrorCallbackInfo* errorCallback = nullptr,
                                             ProgressTracker* progressTracker = nullptr,
                                             bool sourceOnly = false);
