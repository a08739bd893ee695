// What the thumbnail tests of every format check a thumbnail against: the picture as an
// independent decoder (ImageMagick) reads it, shrunk the same way, and the memory the making of a
// thumbnail took.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "c2pa/ingredient.hpp"

namespace c2pa::thumbnail_checks {

// Eight-bit samples, rows top to bottom.
struct Pixels {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  int channels = 0;
  std::vector<std::uint8_t> samples;
};

// The thumbnail's image read back (JPEG or PNG) as `channels` samples a pixel; empty on failure.
Pixels read_back(const Thumbnail& thumbnail, int channels);

// The picture of `path` as ImageMagick decodes it (its first frame, turned as its orientation
// says when `auto_orient`), shrunk to fit 1024 x 1024 by the same area average.
Pixels reference(const std::filesystem::path& path, int channels, bool auto_orient = true);

// How far two pictures of one size are apart: the mean and the largest absolute difference of
// their samples. Different sizes give a mean of 255.
struct Distance {
  double mean = 255;
  int most = 255;
};
Distance distance(const Pixels& a, const Pixels& b);

// The most memory this process has held since the last reset, in MiB; the reset makes the next
// figure that of what follows alone.
long peak_mib();
void reset_peak();

}  // namespace c2pa::thumbnail_checks
