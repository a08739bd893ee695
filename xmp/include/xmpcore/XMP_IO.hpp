// The abstract file access through which format handlers read and write an open file. Handlers
// rely on this interface alone, because a client may hand the file framework an I/O object of its
// own instead of a path.
#pragma once

#include "xmpcore/XMP_Const.hpp"

// Where a seek offset counts from.
using XMP_SeekMode = int;
enum : XMP_SeekMode {
  kXMP_SeekFromStart = 0,
  kXMP_SeekFromCurrent = 1,
  kXMP_SeekFromEnd = 2,
};

// Asked before each chunk of a long operation; true stops the operation with a user abort.
using XMP_AbortProc = bool (*)(void* arg);

class XMP_IO {
 public:
  XMP_IO(const XMP_IO&) = delete;
  XMP_IO& operator=(const XMP_IO&) = delete;
  virtual ~XMP_IO() = default;

  // Reads up to count bytes at the current offset; with readAll, fewer than count is an error.
  virtual XMP_Uns32 Read(void* buffer, XMP_Uns32 count, bool readAll = false) = 0;
  // Writes all count bytes at the current offset, extending the file as needed.
  virtual void Write(const void* buffer, XMP_Uns32 count) = 0;
  // Answers the new offset.
  virtual XMP_Int64 Seek(XMP_Int64 offset, XMP_SeekMode mode) = 0;
  virtual XMP_Int64 CurrentLength() = 0;
  virtual void Truncate(XMP_Int64 length) = 0;

  // A temporary file beside this one, owned by this object; the same one until it is absorbed or
  // discarded.
  virtual XMP_IO* DeriveTemp() = 0;
  // Puts the temporary file in this file's place; this object then refers to the new file.
  virtual void AbsorbTemp() = 0;
  // Closes and deletes the temporary file, if there is one.
  virtual void DiscardTemp() = 0;

 protected:
  XMP_IO() = default;
};
