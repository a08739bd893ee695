#include "c2pa/thumbnail.hpp"

#include <sys/stat.h>

#include <cerrno>
#include <cstdint>
#include <new>
#include <string>
#include <type_traits>
#include <variant>

#include "c2pa/assertion.hpp"
#include "c2pa/stream.hpp"
#include "image/image.hpp"

namespace c2pa {

namespace {

using image::Image;
using image::ImageErrorKind;
using image::ImageFormat;

Result<ImageFormat> format_of(const std::filesystem::path& path) {
  // The extension is compared as bytes; one that is not valid text simply matches nothing.
  const std::string extension = path.extension().string();
  if (extension.empty()) {
    return fail(image::image_error(ImageErrorKind::Unsupported,
                                   "The image format could not be determined"));
  }
  auto format = image::format_from_extension(std::string_view(extension).substr(1));
  if (!format) {
    return fail(image::image_error(
        ImageErrorKind::Unsupported,
        "The file extension " + extension + " was not recognized as an image format"));
  }
  return *format;
}

Result<std::vector<std::uint8_t>> read_whole_file(const std::filesystem::path& path) {
  auto io_failure = [](const Error& error) {
    return fail(image::image_error(ImageErrorKind::IoError, error.fmt()));
  };
  auto file = FileStream::open(path);
  if (!file) return io_failure(file.error());
  // The size the file system records, not where a seek to the end lands: that is a huge number
  // for a directory, and nothing at all for a device that never ends.
  struct stat status = {};
  if (fstat(file->fd(), &status) != 0) {
    return io_failure(Error::from_io(IoError::from_errno(errno)));
  }
  const auto size = static_cast<std::uint64_t>(status.st_size);
  std::vector<std::uint8_t> bytes;
  if (size > kThumbnailMaxFileSize || !image::try_resize(bytes, static_cast<std::size_t>(size))) {
    return fail(image::image_error(ImageErrorKind::Limits, "The image file is too large"));
  }
  if (auto read = file->read_exact(bytes); !read) return io_failure(read.error());
  return bytes;
}

Result<Thumbnail> make_thumbnail(const std::filesystem::path& path) {
  auto format = format_of(path);
  if (!format) return fail(std::move(format.error()));
  auto bytes = read_whole_file(path);
  if (!bytes) return fail(std::move(bytes.error()));
  // JPEG pictures, the large ones that thumbnails are mostly made of, are shrunk as they are
  // decoded.
  auto decoded = *format == ImageFormat::Jpeg ? image::decode_jpeg_within(*bytes, kThumbnailMaxSide)
                                              : image::decode(*format, *bytes);
  if (!decoded) return fail(std::move(decoded.error()));
  bytes->clear();
  bytes->shrink_to_fit();

  Image picture = std::move(*decoded);
  auto [width, height] = image::fitted_size(picture.width, picture.height, kThumbnailMaxSide);
  if (width != picture.width || height != picture.height) {
    auto scaled = image::scale_area_average(picture, width, height);
    if (!scaled) return fail(std::move(scaled.error()));
    picture = std::move(*scaled);
  }

  if (*format == ImageFormat::Png && picture.has_alpha()) {
    auto png = image::encode_png(picture);
    if (!png) return fail(std::move(png.error()));
    return Thumbnail{std::string(kThumbnailPng), std::move(*png)};
  }
  auto jpeg = image::encode_jpeg(picture, kThumbnailJpegQuality);
  if (!jpeg) return fail(std::move(jpeg.error()));
  return Thumbnail{std::string(kThumbnailJpeg), std::move(*jpeg)};
}

}  // namespace

Result<Thumbnail> thumbnail_from_file(const std::filesystem::path& path) {
  // The decoders report memory they cannot have as errors; this catches what the standard
  // containers of the scaling and the path handling might still throw.
  try {
    return make_thumbnail(path);
  } catch (const std::bad_alloc&) {
    return fail(image::image_error(ImageErrorKind::Limits, "out of memory"));
  }
}

Thumbnail Ingredient::thumbnail_from_assertion(const Assertion& assertion) {
  std::string format = "image/" + thumbnail_format_from_label(assertion.base_label());
  std::vector<std::uint8_t> bytes = std::visit(
      [](const auto& data) -> std::vector<std::uint8_t> {
        if constexpr (std::is_same_v<std::decay_t<decltype(data)>, JsonData>) {
          return {data.text.begin(), data.text.end()};
        } else {
          return data.bytes;
        }
      },
      assertion.data());
  return {std::move(format), std::move(bytes)};
}

}  // namespace c2pa
