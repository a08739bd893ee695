#include "image/image.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <functional>
#include <random>
#include <stop_token>
#include <string>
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
        auto reservation = budget.reserve(share.asked).value();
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

// A reducer holds its share of the process's budget, and the picture it finishes keeps it wherever
// that is moved, until it goes; a size past what may be held is refused without taking any.
TEST(DecodeBudget, DecodedPictureHoldsItsShareUntilDestroyed) {
  const std::uint64_t before = decode_budget().in_use();
  {
    auto reducer = Reducer::create_to_size(100, 10, 3, 100, 10, 500, 3);
    ASSERT_TRUE(reducer.has_value());
    const std::uint64_t held = decode_budget().in_use() - before;
    EXPECT_GE(held, 3000u + 500u + 300u);
    auto decoded = std::move(*reducer).finish();
    ASSERT_TRUE(decoded.has_value());
    EXPECT_EQ(decode_budget().in_use(), before + held);
    Image moved = std::move(*decoded);
    decoded = Image::allocate(1, 1, 1);
    EXPECT_EQ(decode_budget().in_use(), before + held);
    EXPECT_FALSE(Reducer::create(8192, 8193, 4, 1024).has_value());
    EXPECT_FALSE(Reducer::create(100, 100, 4, 1024, kMaxHeldBytes + 1).has_value());
    EXPECT_EQ(decode_budget().in_use(), before + held);
  }
  EXPECT_EQ(decode_budget().in_use(), before);
}

// Decoders hand pixels over in the order their formats store them: bottom row first, in the
// passes of an interlaced picture, or a frame that covers part of its canvas. Whatever the order,
// the average is that of the whole picture, pixels never handed over counting as zero.
TEST(Reducer, AnyOrderOfPixelsGivesTheWholePicturesAverage) {
  using Feed = std::function<void(Reducer&, const Image&)>;
  struct Case {
    const char* name;
    Feed feed;
    bool covers_only_a_frame = false;
  };
  // The seven passes of an interlaced PNG: first row, first column, row step, column step.
  constexpr std::uint32_t kPasses[7][4] = {{0, 0, 8, 8}, {0, 4, 8, 8}, {4, 0, 8, 4}, {0, 2, 4, 4},
                                           {2, 0, 4, 2}, {0, 1, 2, 2}, {1, 0, 2, 1}};
  const Case kCases[] = {
      {"top row first",
       [](Reducer& r, const Image& p) {
         for (std::uint32_t y = 0; y < p.height; ++y) r.add_row(y, p.row(y));
       }},
      {"bottom row first",
       [](Reducer& r, const Image& p) {
         for (std::uint32_t y = p.height; y-- > 0;) r.add_row(y, p.row(y));
       }},
      {"the passes of an interlaced picture",
       [&](Reducer& r, const Image& p) {
         const auto c = static_cast<std::size_t>(p.channels);
         std::vector<std::uint8_t> pass_row(p.row_bytes());
         for (const auto& pass : kPasses) {
           for (std::uint32_t y = pass[0]; y < p.height; y += pass[2]) {
             std::uint32_t n = 0;
             for (std::uint32_t x = pass[1]; x < p.width; x += pass[3], ++n) {
               std::memcpy(pass_row.data() + n * c, p.row(y) + x * c, c);
             }
             r.add(y, pass[1], pass[3], pass_row.data(), n);
           }
         }
       }},
      {"halves of rows, the right ones first",
       [](Reducer& r, const Image& p) {
         const std::uint32_t half = p.width / 2;
         const auto c = static_cast<std::size_t>(p.channels);
         for (std::uint32_t y = 0; y < p.height; ++y) {
           r.add(y, half, 1, p.row(y) + half * c, p.width - half);
         }
         for (std::uint32_t y = 0; y < p.height; ++y) r.add(y, 0, 1, p.row(y), half);
       }},
      {"a frame inside its canvas",
       [](Reducer& r, const Image& p) {
         const auto c = static_cast<std::size_t>(p.channels);
         for (std::uint32_t y = p.height / 3; y < p.height * 2 / 3; ++y) {
           r.add(y, 7, 1, p.row(y) + 7 * c, p.width / 2);
         }
       },
       true},
  };
  struct Shape {
    std::uint32_t source_width, source_height;
    int channels;
    std::uint32_t width, height;
  };
  const Shape kShapes[] = {{2000, 1500, 3, 1024, 768},
                           {1025, 7, 4, 1024, 7},
                           {97, 333, 1, 20, 7},
                           {33, 40, 2, 33, 40},
                           {4096, 4097, 1, 1, 1}};
  std::mt19937 rng(5);
  for (const auto& shape : kShapes) {
    auto source = Image::allocate(shape.source_width, shape.source_height, shape.channels);
    ASSERT_TRUE(source.has_value());
    for (auto& p : source->pixels) p = static_cast<std::uint8_t>(rng());
    for (const auto& c : kCases) {
      SCOPED_TRACE(std::string(c.name) + ", " + std::to_string(shape.source_width) + " x " +
                   std::to_string(shape.source_height));
      Image expected_source =
          Image::allocate(source->width, source->height, source->channels).value();
      if (c.covers_only_a_frame) {
        // What the frame leaves out is zero.
        auto only = Reducer::create_exact(source->width, source->height, source->channels,
                                          source->width, source->height)
                        .value();
        c.feed(only, *source);
        expected_source = std::move(only).finish().value();
      } else {
        expected_source.pixels = source->pixels;
      }
      auto reducer = Reducer::create_exact(source->width, source->height, source->channels,
                                           shape.width, shape.height);
      ASSERT_TRUE(reducer.has_value());
      c.feed(*reducer, *source);
      auto reduced = std::move(*reducer).finish();
      ASSERT_TRUE(reduced.has_value());
      EXPECT_TRUE(reduced->pixels ==
                  reference_scale(expected_source, shape.width, shape.height).pixels);
    }
  }
}

