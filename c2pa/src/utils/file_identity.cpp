#include "c2pa/utils/file_identity.hpp"

#include <sys/stat.h>

#include <cerrno>
#include <cstdlib>
#include <memory>
#include <string_view>

namespace c2pa::utils {

namespace {

constexpr std::string_view kAssetChanged = "the asset changed during the embed";

}  // namespace

Result<std::optional<FileIdentity>> FileIdentity::of(const std::filesystem::path& path) {
  struct stat info;
  if (::stat(path.c_str(), &info) != 0) {
    if (errno == ENOENT) return std::optional<FileIdentity>();
    return fail(Error::from_io(IoError::from_errno(errno)));
  }
  return FileIdentity{.device = static_cast<std::uint64_t>(info.st_dev),
                      .inode = static_cast<std::uint64_t>(info.st_ino),
                      .size = static_cast<std::uint64_t>(info.st_size),
                      .modified_seconds = static_cast<std::int64_t>(info.st_mtim.tv_sec),
                      .modified_nanoseconds = static_cast<std::int64_t>(info.st_mtim.tv_nsec),
                      .changed_seconds = static_cast<std::int64_t>(info.st_ctim.tv_sec),
                      .changed_nanoseconds = static_cast<std::int64_t>(info.st_ctim.tv_nsec)};
}

std::filesystem::path resolved_target(const std::filesystem::path& path) {
  std::unique_ptr<char, decltype(&std::free)> real(::realpath(path.c_str(), nullptr), &std::free);
  if (!real) return path;
  return std::filesystem::path(real.get());
}

Result<void> expect_unchanged(const std::filesystem::path& path,
                              const std::optional<FileIdentity>& expected) {
  auto now = FileIdentity::of(path);
  if (!now) return fail(std::move(now.error()));
  if (*now != expected) return fail(Error::other(std::string(kAssetChanged)));
  return {};
}

}  // namespace c2pa::utils
