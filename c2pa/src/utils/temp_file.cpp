#include "utils/temp_file.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <mutex>
#include <random>
#include <set>
#include <string_view>
#include <system_error>
#include <thread>
#include <utility>

#include "c2pa/log.hpp"
#include "c2pa/utils/uuid.hpp"
#include "utils/hex.hpp"
#include "utils/pause_point.hpp"

namespace c2pa::utils {

namespace {

constexpr std::string_view kAlphanumeric =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
constexpr int kRandomCharacters = 6;
// A clash of six random characters is unlikely; a few more tries cover a crowded folder.
constexpr int kNameAttempts = 16;
constexpr std::string_view kOwnerTag = "pryv-helper embed ";
constexpr std::size_t kOwnerIdLength = 32;

thread_local std::string current_owner;

std::string random_name(std::string_view prefix, int random_characters) {
  thread_local std::mt19937 generator{std::random_device{}()};
  std::uniform_int_distribution<std::size_t> pick(0, kAlphanumeric.size() - 1);
  std::string name(prefix);
  for (int i = 0; i < random_characters; ++i) name += kAlphanumeric[pick(generator)];
  return name;
}

bool is_random_name(std::string_view name, std::string_view prefix) {
  if (!name.starts_with(prefix)) return false;
  name.remove_prefix(prefix.size());
  return name.size() == kRandomCharacters &&
         name.find_first_not_of(kAlphanumeric) == std::string_view::npos;
}

bool is_owner_id(std::string_view text) {
  return text.size() == kOwnerIdLength &&
         text.find_first_not_of("0123456789abcdef") == std::string_view::npos;
}

bool name_taken(const Error& error) {
  const IoError* io = error.io_error();
  return io && io->os_code() == EEXIST;
}

Error os_error(int code) { return Error::from_io(IoError::from_errno(code)); }

// The working folders of this process. What is written in one is nobody's file yet: it leaves the
// folder only by a commit over a file outside it, which flushes it then. Flushing it at every
// step of a job would put the whole file on the disk once a step.
class WorkingFolders {
 public:
  void add(const std::filesystem::path& folder) {
    std::lock_guard lock(mutex_);
    folders_.insert(folder);
  }
  void remove(const std::filesystem::path& folder) {
    std::lock_guard lock(mutex_);
    folders_.erase(folder);
  }
  bool holds(const std::filesystem::path& file) {
    std::lock_guard lock(mutex_);
    return folders_.contains(file.parent_path());
  }

 private:
  std::mutex mutex_;
  std::set<std::filesystem::path> folders_;
};

WorkingFolders& working_folders() {
  static WorkingFolders folders;
  return folders;
}

// Where the folder open as `fd` is now: the user may have renamed a folder above it meanwhile.
// `named` unless the system can tell, and the place it tells holds that very folder.
std::filesystem::path where_now(int fd, const std::filesystem::path& named) {
  if (fd < 0) return named;
  std::error_code code;
  std::filesystem::path now =
      std::filesystem::read_symlink("/proc/self/fd/" + std::to_string(fd), code);
  struct stat held, there;
  if (code || !now.is_absolute() || ::fstat(fd, &held) != 0 || ::lstat(now.c_str(), &there) != 0 ||
      held.st_dev != there.st_dev || held.st_ino != there.st_ino) {
    return named;
  }
  return now;
}

// What a file system that keeps no modes or owners of its own (FAT and exFAT, through FUSE or
// not) answers a change of them. A file put in place there goes without them, as `cp -p` does.
bool keeps_no_attributes(int code) {
  return code == ENOSYS || code == EPERM || code == ENOTSUP || code == EOPNOTSUPP;
}

void note_kept_none(const std::filesystem::path& target, std::string_view what, int code) {
  log::get("c2pa::utils::temp_file")
      ->info("{} is put in place without its {}: its file system keeps none ({})", target.string(),
             what, IoError::from_errno(code).fmt());
}

// Below this a file's blocks are freed about as fast as a thread is started.
constexpr std::uint64_t kReleaseLaterFrom = std::uint64_t{1} << 20;

// The mark that proves a folder one of these: who made it, and for which file. Written before
// anything else goes into the folder.
Result<void> mark(int folder, const std::filesystem::path& file_name) {
  const int fd = ::openat(folder, std::string(kFolderMarkName).c_str(),
                          O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) return fail(os_error(errno));
  const std::string text =
      asset_lock_content(current_owner.empty() ? new_owner_id() : current_owner) +
      file_name.native();
  const int code = write_text(fd, text);
  ::close(fd);
  if (code != 0) return fail(os_error(code));
  return {};
}

}  // namespace

std::string new_owner_id() { return hex_text(new_uuid_v4_bytes(), HexCase::Lower); }

std::string asset_lock_content(std::string_view owner) {
  return std::string(kOwnerTag).append(owner).append("\n");
}

std::optional<std::string_view> owner_of_lock(std::string_view content) {
  if (!content.starts_with(kOwnerTag) || !content.ends_with('\n')) return std::nullopt;
  content.remove_prefix(kOwnerTag.size());
  content.remove_suffix(1);
  if (!is_owner_id(content)) return std::nullopt;
  return content;
}

bool is_asset_lock_content(std::string_view content) {
  return content.empty() || owner_of_lock(content);
}

bool holds_asset_lock(int fd) {
  // An id and its tag.
  constexpr std::size_t kLockLimit = 64;
  struct stat info;
  if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode) ||
      static_cast<std::uint64_t>(info.st_size) > kLockLimit) {
    return false;
  }
  std::string content(static_cast<std::size_t>(info.st_size), '\0');
  return ::pread(fd, content.data(), content.size(), 0) == info.st_size &&
         is_asset_lock_content(content);
}

