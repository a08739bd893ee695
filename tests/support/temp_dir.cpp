/*
 * Gives tests a self-removing folder and small helpers that read, write, list and measure files.
 * The read and list helpers report no failure: what cannot be opened comes back empty. The TempDir
 * constructor and allocated_bytes throw instead.
 */
#include "support/temp_dir.hpp"

#include <sys/stat.h>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <sstream>
#include <stdexcept>

namespace pryv_test {

TempDir::TempDir() : TempDir(std::filesystem::temp_directory_path()) {}

TempDir::TempDir(const std::filesystem::path& parent) {
  // mkdtemp writes the chosen name over the six X characters in place, so it needs a mutable
  // buffer, and path_ is taken only afterwards.
  std::string pattern = (parent / "pryv-test-XXXXXX").string();
  if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
  path_ = pattern;
}

TempDir::~TempDir() {
  // The error code keeps remove_all from throwing on a file system error; an exception leaving a
  // destructor would end the program.
  std::error_code ec;
  std::filesystem::remove_all(path_, ec);
}

std::string read_text(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

void write_bytes(const std::filesystem::path& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

std::vector<std::uint8_t> read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<std::uint8_t>(std::istreambuf_iterator<char>(in),
                                   std::istreambuf_iterator<char>());
}

void write_file(const std::filesystem::path& path, std::span<const std::uint8_t> bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()),
            static_cast<std::streamsize>(bytes.size()));
}

std::vector<std::filesystem::path> files_in(const std::filesystem::path& folder) {
  std::vector<std::filesystem::path> files;
  std::error_code ec;
  // With ec given, a folder that cannot be opened yields the end iterator. The order of the
  // entries is unspecified.
  for (const auto& entry : std::filesystem::directory_iterator(folder, ec)) {
    files.push_back(entry.path());
  }
  return files;
}

std::uintmax_t allocated_bytes(const std::filesystem::path& path) {
  struct stat info = {};
  if (::stat(path.c_str(), &info) != 0) throw std::runtime_error("stat failed: " + path.string());
  // Linux counts st_blocks in units of 512 bytes whatever the file system's block size, so 8
  // blocks are 4096 bytes.
  return static_cast<std::uintmax_t>(info.st_blocks) * 512;
}

std::vector<std::filesystem::path> sparse_test_roots() {
  std::vector<std::filesystem::path> roots = {std::filesystem::temp_directory_path()};
  std::error_code ec;
  if (std::filesystem::is_directory("/dev/shm", ec)) roots.emplace_back("/dev/shm");
  return roots;
}

}  // namespace pryv_test
