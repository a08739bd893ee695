/*
 * Supplies file and folder operations on POSIX calls, with failures reported as XMP_Error. Paths
 * go through NativePath first, and opens go through OpenShared, whose flock locks keep an update
 * apart from other locked opens. A safe save runs in order: CreateTemp makes a file beside the
 * original, the caller writes and flushes it, and ReplaceFile renames it over the target and syncs
 * the folder. A thread-local switch, set by UnflushedScope, turns off the syncing in Flush and
 * ReplaceFile. Missing files and folders give noFileRef and noFolderRef, which the closing
 * functions accept.
 */
#include "xmpcore/Host_IO.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <ctime>

#include "xmpcore/XMP_Error.hpp"

namespace {

// The framework separates path components with '\' as well as '/'; the system knows only '/'.
// An empty path names nothing.
bool NativePath(const char* path, std::string* native) {
  if (path == nullptr || *path == 0) return false;
  // Works on a copy, so the caller's path keeps its own separators.
  native->assign(path);
  std::replace(native->begin(), native->end(), '\\', '/');
  return true;
}

std::string NativePathOrThrow(const char* path, XMP_StringPtr message) {
  std::string native;
  if (!NativePath(path, &native)) throw XMP_Error(kXMPErr_ExternalFailure, message);
  return native;
}

Host_IO::FileMode ModeOf(const std::string& native) {
  struct stat info;
  // stat follows symbolic links, so a link counts as what it points to. Any failure of stat, not
  // just a missing name, is answered as DoesNotExist.
  if (::stat(native.c_str(), &info) != 0) return Host_IO::kFMode_DoesNotExist;
  if (S_ISDIR(info.st_mode)) return Host_IO::kFMode_IsFolder;
  if (S_ISREG(info.st_mode)) return Host_IO::kFMode_IsFile;
  return Host_IO::kFMode_IsOther;
}

int CloseKeepingErrno(int fd) {
  // close may overwrite errno, which OpenedOrThrow later reads to choose the exception. The
  // constant -1 lets callers return this result directly.
  const int error = errno;
  ::close(fd);
  errno = error;
  return -1;
}

// Opens a file and takes the lock that stands for its sharing rule: shared for reading and for
// the writability probe, exclusive for an update, so that an update and any other open of the same
// file exclude each other. Never waits: a FIFO does not block the open and a held lock refuses
// it. A folder is refused as access is. Without `lock`, no lock is taken at all. Answers -1 with
// errno set.
int OpenShared(const std::string& native, bool readWrite, bool exclusive, bool lock = true) {
  const int fd = ::open(native.c_str(), (readWrite ? O_RDWR : O_RDONLY) | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return -1;
  struct stat info;
  // Asks the descriptor, not the path, so the answer concerns the very file that was opened even
  // if the name has since moved to another.
  if (::fstat(fd, &info) != 0) return CloseKeepingErrno(fd);
  // Opening a folder for reading succeeds on POSIX, so it has to be turned away here; EISDIR then
  // becomes a permission error in OpenedOrThrow.
  if (S_ISDIR(info.st_mode)) {
    errno = EISDIR;
    return CloseKeepingErrno(fd);
  }
  // The lock belongs to the open file and goes away when its descriptor is closed, so there is no
  // separate unlock. With LOCK_NB a conflicting holder makes this fail at once.
  if (lock && ::flock(fd, (exclusive ? LOCK_EX : LOCK_SH) | LOCK_NB) != 0) {
    return CloseKeepingErrno(fd);
  }
  return fd;
}

// True means a new, empty file was made; false means a regular file was already there and was left
// alone. Anything else under that name throws. The process's umask can take further bits off the
// mode.
bool CreateWithMode(const char* path, mode_t mode) {
  const std::string native = NativePathOrThrow(path, "Host_IO::Create, cannot convert path");
  const Host_IO::FileMode existing = ModeOf(native);
  if (existing == Host_IO::kFMode_IsFile) return false;
  if (existing != Host_IO::kFMode_DoesNotExist) {
    throw XMP_Error(kXMPErr_InternalFailure, "Host_IO::Create, path exists but is not a file");
  }
  // O_EXCL makes the existence check and the creation one step, so a file that appears after
  // ModeOf looked is never opened or emptied.
  const int fd = ::open(native.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, mode);
  if (fd < 0) {
    // Whoever got there first keeps the file.
    if (errno == EEXIST && ModeOf(native) == Host_IO::kFMode_IsFile) return false;
    throw XMP_Error(kXMPErr_InternalFailure, "Host_IO::Create, cannot create file");
  }
  ::close(fd);
  return true;
}

}  // namespace

namespace Host_IO {

bool PathExists(const char* path) {
  std::string native;
  // A null or empty path is simply absent here, where GetFileMode throws for it.
  if (!NativePath(path, &native)) return false;
  struct stat info;
  return ::stat(native.c_str(), &info) == 0;
}

FileMode GetFileMode(const char* path) {
  return ModeOf(NativePathOrThrow(path, "Host_IO::GetFileMode, GetWidePath failure"));
}

FileMode ChildFileMode(const char* folderPath, const char* childName) {
  std::string childPath = folderPath;
  // The added backslash is turned into '/' by NativePath later: "a/b" and "c" are joined as
  // "a/b\c" and looked up as "a/b/c".
  if (childPath.empty() || (childPath.back() != '\\' && childPath.back() != '/')) childPath += '\\';
  childPath += childName;
  return GetFileMode(childPath.c_str());
}

bool Create(const char* path) { return CreateWithMode(path, 0666); }

std::string UniqueTempPath(const char* path) {
  for (int n = 0; n < 100; ++n) {
    // Two digits keep the suffix at a fixed length: n = 7 gives "._07_", so "photo.jpg" is tried
    // as "photo.jpg._07_". The final 0 ends the array as a C string.
    const char suffix[] = {'.', '_', char('0' + n / 10), char('0' + n % 10), '_', 0};
    const std::string candidate = std::string(path) + suffix;
    if (!PathExists(candidate.c_str())) return candidate;
  }
  // An empty result means all hundred names are taken; CreateTemp turns it into an exception.
  return {};
}

std::string CreateTemp(const char* path) {
  // The temporary file will take the file's place, so it never grants more than the file does.
  mode_t mode = 0666;
  std::string native;
  struct stat info;
  if (NativePath(path, &native) && ::stat(native.c_str(), &info) == 0 && S_ISREG(info.st_mode)) {
    // Keeps just the permission bits, dropping set-id and sticky bits. A target with 0640 yields a
    // temporary file with at most 0640.
    mode = info.st_mode & 0777;
  }
  // A name taken between the search and the creation is passed over, never shared.
  for (;;) {
    const std::string tempPath = UniqueTempPath(path);
    if (tempPath.empty()) {
      throw XMP_Error(kXMPErr_InternalFailure, "Host_IO::CreateTemp, cannot create temp file path");
    }
    // False means another process took the name first; the next search then finds it occupied and
    // moves on.
    if (CreateWithMode(tempPath.c_str(), mode)) return tempPath;
  }
}

void Delete(const char* path) {
  const std::string native = NativePathOrThrow(path, "Host_IO::Delete, GetWidePath failure");
  // A file that is already gone counts as deleted, so calling this twice is harmless.
  if (::unlink(native.c_str()) != 0 && errno != ENOENT) {
    throw XMP_Error(kXMPErr_ExternalFailure, "Host_IO::Delete, DeleteFileW failure");
  }
}

void Rename(const char* oldPath, const char* newPath) {
  std::string oldNative, newNative;
  if (!NativePath(oldPath, &oldNative) || !NativePath(newPath, &newNative)) {
    throw XMP_Error(kXMPErr_ExternalFailure, "Host_IO::Rename, GetWidePath failure");
  }
  // POSIX rename silently replaces an existing file, so the target is looked up first; ReplaceFile
  // is the call that overwrites on purpose.
  if (ModeOf(newNative) != kFMode_DoesNotExist) {
    throw XMP_Error(kXMPErr_InternalFailure, "Host_IO::Rename, new path exists");
  }
  if (::rename(oldNative.c_str(), newNative.c_str()) != 0) {
    throw XMP_Error(kXMPErr_ExternalFailure, "Host_IO::Rename, MoveFileW failure");
  }
}

namespace {
// Kept per thread, so a scope on one thread leaves the flushing of others alone.
thread_local bool t_unflushed = false;
}  // namespace

void ReplaceFile(const char* targetPath, const char* replacementPath) {
  std::string targetNative, replacementNative;
  if (!NativePath(targetPath, &targetNative) || !NativePath(replacementPath, &replacementNative)) {
    throw XMP_Error(kXMPErr_ExternalFailure, "Host_IO::ReplaceFile, cannot convert path");
  }
  // A working copy is nobody else's, so it need not be replaced in one step; a rename over a
  // file has the file system write the new one out first, which is what the scope avoids.
  if (t_unflushed) ::unlink(targetNative.c_str());
  if (::rename(replacementNative.c_str(), targetNative.c_str()) != 0) {
    throw XMP_Error(kXMPErr_ExternalFailure, "Host_IO::ReplaceFile, rename failure");
  }
  if (t_unflushed) return;
  // The new name is on the disk only once its folder is: before that a power loss can bring the
  // old file back.
  const size_t slash = targetNative.rfind('/');
  // The slash stays in the folder name so that the root works: "/a.jpg" gives "/", "dir/a.jpg"
  // gives "dir/", and a bare "a.jpg" gives ".".
  const std::string folder = slash == std::string::npos ? "." : targetNative.substr(0, slash + 1);
  const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  // EINVAL is accepted because some file systems cannot sync a folder at all. errno is read before
  // the close below can change it.
  const bool synced = fd >= 0 && (::fsync(fd) == 0 || errno == EINVAL);
  if (fd >= 0) ::close(fd);
  // By now the rename has taken place: the exception says that it may not survive a power loss,
  // not that the old file is still there.
  if (!synced) {
    throw XMP_Error(kXMPErr_ExternalFailure, "Host_IO::ReplaceFile, folder flush failure");
  }
}

namespace {

// Reads errno, so it must follow OpenShared with no other system call in between. A missing file
// is an ordinary answer, noFileRef; a refused lock falls to the default case.
FileRef OpenedOrThrow(int fd) {
  if (fd >= 0) return fd;
  switch (errno) {
    case ENOENT:
    case ENOTDIR:
      return noFileRef;
    case EACCES:
    case EPERM:
    case EISDIR:
    case EROFS:
      throw XMP_Error(kXMPErr_FilePermission, "Open, file permission error");
    default:
      throw XMP_Error(kXMPErr_ExternalFailure, "Open, other failure");
  }
}

}  // namespace

FileRef Open(const char* path, bool readOnly) {
  const std::string native = NativePathOrThrow(path, "Host_IO::Open, GetWidePath failure");
  // Write access and the exclusive lock go together: readers share the file, and an update needs
  // it alone.
  return OpenedOrThrow(OpenShared(native, !readOnly, !readOnly));
}

FileRef OpenSource(const char* path) {
  const std::string native = NativePathOrThrow(path, "Host_IO::Open, GetWidePath failure");
  // Read-only and without a lock, so this open is not refused while an update holds the file, nor
  // does it keep an update out.
  return OpenedOrThrow(OpenShared(native, false, false, false));
}

void Close(FileRef file) {
  // Lets callers close the result of an Open that found no file.
  if (file == noFileRef) return;
  if (::close(file) != 0) {
    throw XMP_Error(kXMPErr_ExternalFailure, "Host_IO::Close, CloseHandle failure");
  }
}

XMP_Int64 Seek(FileRef file, XMP_Int64 offset, XMP_SeekMode mode) {
  int whence;
  switch (mode) {
    case kXMP_SeekFromStart:
      whence = SEEK_SET;
      break;
    case kXMP_SeekFromCurrent:
      whence = SEEK_CUR;
      break;
    case kXMP_SeekFromEnd:
      whence = SEEK_END;
      break;
    default:
      throw XMP_Error(kXMPErr_InternalFailure, "Invalid seek mode");
  }
  // Returns the new position counted from the start, whatever the mode; offset 0 from the current
  // position therefore just asks where the file stands.
  const off_t position = ::lseek(file, static_cast<off_t>(offset), whence);
  if (position < 0) {
    throw XMP_Error(kXMPErr_ExternalFailure, "Host_IO::Seek, SetFilePointerEx failure");
  }
  return position;
}

XMP_Uns32 Read(FileRef file, void* buffer, XMP_Int32 count) {
  if (count < 0) throw XMP_Error(kXMPErr_EnforceFailure, "Host_IO::Read, request too large");
  auto* bytes = static_cast<char*>(buffer);
  XMP_Int32 done = 0;
  // One read call may deliver less than asked, so the loop goes on until the count is met or the
  // file ends. A result below count thus means end of file: asking for 100 bytes with 60 left
  // returns 60.
  while (done < count) {
    const ssize_t n = ::read(file, bytes + done, static_cast<size_t>(count - done));
    if (n < 0) {
      // A signal arrived before any byte was read; nothing is lost by asking again.
      if (errno == EINTR) continue;
      throw XMP_Error(kXMPErr_ReadError, "Host_IO::Read, ReadFile failure");
    }
    if (n == 0) break;
    done += static_cast<XMP_Int32>(n);
  }
  return static_cast<XMP_Uns32>(done);
}

void Write(FileRef file, const void* buffer, XMP_Int32 count) {
  if (count < 0) throw XMP_Error(kXMPErr_EnforceFailure, "Host_IO::Write, request too large");
  const auto* bytes = static_cast<const char*>(buffer);
  XMP_Int32 done = 0;
  while (done < count) {
    const ssize_t n = ::write(file, bytes + done, static_cast<size_t>(count - done));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == ENOSPC || errno == EDQUOT)) {
      throw XMP_Error(kXMPErr_DiskSpace, "Host_IO::Write, disk full");
    }
    // Zero is treated as a failure too, since repeating a write that makes no progress could loop
    // forever. Bytes written by earlier passes stay in the file when this throws.
    if (n <= 0) throw XMP_Error(kXMPErr_WriteError, "Host_IO::Write, WriteFile failure");
    done += static_cast<XMP_Int32>(n);
  }
}

