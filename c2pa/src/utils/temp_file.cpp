#include "utils/temp_file.hpp"

#include <fcntl.h>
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

namespace c2pa::utils {

namespace {

constexpr std::string_view kTempPrefix = "c2pa_temp";
constexpr std::string_view kFolderPrefix = ".tmp";
constexpr std::string_view kAlphanumeric =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
// A clash of five random characters is unlikely; a few more tries cover a crowded folder.
constexpr int kNameAttempts = 16;

std::string random_name(std::string_view prefix, int random_characters) {
  thread_local std::mt19937 generator{std::random_device{}()};
  std::uniform_int_distribution<std::size_t> pick(0, kAlphanumeric.size() - 1);
  std::string name(prefix);
  for (int i = 0; i < random_characters; ++i) name += kAlphanumeric[pick(generator)];
  return name;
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

// Below this a file's blocks are freed about as fast as a thread is started.
constexpr std::uint64_t kReleaseLaterFrom = std::uint64_t{1} << 20;

}  // namespace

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
    std::filesystem::path candidate = folder / random_name(kTempPrefix, 5);
    auto stream = FileStream::create_new(candidate);
    if (stream) return ReplacementFile(candidate, target, std::move(*stream));
    if (!name_taken(stream.error()) || attempt + 1 == kNameAttempts) {
      return fail(std::move(stream.error()));
    }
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
  if (!working) {
    if (auto r = stream_->sync(); !r) return r;
  }
  struct stat target_stat;
  mode_t mode = ::stat(target_.c_str(), &target_stat) == 0 ? target_stat.st_mode & 07777
                                                           : static_cast<mode_t>(mode_if_new);
  if (::fchmod(stream_->fd(), mode) != 0) return fail(os_error(errno));
  stream_.reset();
  std::optional<FileStream> replaced = hold_until_replaced(target_);
  // A rename over a file has the file system start writing the new one out, and wait for its
  // blocks; a working copy is nobody else's, so the old one can go first.
  if (working) ::unlink(target_.c_str());
  if (std::rename(path_.c_str(), target_.c_str()) != 0) return fail(os_error(errno));
  committed_ = true;
  release_later(std::move(replaced));
  return {};
}

Result<TempFolder> TempFolder::create() {
  std::error_code code;
  std::filesystem::path system = std::filesystem::temp_directory_path(code);
  if (code) return fail(Error::from_io(IoError::from_error_code(code)));
  return create_in(system);
}

Result<TempFolder> TempFolder::create_beside(const std::filesystem::path& target) {
  std::filesystem::path folder = target.parent_path();
  return create_in(folder.empty() ? std::filesystem::path(".") : folder);
}

Result<TempFolder> TempFolder::create_in(const std::filesystem::path& parent) {
  for (int attempt = 0;; ++attempt) {
    std::filesystem::path candidate = parent / random_name(kFolderPrefix, 6);
    if (::mkdir(candidate.c_str(), 0700) == 0) {
      working_folders().add(candidate);
      return TempFolder(std::move(candidate));
    }
    Error error = os_error(errno);
    if (!name_taken(error) || attempt + 1 == kNameAttempts) return fail(std::move(error));
  }
}

TempFolder::~TempFolder() {
  if (path_.empty()) return;
  working_folders().remove(path_);
  std::error_code ignored;
  std::filesystem::remove_all(path_, ignored);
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
