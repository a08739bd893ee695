// libpng's simplified interface: no longjmp, and palettes, transparency chunks and 16-bit samples
// arrive already expanded to eight-bit grey or RGB with or without alpha.
#include <png.h>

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

}  // namespace

Result<Image> decode_png(std::span<const std::uint8_t> data) {
  png_image png{};
  png.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_memory(&png, data.data(), data.size())) {
    auto error = decoding_error(ImageFormat::Png, png.message);
    png_image_free(&png);
    return fail(std::move(error));
  }
  // A transparency chunk counts as alpha, as it does once the palette is expanded.
  png.format &= PNG_FORMAT_FLAG_ALPHA | PNG_FORMAT_FLAG_COLOR;
  auto image = Image::allocate(png.width, png.height, channels_of(png.format));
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

}  // namespace c2pa::image
