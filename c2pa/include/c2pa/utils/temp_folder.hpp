// A working folder of its own for a job that writes files before it puts them in place.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "c2pa/error.hpp"

namespace c2pa::utils {

// Every folder and file this library makes on its way to replacing a user's file is named one
// of these prefixes and a suffix of a fixed form, so that one left by a killed process can be
// told from the user's own.
inline constexpr std::string_view kWorkingFolderPrefix = ".pryv-helper-work-";
inline constexpr std::string_view kWorkingFilePrefix = ".pryv-helper-tmp-";
// The file beside an asset whose lock keeps a second embed off it while one runs; the suffix is
// the asset's inode number.
inline constexpr std::string_view kAssetLockPrefix = ".pryv-helper-lock-";

// A new random id of 32 lower-case hexadecimal digits, for the work of one embed.
std::string new_owner_id();

// What the asset lock of the embed `owner` holds, so that a sweep can tell it from a file of the
// user's that happens to have such a name.
std::string asset_lock_content(std::string_view owner);

// The embed that `content` names, when it is what asset_lock_content writes; the first line of
// a record, and of a working folder's mark, is the same.
std::optional<std::string_view> owner_of_lock(std::string_view content);

// Whether `content` is what an asset lock holds: that of an embed, or nothing at all, as an
// older version left it.
bool is_asset_lock_content(std::string_view content);

// Whether the regular file open as `fd` holds that.
bool holds_asset_lock(int fd);

// The working folders made on this thread while it lives carry `owner` (else an id of their
// own), which the record of the embed keeps too: a folder found again by its record proves
// that it is the one by that id, which a reused inode number cannot fake.
class OwnerScope {
 public:
  explicit OwnerScope(std::string owner);
  ~OwnerScope();
  OwnerScope(const OwnerScope&) = delete;
  OwnerScope& operator=(const OwnerScope&) = delete;

 private:
  std::string previous_;
};

// A new folder named kWorkingFolderPrefix and six random letters or digits, open to its owner
// only, and locked (flock) for as long as the object lives: a folder of that name that nobody
// holds is left by a process that did not finish. It holds a mark naming its owner and the
// file it is made for, so that a sweep removes it only when it is provably one of these and
// holds nothing else. It is removed with everything in it when the object goes.
class TempFolder {
 public:
  // In the system's temporary folder.
  static Result<TempFolder> create(const std::filesystem::path& file_name = {});
  // The same beside `target`, on its file system, so that a file made in it is renamed over
  // the target rather than copied. `file_name` is the name of the file the folder is made for.
  static Result<TempFolder> create_beside(const std::filesystem::path& target,
                                          const std::filesystem::path& file_name = {});

  TempFolder(TempFolder&& other) noexcept : path_(std::move(other.path_)), lock_(other.lock_) {
    other.path_.clear();
    other.lock_ = -1;
  }
  TempFolder& operator=(TempFolder&&) = delete;
  ~TempFolder();

  const std::filesystem::path& path() const { return path_; }

 private:
  TempFolder(std::filesystem::path path, int lock) : path_(std::move(path)), lock_(lock) {}
  static Result<TempFolder> create_in(const std::filesystem::path& parent,
                                      const std::filesystem::path& file_name);

  std::filesystem::path path_;
  int lock_ = -1;  // the folder, open, with its flock
};

// Removes what killed or powerless processes left directly in `folder`, held by nobody: working
// files of the exact form, asset locks of the exact form holding nothing or an embed's id, and
// working folders that prove to be ours and hold only what a save puts there. An old side-car
// store that a killed save set aside in its working folder goes back beside its asset while the
// asset is still the file it was made for, and goes only once the signed asset is in place.
// Each one removed is logged. Returns how many went.
int remove_stale_working_files(const std::filesystem::path& folder);

// Whether `folder` holds an asset lock or a working folder of the embed `owner`: the proof that
// it is the folder that embed worked in.
bool holds_work_of(const std::filesystem::path& folder, std::string_view owner);

}  // namespace c2pa::utils
