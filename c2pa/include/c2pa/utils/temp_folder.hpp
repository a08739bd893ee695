// A working folder of its own for a job that writes files before it puts them in place.
#pragma once

#include <filesystem>
#include <string_view>

#include "c2pa/error.hpp"

namespace c2pa::utils {

// Every folder and file this library makes on its way to replacing a user's file starts with
// one of these names, so that one left by a killed process can be told from the user's own.
inline constexpr std::string_view kWorkingFolderPrefix = ".pryv-helper-work-";
inline constexpr std::string_view kWorkingFilePrefix = ".pryv-helper-tmp-";
// The file beside an asset whose lock keeps a second embed off it while one runs.
inline constexpr std::string_view kAssetLockPrefix = ".pryv-helper-lock-";

// A new folder named kWorkingFolderPrefix and six random letters or digits, open to its owner
// only, and locked (flock) for as long as the object lives: a folder of that name that nobody
// holds is left by a process that did not finish. It is removed with everything in it when the
// object goes.
class TempFolder {
 public:
  // In the system's temporary folder.
  static Result<TempFolder> create();
  // The same beside `target`, on its file system, so that a file made in it is renamed over
  // the target rather than copied.
  static Result<TempFolder> create_beside(const std::filesystem::path& target);

  TempFolder(TempFolder&& other) noexcept : path_(std::move(other.path_)), lock_(other.lock_) {
    other.path_.clear();
    other.lock_ = -1;
  }
  TempFolder& operator=(TempFolder&&) = delete;
  ~TempFolder();

  const std::filesystem::path& path() const { return path_; }

 private:
  TempFolder(std::filesystem::path path, int lock) : path_(std::move(path)), lock_(lock) {}
  static Result<TempFolder> create_in(const std::filesystem::path& parent);

  std::filesystem::path path_;
  int lock_ = -1;  // the folder, open, with its flock
};

// Removes the working folders and files directly in `folder` that no process holds: those of a
// save that was killed or lost its power. Each one removed is logged. Returns how many went.
// With `asset_locks`, the asset locks too: only where no embed can be starting in the folder, as
// the sweep would hold a lock being taken for a moment, and the embed taking it find it busy.
int remove_stale_working_files(const std::filesystem::path& folder, bool asset_locks = false);

}  // namespace c2pa::utils
