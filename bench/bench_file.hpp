// The file a benchmark reads: the one named on its command line, else 1 GiB of pseudo-random
// bytes made in the temporary folder for the run and removed after it.
#pragma once

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

namespace pryv_bench {

class BenchFile {
 public:
  BenchFile(int argc, char** argv, const std::string& default_name) {
    if (argc > 1) {
      path_ = argv[1];
    } else {
      path_ = std::filesystem::temp_directory_path() / default_name;
      make(path_, std::uint64_t{1} << 30);
      made_ = true;
    }
    megabytes_ = static_cast<double>(std::filesystem::file_size(path_)) / 1e6;
  }
  ~BenchFile() {
    std::error_code ignored;
    if (made_) std::filesystem::remove(path_, ignored);
  }
  BenchFile(const BenchFile&) = delete;
  BenchFile& operator=(const BenchFile&) = delete;

  const std::filesystem::path& path() const { return path_; }
  double megabytes() const { return megabytes_; }

 private:
  static void make(const std::filesystem::path& path, std::uint64_t size) {
    std::ofstream out(path, std::ios::binary);
    std::vector<char> block(1 << 20);
    std::mt19937 rng(7);
    for (auto& c : block) c = static_cast<char>(rng());
    for (std::uint64_t written = 0; written < size; written += block.size()) {
      out.write(block.data(), static_cast<std::streamsize>(block.size()));
    }
  }

  std::filesystem::path path_;
  double megabytes_ = 0;
  bool made_ = false;
};

}  // namespace pryv_bench
