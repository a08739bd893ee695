// PNG files built from a few lines for the PNG tests: chunks with their CRCs (computed by zlib, not
// by the engine), a tiny real image, XMP chunks, and a reader of what a file holds.
#pragma once

#include <png.h>
#include <zlib.h>

#include <cstdint>
#include <string>
#include <vector>

#include "zlib_test_support.hpp"

namespace xmp_test {

inline const std::string kPngSignature("\x89PNG\r\n\x1A\n", 8);
// The data header of the XMP chunk: keyword, no compression, no language, no translation.
inline const std::string kXmpChunkHeader("XML:com.adobe.xmp\0\0\0\0\0", 22);

inline std::string BigEndian32(std::uint32_t value) {
  return {static_cast<char>(value >> 24), static_cast<char>(value >> 16),
          static_cast<char>(value >> 8), static_cast<char>(value)};
}

inline std::uint32_t ReadBigEndian32(const std::string& bytes, size_t at) {
  std::uint32_t value = 0;
  for (size_t i = 0; i < 4; ++i) value = (value << 8) | static_cast<std::uint8_t>(bytes[at + i]);
  return value;
}

inline std::string PngChunk(const std::string& type, const std::string& data) {
  const std::string covered = type + data;
  const auto crc = static_cast<std::uint32_t>(
      crc32(0, reinterpret_cast<const Bytef*>(covered.data()), static_cast<uInt>(covered.size())));
  return BigEndian32(static_cast<std::uint32_t>(data.size())) + covered + BigEndian32(crc);
}

inline std::string XmpChunk(const std::string& packet) {
  return PngChunk("iTXt", kXmpChunkHeader + packet);
}

// A 3 x 2 RGB image, 8 bits a sample.
constexpr std::uint32_t kImageWidth = 3;
constexpr std::uint32_t kImageHeight = 2;
inline const std::string kImagePixels(
    "\x10\x20\x30\x40\x50\x60\x70\x80\x90"
    "\xA0\xB0\xC0\xD0\xE0\xF0\x01\x02\x03",
    18);

inline std::string Ihdr() {
  return PngChunk("IHDR", BigEndian32(kImageWidth) + BigEndian32(kImageHeight) +
                              std::string("\x08\x02\x00\x00\x00", 5));
}

inline std::string Idat() {
  std::string rows;
  for (std::uint32_t y = 0; y < kImageHeight; ++y) {
    rows += '\0';  // no filter
    rows += kImagePixels.substr(y * kImageWidth * 3, kImageWidth * 3);
  }
  return PngChunk("IDAT", Compressed(rows, 15));
}

inline std::string Iend() { return PngChunk("IEND", ""); }

struct ListedChunk {
  std::string type;
  std::string data;
  bool IsXmp() const {
    return type == "iTXt" && data.size() > kXmpChunkHeader.size() &&
           data.compare(0, kXmpChunkHeader.size(), kXmpChunkHeader) == 0;
  }
};

// The chunks of a file that is well formed up to its end.
inline std::vector<ListedChunk> ChunksOf(const std::string& bytes) {
  std::vector<ListedChunk> chunks;
  for (size_t at = kPngSignature.size(); at + 12 <= bytes.size();) {
    const std::uint32_t length = ReadBigEndian32(bytes, at);
    chunks.push_back({bytes.substr(at + 4, 4), bytes.substr(at + 8, length)});
    at += 12 + size_t(length);
  }
  return chunks;
}

// The chunk types in order, an XMP chunk shown as "XMP".
inline std::string ChunkTypesOf(const std::string& bytes) {
  std::string types;
  for (const ListedChunk& chunk : ChunksOf(bytes)) {
    types += (types.empty() ? "" : " ") + (chunk.IsXmp() ? std::string("XMP") : chunk.type);
  }
  return types;
}

// The RGB pixels as libpng decodes them, or the reason it gives up or warns.
inline std::string DecodedPixels(const std::string& bytes) {
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  if (png_image_begin_read_from_memory(&image, bytes.data(), bytes.size()) == 0) {
    return std::string("error: ") + image.message;
  }
  image.format = PNG_FORMAT_RGB;
  std::string pixels(PNG_IMAGE_SIZE(image), '\0');
  if (png_image_finish_read(&image, nullptr, pixels.data(), 0, nullptr) == 0) {
    return std::string("error: ") + image.message;
  }
  if (image.warning_or_error != 0) return std::string("warning: ") + image.message;
  return pixels;
}

}  // namespace xmp_test
