// What a killed save leaves goes by what proves it ours, never by a name's beginning: working
// files and asset locks of their exact forms, and working folders that carry their mark and hold
// only what a save puts there. A name that merely looks like ours is the user's.
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <string>
#include <utility>
#include <vector>

#include "c2pa/log.hpp"
#include "c2pa/store.hpp"
#include "c2pa/utils/temp_folder.hpp"
#include "utils/temp_file.hpp"

namespace c2pa::utils {

namespace {

constexpr std::string_view kLogTarget = "c2pa::utils::temp_file";
// A mark names an id and a file name.
constexpr std::size_t kMarkLimit = 4096;
// A cloud embed's working folder holds the save's own; nothing goes deeper.
constexpr int kDeepestFolder = 1;

class Fd {
 public:
  explicit Fd(int fd) : fd_(fd) {}
  Fd(Fd&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  Fd& operator=(Fd&&) = delete;
  ~Fd() {
    if (fd_ >= 0) ::close(fd_);
  }
  int get() const { return fd_; }
  explicit operator bool() const { return fd_ >= 0; }

 private:
  int fd_;
};

// The entries of a folder open as `fd`, but for "." and "..".
std::vector<std::string> entries_of(int fd) {
  std::vector<std::string> names;
  const int listed = ::dup(fd);
  if (listed < 0) return names;
  DIR* listing = ::fdopendir(listed);
  if (listing == nullptr) {
    ::close(listed);
    return names;
  }
  ::rewinddir(listing);
  while (const dirent* entry = ::readdir(listing)) {
    const std::string_view name(entry->d_name);
    if (name != "." && name != "..") names.emplace_back(name);
  }
  ::closedir(listing);
  return names;
}

std::optional<std::string> read_small_file(int folder, const std::string& name, std::size_t limit) {
  const Fd fd(::openat(folder, name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
  struct stat info;
  if (!fd || ::fstat(fd.get(), &info) != 0 || !S_ISREG(info.st_mode) ||
      static_cast<std::uint64_t>(info.st_size) > limit) {
    return std::nullopt;
  }
  std::string text(static_cast<std::size_t>(info.st_size), '\0');
  if (::pread(fd.get(), text.data(), text.size(), 0) != info.st_size) return std::nullopt;
  return text;
}

std::optional<mode_t> entry_type(int folder, const std::string& name) {
  struct stat info;
  if (::fstatat(folder, name.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0) return std::nullopt;
  return info.st_mode & S_IFMT;
}

// The temporary file the XMP engine writes beside a file it rewrites: its name, "._", two
// digits and "_".
bool is_rewrite_of(std::string_view name, std::string_view file) {
  if (file.empty() || !name.starts_with(file)) return false;
  name.remove_prefix(file.size());
  return name.size() == 5 && name.starts_with("._") && name.ends_with('_') &&
         std::isdigit(static_cast<unsigned char>(name[2])) &&
         std::isdigit(static_cast<unsigned char>(name[3]));
}

// A working folder that is ours and held by nobody, locked by this sweep, with what is in it.
struct Claimed {
  Fd fd;
  std::filesystem::path path;
  std::vector<std::string> files;
  std::vector<Claimed> folders;
};

// The working folder at `path`, locked, when its mark proves it ours and everything in it is
// what a save puts there; none otherwise. A folder killed before its mark was written is empty.
std::optional<Claimed> claim_folder(const std::filesystem::path& path, int depth) {
  Fd fd(::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (!fd || !lock_in_use(fd.get(), path)) return std::nullopt;
  Claimed claimed{std::move(fd), path, {}, {}};
  const std::vector<std::string> names = entries_of(claimed.fd.get());
  if (names.empty()) return claimed;
  const auto mark = read_small_file(claimed.fd.get(), std::string(kFolderMarkName), kMarkLimit);
  if (!mark || !owner_of_mark(*mark)) return std::nullopt;
  const std::string made_for = mark->substr(mark->find('\n') + 1);
  const std::string made_for_side_car =
      made_for.empty() ? std::string() : sidecar_path(made_for).filename().native();
  for (const auto& name : names) {
    if (is_working_folder_name(name) && depth < kDeepestFolder) {
      auto inner = claim_folder(path / name, depth + 1);
      if (!inner) return std::nullopt;
      claimed.folders.push_back(std::move(*inner));
      continue;
    }
    const bool ours = name == kFolderMarkName || name == kSetAsideName ||
                      is_working_file_name(name) || name == made_for || name == made_for_side_car ||
                      is_rewrite_of(name, made_for);
    if (!ours || entry_type(claimed.fd.get(), name) != S_IFREG) return std::nullopt;
    claimed.files.push_back(name);
  }
  return claimed;
}

// The mark goes last, and only once all else has: a folder that keeps anything is still proven
// ours at the next sweep. True when the folder is gone.
bool remove_claimed(const Claimed& claimed) {
  bool emptied = true;
  for (const auto& inner : claimed.folders) emptied = remove_claimed(inner) && emptied;
  for (const auto& name : claimed.files) {
    if (name != kFolderMarkName && ::unlinkat(claimed.fd.get(), name.c_str(), 0) != 0 &&
        errno != ENOENT) {
      emptied = false;
    }
  }
  if (!emptied) return false;
  ::unlinkat(claimed.fd.get(), std::string(kFolderMarkName).c_str(), 0);
  return ::rmdir(claimed.path.c_str()) == 0;
}

bool remove_stale_folder(const std::filesystem::path& path) {
  auto claimed = claim_folder(path, 0);
  return claimed && remove_claimed(*claimed);
}

// A working file or asset lock of the exact form, held by nobody; a lock only while it holds
// nothing or an embed's id.
bool remove_stale_file(const std::filesystem::path& path, bool lock) {
  // Open for writing where it can be: a share's emulated lock needs it.
  int opened = ::open(path.c_str(), O_RDWR | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (opened < 0 && errno == EACCES) {
    opened = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  }
  const Fd fd(opened);
  struct stat info;
  if (!fd || ::fstat(fd.get(), &info) != 0 || !S_ISREG(info.st_mode) ||
      !lock_in_use(fd.get(), path)) {
    return false;
  }
  if (lock && !holds_asset_lock(fd.get())) return false;
  return ::unlink(path.c_str()) == 0;
}

}  // namespace

int remove_stale_working_files(const std::filesystem::path& folder) {
  const Fd listed(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!listed) return 0;
  int removed = 0;
  for (const auto& name : entries_of(listed.get())) {
    const std::filesystem::path path = folder / name;
    bool gone = false;
    if (is_working_folder_name(name)) {
      gone = remove_stale_folder(path);
    } else if (is_working_file_name(name) || is_asset_lock_name(name)) {
      gone = remove_stale_file(path, is_asset_lock_name(name));
    }
    if (gone) {
      ++removed;
      log::get(kLogTarget)->info("Removed {}, left by an embed that did not finish", path.string());
    }
  }
  return removed;
}

bool holds_work_of(const std::filesystem::path& folder, std::string_view owner) {
  const Fd listed(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!listed) return false;
  const std::string lock = asset_lock_content(owner);
  for (const auto& name : entries_of(listed.get())) {
    if (is_asset_lock_name(name)) {
      if (read_small_file(listed.get(), name, lock.size()) == lock) return true;
    } else if (is_working_folder_name(name)) {
      const Fd inner(
          ::openat(listed.get(), name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
      if (!inner) continue;
      const auto mark = read_small_file(inner.get(), std::string(kFolderMarkName), kMarkLimit);
      if (mark && owner_of_mark(*mark) == owner) return true;
    }
  }
  return false;
}

}  // namespace c2pa::utils
