// libpng's simplified interface: no longjmp, and palettes, transparency chunks and 16-bit samples
// arrive already expanded to eight-bit grey or RGB with or without alpha.
#include <png.h>

#include <algorithm>
#include <optional>
#include <string>
#include <string_view>

#include "c2pa/endian.hpp"
#include "image.hpp"

namespace c2pa::image {

namespace {

int channels_of(png_uint_32 format) { return static_cast<int>(PNG_IMAGE_SAMPLE_CHANNELS(format)); }

png_uint_32 format_of(int channels) {
  switch (channels) {
    case 1:
      return PNG_FORMAT_GRAY;
    case 2:
      return PNG_FORMAT_GA;
    case 3:
      return PNG_FORMAT_RGB;
    default:
      return PNG_FORMAT_RGBA;
  }
}

// libpng allocates the length that a chunk's header declares before it reads the chunk, and for
// text chunks whatever limit it is given: a file of a few kilobytes whose tEXt chunk declares
// 2 GiB costs 2 GiB. So every chunk up to the image's end must lie within the file before libpng
// sees it. The reason when one does not.
std::optional<std::string> chunk_past_the_end(std::span<const std::uint8_t> data) {
  constexpr std::size_t kSignature = 8;
  constexpr std::size_t kHeader = 8;  // length and type
  constexpr std::size_t kCrc = 4;
  // A file too short for a signature is libpng's to refuse.
  std::size_t at = kSignature;
  while (data.size() >= at && data.size() - at >= kHeader) {
    const auto length = endian::load_be<std::uint32_t>(data.subspan(at));
    const std::string_view type(reinterpret_cast<const char*>(data.data() + at + 4), 4);
    const std::size_t after = data.size() - at - kHeader;
    if (length > after || after - length < kCrc) {
      const bool named = std::all_of(type.begin(), type.end(), [](char c) {
        return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
      });
      return (named ? "the " + std::string(type) + " chunk" : std::string("a chunk")) +
             " declares " + std::to_string(length) + " bytes, past the end of the file";
    }
    if (type == "IEND") break;
    at += kHeader + length + kCrc;
  }
  return std::nullopt;
}

}  // namespace

Result<Image> decode_png_bytes(std::span<const std::uint8_t> data) {
  if (auto reason = chunk_past_the_end(data)) {
    return fail(decoding_error(ImageFormat::Png, *reason));
  }
  png_image png{};
  png.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_memory(&png, data.data(), data.size())) {
    auto error = decoding_error(ImageFormat::Png, png.message);
    png_image_free(&png);
    return fail(std::move(error));
  }
  // A transparency chunk counts as alpha, as it does once the palette is expanded.
  png.format &= PNG_FORMAT_FLAG_ALPHA | PNG_FORMAT_FLAG_COLOR;
  auto image = Image::allocate_decoded(png.width, png.height, channels_of(png.format));
  if (!image) {
    png_image_free(&png);
    return image;
  }
  if (!png_image_finish_read(&png, nullptr, image->pixels.data(), 0, nullptr)) {
    auto error = decoding_error(ImageFormat::Png, png.message);
    png_image_free(&png);
    return fail(std::move(error));
  }
  return image;
}

Result<std::vector<std::uint8_t>> encode_png(const Image& image) {
  png_image png{};
  png.version = PNG_IMAGE_VERSION;
  png.width = image.width;
  png.height = image.height;
  png.format = format_of(image.channels);
  png_alloc_size_t size = 0;
  if (!png_image_write_get_memory_size(png, size, 0, image.pixels.data(), 0, nullptr)) {
    return fail(encoding_error(ImageFormat::Png, png.message));
  }
  std::vector<std::uint8_t> bytes;
  if (!try_resize(bytes, size)) {
    return fail(image_error(ImageErrorKind::Limits, "The image is too large to be encoded"));
  }
  if (!png_image_write_to_memory(&png, bytes.data(), &size, 0, image.pixels.data(), 0, nullptr)) {
    return fail(encoding_error(ImageFormat::Png, png.message));
  }
  bytes.resize(size);
  return bytes;
}

Result<Decoded> decode_png(Source& source, std::uint32_t max_side) {
  auto bytes = source.read_all(ImageFormat::Png);
  if (!bytes) return fail(std::move(bytes.error()));
  return fit_whole(decode_png_bytes(*bytes), max_side);
}

}  // namespace c2pa::image
