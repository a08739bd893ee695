// Throughput of file hashing with and without exclusions, next to `openssl dgst -sha256` on the
// same file. Usage: hash_file_bench [file] (default: a 1 GiB file made in the temp folder).
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "c2pa/utils/hash_utils.hpp"

namespace {

double seconds_since(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

void make_file(const std::filesystem::path& path, std::uint64_t size) {
  std::ofstream out(path, std::ios::binary);
  std::vector<char> block(1 << 20);
  std::mt19937 rng(7);
  for (auto& c : block) c = static_cast<char>(rng());
  for (std::uint64_t written = 0; written < size; written += block.size()) {
    out.write(block.data(), static_cast<std::streamsize>(block.size()));
  }
}

}  // namespace

int main(int argc, char** argv) {
  std::filesystem::path path;
  bool made = false;
  if (argc > 1) {
    path = argv[1];
  } else {
    path = std::filesystem::temp_directory_path() / "pryv-hash-bench.bin";
    make_file(path, std::uint64_t{1} << 30);
    made = true;
  }
  double mb = static_cast<double>(std::filesystem::file_size(path)) / 1e6;

  std::size_t chunk = c2pa::utils::kHashChunkSize;
  if (const char* env = std::getenv("PRYV_BENCH_CHUNK")) chunk = std::stoul(env);
  auto run = [&](const char* label, std::optional<std::vector<c2pa::Exclusion>> exclusions) {
    auto start = std::chrono::steady_clock::now();
    auto digest =
        c2pa::utils::hash_file_with_exclusions("sha256", path, std::move(exclusions), chunk);
    double s = seconds_since(start);
    std::printf("%-28s %8.1f MB/s%s\n", label, mb / s, digest ? "" : "  (failed)");
  };
  run("pryv, no exclusions", std::nullopt);
  run("pryv, no exclusions, again", std::nullopt);
  run("pryv, three exclusions",
      std::vector<c2pa::Exclusion>{{1000, 4096}, {1 << 20, 1 << 16}, {5000000, 10}});

  auto start = std::chrono::steady_clock::now();
  std::string command = "openssl dgst -sha256 " + path.string() + " > /dev/null";
  int rc = std::system(command.c_str());
  std::printf("%-28s %8.1f MB/s%s\n", "openssl dgst -sha256", mb / seconds_since(start),
              rc == 0 ? "" : "  (failed)");
  if (made) std::filesystem::remove(path);
}
