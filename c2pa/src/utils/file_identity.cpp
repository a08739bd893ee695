#include "c2pa/utils/file_identity.hpp"

#include <sys/stat.h>
#include <sys/vfs.h>

#include <cerrno>
#include <cstdlib>
#include <memory>
#include <string_view>

#include "c2pa/utils/hash_utils.hpp"
#include "utils/temp_file.hpp"

namespace c2pa::utils {

namespace {

constexpr std::string_view kAssetChanged = "the asset changed during the embed";

// FAT and exFAT keep a change time of no use here: none at all, or the modification time again.
constexpr long kFatMagic = 0x4d44;
constexpr long kExfatMagic = 0x2011bab0;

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
  struct statfs volume;
  if (::statfs(path.c_str(), &volume) == 0 && (static_cast<long>(volume.f_type) == kFatMagic ||
                                               static_cast<long>(volume.f_type) == kExfatMagic)) {
    return false;
  }
  return info.st_mtim.tv_nsec != 0 || info.st_ctim.tv_nsec != 0;
}

Result<std::vector<std::uint8_t>> content_digest(const std::filesystem::path& path) {
  return hash_file_with_exclusions("sha256", path);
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

}  // namespace c2pa::utils
