#include "embed_guard.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <vector>

#include "c2pa/log.hpp"
#include "c2pa/utils/file_identity.hpp"
#include "c2pa/utils/temp_folder.hpp"
#include "c2pa/utils/uuid.hpp"
#include "folders.hpp"

namespace pryv_helper::embed_guard {

namespace {

constexpr std::string_view kRecordSuffix = ".embed";
// A record names one folder; anything longer is not one of ours.
constexpr std::size_t kRecordLimit = 8192;

c2pa::Error os_error(int code) { return c2pa::Error::from_io(c2pa::IoError::from_errno(code)); }

bool same_file(int fd, const std::filesystem::path& path) {
  struct stat held, named;
  return ::fstat(fd, &held) == 0 && ::stat(path.c_str(), &named) == 0 &&
         held.st_dev == named.st_dev && held.st_ino == named.st_ino;
}

// The asset, open for reading only and locked. The name may be given to a new file by an embed
// that ends meanwhile: the lock counts only while the name still leads to the locked file.
c2pa::Result<int> lock_asset(const std::filesystem::path& asset) {
  constexpr int kAttempts = 8;
  for (int attempt = 0; attempt < kAttempts; ++attempt) {
    const int fd = ::open(asset.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) return c2pa::fail(os_error(errno));
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
      const int code = errno;
      ::close(fd);
      if (code == EWOULDBLOCK) return c2pa::fail(c2pa::Error::other(std::string(kAssetBusy)));
      return c2pa::fail(os_error(code));
    }
    if (same_file(fd, asset)) return fd;
    ::close(fd);
  }
  return c2pa::fail(c2pa::Error::other(std::string(kAssetBusy)));
}

bool write_all(int fd, std::string_view text) {
  while (!text.empty()) {
    const ssize_t n = ::write(fd, text.data(), text.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    text.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

}  // namespace

std::filesystem::path records_folder(const std::filesystem::path& app_data) {
  return folders::data_folder(app_data) / "Embeds";
}

c2pa::Result<EmbedGuard> EmbedGuard::take(const std::filesystem::path& asset,
                                          const std::filesystem::path& records) {
  const std::filesystem::path target = c2pa::utils::resolved_target(asset);
  // The signed copy replaces the asset: one the service may not write is not its to replace,
  // even where its folder would let the rename through.
  if (::faccessat(AT_FDCWD, target.c_str(), W_OK, AT_EACCESS) != 0) {
    return c2pa::fail(os_error(errno));
  }
  EmbedGuard guard;
  auto locked = lock_asset(target);
  if (!locked) return c2pa::fail(std::move(locked.error()));
  guard.asset_ = *locked;

  const std::filesystem::path folder = target.parent_path();
  // Written before any working folder is made, so that a crash from here on leaves a record of
  // where to look at the next start.
  if (!records.empty() && !folders::ensure_folder(records)) {
    std::filesystem::path path =
        records / (c2pa::utils::new_uuid_v4() + std::string(kRecordSuffix));
    const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd >= 0) {
      guard.record_ = fd;
      guard.record_path_ = std::move(path);
      ::flock(fd, LOCK_EX | LOCK_NB);
      if (!write_all(fd, folder.native())) {
        c2pa::log::get("pryv_helper::embed_guard")
            ->warn("Could not record the embed in {}", guard.record_path_.string());
      }
    }
  }
  c2pa::utils::remove_stale_working_files(folder);
  return guard;
}

EmbedGuard::EmbedGuard(EmbedGuard&& other) noexcept
    : asset_(other.asset_), record_(other.record_), record_path_(std::move(other.record_path_)) {
  other.asset_ = -1;
  other.record_ = -1;
  other.record_path_.clear();
}

EmbedGuard::~EmbedGuard() {
  if (record_ >= 0) {
    ::unlink(record_path_.c_str());
    ::close(record_);
  }
  if (asset_ >= 0) ::close(asset_);
}

void sweep_unfinished(const std::filesystem::path& records) {
  DIR* listing = ::opendir(records.c_str());
  if (listing == nullptr) return;
  std::vector<std::filesystem::path> found;
  while (const dirent* entry = ::readdir(listing)) {
    const std::string_view name(entry->d_name);
    if (name.ends_with(kRecordSuffix)) found.push_back(records / name);
  }
  ::closedir(listing);
  for (const auto& path : found) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) continue;
    if (::flock(fd, LOCK_EX | LOCK_NB) == 0 && same_file(fd, path)) {
      std::string folder(kRecordLimit, '\0');
      const ssize_t n = ::read(fd, folder.data(), folder.size());
      if (n > 0 && static_cast<std::size_t>(n) < folder.size()) {
        folder.resize(static_cast<std::size_t>(n));
        c2pa::utils::remove_stale_working_files(folder);
      }
      ::unlink(path.c_str());
    }
    ::close(fd);
  }
}

}  // namespace pryv_helper::embed_guard
