// Small files that declare pictures far larger, or far costlier, than what they hold: what a
// downloaded or crafted picture can ask of a thumbnail decoder. Each is made from a real file of
// ImageMagick's or libjpeg's with a few bytes changed, so that the decoders meet what they would
// in the wild.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>

#include "support/bytes.hpp"

struct jpeg_compress_struct;

namespace pryv_test {

// What libjpeg is to write: width x height pixels of `components` samples (1 grey, 3 RGB), row y
// filled in by `row`, with libjpeg's defaults as `setup` changes them (a scan script, arithmetic
// coding).
struct LibjpegPicture {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  int components = 1;
  std::function<void(std::uint32_t y, std::uint8_t* row)> row;
  std::function<void(jpeg_compress_struct&)> setup;
};
Bytes libjpeg_picture(const LibjpegPicture& picture);

// ImageMagick's progressive JPEG of a 16 x 16 grey picture (282 bytes) whose frame header is
// rewritten to declare width x height.
Bytes progressive_jpeg_declaring(std::uint16_t width, std::uint16_t height);

// A progressive grey JPEG declaring side x side whose only scan, its DC scan, is `zeros` bytes of
// zeros.
Bytes progressive_jpeg_of_zeros(std::uint16_t side, std::size_t zeros);

// libjpeg's progressive JPEG of a grey side x side picture in one grey, in `scans` scans (at most
// 704) that each take one coefficient one bit further, so that every scan follows from the ones
// before it and none holds more than a few bytes.
Bytes progressive_jpeg_with_scans(std::uint16_t side, int scans);

// ImageMagick's baseline grey JPEG whose frame header declares side x side, and whose scan is
// `zeros` zero bytes and then the end-of-image marker (163 bytes for four zeros).
Bytes baseline_jpeg_of_zeros(std::uint16_t side, std::size_t zeros);

// libjpeg's arithmetic-coded grey JPEG whose frame header declares side x side, and whose scan is
// `data` and then the end-of-image marker. Such a scan may end at a marker, as libjpeg's encoder
// itself ends one whose last bytes are zeros: the decoder takes zeros from there on, so that any
// bytes, zeros alone too, decode to a whole picture.
Bytes arithmetic_jpeg_of(std::uint16_t side, const Bytes& data);

// An icon whose one entry is a bitmap header declaring width x height pixels of 32 bits, and no
// pixels (62 bytes).
Bytes icon_declaring_bitmap(std::uint32_t width, std::uint32_t height);

// An icon whose one entry is the PNG `png`.
Bytes icon_holding_png(const Bytes& png);

}  // namespace pryv_test
