#include "c2pa/utils/file_identity.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdint>
#include <cstdlib>
#include <iterator>
#include <memory>
#include <mutex>
#include <optional>
#include <string_view>

#include "c2pa/utils/hash_utils.hpp"
#include "utils/temp_file.hpp"

namespace c2pa::utils {

namespace {

constexpr std::string_view kAssetChanged = "the asset changed during the embed";
constexpr std::string_view kAssetOpenForWriting =
    "the asset is open for writing in another program; embed it once that program has closed it";

// Network file systems, whose leases see only the writers of this machine, if they take one at
// all (NFS and SMB clients refuse one they hold no delegation or cache for, as if written to).
constexpr std::uint32_t kShares[] = {
    0x6969,      // NFS
    0x517B,      // SMB
    0xFF534D42,  // CIFS
    0xFE534D42,  // SMB2
    0x00C36400,  // Ceph
    0x01021997,  // 9P
    0x5346414F,  // AFS
    0x6B414653,  // kAFS
    0x73757245,  // Coda
};

// FAT and exFAT keep a change time of no use here: none at all, or the modification time again.
constexpr std::uint32_t kFatMagic = 0x4d44;
constexpr std::uint32_t kExfatMagic = 0x2011bab0;
constexpr std::uint32_t kFuseMagic = 0x65735546;

// The kind of file system a file is on, as statfs tells it; none when it cannot.
std::optional<std::uint32_t> volume_type(const std::filesystem::path& path) {
  struct statfs volume;
  if (::statfs(path.c_str(), &volume) != 0) return std::nullopt;
  return static_cast<std::uint32_t>(volume.f_type);
}

std::optional<std::uint32_t> volume_type(int fd) {
  struct statfs volume;
  if (::fstatfs(fd, &volume) != 0) return std::nullopt;
  return static_cast<std::uint32_t>(volume.f_type);
}

bool is_share(std::uint32_t type) { return std::ranges::find(kShares, type) != std::end(kShares); }

bool is_fat(std::uint32_t type) { return type == kFatMagic || type == kExfatMagic; }

Result<std::optional<struct stat>> status_of(const std::filesystem::path& path) {
  struct stat info;
  if (::stat(path.c_str(), &info) != 0) {
    if (errno == ENOENT) return std::optional<struct stat>();
    return fail(Error::from_io(IoError::from_errno(errno)));
  }
  return info;
}

FileIdentity identity_of(const struct stat& info) {
  return FileIdentity{.device = static_cast<std::uint64_t>(info.st_dev),
                      .inode = static_cast<std::uint64_t>(info.st_ino),
                      .size = static_cast<std::uint64_t>(info.st_size),
                      .modified_seconds = static_cast<std::int64_t>(info.st_mtim.tv_sec),
                      .modified_nanoseconds = static_cast<std::int64_t>(info.st_mtim.tv_nsec),
                      .changed_seconds = static_cast<std::int64_t>(info.st_ctim.tv_sec),
                      .changed_nanoseconds = static_cast<std::int64_t>(info.st_ctim.tv_nsec)};
}

// Whether an edit that keeps the size and puts the modification time back still shows in the
// file's times: only where the change time is the file system's own and fine enough to move.
// Whole seconds in both times mean a file system that keeps no finer ones (a memory card's
// exFAT through FUSE, HFS+), or a file that never met a write here.
bool times_show_edits(const std::filesystem::path& path, const struct stat& info) {
  if (const auto type = volume_type(path); type && is_fat(*type)) return false;
  return info.st_mtim.tv_nsec != 0 || info.st_ctim.tv_nsec != 0;
}

// A lease broken while it is held signals its holder with SIGIO, whose default ends the process:
// the lease here is let go at once and wants no word of it.
void ignore_lease_breaks() {
  static std::once_flag once;
  std::call_once(once, [] {
    struct sigaction current = {};
    if (::sigaction(SIGIO, nullptr, &current) == 0 && current.sa_handler == SIG_DFL) {
      ::signal(SIGIO, SIG_IGN);
    }
  });
}

}  // namespace

Result<std::optional<FileIdentity>> FileIdentity::of(const std::filesystem::path& path) {
  auto info = status_of(path);
  if (!info) return fail(std::move(info.error()));
  if (!*info) return std::optional<FileIdentity>();
  FileIdentity identity = identity_of(**info);
  // A working copy of this process is nobody else's to edit.
  if (!times_show_edits(path, **info) && !in_working_folder(path)) {
    auto digest = content_digest(path);
    if (!digest) return fail(std::move(digest.error()));
    identity.content = std::move(*digest);
  }
  return identity;
}

Result<std::vector<std::uint8_t>> content_digest(const std::filesystem::path& path) {
  return hash_file_with_exclusions("sha256", path);
}

bool numbers_may_change(const std::filesystem::path& path) {
  const auto type = volume_type(path);
  return !type || is_fat(*type) || *type == kFuseMagic || is_share(*type);
}

std::filesystem::path resolved_target(const std::filesystem::path& path) {
  std::unique_ptr<char, decltype(&std::free)> real(::realpath(path.c_str(), nullptr), &std::free);
  if (!real) return path;
  return std::filesystem::path(real.get());
}

Result<void> expect_unchanged(const std::filesystem::path& path,
                              const std::optional<FileIdentity>& expected) {
  auto info = status_of(path);
  if (!info) return fail(std::move(info.error()));
  std::optional<FileIdentity> now;
  if (*info) now = identity_of(**info);
  // The bytes are read again only where the times could not tell, and only when they agree.
  if (now && expected && expected->content) {
    FileIdentity times = *expected;
    times.content.reset();
    if (*now == times) {
      auto digest = content_digest(path);
      if (!digest) return fail(std::move(digest.error()));
      now->content = std::move(*digest);
    }
  }
  if (now != expected) return fail(Error::other(std::string(kAssetChanged)));
  return {};
}

Result<void> expect_no_writer(const std::filesystem::path& path) {
  // Without waiting on a lease of another's, which an open for reading breaks.
  const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) return {};
  const auto type = volume_type(fd);
  const bool can_tell = type && !is_share(*type);
  int refused = 0;
  if (can_tell) {
    ignore_lease_breaks();
    if (::fcntl(fd, F_SETLEASE, F_RDLCK) == 0) {
      ::fcntl(fd, F_SETLEASE, F_UNLCK);
    } else {
      refused = errno;
    }
  }
  ::close(fd);
  // Any other refusal (another owner's file, no leases here) says nothing of writers.
  if (refused == EAGAIN) return fail(Error::other(std::string(kAssetOpenForWriting)));
  return {};
}

}  // namespace c2pa::utils
