// Throughput of the BLAKE3 file hash next to `b3sum` on the same file. Usage:
// blake3_hash_file_bench [file] (default: a 1 GiB file made in the temp folder). The first run
// of each also warms the page cache, so the best of three runs is reported. PRYV_BENCH_CHUNK sets
// the chunk size, to compare choices.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>

#include "bench_file.hpp"
#include "quelt_c2pa/file_hash.hpp"

namespace {

// The best of three runs in MB/s, or 0 when a run fails.
double best_rate(double megabytes, const std::function<bool()>& run) {
  double best = 0;
  for (int i = 0; i < 3; ++i) {
    auto start = std::chrono::steady_clock::now();
    if (!run()) return 0;
    double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    best = std::max(best, megabytes / seconds);
  }
  return best;
}

}  // namespace

int main(int argc, char** argv) {
  const pryv_bench::BenchFile file(argc, argv, "pryv-blake3-bench.bin");
  const auto& path = file.path();
  const double mb = file.megabytes();

  std::size_t chunk = quelt_c2pa::kFileHashChunkSize;
  if (const char* env = std::getenv("PRYV_BENCH_CHUNK")) chunk = std::stoul(env);
  double ours = best_rate(mb, [&] { return quelt_c2pa::hash_file(path, chunk).has_value(); });
  auto tool = [&](const std::string& options) {
    std::string command = "b3sum " + options + " '" + path.string() + "' > /dev/null";
    return best_rate(mb, [&] { return std::system(command.c_str()) == 0; });
  };
  double b3sum = tool("");
  double b3sum_one_thread = tool("--num-threads 1");

  std::printf("%-28s %8.1f MB/s\n", "hash_file", ours);
  std::printf("%-28s %8.1f MB/s%s\n", "b3sum", b3sum, b3sum > 0 ? "" : "  (failed)");
  std::printf("%-28s %8.1f MB/s\n", "b3sum --num-threads 1", b3sum_one_thread);
  if (b3sum > 0) std::printf("hash_file / b3sum: %.0f%% (goal: 90%%)\n", 100 * ours / b3sum);
}
