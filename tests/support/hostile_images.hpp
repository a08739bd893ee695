// Small files that declare pictures far larger, or far costlier, than what they hold: what a
// downloaded or crafted picture can ask of a thumbnail decoder. Each is made from a real file of
// ImageMagick's with a few bytes changed, so that the decoders meet what they would in the wild.
#pragma once

#include <cstdint>
#include <filesystem>

#include "support/bytes.hpp"

namespace pryv_test {

// ImageMagick's progressive JPEG of a 16 x 16 grey picture (282 bytes) whose frame header is
// rewritten to declare width x height.
Bytes progressive_jpeg_declaring(std::uint16_t width, std::uint16_t height);

// A progressive grey JPEG declaring side x side whose only scan, its DC scan, is `zeros` bytes of
// zeros.
Bytes progressive_jpeg_of_zeros(std::uint16_t side, std::size_t zeros);

// ImageMagick's progressive grey JPEG of side x side in one grey, its first AC scan repeated
// `scans` times.
Bytes progressive_jpeg_with_scans(std::uint16_t side, int scans);

// An icon whose one entry is a bitmap header declaring width x height pixels of 32 bits, and no
// pixels (62 bytes).
Bytes icon_declaring_bitmap(std::uint32_t width, std::uint32_t height);

// An icon whose one entry is the PNG `png`.
Bytes icon_holding_png(const Bytes& png);

}  // namespace pryv_test
