#include "xmpcore/XMPFiles_IO.hpp"

#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "xmpcore/ProgressTracker.hpp"

#define XMP_ENFORCE_FILE "external/mosslane/source/XMPFiles_IO"

XMPFiles_IO::XMPFiles_IO(Host_IO::FileRef fileRef, const char* filePath, bool readOnly,
                         XMPFiles_ErrorCallbackInfo* errorCallback,
                         ProgressTracker* progressTracker)
    : readOnly(readOnly),
      filePath(filePath),
      fileRef(fileRef),
      progressTracker(progressTracker),
      errorCallback(errorCallback) {
  currLength = Host_IO::Length(fileRef);
  Host_IO::Seek(fileRef, 0, kXMP_SeekFromStart);
}

XMPFiles_IO::~XMPFiles_IO() {
  auto quietly = [this](auto&& step) {
    try {
      step();
    } catch (XMP_Error& error) {
      if (errorCallback == nullptr) return;
      try {
        ReportFileError(*errorCallback, kXMPErrSev_Recoverable, error, filePath.c_str());
      } catch (const XMP_Error&) {
        // The client asked to stop, but nothing may leave a destructor.
      }
    }
  };
  quietly([this] { DropTemp(); });
  quietly([this] { CloseRef(); });
  if (isTemp && !filePath.empty()) quietly([this] { Host_IO::Delete(filePath.c_str()); });
}

template <typename Operation>
auto XMPFiles_IO::Reported(const std::string& path, Operation&& operation) {
  try {
    return operation();
  } catch (XMP_Error& error) {
    if (errorCallback != nullptr) {
      ReportFileError(*errorCallback, kXMPErrSev_FileFatal, error, path.c_str());
    }
    throw;
  }
}

XMP_Uns32 XMPFiles_IO::Read(void* buffer, XMP_Uns32 count, bool readAll) {
  return Reported(filePath, [&]() -> XMP_Uns32 {
    const XMP_Int64 available = std::max<XMP_Int64>(currLength - currOffset, 0);
    if (count > available) {
      if (readAll) throw XMP_Error(kXMPErr_EnforceFailure, "XMPFiles_IO::Read, not enough data");
      count = static_cast<XMP_Uns32>(available);
    }
    const XMP_Uns32 amountRead = Host_IO::Read(fileRef, buffer, static_cast<XMP_Int32>(count));
    XMP_Enforce(amountRead == count);
    currOffset += amountRead;
    return amountRead;
  });
}

void XMPFiles_IO::Write(const void* buffer, XMP_Uns32 count) {
  if (readOnly) {
    throw XMP_Error(kXMPErr_FilePermission,
                    "New_XMPFiles_IO, write not permitted on read only file");
  }
  try {
    Host_IO::Write(fileRef, buffer, static_cast<XMP_Int32>(count));
    if (progressTracker != nullptr) progressTracker->AddToDone(static_cast<float>(count));
  } catch (const XMP_Error&) {
    // Part of the bytes may have gone out; learn where the file really stands.
    currOffset = Host_IO::Seek(fileRef, 0, kXMP_SeekFromCurrent);
    currLength = Host_IO::Length(fileRef);
    throw;
  }
  currOffset += count;
  currLength = std::max(currLength, currOffset);
}

namespace {

// The length of the hole at `offset` in the source, up to `limit`: 0 in data, or where the file
// system cannot tell. The source's position is left as it was.
XMP_Int64 HoleAt(Host_IO::FileRef source, XMP_Int64 offset, XMP_Int64 limit) {
  off_t data = ::lseek(source, offset, SEEK_DATA);
  if (data < 0 && errno == ENXIO) data = offset + limit;  // a hole up to the end
  ::lseek(source, offset, SEEK_SET);
  return data > offset ? std::min<XMP_Int64>(data - offset, limit) : 0;
}

// The length of the data at `offset` in the source, up to `limit`.
XMP_Int64 DataAt(Host_IO::FileRef source, XMP_Int64 offset, XMP_Int64 limit) {
  const off_t hole = ::lseek(source, offset, SEEK_HOLE);
  ::lseek(source, offset, SEEK_SET);
  return hole > offset ? std::min<XMP_Int64>(hole - offset, limit) : limit;
}

}  // namespace

