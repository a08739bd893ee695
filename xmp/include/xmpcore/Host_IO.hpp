// The thin layer between the XMP file framework and the operating system's file and folder calls.
// Paths are UTF-8; both '/' and '\' separate their components, because the framework builds paths
// with '\' when it cuts them apart. Every failure is an XMP_Error.
#pragma once

#include <dirent.h>

#include <string>

#include "xmpcore/XMP_Const.hpp"
#include "xmpcore/XMP_IO.hpp"

namespace Host_IO {

// An open file; noFileRef when there is none.
using FileRef = int;
inline constexpr FileRef noFileRef = -1;

// A running folder listing; noFolderRef when there is none.
using FolderRef = DIR*;
inline constexpr FolderRef noFolderRef = nullptr;

using FileMode = XMP_Uns8;
enum : FileMode {
  kFMode_DoesNotExist = 0,
  kFMode_IsFile = 1,
  kFMode_IsFolder = 2,
  kFMode_IsOther = 3,  // a device, pipe or socket
};

bool PathExists(const char* path);
FileMode GetFileMode(const char* path);
// The mode of the child name inside the folder.
FileMode ChildFileMode(const char* folderPath, const char* childName);

// Creates an empty file: true when created, false when a file is already there (left untouched).
bool Create(const char* path);
// The path followed by "._nn_" for the first nn from 00 to 99 under which nothing exists; empty
// when all hundred exist.
std::string UniqueTempPath(const char* path);
// Creates an empty temporary file beside the path, exclusively, with no more access than the
// file at the path has; answers its path.
std::string CreateTemp(const char* path);
// A path that does not exist is no error.
void Delete(const char* path);
// The new path must not exist.
void Rename(const char* oldPath, const char* newPath);
// The file at replacementPath takes targetPath's name in one step, so that targetPath names
// either its old file or the new one at every moment; the old file is gone afterwards.
void ReplaceFile(const char* targetPath, const char* replacementPath);

// Opens an existing file; noFileRef when the file or a folder on its path does not exist. Opens
// through this layer share a file the way readers and one writer do: an update open is refused
// while any other open of the file is held, and refuses every other open while it is held (an
// advisory lock, which programs that take none do not see).
FileRef Open(const char* path, bool readOnly);
// Opens an existing file only for reading and takes no lock: the source of a copy, which a
// reader sees whole in one version however its name is replaced meanwhile.
FileRef OpenSource(const char* path);
void Close(FileRef file);
XMP_Int64 Seek(FileRef file, XMP_Int64 offset, XMP_SeekMode mode);
// Up to count bytes; fewer only at the end of the file.
XMP_Uns32 Read(FileRef file, void* buffer, XMP_Int32 count);
void Write(FileRef file, const void* buffer, XMP_Int32 count);
XMP_Int64 Length(FileRef file);
// Truncates or extends the file to length and leaves the position there.
void SetEOF(FileRef file, XMP_Int64 length);
// Returns once what was written is on the disk.
void Flush(FileRef file);

// While one lives on a thread, Flush does nothing there, and ReplaceFile removes the target
// before it renames: the files that thread writes are working copies, flushed by whoever puts
// them in place.
class UnflushedScope {
 public:
  UnflushedScope();
  ~UnflushedScope();
  UnflushedScope(const UnflushedScope&) = delete;
  UnflushedScope& operator=(const UnflushedScope&) = delete;

 private:
  bool previous_;
};

// The file's last modification, in UTC.
bool ModifyDate(const char* path, DateTimeRecord* modifyDate);
// Whether the file can be opened for writing; for a missing path, whether it could be created
// (tried only with checkCreationPossible; the test file is deleted again).
bool Writable(const char* path, bool checkCreationPossible);

// noFolderRef when the path does not exist.
FolderRef OpenFolder(const char* folderPath);
// The next child's name; names beginning with '.' are never listed. false at the end.
bool NextChild(FolderRef folder, std::string* childName);
void CloseFolder(FolderRef folder);

}  // namespace Host_IO
