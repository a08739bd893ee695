#include "image.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <memory>

namespace c2pa::image {

namespace {

struct FormatEntry {
  std::string_view extension;
  ImageFormat format;
};

constexpr FormatEntry kExtensions[] = {
    {"jpg", ImageFormat::Jpeg},          {"jpeg", ImageFormat::Jpeg}, {"png", ImageFormat::Png},
    {"gif", ImageFormat::Gif},           {"webp", ImageFormat::WebP}, {"tif", ImageFormat::Tiff},
    {"tiff", ImageFormat::Tiff},         {"tga", ImageFormat::Tga},   {"dds", ImageFormat::Dds},
    {"bmp", ImageFormat::Bmp},           {"ico", ImageFormat::Ico},   {"hdr", ImageFormat::Hdr},
    {"exr", ImageFormat::OpenExr},       {"pbm", ImageFormat::Pnm},   {"pam", ImageFormat::Pnm},
    {"ppm", ImageFormat::Pnm},           {"pgm", ImageFormat::Pnm},   {"ff", ImageFormat::Farbfeld},
    {"farbfeld", ImageFormat::Farbfeld}, {"avif", ImageFormat::Avif},
};

bool equals_ignoring_ascii_case(std::string_view a, std::string_view b) {
  auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
  return a.size() == b.size() &&
         std::equal(a.begin(), a.end(), b.begin(), [&](char x, char y) { return lower(x) == y; });
}

std::string_view kind_name(ImageErrorKind kind) {
  switch (kind) {
    case ImageErrorKind::Unsupported:
      return "Unsupported";
    case ImageErrorKind::IoError:
      return "IoError";
    case ImageErrorKind::Decoding:
      return "Decoding";
    case ImageErrorKind::Encoding:
      return "Encoding";
    case ImageErrorKind::Limits:
      return "Limits";
  }
  return "Unsupported";
}

}  // namespace

std::optional<ImageFormat> format_from_extension(std::string_view extension) {
  for (const auto& e : kExtensions) {
    if (equals_ignoring_ascii_case(extension, e.extension)) return e.format;
  }
  return std::nullopt;
}

std::string_view format_name(ImageFormat format) {
  switch (format) {
    case ImageFormat::Jpeg:
      return "Jpeg";
    case ImageFormat::Png:
      return "Png";
    case ImageFormat::Gif:
      return "Gif";
    case ImageFormat::WebP:
      return "WebP";
    case ImageFormat::Tiff:
      return "Tiff";
    case ImageFormat::Tga:
      return "Tga";
    case ImageFormat::Dds:
      return "Dds";
    case ImageFormat::Bmp:
      return "Bmp";
    case ImageFormat::Ico:
      return "Ico";
    case ImageFormat::Hdr:
      return "Hdr";
    case ImageFormat::OpenExr:
      return "OpenExr";
    case ImageFormat::Pnm:
      return "Pnm";
    case ImageFormat::Farbfeld:
      return "Farbfeld";
    case ImageFormat::Avif:
      return "Avif";
  }
  return "Unknown";
}

Result<Image> Image::allocate(std::uint32_t width, std::uint32_t height, int channels) {
  if (width == 0 || height == 0) {
    return fail(image_error(ImageErrorKind::Limits, "The image has no pixels"));
  }
  Image image{width, height, channels, {}};
  auto limit = std::numeric_limits<std::size_t>::max() / static_cast<std::size_t>(channels);
  if (std::size_t{width} > limit / height ||
      !try_resize(image.pixels, image.row_bytes() * height)) {
    return fail(image_error(ImageErrorKind::Limits, "The image is too large to be held in memory"));
  }
  return image;
}

Error image_error(ImageErrorKind kind, std::string text) {
  std::string debug = std::string(kind_name(kind)) + "(" + debug_quoted(text) + ")";
  return Error(Error::Kind::ImageError,
               std::make_shared<TextErrorSource>(std::move(text), std::move(debug)));
}

Error decoding_error(ImageFormat format, std::string_view detail) {
  return image_error(
      ImageErrorKind::Decoding,
      "Format error decoding " + std::string(format_name(format)) + ": " + std::string(detail));
}

Error encoding_error(ImageFormat format, std::string_view detail) {
  return image_error(
      ImageErrorKind::Encoding,
      "Format error encoding " + std::string(format_name(format)) + ": " + std::string(detail));
}

Result<Image> decode(ImageFormat format, std::span<const std::uint8_t> data) {
  switch (format) {
    case ImageFormat::Jpeg:
      return decode_jpeg(data);
    case ImageFormat::Png:
      return decode_png(data);
    case ImageFormat::Gif:
      return decode_gif(data);
    case ImageFormat::WebP:
      return decode_webp(data);
    case ImageFormat::Tiff:
      return decode_tiff(data);
    case ImageFormat::Tga:
    case ImageFormat::Bmp:
    case ImageFormat::Hdr:
      return decode_stb(format, data);
    case ImageFormat::OpenExr:
      return decode_openexr(data);
    case ImageFormat::Ico:
      return decode_ico(data);
    case ImageFormat::Dds:
      return decode_dds(data);
    case ImageFormat::Pnm:
      return decode_pnm(data);
    case ImageFormat::Farbfeld:
      return decode_farbfeld(data);
    case ImageFormat::Avif:
      break;
  }
  return fail(
      image_error(ImageErrorKind::Unsupported,
                  "The image format " + std::string(format_name(format)) + " is not supported"));
}

Result<Image> scale_area_average(const Image& source, std::uint32_t width, std::uint32_t height) {
  auto target = Image::allocate(width, height, source.channels);
  if (!target) return target;
  const auto channels = static_cast<std::size_t>(source.channels);
  // The target column of each source column, and how many source columns each target column has.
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
    std::uint8_t* out = target->row(band);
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
      std::uint64_t* sum = &sums[column_of[x] * channels];
      for (std::size_t c = 0; c < channels; ++c) sum[c] += in[x * channels + c];
    }
    ++rows;
  }
  flush();
  return target;
}

std::uint8_t linear_to_8bit(float value) {
  if (!(value > 0.0f)) return 0;  // also NaN
  if (value >= 1.0f) return 255;
  return static_cast<std::uint8_t>(std::lround(std::pow(value, 1.0f / 2.2f) * 255.0f));
}

}  // namespace c2pa::image
