#include "image/image.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <random>
#include <thread>
#include <vector>

namespace c2pa::image {
namespace {

// Averaging as it was first written: the whole source at hand, 64-bit sums, a division per sample.
// The scaler that streams rows, sums in 32 bits and multiplies by reciprocals must match it.
Image reference_scale(const Image& source, std::uint32_t width, std::uint32_t height) {
  Image target{width, height, source.channels,
               std::vector<std::uint8_t>(std::size_t{width} * height * source.channels)};
  const auto channels = static_cast<std::size_t>(source.channels);
  std::vector<std::uint32_t> column_of(source.width);
  std::vector<std::uint32_t> columns_in(width);
  for (std::uint32_t x = 0; x < source.width; ++x) {
    column_of[x] = static_cast<std::uint32_t>(std::uint64_t{x} * width / source.width);
    ++columns_in[column_of[x]];
  }
  std::vector<std::uint64_t> sums(width * channels);
  std::uint32_t rows = 0;
  std::uint32_t band = 0;
  auto flush = [&] {
    std::uint8_t* out = target.row(band);
    for (std::uint32_t x = 0; x < width; ++x) {
      std::uint64_t count = std::uint64_t{columns_in[x]} * rows;
      for (std::size_t c = 0; c < channels; ++c) {
        auto& sum = sums[x * channels + c];
        out[x * channels + c] = static_cast<std::uint8_t>((sum + count / 2) / count);
        sum = 0;
      }
    }
    rows = 0;
  };
  for (std::uint32_t y = 0; y < source.height; ++y) {
    auto row_band = static_cast<std::uint32_t>(std::uint64_t{y} * height / source.height);
    if (row_band != band) {
      flush();
      band = row_band;
    }
    const std::uint8_t* in = source.row(y);
    for (std::uint32_t x = 0; x < source.width; ++x) {
      for (std::size_t c = 0; c < channels; ++c)
        sums[column_of[x] * channels + c] += in[x * channels + c];
    }
    ++rows;
  }
  flush();
  return target;
}

TEST(ScaleAreaAverage, EverySourcePixelCountsTowardsOneTargetPixel) {
  struct Case {
    const char* name;
    Image source;
    std::uint32_t width;
    std::uint32_t height;
    std::vector<std::uint8_t> expected;
  };
  const Case kCases[] = {
      {"halving averages 2 × 2 blocks",
       {4, 2, 1, {0, 10, 20, 40, 100, 110, 0, 255}},
       2,
       1,
       {55, 79}},
      // Columns 0 and 1 fall into target column 0, column 2 into column 1.
      {"uneven share of columns", {3, 1, 1, {0, 30, 90}}, 2, 1, {15, 90}},
      // Rows 0 to 2 go to the first target row, 3 and 4 to the second; likewise columns.
      {"uneven share of rows and columns",
       {5, 5, 1, {0,  1,  2,  3,  4,  10, 11, 12, 13, 14, 20, 21, 22,
                  23, 24, 30, 31, 32, 33, 34, 40, 41, 42, 43, 44}},
       2,
       2,
       {11, 14, 36, 39}},
      {"channels are kept apart", {2, 1, 2, {10, 255, 20, 0}}, 1, 1, {15, 128}},
      {"same size is a copy", {2, 1, 3, {1, 2, 3, 4, 5, 6}}, 2, 1, {1, 2, 3, 4, 5, 6}},
  };
  for (const auto& c : kCases) {
    auto scaled = scale_area_average(c.source, c.width, c.height);
    ASSERT_TRUE(scaled.has_value()) << c.name;
    EXPECT_EQ(scaled->width, c.width) << c.name;
    EXPECT_EQ(scaled->height, c.height) << c.name;
    EXPECT_EQ(scaled->channels, c.source.channels) << c.name;
    EXPECT_EQ(scaled->pixels, c.expected) << c.name;
  }
}

TEST(ScaleAreaAverage, MatchesTheWholeImageAverageForEveryShape) {
  struct Case {
    const char* name;
    std::uint32_t source_width;
    std::uint32_t source_height;
    int channels;
    std::uint32_t width;
    std::uint32_t height;
    int fill = -1;  // noise
  };
  const Case kCases[] = {
      {"a photograph to a thumbnail", 3000, 2200, 3, 1024, 751},
      {"grey", 2049, 1537, 1, 1024, 768},
      {"grey and alpha", 1500, 1100, 2, 1024, 751},
      {"RGBA", 1100, 1030, 4, 1024, 959},
      {"one column over", 1025, 7, 3, 1024, 7},
      {"uneven in both directions", 4097, 3001, 3, 1024, 750},
      {"columns only", 333, 20, 3, 7, 20},
      {"rows only", 20, 333, 1, 20, 7},
      // A band holds 4,096 × 4,097 samples: their sum could overflow 32 bits.
      {"one pixel from many", 4096, 4097, 1, 1, 1},
      {"white, just within 32 bits", 4096, 4096, 1, 1, 1, 255},
      {"white, just past 32 bits", 4096, 4097, 1, 1, 1, 255},
  };
  std::mt19937 rng(3);
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    auto source = Image::allocate(c.source_width, c.source_height, c.channels);
    ASSERT_TRUE(source.has_value());
    for (auto& p : source->pixels) p = static_cast<std::uint8_t>(c.fill < 0 ? rng() : c.fill);
    auto scaled = scale_area_average(*source, c.width, c.height);
    ASSERT_TRUE(scaled.has_value());
    EXPECT_TRUE(scaled->pixels == reference_scale(*source, c.width, c.height).pixels);
  }
}

// Threads reserving shares of different sizes at once never hold more than the capacity together;
// a share larger than the whole runs alone, and every waiter gets through once others release.
TEST(DecodeBudget, ThreadsTogetherNeverHoldMoreThanTheCapacity) {
  constexpr std::uint64_t kCapacity = 100;
  struct Share {
    std::uint64_t asked;
    std::uint64_t counted;
  };
  const Share kShares[] = {{0, 0}, {34, 34}, {50, 50}, {100, 100}, {250, kCapacity}};
  DecodeBudget budget(kCapacity);
  std::atomic<std::uint64_t> held{0};
  std::atomic<std::uint64_t> most{0};
  std::vector<std::thread> threads;
  for (std::size_t t = 0; t < 16; ++t) {
    threads.emplace_back([&, t] {
      for (std::size_t round = 0; round < 300; ++round) {
        const Share& share = kShares[(t + round) % std::size(kShares)];
        auto reservation = budget.reserve(share.asked);
        const std::uint64_t now = held += share.counted;
        std::uint64_t seen = most.load();
        while (now > seen && !most.compare_exchange_weak(seen, now)) {
        }
        std::this_thread::yield();
        held -= share.counted;
      }
    });
  }
  for (auto& thread : threads) thread.join();
  EXPECT_LE(most.load(), kCapacity);
  EXPECT_EQ(budget.in_use(), 0u);
}

// A decoded picture holds its bytes of the process's budget wherever it is moved, until it goes.
TEST(DecodeBudget, DecodedPictureHoldsItsShareUntilDestroyed) {
  const std::uint64_t before = decode_budget().in_use();
  {
    auto decoded = Image::allocate_decoded(100, 10, 3, 500);
    ASSERT_TRUE(decoded.has_value());
    EXPECT_EQ(decode_budget().in_use(), before + 3500);
    Image moved = std::move(*decoded);
    decoded = Image::allocate(1, 1, 1);
    EXPECT_EQ(decode_budget().in_use(), before + 3500);
    auto refused = Image::allocate_decoded(8192, 8193, 4);
    EXPECT_FALSE(refused.has_value());
    EXPECT_EQ(decode_budget().in_use(), before + 3500);
  }
  EXPECT_EQ(decode_budget().in_use(), before);
}

}  // namespace
}  // namespace c2pa::image
