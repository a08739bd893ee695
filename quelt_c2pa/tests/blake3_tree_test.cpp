/*
 * Checks Blake3TreeHasher against the BLAKE3 library, which hashes the same bytes in one
 * sequential update. The first test varies input size, update sizes and thread count, since none
 * of them may change the digest. The second watches the process's thread ids between large updates
 * to see that the hasher keeps its helpers; it reads them from /proc, so it needs Linux.
 */
#include "blake3_tree.hpp"

#include <blake3.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <iterator>
#include <set>
#include <string>
#include <vector>

namespace quelt_c2pa {
namespace {

constexpr std::size_t kKiB = 1024;
constexpr std::size_t kMiB = 1024 * kKiB;

// The i / 251 term shifts the sequence a little as it goes on: byte 0 is 0 but byte 253 is 1. The
// pattern comes round after 251 * 253 = 63503 bytes, which shares no factor with 1024, so
// neighbouring chunks differ and a swapped or repeated one would show in the digest.
std::vector<std::uint8_t> patterned(std::size_t n) {
  std::vector<std::uint8_t> bytes(n);
  for (std::size_t i = 0; i < n; ++i) bytes[i] = static_cast<std::uint8_t>((i * 7 + i / 251) % 253);
  return bytes;
}

Blake3TreeHasher::ChainingValue reference(const std::vector<std::uint8_t>& bytes) {
  blake3_hasher hasher;
  blake3_hasher_init(&hasher);
  blake3_hasher_update(&hasher, bytes.data(), bytes.size());
  Blake3TreeHasher::ChainingValue digest;
  blake3_hasher_finalize(&hasher, digest.data(), digest.size());
  return digest;
}

TEST(Blake3TreeHasher, EqualsTheReferenceHasherWhateverTheUpdatesAndThreads) {
  struct Case {
    const char* name;
    std::size_t size;
    std::size_t first;  // bytes of the first update; the rest goes in updates of `step`
    // Must not be 0 when bytes are left after the first update, or the loop below would never end.
    std::size_t step;
    unsigned threads;
  };
  const Case kCases[] = {
      {"empty input", 0, 0, 1, 4},
      {"one byte", 1, 1, 1, 4},
      {"one byte short of a chunk", kKiB - 1, kKiB - 1, 1, 4},
      {"exactly one chunk: the root is a chunk", kKiB, kKiB, 1, 4},
      {"a chunk and a byte: the root is a parent", kKiB + 1, kKiB + 1, 1, 4},
      {"exactly two chunks", 2 * kKiB, 2 * kKiB, 1, 4},
      {"three chunks and a bit", 3 * kKiB + 5, 3 * kKiB + 5, 1, 4},
      {"byte by byte across chunk edges", 2 * kKiB + 1, 0, 1, 4},
      {"updates that straddle blocks and chunks", 5000, 3, 7, 4},
      {"whole-chunk updates hold the last chunk back", 8 * kKiB, kKiB, kKiB, 4},
      {"one job of the largest size", kMiB, kMiB, 1, 4},
      {"one job and a byte", kMiB + 1, kMiB + 1, 1, 4},
      {"several jobs and a partial chunk", 3 * kMiB + kKiB + 7, 3 * kMiB + kKiB + 7, 1, 8},
      // Subtrees that start at chunk numbers that are no multiple of the job size.
      {"misaligned runs of chunks", 3 * kMiB + 5, 300 * kKiB + 3, 700 * kKiB + 11, 8},
      {"on one thread", 2 * kMiB + 3, 2 * kMiB + 3, 1, 1},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    const auto bytes = patterned(c.size);
    Blake3TreeHasher hasher(c.threads);
    std::span<const std::uint8_t> rest(bytes);
    // May be 0, as in the byte-by-byte case, so an empty update must be accepted as well.
    auto first = std::min(c.first, rest.size());
    ASSERT_TRUE(hasher.update(rest.first(first)));
    rest = rest.subspan(first);
    while (!rest.empty()) {
      auto n = std::min(c.step, rest.size());
      ASSERT_TRUE(hasher.update(rest.first(n)));
      rest = rest.subspan(n);
    }
    EXPECT_EQ(hasher.finalize(), reference(bytes));
  }
}

}  // namespace
// The ids of the process's threads other than the calling one.
std::set<std::string> other_threads() {
  // Linux lists each thread of the process as a directory named by its id. The set is sorted, as
  // set_difference requires of both its inputs.
  std::set<std::string> ids;
  const std::string self = std::to_string(gettid());
  for (const auto& entry : std::filesystem::directory_iterator("/proc/self/task")) {
    if (entry.path().filename() != self) ids.insert(entry.path().filename());
  }
  return ids;
}

TEST(Blake3TreeHasher, KeepsItsHelperThreadsFromUpdateToUpdate) {
  // Updates of several jobs each, as a pass over a large file makes them: each would otherwise
  // start and end its own threads.
  const auto bytes = patterned(12 * kMiB);
  // Taken before the hasher exists, so that threads the process already had are not counted as
  // helpers.
  const auto before = other_threads();
  std::set<std::string> helpers;
  Blake3TreeHasher hasher(4);
  for (std::size_t at = 0; at < bytes.size(); at += 4 * kMiB) {
    ASSERT_TRUE(hasher.update(std::span(bytes).subspan(at, 4 * kMiB)));
    std::set<std::string> now;
    std::ranges::set_difference(other_threads(), before, std::inserter(now, now.end()));
    if (at == 0) helpers = now;
    // Without this check, a hasher that kept no helpers at all would pass, as one empty set equals
    // another.
    EXPECT_FALSE(now.empty());
    EXPECT_EQ(now, helpers);
  }
  EXPECT_EQ(hasher.finalize(), reference(bytes));
}

}  // namespace quelt_c2pa
