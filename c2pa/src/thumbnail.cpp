#include "c2pa/thumbnail.hpp"

#include <sys/stat.h>

#include <cerrno>
#include <cstdint>
#include <future>
#include <new>
#include <stop_token>
#include <string>
#include <system_error>
#include <type_traits>
#include <variant>

#include "c2pa/assertion.hpp"
#include "c2pa/stream.hpp"
#include "c2pa/utils/work_stop.hpp"
#include "image/image.hpp"
#include "thumbnail_source.hpp"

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

Error io_failure(const Error& error) {
  return image::image_error(ImageErrorKind::IoError, error.fmt());
}

struct BoundedFile {
  FileStream stream;
  std::uint64_t size;
};

Result<BoundedFile> open_bounded(const std::filesystem::path& path) {
  auto file = FileStream::open(path);
  if (!file) return fail(io_failure(file.error()));
  // The size the file system records, not where a seek to the end lands: that is a huge number
  // for a directory, and nothing at all for a device that never ends.
  struct stat status = {};
  if (fstat(file->fd(), &status) != 0) {
    return fail(io_failure(Error::from_io(IoError::from_errno(errno))));
  }
  const auto size = static_cast<std::uint64_t>(status.st_size);
  if (size > kThumbnailSourceMaxFileSize) {
    return fail(image::image_error(ImageErrorKind::Limits, "The image file is too large"));
  }
  return BoundedFile{std::move(*file), size};
}

Result<Thumbnail> make_thumbnail(const std::filesystem::path& path) {
  auto format = format_of(path);
  if (!format) return fail(std::move(format.error()));
  auto file = open_bounded(path);
  if (!file) return fail(std::move(file.error()));
  image::FileSource source(file->stream.fd(), file->size);
  return thumbnail_from_source(*format, source);
}

}  // namespace

Result<Thumbnail> thumbnail_from_source(image::ImageFormat format, image::Source& source) {
  auto decoded = image::decode_within(format, source, kThumbnailMaxSide);
  if (!decoded) return fail(std::move(decoded.error()));
  const bool alpha = decoded->image.has_alpha();
  auto picture = image::oriented(std::move(decoded->image), decoded->orientation);
  if (!picture) return fail(std::move(picture.error()));

  if (format == ImageFormat::Png && alpha) {
    auto png = image::encode_png(*picture);
    if (!png) return fail(std::move(png.error()));
    return Thumbnail{std::string(kThumbnailPng), std::move(*png)};
  }
  auto jpeg = image::encode_jpeg(*picture, kThumbnailJpegQuality);
  if (!jpeg) return fail(std::move(jpeg.error()));
  return Thumbnail{std::string(kThumbnailJpeg), std::move(*jpeg)};
}

Result<Thumbnail> thumbnail_from_file(const std::filesystem::path& path) {
  // The decoders report memory they cannot have as errors; this catches what the standard
  // containers of the scaling and the path handling might still throw.
  try {
    return make_thumbnail(path);
  } catch (const std::bad_alloc&) {
    return fail(image::image_error(ImageErrorKind::Limits, "out of memory"));
  }
}

struct ThumbnailInProgress::State {
  std::stop_source stop;
  std::shared_future<Result<Thumbnail>> result;
  // Asked first, so that the wait in the future's own end is short.
  ~State() { stop.request_stop(); }
};

const Result<Thumbnail>& ThumbnailInProgress::get() const { return state_->result.get(); }

ThumbnailInProgress thumbnail_meanwhile(const std::filesystem::path& path) {
  ThumbnailInProgress pending;
  pending.state_ = std::make_shared<ThumbnailInProgress::State>();
  auto make = [path, stop = pending.state_->stop, work = utils::current_work_stop()]() mutable {
    // The stop of the work that started it reaches the thread's own.
    std::stop_callback forward(work, [&stop] { stop.request_stop(); });
    const utils::WorkStopScope scope(stop.get_token());
    return thumbnail_from_file(path);
  };
  try {
    pending.state_->result = std::async(std::launch::async, make).share();
  } catch (const std::system_error&) {
    pending.state_->result = std::async(std::launch::deferred, make).share();
  }
  return pending;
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
