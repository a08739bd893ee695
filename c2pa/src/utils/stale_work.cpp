// What a killed save leaves goes by what proves it ours, never by a name's beginning: working
// files and asset locks of their exact forms, and working folders that carry their mark and hold
// only what a save puts there. A name that merely looks like ours is the user's.
#include "utils/stale_work.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <charconv>
#include <string>
#include <utility>
#include <vector>

#include "c2pa/log.hpp"
#include "c2pa/store.hpp"
#include "c2pa/utils/temp_folder.hpp"
#include "utils/hex.hpp"
#include "utils/temp_file.hpp"

namespace c2pa::utils {

namespace {

constexpr std::string_view kLogTarget = "c2pa::utils::temp_file";
constexpr std::string_view kNoteName = ".pryv-helper-side-car-note";
constexpr std::string_view kNoteTag = "pryv-helper side-car note";
// A mark names an id and a file name; a note three paths and three identities.
constexpr std::size_t kMarkLimit = 4096;
constexpr std::size_t kNoteLimit = 64 * 1024;
// A cloud embed's working folder holds the save's own; nothing goes deeper.
constexpr int kDeepestFolder = 1;

Error os_error(int code) { return Error::from_io(IoError::from_errno(code)); }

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

// The old side-car set aside is whatever stood in its place but a folder: a link, say.
bool holds_set_aside(int folder) {
  const auto type = entry_type(folder, std::string(kSetAsideName));
  return type && *type != S_IFDIR;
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

// --- The side-car note ---------------------------------------------------------------------

std::string identity_text(const std::optional<FileIdentity>& identity) {
  if (!identity) return "-";
  std::string text = std::to_string(identity->device) + " " + std::to_string(identity->inode) +
                     " " + std::to_string(identity->size) + " " +
                     std::to_string(identity->modified_seconds) + " " +
                     std::to_string(identity->modified_nanoseconds) + " " +
                     std::to_string(identity->changed_seconds) + " " +
                     std::to_string(identity->changed_nanoseconds) + " ";
  text += identity->content ? hex_text(*identity->content, HexCase::Lower) : "-";
  return text;
}

std::optional<std::vector<std::uint8_t>> from_hex(std::string_view text) {
  if (text.size() % 2 != 0) return std::nullopt;
  std::vector<std::uint8_t> bytes(text.size() / 2);
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    auto [end, ec] = std::from_chars(text.data() + 2 * i, text.data() + 2 * i + 2, bytes[i], 16);
    if (ec != std::errc() || end != text.data() + 2 * i + 2) return std::nullopt;
  }
  return bytes;
}

std::string path_text(const std::filesystem::path& path) {
  const std::string& native = path.native();
  return hex_text(std::span(reinterpret_cast<const std::uint8_t*>(native.data()), native.size()),
                  HexCase::Lower);
}

std::optional<std::filesystem::path> path_from(std::string_view text) {
  auto bytes = from_hex(text);
  if (!bytes || bytes->empty()) return std::nullopt;
  return std::filesystem::path(std::string(bytes->begin(), bytes->end()));
}

// Reads the words of one identity; false unless they are one, or "-" where `optional`.
bool identity_from(std::string_view text, std::optional<FileIdentity>& identity) {
  if (text == "-") {
    identity.reset();
    return true;
  }
  FileIdentity read;
  const char* at = text.data();
  const char* end = text.data() + text.size();
  auto number = [&](auto& value) {
    auto [next, ec] = std::from_chars(at, end, value);
    if (ec != std::errc() || next == end || *next != ' ') return false;
    at = next + 1;
    return true;
  };
  if (!number(read.device) || !number(read.inode) || !number(read.size) ||
      !number(read.modified_seconds) || !number(read.modified_nanoseconds) ||
      !number(read.changed_seconds) || !number(read.changed_nanoseconds)) {
    return false;
  }
  const std::string_view content(at, static_cast<std::size_t>(end - at));
  if (content != "-") {
    read.content = from_hex(content);
    if (!read.content) return false;
  }
  identity = std::move(read);
  return true;
}

struct ReadNote {
  std::filesystem::path folder;  // the folder that held the working folder then
  SideCarNote note;
};

std::optional<ReadNote> read_note(std::string_view text) {
  std::vector<std::string_view> lines;
  while (!text.empty()) {
    const auto end = text.find('\n');
    if (end == std::string_view::npos) return std::nullopt;
    lines.push_back(text.substr(0, end));
    text.remove_prefix(end + 1);
  }
  const std::string_view kKeys[] = {"folder ", "asset ", "side-car ", "old ", "signed ", "beside "};
  if (lines.size() != 1 + std::size(kKeys) || lines[0] != kNoteTag) return std::nullopt;
  std::string_view values[std::size(kKeys)];
  for (std::size_t i = 0; i < std::size(kKeys); ++i) {
    if (!lines[i + 1].starts_with(kKeys[i])) return std::nullopt;
    values[i] = lines[i + 1].substr(kKeys[i].size());
  }
  ReadNote read;
  auto folder = path_from(values[0]);
  auto asset = path_from(values[1]);
  auto side_car = path_from(values[2]);
  std::optional<FileIdentity> signed_asset;
  if (!folder || !asset || !side_car || !identity_from(values[3], read.note.old_asset) ||
      !identity_from(values[4], signed_asset) || !signed_asset ||
      !identity_from(values[5], read.note.left_beside)) {
    return std::nullopt;
  }
  read.folder = std::move(*folder);
  read.note.asset = std::move(*asset);
  read.note.side_car = std::move(*side_car);
  read.note.signed_asset = std::move(*signed_asset);
  return read;
}

// A path of the note where the folder is now: the user may have renamed it since.
std::filesystem::path now_at(const std::filesystem::path& noted, const ReadNote& read,
                             const std::filesystem::path& folder_now) {
  if (noted.parent_path() == read.folder) return folder_now / noted.filename();
  return noted;
}

// The note keeps each file's size and times, and on a volume that may number its files anew
// (a share connected again, a card put back) its bytes too. The number alone proves nothing
// there: the old asset may take the signed copy's number.
bool same_bytes(const std::filesystem::path& path, const FileIdentity& noted) {
  struct stat info;
  if (!noted.content || ::stat(path.c_str(), &info) != 0 || !S_ISREG(info.st_mode) ||
      static_cast<std::uint64_t>(info.st_size) != noted.size) {
    return false;
  }
  const auto digest = content_digest(path);
  return digest && *digest == *noted.content;
}

// The file a note names, at `path` itself: the rename keeps the signed copy's size and times.
bool is_noted_entry(const std::filesystem::path& path, const FileIdentity& noted) {
  FileIdentity entry = noted;
  entry.content.reset();
  if (entry_identity(path) == entry) return true;
  struct stat info;
  return ::lstat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode) && same_bytes(path, noted);
}

bool is_old_asset(const std::filesystem::path& asset, const std::optional<FileIdentity>& old) {
  return expect_unchanged(asset, old).has_value() || (old && same_bytes(asset, *old));
}

// Puts the old side-car of a killed save where its note says it belongs. False when it cannot
// tell where that is: the folder, and the side-car in it, then stay.
bool settle_side_car(int folder, const std::filesystem::path& path) {
  const bool set_aside = holds_set_aside(folder);
  const auto text = read_small_file(folder, std::string(kNoteName), kNoteLimit);
  const auto read = text ? read_note(*text) : std::nullopt;
  auto log = log::get(kLogTarget);
  if (!read) {
    if (set_aside) {
      log->warn("Kept {}: it holds an old side-car store, and no note of where it belongs",
                path.string());
    }
    return !set_aside;
  }
  const std::filesystem::path parent = path.parent_path();
  const std::filesystem::path asset = now_at(read->note.asset, *read, parent);
  const std::filesystem::path side_car = now_at(read->note.side_car, *read, parent);
  const bool signed_in_place = is_noted_entry(asset, read->note.signed_asset);
  if (read->note.left_beside) {
    // The signed asset came, the old side-car beside it did not go yet.
    if (signed_in_place && is_noted_entry(side_car, *read->note.left_beside) &&
        ::unlink(side_car.c_str()) == 0) {
      (void)sync_folder_of(side_car);
      log->info("Removed {}, the side-car store of the version an embed replaced",
                side_car.string());
    }
    return true;
  }
  if (!set_aside || signed_in_place) return true;
  std::error_code ignored;
  if (is_old_asset(asset, read->note.old_asset) &&
      !std::filesystem::exists(std::filesystem::symlink_status(side_car, ignored)) &&
      ::renameat(folder, std::string(kSetAsideName).c_str(), AT_FDCWD, side_car.c_str()) == 0) {
    (void)sync_folder_of(side_car);
    log->info("Put {} back beside its asset, which an embed that did not finish left as it was",
              side_car.string());
    return true;
  }
  log->warn(
      "Kept {}: it holds the old side-car store of {}, which is neither the file it was made "
      "for nor the signed one, or another stands in its place",
      path.string(), asset.string());
  return false;
}

// --- Working folders ----------------------------------------------------------------------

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
    const bool ours = name == kFolderMarkName || name == kNoteName || is_working_file_name(name) ||
                      name == made_for || name == made_for_side_car ||
                      is_rewrite_of(name, made_for);
    const bool set_aside = name == kSetAsideName && holds_set_aside(claimed.fd.get());
    if (!set_aside && (!ours || entry_type(claimed.fd.get(), name) != S_IFREG)) {
      return std::nullopt;
    }
    claimed.files.push_back(name);
  }
  return claimed;
}