XMP_Int64 Length(FileRef file) {
  struct stat info;
  if (::fstat(file, &info) != 0) {
    throw XMP_Error(kXMPErr_ExternalFailure, "Host_IO::Length, GetFileSizeEx failure");
  }
  return info.st_size;
}

void SetEOF(FileRef file, XMP_Int64 length) {
  // Leaves the file position at the new end, so a following Write appends. ftruncate alone would
  // not move it.
  if (::lseek(file, static_cast<off_t>(length), SEEK_SET) < 0) {
    throw XMP_Error(kXMPErr_ExternalFailure, "Host_IO::SetEOF, SetFilePointerEx failure");
  }
  if (::ftruncate(file, static_cast<off_t>(length)) != 0) {
    throw XMP_Error(kXMPErr_ExternalFailure, "Host_IO::SetEOF, SetEndOfFile failure");
  }
}

// Remembers the earlier value so scopes can nest: when an inner one ends, the outer one is still
// in force. A scope must end on the thread that began it.
UnflushedScope::UnflushedScope() : previous_(t_unflushed) { t_unflushed = true; }
UnflushedScope::~UnflushedScope() { t_unflushed = previous_; }

void Flush(FileRef file) {
  if (t_unflushed) return;
  if (::fsync(file) != 0) throw XMP_Error(kXMPErr_WriteError, "Host_IO::Flush, fsync failure");
}

