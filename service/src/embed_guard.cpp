#include "embed_guard.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <charconv>
#include <string>
#include <vector>

#include "c2pa/log.hpp"
#include "c2pa/utils/file_identity.hpp"
#include "c2pa/utils/temp_folder.hpp"
#include "folders.hpp"

namespace pryv_helper::embed_guard {

namespace {

constexpr std::string_view kLogTarget = "pryv_helper::embed_guard";
constexpr std::string_view kRecordSuffix = ".embed";
// A record names one folder and the folders on the way to it; anything longer is not one of ours.
constexpr std::size_t kRecordLimit = 1 << 20;

c2pa::Error os_error(int code) { return c2pa::Error::from_io(c2pa::IoError::from_errno(code)); }

// What tells a folder from another of the same name.
struct Identity {
  std::uint64_t device = 0;
  std::uint64_t inode = 0;
  friend bool operator==(const Identity&, const Identity&) = default;
};

std::optional<Identity> folder_identity(const std::filesystem::path& path) {
  struct stat info;
  if (::lstat(path.c_str(), &info) != 0 || !S_ISDIR(info.st_mode)) return std::nullopt;
  return Identity{static_cast<std::uint64_t>(info.st_dev), static_cast<std::uint64_t>(info.st_ino)};
}

bool same_file(int fd, int folder, const std::string& name) {
  struct stat held, named;
  return ::fstat(fd, &held) == 0 &&
         ::fstatat(folder, name.c_str(), &named, AT_SYMLINK_NOFOLLOW) == 0 &&
         held.st_dev == named.st_dev && held.st_ino == named.st_ino;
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

c2pa::Error lock_in_the_way(const std::filesystem::path& asset, const std::string& name) {
  return c2pa::Error::other(std::string(kLockInTheWay) + (asset.parent_path() / name).string());
}

// The lock that keeps a second embed off the asset is on a file of its own beside it, named after
// the asset's inode, and open for writing: a network share's client emulates the lock as a
// byte-range lock, which needs a descriptor open for writing on NFS and which an SMB server
// enforces against every other reader of the locked bytes, the embed's own reads of the asset
// among them. The file is made new where nothing has its name, so that it is never a file of
// the user's; one of ours that nobody holds is left by a killed embed and goes first. The name
// may go to a new file when an embed that ends meanwhile replaces the asset: the lock counts
// only while the asset is still the file it names.
c2pa::Result<std::pair<int, std::string>> lock_asset(const std::filesystem::path& asset, int folder,
                                                     std::string_view owner) {
  constexpr int kAttempts = 8;
  constexpr int kOpen = O_RDWR | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC;
  for (int attempt = 0; attempt < kAttempts; ++attempt) {
    struct stat before;
    if (::stat(asset.c_str(), &before) != 0) return c2pa::fail(os_error(errno));
    std::string name = std::string(c2pa::utils::kAssetLockPrefix) + std::to_string(before.st_ino);
    int fd = ::openat(folder, name.c_str(), kOpen | O_CREAT | O_EXCL, 0600);
    if (fd >= 0) {
      // Made here, so only a sweep or an embed that took it for a killed one's holds it, and
      // either lets it go at once.
      while (::flock(fd, LOCK_EX) != 0 && errno == EINTR) {
      }
      // Without the id it is an empty lock, which is ours all the same.
      (void)write_all(fd, c2pa::utils::asset_lock_content(owner));
    } else if (errno != EEXIST) {
      return c2pa::fail(os_error(errno));
    } else {
      // A folder, a link, a device or a file the service may not write: not a lock of ours.
      struct stat standing;
      if (::fstatat(folder, name.c_str(), &standing, AT_SYMLINK_NOFOLLOW) != 0) {
        if (errno == ENOENT) continue;
        return c2pa::fail(os_error(errno));
      }
      if (!S_ISREG(standing.st_mode)) return c2pa::fail(lock_in_the_way(asset, name));
      fd = ::openat(folder, name.c_str(), kOpen);
      if (fd < 0) {
        if (errno == ENOENT) continue;
        return c2pa::fail(lock_in_the_way(asset, name));
      }
      if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        const int code = errno;
        ::close(fd);
        if (code == EWOULDBLOCK) return c2pa::fail(c2pa::Error::other(std::string(kAssetBusy)));
        return c2pa::fail(os_error(code));
      }
      const bool named = same_file(fd, folder, name);
      const bool ours = named && c2pa::utils::holds_asset_lock(fd);
      // Left by a killed embed, and held now: ours to remove, and to make anew.
      if (ours) ::unlinkat(folder, name.c_str(), 0);
      ::close(fd);
      if (named && !ours) return c2pa::fail(lock_in_the_way(asset, name));
      continue;
    }
    // A sweep or a finished embed took the name away before the lock was had: try again.
    if (!same_file(fd, folder, name)) {
      ::close(fd);
      continue;
    }
    struct stat after;
    if (::stat(asset.c_str(), &after) == 0 && after.st_dev == before.st_dev &&
        after.st_ino == before.st_ino) {
      return std::pair{fd, std::move(name)};
    }
    // Held, and made by this embed: it names a file that is no longer the asset.
    ::unlinkat(folder, name.c_str(), 0);
    ::close(fd);
  }
  return c2pa::fail(c2pa::Error::other(std::string(kAssetBusy)));
}

// A record holds the embed's id as its lock holds it, the folder's path, a NUL, and the device
// and inode of each folder on the way to it from the root, a line each: should the folder or
// one above it be renamed, the next start finds it again. The id proves it the folder.
std::string record_of(std::string_view owner, const std::filesystem::path& folder) {
  const std::string path_alone = c2pa::utils::asset_lock_content(owner) + folder.native();
  std::string record = path_alone;
  record.push_back('\0');
  std::filesystem::path on_the_way;
  for (const auto& part : folder) {
    on_the_way /= part;
    const auto identity = folder_identity(on_the_way);
    // Without the whole way the path alone is kept.
    if (!identity) return path_alone;
    record += std::to_string(identity->device) + " " + std::to_string(identity->inode) + "\n";
  }
  return record;
}

struct Recorded {
  std::string owner;
  std::filesystem::path folder;
  std::vector<Identity> on_the_way;
};

// None for a record that names no embed's id, as those of older versions: what is in their
// folder cannot be told from the user's.
std::optional<Recorded> read_record(std::string_view text) {
  Recorded recorded;
  const auto end_of_owner = text.find('\n');
  if (end_of_owner == std::string_view::npos) return std::nullopt;
  const auto owner = c2pa::utils::owner_of_lock(text.substr(0, end_of_owner + 1));
  if (!owner) return std::nullopt;
  recorded.owner = std::string(*owner);
  text.remove_prefix(end_of_owner + 1);
  const auto end_of_path = text.find('\0');
  recorded.folder = std::filesystem::path(std::string(text.substr(0, end_of_path)));
  if (recorded.folder.empty()) return std::nullopt;
  if (end_of_path == std::string_view::npos) return recorded;
  text.remove_prefix(end_of_path + 1);
  while (!text.empty()) {
    Identity identity;
    const char* at = text.data();
    const char* end = text.data() + text.size();
    auto device = std::from_chars(at, end, identity.device);
    if (device.ec != std::errc() || device.ptr == end || *device.ptr != ' ') return std::nullopt;
    auto inode = std::from_chars(device.ptr + 1, end, identity.inode);
    if (inode.ec != std::errc() || inode.ptr == end || *inode.ptr != '\n') return std::nullopt;
    recorded.on_the_way.push_back(identity);
    text.remove_prefix(static_cast<std::size_t>(inode.ptr + 1 - at));
  }
  return recorded;
}

// The entry of `parent` that is the folder `wanted`, whatever its name now.
std::optional<std::filesystem::path> renamed_in(const std::filesystem::path& parent,
                                                const Identity& wanted) {
  DIR* listing = ::opendir(parent.c_str());
  if (listing == nullptr) return std::nullopt;
  std::optional<std::filesystem::path> found;
  while (const dirent* entry = ::readdir(listing)) {
    const std::string_view name(entry->d_name);
    if (name == "." || name == ".." || (entry->d_type != DT_DIR && entry->d_type != DT_UNKNOWN)) {
      continue;
    }
    if (folder_identity(parent / name) == wanted) {
      found = parent / name;
      break;
    }
  }
  ::closedir(listing);
  return found;
}

// The folder a record names, as it names it or where renames in place took it: found by its
// device and inode in the folder that holds it, one listing for each renamed step; a folder
// moved anywhere else is not searched for. A folder is the one only when it holds the work of
// the record's embed: a folder made since may have the recorded folder's inode number, and a
// card mounted again gives its folders new ones.
std::optional<std::filesystem::path> locate(const Recorded& recorded) {
  auto proven = [&](const std::filesystem::path& folder) {
    return c2pa::utils::holds_work_of(folder, recorded.owner);
  };
  if (proven(recorded.folder)) return recorded.folder;
  std::vector<std::filesystem::path> parts(recorded.folder.begin(), recorded.folder.end());
  if (recorded.on_the_way.empty() || parts.size() != recorded.on_the_way.size() ||
      !recorded.folder.is_absolute()) {
    return std::nullopt;
  }
  std::filesystem::path at = parts.front();
  if (folder_identity(at) != recorded.on_the_way.front()) return std::nullopt;
  for (std::size_t i = 1; i < parts.size(); ++i) {
    const Identity& wanted = recorded.on_the_way[i];
    if (folder_identity(at / parts[i]) == wanted) {
      at /= parts[i];
      continue;
    }
    auto renamed = renamed_in(at, wanted);
    if (!renamed) return std::nullopt;
    at = std::move(*renamed);
  }
  if (!proven(at)) return std::nullopt;
  return at;
}

// Said once in a run: without a record, what a killed embed leaves beside its asset goes only
// when the next embed in that folder starts.
void warn_unrecorded(const std::filesystem::path& records, int code) {
  static std::atomic<bool> warned{false};
  if (warned.exchange(true)) return;
  c2pa::log::get(kLogTarget)
      ->warn(
          "Embeds run without a record in {} ({}): what a killed one leaves beside its asset goes "
          "only when the next embed in that folder starts",
          records.string(), c2pa::IoError::from_errno(code).fmt());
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
  const std::filesystem::path folder = target.parent_path();
  EmbedGuard guard;
  guard.owner_ = c2pa::utils::new_owner_id();
  // Held, so that the lock file goes from wherever the folder is by then.
  guard.folder_ = ::open(folder.empty() ? "." : folder.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
  if (guard.folder_ < 0) return c2pa::fail(os_error(errno));

  // Written before anything is made beside the asset, so that a crash from here on leaves a
  // record of where to look at the next start.
  if (!records.empty()) {
    std::filesystem::path path = records / (guard.owner_ + std::string(kRecordSuffix));
    int code = folders::ensure_folder(records).value();
    const int fd =
        code != 0 ? -1 : ::open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd >= 0) {
      guard.record_ = fd;
      guard.record_path_ = std::move(path);
      ::flock(fd, LOCK_EX | LOCK_NB);
      if (!write_all(fd, record_of(guard.owner_, folder))) code = errno != 0 ? errno : EIO;
    } else if (code == 0) {
      code = errno;
    }
    if (code != 0) warn_unrecorded(records, code);
  }

  auto locked = lock_asset(target, guard.folder_, guard.owner_);
  if (!locked) return c2pa::fail(std::move(locked.error()));
  guard.lock_ = locked->first;
  guard.lock_name_ = std::move(locked->second);
  c2pa::utils::remove_stale_working_files(folder);
  return guard;
}

EmbedGuard::EmbedGuard(EmbedGuard&& other) noexcept
    : owner_(std::move(other.owner_)),
      folder_(other.folder_),
      lock_(other.lock_),
      lock_name_(std::move(other.lock_name_)),
      record_(other.record_),
      record_path_(std::move(other.record_path_)) {
  other.folder_ = -1;
  other.lock_ = -1;
  other.record_ = -1;
}

EmbedGuard::~EmbedGuard() {
  // Removed while held, and only while the name is still the file this embed made: whoever
  // opens the name after this makes a new file to lock.
  if (lock_ >= 0) {
    if (same_file(lock_, folder_, lock_name_)) ::unlinkat(folder_, lock_name_.c_str(), 0);
    ::close(lock_);
  }
  if (folder_ >= 0) ::close(folder_);
  if (record_ >= 0) {
    ::unlink(record_path_.c_str());
    ::close(record_);
  }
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
    // Open for writing: a share's emulated lock needs it.
    const int fd = ::open(path.c_str(), O_RDWR | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) continue;
    struct stat info;
    if (::flock(fd, LOCK_EX | LOCK_NB) == 0 && ::fstat(fd, &info) == 0 && S_ISREG(info.st_mode) &&
        static_cast<std::uint64_t>(info.st_size) < kRecordLimit &&
        same_file(fd, AT_FDCWD, path.string())) {
      std::string text(static_cast<std::size_t>(info.st_size), '\0');
      const ssize_t n = ::pread(fd, text.data(), text.size(), 0);
      if (n == info.st_size) {
        if (auto recorded = read_record(text)) {
          if (auto folder = locate(*recorded)) {
            c2pa::utils::remove_stale_working_files(*folder);
          }
        }
      }
      ::unlink(path.c_str());
    }
    ::close(fd);
  }
}

}  // namespace pryv_helper::embed_guard