bool settle_all(const Claimed& claimed) {
  for (const auto& inner : claimed.folders) {
    if (!settle_all(inner)) return false;
  }
  return settle_side_car(claimed.fd.get(), claimed.path);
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
  return claimed && settle_all(*claimed) && remove_claimed(*claimed);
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

std::optional<FileIdentity> entry_identity(const std::filesystem::path& path) {
  struct stat info;
  if (::lstat(path.c_str(), &info) != 0) return std::nullopt;
  return FileIdentity{.device = static_cast<std::uint64_t>(info.st_dev),
                      .inode = static_cast<std::uint64_t>(info.st_ino),
                      .size = static_cast<std::uint64_t>(info.st_size),
                      .modified_seconds = static_cast<std::int64_t>(info.st_mtim.tv_sec),
                      .modified_nanoseconds = static_cast<std::int64_t>(info.st_mtim.tv_nsec)};
}

Result<void> write_side_car_note(const std::filesystem::path& working_folder,
                                 const SideCarNote& note, bool flush) {
  const std::string text =
      std::string(kNoteTag) + "\nfolder " + path_text(working_folder.parent_path()) + "\nasset " +
      path_text(note.asset) + "\nside-car " + path_text(note.side_car) + "\nold " +
      identity_text(note.old_asset) + "\nsigned " + identity_text(note.signed_asset) + "\nbeside " +
      identity_text(note.left_beside) + "\n";
  const std::filesystem::path path = working_folder / kNoteName;
  const Fd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
  if (!fd) return fail(os_error(errno));
  if (const int code = write_text(fd.get(), text); code != 0) return fail(os_error(code));
  if (!flush) return {};
  if (::fsync(fd.get()) != 0) return fail(os_error(errno));
  return sync_folder_of(path);
}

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
