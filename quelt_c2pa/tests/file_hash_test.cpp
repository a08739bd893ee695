/*
 * Checks hash_file against three independent sources: the BLAKE3 library run over the same content
 * in memory, the b3sum command, and digests written out in the test. Sizes and read chunks are
 * chosen around the edges where a tree hash could go wrong, as the digest must depend on the
 * content alone. The b3sum tests need that tool on the PATH. Paths that can't be read must give an
 * IoError.
 */
#include "quelt_c2pa/file_hash.hpp"

#include <blake3.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "patterned.hpp"
#include "support/bytes.hpp"
#include "support/temp_dir.hpp"

namespace quelt_c2pa {
namespace {

// BLAKE3 of the bytes hashed at once, as the reference library gives it.
std::string hashed_at_once(const std::string& bytes) {
  blake3_hasher hasher;
  blake3_hasher_init(&hasher);
  blake3_hasher_update(&hasher, bytes.data(), bytes.size());
  std::uint8_t digest[BLAKE3_OUT_LEN];
  blake3_hasher_finalize(&hasher, digest, sizeof digest);
  return pryv_test::hex_lower(digest);
}

// The uneven case reads 5000 bytes as 714 chunks of 7 and a last one of 2; as 7 does not divide
// 1024, reads keep crossing the hash's own edges.
TEST(Blake3HashFile, EqualsTheDigestOfTheContentHashedAtOnce) {
  struct Case {
    const char* name;
    std::size_t size;
    std::size_t chunk;
  };
  const Case kCases[] = {
      {"empty file", 0, 1024},
      {"exactly one chunk", 1024, 1024},
      {"one chunk and one byte", 1025, 1024},
      // Chunk edges that fall inside the hash's own 1 KiB blocks must not matter.
      {"many uneven chunks", 5000, 7},
      {"below the default chunk size", 3000, kFileHashChunkSize},
  };
  pryv_test::TempDir dir;
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    auto path = dir / "asset.bin";
    auto content = patterned(c.size);
    pryv_test::write_bytes(path, content);
    auto hash = hash_file(path, c.chunk);
    ASSERT_TRUE(hash.has_value()) << hash.error().fmt();
    EXPECT_EQ(*hash, hashed_at_once(content));
  }
}

// The digest that the reference tool prints for a file.
std::string b3sum_of(const std::filesystem::path& path) {
  // The quotes let the path hold blanks; it must not hold a single quote itself. --no-names leaves
  // the digest alone on the line.
  std::string command = "b3sum --no-names '" + path.string() + "'";
  FILE* pipe = popen(command.c_str(), "r");
  // The bracketed texts can't equal a digest, so the caller's comparison fails and shows the
  // reason.
  if (pipe == nullptr) return "(b3sum did not start)";
  char line[128] = {};
  std::string digest = std::fgets(line, sizeof line, pipe) != nullptr ? line : "";
  // popen starts a shell, so a missing b3sum is not noticed there but here, through the shell's
  // exit status.
  if (pclose(pipe) != 0) return "(b3sum failed; scripts/setup.sh installs it)";
  while (!digest.empty() && digest.back() == '\n') digest.pop_back();
  return digest;
}

TEST(Blake3HashFile, MatchesB3sumOnTheEdgesOfBlocksChunksAndSubtrees) {
  struct Case {
    std::size_t size;
    std::size_t chunk;
  };
  const Case kCases[] = {
      {0, kFileHashChunkSize},
      {1, kFileHashChunkSize},
      {1023, kFileHashChunkSize},
      {1024, kFileHashChunkSize},
      {1025, kFileHashChunkSize},
      {2048, kFileHashChunkSize},
      {(1 << 20) - 1, kFileHashChunkSize},
      {1 << 20, kFileHashChunkSize},
      {(1 << 20) + 1, kFileHashChunkSize},
      {(3 << 20) + 3 * 1024 + 7, kFileHashChunkSize},
      // File chunks that start off page and off the hash's own chunk edges.
      {(3 << 20) + 7, 1000 * 1024 + 5},
  };
  pryv_test::TempDir dir;
  for (const auto& c : kCases) {
    SCOPED_TRACE(testing::Message() << c.size << " bytes in chunks of " << c.chunk);
    auto path = dir / "asset.bin";
    pryv_test::write_bytes(path, patterned(c.size));
    auto hash = hash_file(path, c.chunk);
    ASSERT_TRUE(hash.has_value()) << hash.error().fmt();
    EXPECT_EQ(*hash, b3sum_of(path));
  }
}

TEST(Blake3HashFile, MatchesB3sumWithTheDefaultChunksOnEitherSideOfTheirBoundary) {
  constexpr std::uint64_t kChunk = kFileHashChunkSize;
  // The first size fills one default chunk exactly; the second leaves a single byte for another.
  const std::uint64_t kSizes[] = {kChunk, kChunk + 1};
  pryv_test::TempDir dir;
  for (std::uint64_t size : kSizes) {
    SCOPED_TRACE(size);
    // Sparse but for marks at the start, around the boundary and at the end.
    auto path = dir / "large.bin";
    {
      // The inner block closes the stream, so that everything is written out before the size is
      // checked and the file is hashed.
      std::ofstream out(path, std::ios::binary | std::ios::trunc);
      const std::string mark = patterned(4096);
      // The second mark starts 2048 bytes before the boundary and is cut at the end of the file,
      // to 2048 or 2049 bytes. The third covers the last 3000 bytes and so gives the file its
      // exact length; what no mark covers reads as zeros.
      for (std::uint64_t at : {std::uint64_t{0}, kChunk - 2048, size - 3000}) {
        out.seekp(static_cast<std::streamoff>(at));
        out.write(mark.data(),
                  static_cast<std::streamsize>(std::min<std::uint64_t>(mark.size(), size - at)));
      }
    }
    ASSERT_EQ(std::filesystem::file_size(path), size);
    auto hash = hash_file(path);
    ASSERT_TRUE(hash.has_value()) << hash.error().fmt();
    EXPECT_EQ(*hash, b3sum_of(path));
  }
}

// The digests are literals, so this test relies neither on the library nor on the tool.
TEST(Blake3HashFile, WritesTheDigestAsLowerCaseHex) {
  struct Case {
    std::string content;
    const char* digest;
  };
  const Case kCases[] = {
      {"", "af1349b9f5f9a1a6a0404dea36dcc9499bcb25c9adc112b7cc9a93cae41f3262"},
      {"abc", "6437b3ac38465133ffb63b75273a8db548c558465d79db03fd359c6cd5bd9d85"},
  };
  pryv_test::TempDir dir;
  for (const auto& c : kCases) {
    pryv_test::write_bytes(dir / "a", c.content);
    auto hash = hash_file(dir / "a");
    ASSERT_TRUE(hash.has_value());
    EXPECT_EQ(*hash, c.digest) << c.content;
  }
}

TEST(Blake3HashFile, UnreadablePathsAreIoErrors) {
  pryv_test::TempDir dir;
  // On Linux a folder can be opened for reading but not read, so a failed read must be reported
  // too and not pass for the end of an empty file.
  const std::filesystem::path kPaths[] = {dir / "missing", dir.path()};
  for (const auto& path : kPaths) {
    auto hash = hash_file(path, 1024);
    ASSERT_FALSE(hash.has_value()) << path;
    EXPECT_EQ(hash.error(), c2pa::Error::Kind::IoError) << path;
  }
}

}  // namespace
}  // namespace quelt_c2pa
