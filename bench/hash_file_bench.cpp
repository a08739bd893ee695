// The hard-binding file hash (SHA-256 with and without exclusions) next to
// `openssl dgst -sha256` on the same file: median time, ratio and peak memory.
// Usage: hash_file_bench [file] (default: a 1 GiB file made in the temp folder).
// PRYV_BENCH_CHUNK sets the chunk size, to compare choices.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "bench_file.hpp"
#include "c2pa/utils/hash_utils.hpp"
#include "measure.hpp"

int main(int argc, char** argv) {
  const pryv_bench::BenchFile file(argc, argv, "pryv-hash-bench.bin");
  const auto& path = file.path();

  std::size_t chunk = c2pa::utils::kHashChunkSize;
  if (const char* env = std::getenv("PRYV_BENCH_CHUNK")) chunk = std::stoul(env);
  const pid_t self = getpid();
  auto ours = [&](std::optional<std::vector<c2pa::Exclusion>> exclusions) {
    const std::uint64_t idle = pryv_bench::status_kib(self, "VmRSS");
    pryv_bench::reset_peak(self);
    double s = pryv_bench::median_seconds(5, [&] {
      return c2pa::utils::hash_file_with_exclusions("sha256", path, exclusions, chunk).has_value();
    });
    return std::pair(s, pryv_bench::status_kib(self, "VmHWM") - idle);
  };
  std::uint64_t tool_peak = 0;
  const std::string command = "openssl dgst -sha256 '" + path.string() + "' > /dev/null";
  double floor = pryv_bench::median_seconds(5, [&] {
    auto run = pryv_bench::run_tool(command);
    tool_peak = run.peak_kib;
    return run.ok;
  });

  std::printf("file hash of %.1f MB in chunks of %zu bytes\n", file.megabytes(), chunk);
  auto [whole, whole_peak] = ours(std::nullopt);
  pryv_bench::print_row("SHA-256, no exclusions vs openssl dgst", whole, floor, 1.05);
  auto [excluded, excluded_peak] =
      ours(std::vector<c2pa::Exclusion>{{1000, 4096}, {1 << 20, 1 << 16}, {5000000, 10}});
  pryv_bench::print_row("SHA-256, three exclusions vs openssl dgst", excluded, floor, 1.05);
  std::printf(
      "peak memory above idle: ours %.1f MiB and %.1f MiB, openssl %.1f MiB in all "
      "(goal <= 32 MiB)\n",
      whole_peak / 1024.0, excluded_peak / 1024.0, tool_peak / 1024.0);
}
