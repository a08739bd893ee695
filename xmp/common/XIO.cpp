#include "xmpcore/XIO.hpp"

#include <unistd.h>

#include <algorithm>
#include <vector>

#include "xmpcore/XMPFiles_IO.hpp"
#include "xmpcore/XMP_Error.hpp"

#define XMP_ENFORCE_FILE "external/mosslane/source/XIO"

namespace {

// Long operations never hold more than this of a file, and poll the abort procedure per chunk.
constexpr XMP_Int64 kChunkSize = 64 * 1024;
// A copy between local files that no abort procedure watches and the kernel does not take.
constexpr XMP_Int64 kLargePiece = 1024 * 1024;

XMP_Uns32 ChunkSize(XMP_Int64 left) { return static_cast<XMP_Uns32>(std::min(left, kChunkSize)); }

}  // namespace

namespace XIO {

void Copy(XMP_IO* sourceFile, XMP_IO* destFile, XMP_Int64 length, XMP_AbortProc abortProc,
          void* abortArg) {
  if (length <= 0) return;
  XMP_Int64 piece = kChunkSize;
  XMP_Int64 firstPiece = kChunkSize;
  // Between two local files the kernel copies: a movie's copy is most of the time of an update.
  auto* localSource = dynamic_cast<XMPFiles_IO*>(sourceFile);
  auto* localDest = dynamic_cast<XMPFiles_IO*>(destFile);
  if (localSource != nullptr && localDest != nullptr) {
    static const XMP_Int64 kPageSize = [] {
      const long size = ::sysconf(_SC_PAGESIZE);
      return size > 0 ? size : 4096;
    }();
    const XMP_Int64 destInPage = localDest->Offset() % kPageSize;
    if (abortProc != nullptr) {
      length -= localDest->KernelCopyFrom(*localSource, length, kChunkSize, abortProc, abortArg);
    } else if (localSource->Offset() % kPageSize == destInPage) {
      // With no abort procedure to ask between pieces the kernel takes the whole range at once,
      // as it does for cp; a call per 64 KiB costs a large file thousands of calls.
      length -= localDest->KernelCopyFrom(*localSource, length, length, nullptr, nullptr);
    } else {
      // When the bytes land elsewhere in their pages, as behind a chunk inserted before them,
      // the kernel writes each page in two parts; large pieces written from the destination's
      // page bounds cost a third less.
      piece = kLargePiece;
      firstPiece = destInPage != 0 ? kPageSize - destInPage : piece;
    }
    if (length <= 0) return;
  }
  std::vector<XMP_Uns8> buffer(std::min(length, std::max(piece, firstPiece)));
  for (XMP_Int64 next = firstPiece; length > 0; next = piece) {
    if (abortProc != nullptr && abortProc(abortArg)) {
      throw XMP_Error(kXMPErr_UserAbort, "XIO::Copy, user abort");
    }
    const auto chunk = static_cast<XMP_Uns32>(std::min(length, next));
    sourceFile->Read(buffer.data(), chunk, true);
    destFile->Write(buffer.data(), chunk);
    length -= chunk;
  }
}

void Move(XMP_IO* srcFile, XMP_Int64 srcOffset, XMP_IO* dstFile, XMP_Int64 dstOffset,
          XMP_Int64 length, XMP_AbortProc abortProc, void* abortArg) {
  if (length <= 0) return;
  std::vector<XMP_Uns8> buffer(ChunkSize(length));
  // Towards the front the chunks go front first, towards the back last first, so that no chunk
  // overwrites bytes that are still to be moved.
  const bool frontFirst = dstOffset < srcOffset;
  for (XMP_Int64 done = 0; done < length;) {
    if (abortProc != nullptr && abortProc(abortArg)) {
      throw XMP_Error(kXMPErr_UserAbort, "XIO::Move - User abort");
    }
    const XMP_Uns32 chunk = ChunkSize(length - done);
    const XMP_Int64 at = frontFirst ? done : length - done - chunk;
    srcFile->Seek(srcOffset + at, kXMP_SeekFromStart);
    srcFile->Read(buffer.data(), chunk, true);
    dstFile->Seek(dstOffset + at, kXMP_SeekFromStart);
    dstFile->Write(buffer.data(), chunk);
    done += chunk;
  }
}

void RewriteTextFile(XMP_IO* textFile, std::string_view newContent, bool doSafeUpdate) {
  const auto newContentSize = static_cast<XMP_Int64>(newContent.size());
  XMP_Enforce(newContentSize <= (XMP_Int64)0xFFFFFFFFULL);
  const auto contentSize = static_cast<XMP_Uns32>(newContentSize);

  if (doSafeUpdate) {
    XMP_IO* temp = textFile->DeriveTemp();
    temp->Write(newContent.data(), contentSize);
    textFile->AbsorbTemp();
    return;
  }

  const XMP_Int64 oldLength = textFile->CurrentLength();
  if (newContentSize > oldLength) {
    // Claim the room first, so that a full disk is found before the old text is overwritten.
    const std::string blanks(ChunkSize(newContentSize - oldLength), ' ');
    textFile->Seek(oldLength, kXMP_SeekFromStart);
    for (XMP_Int64 left = newContentSize - oldLength; left > 0;) {
      const XMP_Uns32 chunk = ChunkSize(left);
      textFile->Write(blanks.data(), chunk);
      left -= chunk;
    }
  }
  textFile->Seek(0, kXMP_SeekFromStart);
  textFile->Write(newContent.data(), contentSize);
  if (oldLength > newContentSize) textFile->Truncate(newContentSize);
}

void CutLeafName(std::string* path, std::string* leafName) {
  leafName->clear();
  std::replace(path->begin(), path->end(), '/', '\\');
  if (!path->empty() && path->back() == '\\') path->pop_back();
  const size_t separator =
      path->size() >= 2 ? path->rfind('\\', path->size() - 2) : std::string::npos;
  if (separator == std::string::npos) {
    leafName->swap(*path);
    path->clear();
  } else {
    leafName->assign(*path, separator + 1);
    path->erase(separator);
  }
}

void CutExtension(std::string* path, std::string* extension, bool lowerCase) {
  extension->clear();
  const size_t dot = path->rfind('.');
  if (dot == std::string::npos) return;
  extension->assign(*path, dot + 1);
  if (lowerCase) {
    for (char& c : *extension) {
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
  }
  path->erase(dot);
}

}  // namespace XIO
