// Throughput of file hashing with and without exclusions, next to `openssl dgst -sha256` on the
// same file. Usage: hash_file_bench [file] (default: a 1 GiB file made in the temp folder).
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "bench_file.hpp"
#include "c2pa/utils/hash_utils.hpp"

namespace {

double seconds_since(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

}  // namespace

int main(int argc, char** argv) {
  const pryv_bench::BenchFile file(argc, argv, "pryv-hash-bench.bin");
  const auto& path = file.path();
  const double mb = file.megabytes();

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
}