XMP_Int64 XMPFiles_IO::KernelCopyFrom(XMPFiles_IO& source, XMP_Int64 length, XMP_Int64 piece,
                                      XMP_AbortProc abortProc, void* abortArg) {
  if (readOnly) return 0;
  XMP_Int64 copied = 0;
  while (copied < length) {
    if (abortProc != nullptr && abortProc(abortArg)) {
      throw XMP_Error(kXMPErr_UserAbort, "XIO::Copy, user abort");
    }
    const XMP_Int64 left = std::min(length - copied, source.currLength - source.currOffset);
    if (left <= 0) break;
    // A sparse source's holes stay holes where this file is written at its end, where a hole
    // reads back as the zeros it stands for.
    if (currOffset >= currLength) {
      if (const XMP_Int64 hole = HoleAt(source.fileRef, source.currOffset, left); hole > 0) {
        const XMP_Int64 end = currOffset + hole;
        if (::ftruncate(fileRef, end) != 0 || ::lseek(fileRef, end, SEEK_SET) != end) break;
        copied += hole;
        source.currOffset += hole;
        ::lseek(source.fileRef, source.currOffset, SEEK_SET);
        currOffset = end;
        currLength = end;
        if (progressTracker != nullptr) progressTracker->AddToDone(static_cast<float>(hole));
        continue;
      }
    }
    const auto want = static_cast<size_t>(
        std::min({left, piece, DataAt(source.fileRef, source.currOffset, left)}));
    const ssize_t n = ::copy_file_range(source.fileRef, nullptr, fileRef, nullptr, want, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    copied += n;
    source.currOffset += n;
    currOffset += n;
    currLength = std::max(currLength, currOffset);
    if (progressTracker != nullptr) progressTracker->AddToDone(static_cast<float>(n));
  }
  return copied;
}

XMP_Int64 XMPFiles_IO::Seek(XMP_Int64 offset, XMP_SeekMode mode) {
  XMP_Int64 base;
  switch (mode) {
    case kXMP_SeekFromStart:
      base = 0;
      break;
    case kXMP_SeekFromCurrent:
      base = currOffset;
      break;
    case kXMP_SeekFromEnd:
      base = currLength;
      break;
    default:
      throw XMP_Error(kXMPErr_InternalFailure, "Invalid seek mode");
  }
  // Offsets come from file contents; one that does not fit is as wrong as a negative one.
  XMP_Int64 newOffset;
  if (__builtin_add_overflow(base, offset, &newOffset)) newOffset = -1;
  XMP_Enforce(newOffset >= 0);
  if (newOffset > currLength && readOnly) {
    throw XMP_Error(kXMPErr_EnforceFailure, "XMPFiles_IO::Seek, read-only seek beyond EOF");
  }
  // Positioning past the end leaves the file as it is; only a write there makes it longer, so a
  // wrong offset read from a damaged file cannot grow the file.
  currOffset = Host_IO::Seek(fileRef, newOffset, kXMP_SeekFromStart);
  return currOffset;
}

void XMPFiles_IO::Truncate(XMP_Int64 length) {
  if (readOnly) {
    throw XMP_Error(kXMPErr_FilePermission,
                    "New_XMPFiles_IO, truncate not permitted on read only file");
  }
  XMP_Enforce(length <= this->currLength);
  // A file system may take a cut to nothing as a sign that the file is being replaced and write it
  // back when it is closed (ext4 does), which makes a new temporary file cost a flush.
  if (length != currLength) Host_IO::SetEOF(fileRef, length);
  currLength = length;
  currOffset = std::min(currOffset, currLength);
  Host_IO::Seek(fileRef, currOffset, kXMP_SeekFromStart);
}

XMP_IO* XMPFiles_IO::DeriveTemp() {
  if (derivedTemp) return derivedTemp.get();
  Reported(filePath, [this] {
    if (readOnly) {
      throw XMP_Error(kXMPErr_InternalFailure,
                      "XMPFiles_IO::DeriveTemp, can't derive from read-only");
    }
  });

  std::string tempPath;  // reported once known
  return Reported(tempPath, [&]() -> XMP_IO* {
    tempPath = Host_IO::CreateTemp((absorbTarget.empty() ? filePath : absorbTarget).c_str());
    std::unique_ptr<XMPFiles_IO> temp;
    try {
      temp = New_XMPFiles_IO(tempPath.c_str(), false);
    } catch (const XMP_Error&) {
      // Answered below, after the file is gone.
    }
    if (!temp) {
      Host_IO::Delete(tempPath.c_str());
      throw XMP_Error(kXMPErr_InternalFailure, "XMPFiles_IO::DeriveTemp, can't open temp file");
    }
    temp->isTemp = true;
    temp->progressTracker = progressTracker;
    derivedTemp = std::move(temp);
    return derivedTemp.get();
  });
}

void XMPFiles_IO::AbsorbTemp() {
  Reported(filePath, [this] {
    if (!derivedTemp) {
      throw XMP_Error(kXMPErr_InternalFailure, "XMPFiles_IO::AbsorbTemp, no temp to absorb");
    }
    // The new content is on the disk before it takes the file's name, and the name passes to it
    // in one rename: a failure on the way leaves the file as it was and the temp still attached.
    Host_IO::Flush(derivedTemp->fileRef);
    derivedTemp->CloseRef();
    if (!absorbTarget.empty()) {
      Host_IO::ReplaceFile(absorbTarget.c_str(), derivedTemp->filePath.c_str());
      derivedTemp->filePath.clear();
      derivedTemp.reset();
      return;
    }
    Host_IO::ReplaceFile(filePath.c_str(), derivedTemp->filePath.c_str());
    derivedTemp->filePath.clear();  // its file is this file now
    derivedTemp.reset();

    CloseRef();
    fileRef = Host_IO::Open(filePath.c_str(), false);
    XMP_Enforce(fileRef != Host_IO::noFileRef);
    currLength = Host_IO::Length(fileRef);
    currOffset = 0;
  });
}

void XMPFiles_IO::DiscardTemp() {
  Reported(filePath, [this] { DropTemp(); });
}

void XMPFiles_IO::CloseFileRef() {
  Reported(filePath, [this] { CloseRef(); });
}

void XMPFiles_IO::DropTemp() {
  if (!derivedTemp) return;
  derivedTemp->CloseRef();
  if (!derivedTemp->filePath.empty()) Host_IO::Delete(derivedTemp->filePath.c_str());
  derivedTemp->filePath.clear();
  derivedTemp.reset();
}

void XMPFiles_IO::CloseRef() {
  const Host_IO::FileRef open = fileRef;
  fileRef = Host_IO::noFileRef;
  Host_IO::Close(open);
}

std::unique_ptr<XMPFiles_IO> New_XMPFiles_IO(const char* filePath, bool readOnly,
                                             XMPFiles_ErrorCallbackInfo* errorCallback,
                                             ProgressTracker* progressTracker, bool sourceOnly) {
  try {
    const Host_IO::FileMode mode = Host_IO::GetFileMode(filePath);
    if (mode != Host_IO::kFMode_IsFile && mode != Host_IO::kFMode_DoesNotExist) {
      throw XMP_Error(kXMPErr_FilePathNotAFile,
                      "New_XMPFiles_IO, path must be a file or not exist");
    }
    const Host_IO::FileRef fileRef = mode != Host_IO::kFMode_IsFile ? Host_IO::noFileRef
                                     : sourceOnly                   ? Host_IO::OpenSource(filePath)
                                                  : Host_IO::Open(filePath, readOnly);
    if (fileRef == Host_IO::noFileRef) {
      if (errorCallback != nullptr) {
        XMP_Error error(kXMPErr_NoFile, "New_XMPFiles_IO, file does not exist");
        ReportFileError(*errorCallback, kXMPErrSev_Recoverable, error, filePath);
      }
      return nullptr;
    }
    try {
      return std::make_unique<XMPFiles_IO>(fileRef, filePath, readOnly, errorCallback,
                                           progressTracker);
    } catch (const XMP_Error&) {
      Host_IO::Close(fileRef);
      throw;
    }
  } catch (XMP_Error& error) {
    if (errorCallback != nullptr) {
      ReportFileError(*errorCallback, kXMPErrSev_FileFatal, error, filePath);
    }
    throw;
  }
}