bool ModifyDate(const char* path, DateTimeRecord* modifyDate) {
  std::string native;
  if (!NativePath(path, &native)) return false;
  // Takes the shared lock without waiting, so the date is unavailable while an update holds the
  // file.
  const int fd = OpenShared(native, false, false);
  if (fd < 0) return false;
  struct stat info;
  const bool known = ::fstat(fd, &info) == 0;
  ::close(fd);
  struct tm utc;
  // Every failure returns before *modifyDate is written, so the caller's record keeps its old
  // content.
  if (!known || ::gmtime_r(&info.st_mtim.tv_sec, &utc) == nullptr) return false;

  *modifyDate = DateTimeRecord{};
  // struct tm counts years from 1900 and months from 0: 124 and 0 stand for January 2024.
  modifyDate->year = utc.tm_year + 1900;
  modifyDate->month = utc.tm_mon + 1;
  modifyDate->day = utc.tm_mday;
  modifyDate->hour = utc.tm_hour;
  modifyDate->minute = utc.tm_min;
  modifyDate->second = utc.tm_sec;
  modifyDate->hasDate = modifyDate->hasTime = modifyDate->hasTimeZone = true;
  modifyDate->tzSign = kXMP_TimeIsUTC;
  return true;
}

bool Writable(const char* path, bool checkCreationPossible) {
  const std::string native = NativePathOrThrow(path, "Host_IO::Writable, cannot convert path");
  switch (ModeOf(native)) {
    case kFMode_IsFile: {
      // Opens for reading and writing to test real access, but with a shared lock, so the probe
      // succeeds beside readers and fails against an update.
      const int fd = OpenShared(native, true, false);
      if (fd < 0) return false;
      ::close(fd);
      return true;
    }
    case kFMode_DoesNotExist:
      // Without the extra check a missing file is reported as writable and nothing is created.
      if (!checkCreationPossible) return true;
      try {
        // False means someone else created the file in the meantime; it is theirs, so it must not
        // reach the Delete below.
        if (!Create(path)) return false;
        Delete(path);
        return true;
      } catch (const XMP_Error&) {
        return false;
      }
    default:
      return false;
  }
}

