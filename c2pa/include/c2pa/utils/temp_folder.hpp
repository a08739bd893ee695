// A working folder of its own for a job that writes files before it puts them in place.
#pragma once

#include <filesystem>

#include "c2pa/error.hpp"

namespace c2pa::utils {

// A new folder named ".tmp" and six random letters or digits in the system's temporary folder,
// open to its owner only. It is removed with everything in it when the object goes.
class TempFolder {
 public:
  static Result<TempFolder> create();
  // The same beside `target`, on its file system, so that a file made in it is renamed over
  // the target rather than copied.
  static Result<TempFolder> create_beside(const std::filesystem::path& target);

  TempFolder(TempFolder&& other) noexcept : path_(std::move(other.path_)) { other.path_.clear(); }
  TempFolder& operator=(TempFolder&&) = delete;
  ~TempFolder();

  const std::filesystem::path& path() const { return path_; }

 private:
  explicit TempFolder(std::filesystem::path path) : path_(std::move(path)) {}
  static Result<TempFolder> create_in(const std::filesystem::path& parent);

  std::filesystem::path path_;
};

}  // namespace c2pa::utils
