/*
 * Tests the hooks that supply a hash and a thumbnail for an ingredient file. Each is given only if
 * its flag is set and the work succeeds; a failure shows as an absent value, not as an error. The
 * hash can also be had through a sink that is fed the bytes piece by piece and then finished, and
 * both ways must agree with hash_file.
 */
#include "quelt_c2pa/ingredient_hooks.hpp"

#include <gtest/gtest.h>

#include "quelt_c2pa/file_hash.hpp"
#include "support/temp_dir.hpp"

namespace quelt_c2pa {
namespace {

using namespace std::string_literals;

// A 2 × 1 pixmap: one red pixel, one blue.
const std::string kPixmap = "P6 2 1 255\n\xff\x00\x00\x00\x00\xff"s;

TEST(IngredientFlags, AnswerOnlyWhenAskedAndTheWorkSucceeds) {
  pryv_test::TempDir dir;
  pryv_test::write_bytes(dir / "image.ppm", kPixmap);
  pryv_test::write_bytes(dir / "not-an-image.ppm", "hello");
  struct Case {
    const char* name;
    bool thumbnail;
    bool hash;
    std::filesystem::path path;
    bool gives_hash;
    bool gives_thumbnail;
  };
  const Case kCases[] = {
      {"both asked", true, true, dir / "image.ppm", true, true},
      {"nothing asked", false, false, dir / "image.ppm", false, false},
      {"only the hash", false, true, dir / "image.ppm", true, false},
      {"only the thumbnail", true, false, dir / "image.ppm", false, true},
      {"not an image: a hash but no thumbnail", true, true, dir / "not-an-image.ppm", true, false},
      {"a folder", true, true, dir.path(), false, false},
      {"a missing file", true, true, dir / "missing.ppm", false, false},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    IngredientFlags flags(c.thumbnail, c.hash);
    // No title is given whatever the flags or the path.
    EXPECT_FALSE(flags.title_of(c.path).has_value());
    auto hash = flags.hash_of(c.path);
    // Stops the test on a mismatch; the value is then compared only where there is one.
    ASSERT_EQ(hash.has_value(), c.gives_hash);
    if (hash) {
      EXPECT_EQ(*hash, hash_file(c.path).value());
    }
    auto thumbnail = flags.thumbnail_of(c.path);
    ASSERT_EQ(thumbnail.has_value(), c.gives_thumbnail);
    if (thumbnail) {
      EXPECT_EQ(thumbnail->first, "image/jpeg");
      EXPECT_FALSE(thumbnail->second.empty());
    }
  }
}

TEST(IngredientFlags, TheHashSinkGivesTheFileHashHoweverTheBytesArrive) {
  pryv_test::TempDir dir;
  struct Case {
    std::size_t size;
    std::size_t piece;
  };
  // Across the 1 KiB chunks and 1 MiB pieces of the tree, in pieces that straddle both.
  const Case kCases[] = {{0, 1}, {1, 1}, {1025, 1024}, {(3 << 20) + 7, 5000}, {(2 << 20), 1 << 20}};
  for (const auto& c : kCases) {
    SCOPED_TRACE(testing::Message() << c.size << " bytes in pieces of " << c.piece);
    std::string content(c.size, '\0');
    // 251 is prime and does not divide 1024, so the pattern starts at a different value in
    // neighbouring chunks.
    for (std::size_t i = 0; i < c.size; ++i) content[i] = static_cast<char>(i % 251);
    pryv_test::write_bytes(dir / "a.bin", content);
    // The flags object is a temporary that is gone after this statement, so the sink must work
    // without it.
    auto sink = IngredientFlags(false, true).hash_sink_of(dir / "a.bin");
    ASSERT_TRUE(sink);
    std::span<const std::uint8_t> bytes(reinterpret_cast<const std::uint8_t*>(content.data()),
                                        content.size());
    // For an empty file the loop makes no update at all, and finish must still give the hash of
    // empty content. For 3 MiB and 7 bytes it makes 629 updates of 5000 bytes and one of 735.
    for (std::size_t at = 0; at < bytes.size(); at += c.piece) {
      sink->update(bytes.subspan(at, std::min(c.piece, bytes.size() - at)));
    }
    EXPECT_EQ(sink->finish(), hash_file(dir / "a.bin").value());
  }
  // Without the hash flag there is no sink, even though the file exists and can be read.
  EXPECT_FALSE(IngredientFlags(true, false).hash_sink_of(dir / "a.bin"));
}

}  // namespace
}  // namespace quelt_c2pa
