// Files are rewritten in one way only: the new content goes into a file created exclusively
// beside the target, is flushed, and is renamed over the target. A failure at any point before
// the rename leaves the target exactly as it was.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "c2pa/error.hpp"
#include "c2pa/stream.hpp"
#include "c2pa/utils/temp_folder.hpp"

namespace c2pa::utils {

class ReplacementFile {
 public:
  // A new file named kWorkingFilePrefix and six random letters or digits, in the target's
  // folder, locked (flock) until it is committed or dropped.
  static Result<ReplacementFile> create_beside(const std::filesystem::path& target);

  ReplacementFile(ReplacementFile&& other) noexcept;
  ReplacementFile& operator=(ReplacementFile&&) = delete;
  ~ReplacementFile();

  FileStream& stream() { return *stream_; }
  const std::filesystem::path& path() const { return path_; }

  // Takes over the content of `file`: renames it into this file's place when the two share a
  // file system, else copies it, leaving `file` where it was.
  Result<void> take_content_of(const std::filesystem::path& file);

  // Gives the file the target's owner and permission bits (or `mode_if_new` when there is no
  // target yet), flushes it, renames it over the target and flushes the target's folder. A
  // target in a working folder (TempFolder) is not flushed: the commit that takes it out of the
  // folder does that.
  Result<void> commit(unsigned mode_if_new = 0644);

 private:
  ReplacementFile(std::filesystem::path path, std::filesystem::path target, FileStream stream)
      : path_(std::move(path)), target_(std::move(target)), stream_(std::move(stream)) {}

  std::filesystem::path path_;
  std::filesystem::path target_;
  std::optional<FileStream> stream_;
  bool committed_ = false;
};

// Whether `file` is in a working folder (TempFolder) of this process: nobody's file yet, flushed
// only when a commit takes it out of the folder.
bool in_working_folder(const std::filesystem::path& file);

// The mark in every working folder: the owner's line (as asset_lock_content writes it), then the
// name of the file the folder is made for.
inline constexpr std::string_view kFolderMarkName = ".pryv-helper-folder";

// The owner a mark names; none unless it is one.
std::optional<std::string_view> owner_of_mark(std::string_view mark);

// The exact names of working folders and files: the prefix and six random letters or digits; of
// asset locks: the prefix and an inode number's digits.
bool is_working_folder_name(std::string_view name);
bool is_working_file_name(std::string_view name);
bool is_asset_lock_name(std::string_view name);

// Writes all of `text` at the file's offset; 0, or the error's number.
int write_text(int fd, std::string_view text);

// Whether `fd` is still what `path` names: a sweep of stale working files may have taken the name
// away between its creation and a lock.
bool still_named(int fd, const std::filesystem::path& path);

// Takes the lock that marks a working file or folder as in use; false when another holds it or
// the name no longer leads to `fd`.
bool lock_in_use(int fd, const std::filesystem::path& path);

// Taking a file's last name away frees its blocks and cached pages there and then, which for a
// large file takes about as long as writing it did. A file about to be replaced is held open
// across the rename, and let go on a thread of its own, off the caller's path. None when the file
// is small, or not there.
std::optional<FileStream> hold_until_replaced(const std::filesystem::path& file);
void release_later(std::optional<FileStream> held);

// Starts writing the file's content out to the disk, and returns at once: the flush that has to
// come before the file is put in place then finds most of it done.
void start_writeback(const std::filesystem::path& file);

// The two halves of a commit, for a caller that puts several files in place together or checks
// the target between them. The first gives `file` the owner (where the process may) and
// permission bits of `target`, or `mode_if_new` when there is none, changing only what differs
// and going on without what the file system cannot keep, then flushes it (unless `working`);
// the second renames `file` over `target` and, unless `working`, flushes the folder. It fails only
// when the rename does: a folder that cannot be flushed after it is logged, as the file is in
// place then.
Result<void> ready_to_replace(FileStream& file, const std::filesystem::path& target, bool working,
                              unsigned mode_if_new = 0644);
Result<void> rename_over(const std::filesystem::path& file, const std::filesystem::path& target,
                         bool working);

// Flushes the folder that holds `file`, so that a name just given there survives a power loss.
Result<void> sync_folder_of(const std::filesystem::path& file);

// Replaces the content of `target` with `bytes`.
Result<void> replace_file(const std::filesystem::path& target, std::span<const std::uint8_t> bytes);

// Copies `source` over `destination`, which may exist or not; a new destination takes the
// source's permission bits.
Result<void> copy_file_over(const std::filesystem::path& source,
                            const std::filesystem::path& destination);

}  // namespace c2pa::utils
