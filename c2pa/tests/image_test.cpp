#include "image/image.hpp"

#include <gtest/gtest.h>

namespace c2pa::image {
namespace {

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

}  // namespace
}  // namespace c2pa::image
