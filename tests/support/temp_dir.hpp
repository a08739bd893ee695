#pragma once

#include <cstdint>
#include <filesystem>
#include <span>
#include <string>
#include <vector>

namespace pryv_test {

// A fresh folder under the system's temporary folder, removed with everything in it.
class TempDir {
 public:
  TempDir();
  // The same under `parent`, for a test that needs a given file system.
  explicit TempDir(const std::filesystem::path& parent);
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::filesystem::path& path() const { return path_; }
  std::filesystem::path operator/(const std::filesystem::path& rest) const { return path_ / rest; }

 private:
  std::filesystem::path path_;
};

std::string read_text(const std::filesystem::path& path);
void write_bytes(const std::filesystem::path& path, const std::string& bytes);
std::vector<std::uint8_t> read_file(const std::filesystem::path& path);
void write_file(const std::filesystem::path& path, std::span<const std::uint8_t> bytes);
std::vector<std::filesystem::path> files_in(const std::filesystem::path& folder);

// The bytes the file system holds for the file's data: less than its size for a sparse file.
std::uintmax_t allocated_bytes(const std::filesystem::path& path);

// The folders of the file systems a test of sparse files runs on: the temporary folder's and, when
// the machine has one, a memory file system's.
std::vector<std::filesystem::path> sparse_test_roots();

}  // namespace pryv_test