std::optional<std::string_view> owner_of_mark(std::string_view mark) {
  const auto end = mark.find('\n');
  if (end == std::string_view::npos) return std::nullopt;
  return owner_of_lock(mark.substr(0, end + 1));
}

bool is_asset_lock_name(std::string_view name) {
  if (!name.starts_with(kAssetLockPrefix)) return false;
  name.remove_prefix(kAssetLockPrefix.size());
  // An inode number: the digits of a 64-bit number.
  return !name.empty() && name.size() <= 20 &&
         name.find_first_not_of("0123456789") == std::string_view::npos;
}

bool is_working_folder_name(std::string_view name) {
  return is_random_name(name, kWorkingFolderPrefix);
}

bool is_working_file_name(std::string_view name) {
  return is_random_name(name, kWorkingFilePrefix);
}

int write_text(int fd, std::string_view text) {
  while (!text.empty()) {
    const ssize_t n = ::write(fd, text.data(), text.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return errno;
    if (n == 0) return EIO;
    text.remove_prefix(static_cast<std::size_t>(n));
  }
  return 0;
}

bool still_named(int fd, const std::filesystem::path& path) {
  struct stat held, named;
  return ::fstat(fd, &held) == 0 && ::lstat(path.c_str(), &named) == 0 &&
         held.st_dev == named.st_dev && held.st_ino == named.st_ino;
}

bool lock_in_use(int fd, const std::filesystem::path& path) {
  return ::flock(fd, LOCK_EX | LOCK_NB) == 0 && still_named(fd, path);
}

OwnerScope::OwnerScope(std::string owner)
    : previous_(std::exchange(current_owner, std::move(owner))) {}

OwnerScope::~OwnerScope() { current_owner = std::move(previous_); }

bool in_working_folder(const std::filesystem::path& file) { return working_folders().holds(file); }

std::optional<FileStream> hold_until_replaced(const std::filesystem::path& file) {
  auto held = FileStream::open(file);
  if (!held) return std::nullopt;
  struct stat status = {};
  if (::fstat(held->fd(), &status) != 0 || !S_ISREG(status.st_mode) ||
      static_cast<std::uint64_t>(status.st_size) < kReleaseLaterFrom) {
    return std::nullopt;
  }
  return std::move(*held);
}

void start_writeback(const std::filesystem::path& file) {
  auto held = FileStream::open(file);
  if (!held) return;
  try {
    std::thread([file = std::move(*held)] {
      ::sync_file_range(file.fd(), 0, 0, SYNC_FILE_RANGE_WRITE);
    }).detach();
  } catch (const std::system_error&) {
    // The flush to come does it all, then.
  }
}

void release_later(std::optional<FileStream> held) {
  if (!held) return;
  try {
    std::thread([file = std::move(*held)] {}).detach();
  } catch (const std::system_error&) {
    // Released here, then.
  }
}

Result<ReplacementFile> ReplacementFile::create_beside(const std::filesystem::path& target) {
  std::filesystem::path folder = target.parent_path();
  for (int attempt = 0;; ++attempt) {
    std::filesystem::path candidate = folder / random_name(kWorkingFilePrefix, kRandomCharacters);
    auto stream = FileStream::create_new(candidate);
    if (stream) {
      if (lock_in_use(stream->fd(), candidate)) {
        return ReplacementFile(candidate, target, std::move(*stream));
      }
    } else if (!name_taken(stream.error()) || attempt + 1 == kNameAttempts) {
      return fail(std::move(stream.error()));
    }
    if (attempt + 1 == kNameAttempts) return fail(os_error(EEXIST));
  }
}

ReplacementFile::ReplacementFile(ReplacementFile&& other) noexcept
    : path_(std::move(other.path_)),
      target_(std::move(other.target_)),
      stream_(std::move(other.stream_)),
      committed_(other.committed_) {
  other.stream_.reset();
  other.committed_ = true;
}

ReplacementFile::~ReplacementFile() {
  stream_.reset();
  if (!committed_) std::remove(path_.c_str());
}

Result<void> ReplacementFile::take_content_of(const std::filesystem::path& file) {
  if (std::rename(file.c_str(), path_.c_str()) == 0) {
    // The name now holds the moved file; the empty one it had is gone.
    auto moved = FileStream::open(path_, FileStream::Mode::ReadWrite);
    if (!moved) return fail(std::move(moved.error()));
    ::flock(moved->fd(), LOCK_EX | LOCK_NB);
    stream_.emplace(std::move(*moved));
    return {};
  }
  auto in = FileStream::open(file);
  if (!in) return fail(std::move(in.error()));
  auto length = in->length();
  if (!length) return fail(std::move(length.error()));
  return copy_bytes(*in, *stream_, *length);
}

Result<void> ReplacementFile::commit(unsigned mode_if_new) {
  const bool working = in_working_folder(target_);
  if (auto r = ready_to_replace(*stream_, target_, working, mode_if_new); !r) return r;
  stream_.reset();
  if (auto r = rename_over(path_, target_, working); !r) return r;
  committed_ = true;
  return {};
}

Result<void> ready_to_replace(FileStream& file, const std::filesystem::path& target, bool working,
                              unsigned mode_if_new) {
  struct stat own;
  if (::fstat(file.fd(), &own) != 0) return fail(os_error(errno));
  struct stat target_stat;
  mode_t mode = static_cast<mode_t>(mode_if_new);
  if (::stat(target.c_str(), &target_stat) == 0) {
    mode = target_stat.st_mode & 07777;
    // The owner stays where the process may keep it (as root, or a group it is in); the bits
    // are given after, as a change of owner clears the set-id ones.
    if (own.st_uid != target_stat.st_uid || own.st_gid != target_stat.st_gid) {
      if (::fchown(file.fd(), target_stat.st_uid, target_stat.st_gid) != 0) {
        // Refused to a process that may not give files away, as it should be: not worth a note.
        if (!working && errno != EPERM && keeps_no_attributes(errno)) {
          note_kept_none(target, "owner", errno);
        }
        (void)::fchown(file.fd(), static_cast<uid_t>(-1), target_stat.st_gid);
      }
      if (::fstat(file.fd(), &own) != 0) return fail(os_error(errno));
    }
  }
  // A change that is not needed is not asked for: a file system without modes refuses every one.
  if ((own.st_mode & 07777) != mode && ::fchmod(file.fd(), mode) != 0) {
    const int code = errno;
    if (!keeps_no_attributes(code)) return fail(os_error(code));
    // A working file is nobody's yet: the note is for the file put in place of the user's.
    if (!working) note_kept_none(target, "permission bits", code);
  }
  // Last, so that the flush covers the owner and the mode too.
  if (!working) {
    if (auto r = file.sync(); !r) return r;
  }
  return {};
}

Result<void> sync_folder_of(const std::filesystem::path& file) {
  std::filesystem::path folder = file.parent_path();
  if (folder.empty()) folder = ".";
  const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return fail(os_error(errno));
  const bool synced = ::fsync(fd) == 0;
  const int code = errno;
  ::close(fd);
  if (!synced && code != EINVAL) return fail(os_error(code));
  return {};
}

Result<void> rename_over(const std::filesystem::path& file, const std::filesystem::path& target,
                         bool working) {
  std::optional<FileStream> replaced = hold_until_replaced(target);
  // A rename over a file has the file system start writing the new one out, and wait for its
  // blocks; a working copy is nobody else's, so the old one can go first.
  if (working) ::unlink(target.c_str());
  if (std::rename(file.c_str(), target.c_str()) != 0) return fail(os_error(errno));
  release_later(std::move(replaced));
  if (working) return {};
  // Until its folder is on the disk too, a power loss can bring the old name back. The file is in
  // place all the same, and the caller goes on as it is: a failure here is not one to undo.
  Result<void> synced = sync_folder_of(target);
  if (const int code = injected_fault("folder-flush", target); code != 0 && synced) {
    synced = fail(os_error(code));
  }
  if (!synced) {
    log::get("c2pa::utils::temp_file")
        ->warn(
            "{} is in place, but its folder could not be flushed ({}): a power loss may bring "
            "the file it replaced back",
            target.string(), synced.error().fmt());
  }
  return {};
}

Result<TempFolder> TempFolder::create(const std::filesystem::path& file_name) {
  std::error_code code;
  std::filesystem::path system = std::filesystem::temp_directory_path(code);
  if (code) return fail(Error::from_io(IoError::from_error_code(code)));
  return create_in(system, file_name);
}

Result<TempFolder> TempFolder::create_beside(const std::filesystem::path& target,
                                             const std::filesystem::path& file_name) {
  std::filesystem::path folder = target.parent_path();
  return create_in(folder.empty() ? std::filesystem::path(".") : folder, file_name);
}

Result<TempFolder> TempFolder::create_in(const std::filesystem::path& parent,
                                         const std::filesystem::path& file_name) {
  for (int attempt = 0;; ++attempt) {
    std::filesystem::path candidate = parent / random_name(kWorkingFolderPrefix, kRandomCharacters);
    if (::mkdir(candidate.c_str(), 0700) == 0) {
      const int lock = ::open(candidate.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
      if (lock >= 0 && lock_in_use(lock, candidate)) {
        if (auto marked = mark(lock, file_name); !marked) {
          // Nothing but the mark can be in it yet.
          ::unlinkat(lock, std::string(kFolderMarkName).c_str(), 0);
          ::rmdir(candidate.c_str());
          ::close(lock);
          return fail(std::move(marked.error()));
        }
        working_folders().add(candidate);
        return TempFolder(std::move(candidate), lock);
      }
      // A sweep took it: it removes it too.
      if (lock >= 0) ::close(lock);
      if (attempt + 1 == kNameAttempts) return fail(os_error(EEXIST));
      continue;
    }
    Error error = os_error(errno);
    if (!name_taken(error) || attempt + 1 == kNameAttempts) return fail(std::move(error));
  }
}

TempFolder::~TempFolder() {
  if (path_.empty()) return;
  working_folders().remove(path_);
  std::error_code ignored;
  std::filesystem::remove_all(where_now(lock_, path_), ignored);
  if (lock_ >= 0) ::close(lock_);
}

Result<void> replace_file(const std::filesystem::path& target,
                          std::span<const std::uint8_t> bytes) {
  auto out = ReplacementFile::create_beside(target);
  if (!out) return fail(std::move(out.error()));
  if (auto r = out->stream().write_all(bytes); !r) return r;
  return out->commit();
}

Result<void> copy_file_over(const std::filesystem::path& source,
                            const std::filesystem::path& destination) {
  auto in = FileStream::open(source);
  if (!in) return fail(std::move(in.error()));
  struct stat source_stat;
  if (::fstat(in->fd(), &source_stat) != 0) return fail(os_error(errno));
  auto out = ReplacementFile::create_beside(destination);
  if (!out) return fail(std::move(out.error()));
  if (auto r = copy_bytes(*in, out->stream(), static_cast<std::uint64_t>(source_stat.st_size)); !r)
    return r;
  return out->commit(source_stat.st_mode & 07777);
}

}  // namespace c2pa::utils
