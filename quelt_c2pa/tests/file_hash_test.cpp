#include "quelt_c2pa/file_hash.hpp"

#include <blake3.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/hex.hpp"
#include "support/temp_dir.hpp"

namespace quelt_c2pa {
namespace {

std::string patterned(std::size_t n) {
  std::string bytes(n, '\0');
  for (std::size_t i = 0; i < n; ++i) bytes[i] = static_cast<char>(i % 251);
  return bytes;
}

// BLAKE3 of the bytes hashed at once, as the reference library gives it.
std::string hashed_at_once(const std::string& bytes) {
  blake3_hasher hasher;
  blake3_hasher_init(&hasher);
  blake3_hasher_update(&hasher, bytes.data(), bytes.size());
  std::uint8_t digest[BLAKE3_OUT_LEN];
  blake3_hasher_finalize(&hasher, digest, sizeof digest);
  return pryv_test::hex(digest);
}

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
      {"below the default chunk size", 3000, c2pa::utils::kHashChunkSize},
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
  const std::filesystem::path kPaths[] = {dir / "missing", dir.path()};
  for (const auto& path : kPaths) {
    auto hash = hash_file(path, 1024);
    ASSERT_FALSE(hash.has_value()) << path;
    EXPECT_EQ(hash.error(), c2pa::Error::Kind::IoError) << path;
  }
}

}  // namespace
}  // namespace quelt_c2pa