FolderRef OpenFolder(const char* folderPath) {
  const FileMode mode = GetFileMode(folderPath);
  // noFolderRef behaves like an empty folder: NextChild finds nothing in it and CloseFolder
  // ignores it.
  if (mode == kFMode_DoesNotExist) return noFolderRef;
  if (mode != kFMode_IsFolder) {
    throw XMP_Error(kXMPErr_ExternalFailure, "Host_IO::OpenFolder, path is not a folder");
  }
  std::string native;
  // The result needs no check, because GetFileMode above has already thrown for a null or empty
  // path.
  NativePath(folderPath, &native);
  DIR* folder = ::opendir(native.c_str());
  if (folder == nullptr) {
    throw XMP_Error(kXMPErr_ExternalFailure, "Host_IO::OpenFolder - FindFirstFileW failed");
  }
  return folder;
}

bool NextChild(FolderRef folder, std::string* childName) {
  if (folder == noFolderRef) return false;
  while (const dirent* entry = ::readdir(folder)) {
    if (entry->d_name[0] == '.') continue;  // ".", ".." and hidden files alike
    // With a null childName the call tells whether another child exists, but it still moves past
    // that child.
    if (childName != nullptr) childName->assign(entry->d_name);
    return true;
  }
  return false;
}

void CloseFolder(FolderRef folder) {
  if (folder == noFolderRef) return;
  if (::closedir(folder) != 0) {
    throw XMP_Error(kXMPErr_ExternalFailure, "Host_IO::CloseFolder, FindClose failure");
  }
}

}  // namespace Host_IO