// A decode that needs the whole budget is not passed over by a stream of small ones that keep
// some of it in use at every moment; waits are served in the order they began.
TEST(DecodeBudget, WaitsAreServedInTheOrderTheyBegan) {
  DecodeBudget budget(100);
  std::atomic<bool> large_done{false};
  std::atomic<int> small_before_large{0};
  auto first = budget.reserve(10).value();
  std::thread large([&] {
    auto whole = budget.reserve(100).value();
    large_done = true;
  });
  while (budget.waiting() < 1) std::this_thread::yield();
  // Each of these would fit beside the first at once, but the large one asked before them.
  std::vector<std::thread> small;
  for (int i = 0; i < 4; ++i) {
    small.emplace_back([&] {
      auto share = budget.reserve(10).value();
      if (!large_done) ++small_before_large;
    });
  }
  while (budget.waiting() < 5) std::this_thread::yield();
  first = DecodeBudget::Reservation();
  large.join();
  for (auto& t : small) t.join();
  EXPECT_EQ(small_before_large.load(), 0);
  EXPECT_EQ(budget.in_use(), 0u);
}

// A wait ends once the work's stop is asked, and its place in the line goes to the next.
TEST(DecodeBudget, AWaitEndsWithTheStopOfItsWork) {
  DecodeBudget budget(100);
  auto all = budget.reserve(100).value();
  std::stop_source stop;
  std::thread stopped([&] {
    auto share = budget.reserve(50, stop.get_token());
    ASSERT_FALSE(share.has_value());
    EXPECT_EQ(share.error().fmt(), stopped_error().fmt());
  });
  std::thread next([&] { auto share = budget.reserve(50).value(); });
  while (budget.waiting() < 2) std::this_thread::yield();
  stop.request_stop();
  stopped.join();
  all = DecodeBudget::Reservation();
  next.join();
  EXPECT_EQ(budget.in_use(), 0u);
}

// A picture of 3 x 2 whose pixels are 1 to 6, row by row.
Image numbered() { return Image{3, 2, 1, {1, 2, 3, 4, 5, 6}}; }

TEST(Orientation, EachOfTheEightValuesTurnsThePictureAsViewersShowIt) {
  struct Case {
    Orientation orientation;
    std::uint32_t width;
    std::uint32_t height;
    std::vector<std::uint8_t> shown;
  };
  const Case kCases[] = {
      {1, 3, 2, {1, 2, 3, 4, 5, 6}}, {2, 3, 2, {3, 2, 1, 6, 5, 4}}, {3, 3, 2, {6, 5, 4, 3, 2, 1}},
      {4, 3, 2, {4, 5, 6, 1, 2, 3}}, {5, 2, 3, {1, 4, 2, 5, 3, 6}}, {6, 2, 3, {4, 1, 5, 2, 6, 3}},
      {7, 2, 3, {6, 3, 5, 2, 4, 1}}, {8, 2, 3, {3, 6, 2, 5, 1, 4}}, {0, 3, 2, {1, 2, 3, 4, 5, 6}},
      {9, 3, 2, {1, 2, 3, 4, 5, 6}},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.orientation);
    auto shown = oriented(numbered(), c.orientation);
    ASSERT_TRUE(shown.has_value());
    EXPECT_EQ(shown->width, c.width);
    EXPECT_EQ(shown->height, c.height);
    EXPECT_EQ(shown->pixels, c.shown);
  }
}

// Exif data as cameras and phones write it: a TIFF header in either byte order, the first
// directory holding the tag among others, behind "Exif\0\0" in JPEG files.
std::vector<std::uint8_t> exif(bool little, std::uint16_t type, std::uint16_t value,
                               bool prefix = false, std::size_t cut = 0) {
  std::vector<std::uint8_t> out;
  if (prefix) out = {'E', 'x', 'i', 'f', 0, 0};
  auto put = [&](std::uint32_t v, int size) {
    for (int i = 0; i < size; ++i) {
      const int shift = little ? 8 * i : 8 * (size - 1 - i);
      out.push_back(static_cast<std::uint8_t>(v >> shift));
    }
  };
  out.insert(out.end(), {std::uint8_t(little ? 'I' : 'M'), std::uint8_t(little ? 'I' : 'M')});
  put(42, 2);
  put(8, 4);
  put(2, 2);
  // Make, then Orientation.
  put(0x010F, 2), put(2, 2), put(4, 4), put(0x43616E00, 4);
  put(0x0112, 2), put(type, 2), put(1, 4), put(value, 2), put(0, 2);
  put(0, 4);
  if (cut) out.resize(out.size() - cut);
  return out;
}

TEST(Orientation, ReadFromExifData) {
  struct Case {
    const char* name;
    std::vector<std::uint8_t> data;
    Orientation expected;
  };
  const Case kCases[] = {
      {"little-endian", exif(true, 3, 6), 6},
      {"big-endian", exif(false, 3, 8), 8},
      {"behind the JPEG identifier", exif(true, 3, 3, true), 3},
      {"a value out of range", exif(true, 3, 9), 1},
      {"the wrong type", exif(true, 4, 6), 1},
      {"cut inside the entry", exif(false, 3, 6, false, 10), 1},
      {"nothing", {}, 1},
      {"not TIFF", {'J', 'F', 'I', 'F', 0, 1, 2, 3, 4, 5}, 1},
  };
  for (const auto& c : kCases) {
    EXPECT_EQ(exif_orientation(c.data), c.expected) << c.name;
  }
}

}  // namespace
}  // namespace c2pa::image
