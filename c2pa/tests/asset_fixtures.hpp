// Tiny asset files made by the tests, and file helpers for the container-handler tests.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string_view>
#include <vector>

#include "asset_handlers/jpeg_io.hpp"
#include "image/image.hpp"
#include "support/bytes.hpp"

namespace c2pa::test {

using pryv_test::Bytes;

inline Bytes read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(in), {});
}

inline void write_file(const std::filesystem::path& path, const Bytes& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()),
            static_cast<std::streamsize>(bytes.size()));
}

inline Bytes text_bytes(std::string_view text) { return Bytes(text.begin(), text.end()); }

// A 16 × 8 RGB picture with a different value in every sample.
inline image::Image gradient() {
  auto img = image::Image::allocate(16, 8, 3);
  EXPECT_TRUE(img.has_value());
  for (std::size_t i = 0; i < img->pixels.size(); ++i) {
    img->pixels[i] = static_cast<std::uint8_t>(i * 7);
  }
  return std::move(*img);
}

inline Bytes tiny_jpeg() { return *image::encode_jpeg(gradient(), 90); }
inline Bytes tiny_png() { return *image::encode_png(gradient()); }

// The tiny JPEG with an XMP packet in an APP1 segment after its start.
inline Bytes jpeg_with_xmp(std::string_view packet) {
  auto jpeg = *jpeg_io::parse_jpeg(tiny_jpeg());
  jpeg.segments.insert(
      jpeg.segments.begin() + 1,
      jpeg_io::JpegSegment{.marker = jpeg_io::kApp1,
                           .data = pryv_test::cat({text_bytes("http://ns.adobe.com/xap/1.0/"),
                                                   Bytes{0}, text_bytes(packet)})});
  return *jpeg_io::encode_jpeg(jpeg);
}

// A store of `n` bytes that looks like a manifest store where the handlers look: an 8-byte
// superbox header and "c2pa" 16 bytes in.
inline Bytes fake_store(std::size_t n, std::uint8_t fill = 0x5A) {
  Bytes store(n, fill);
  for (std::size_t i = 0; i < n; ++i) store[i] = static_cast<std::uint8_t>(fill + i % 251);
  if (n >= 20) std::copy_n("c2pa", 4, store.begin() + 16);
  return store;
}

}  // namespace c2pa::test
