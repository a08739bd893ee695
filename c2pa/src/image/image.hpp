// Whole-image decoding into memory, area-average downscaling and encoding: what thumbnails need
// of image files, behind one small pixel type.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "c2pa/error.hpp"
#include "c2pa/stream.hpp"

namespace c2pa::image {

enum class ImageFormat {
  Jpeg,
  Png,
  Gif,
  WebP,
  Tiff,
  Tga,
  Dds,
  Bmp,
  Ico,
  Hdr,
  OpenExr,
  Pnm,
  Farbfeld,
  Avif,
};

// The format of a file extension, compared without regard to ASCII case; none when unknown.
std::optional<ImageFormat> format_from_extension(std::string_view extension);
// "Jpeg", "Png", ... as the error texts name them.
std::string_view format_name(ImageFormat format);

// Bytes of decoded pictures held at once, counted over every thread. A picture within the pixel
// budget still takes up to 256 MiB as RGBA, and describes run many at a time: a decode that holds
// a whole picture first reserves its bytes and waits while the others hold too many.
class DecodeBudget {
 public:
  explicit DecodeBudget(std::uint64_t capacity) : capacity_(capacity) {}
  DecodeBudget(const DecodeBudget&) = delete;
  DecodeBudget& operator=(const DecodeBudget&) = delete;

  // Bytes held until it is destroyed; an empty one holds none.
  class Reservation {
   public:
    Reservation() = default;
    Reservation(Reservation&& other) noexcept { *this = std::move(other); }
    Reservation& operator=(Reservation&& other) noexcept;
    ~Reservation() { release(); }

   private:
    friend class DecodeBudget;
    Reservation(DecodeBudget* budget, std::uint64_t bytes) : budget_(budget), bytes_(bytes) {}
    void release();
    DecodeBudget* budget_ = nullptr;
    std::uint64_t bytes_ = 0;
  };

  // Waits until `bytes` fit beside what others hold; more than the whole capacity is counted as
  // the whole, so that such a decode runs alone rather than never. A thread never waits for a
  // second reservation while it holds one, so the holders always go on and release.
  Reservation reserve(std::uint64_t bytes);
  std::uint64_t in_use() const;
  // The most ever held at once.
  std::uint64_t peak() const;

 private:
  void release(std::uint64_t bytes);

  const std::uint64_t capacity_;
  mutable std::mutex mutex_;
  std::condition_variable freed_;
  std::uint64_t used_ = 0;
  std::uint64_t peak_ = 0;
};

// 1 GiB: four RGBA pictures at the pixel budget at once, or one OpenEXR picture with its
// half-float copy.
inline constexpr std::uint64_t kDecodeBudgetBytes = std::uint64_t{1} << 30;
// The one budget every decoder of the process reserves from.
DecodeBudget& decode_budget();

// Eight bits per sample, rows from top to bottom, samples of a pixel side by side.
struct Image {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  int channels = 0;  // 1 grey, 2 grey and alpha, 3 RGB, 4 RGBA
  std::vector<std::uint8_t> pixels;
  // The share of decode_budget() a decoded picture holds while it lives.
  DecodeBudget::Reservation held;

  bool has_alpha() const { return channels == 2 || channels == 4; }
  std::size_t row_bytes() const { return std::size_t{width} * static_cast<std::size_t>(channels); }
  std::uint8_t* row(std::uint32_t y) { return pixels.data() + y * row_bytes(); }
  const std::uint8_t* row(std::uint32_t y) const { return pixels.data() + y * row_bytes(); }

  // A zero-filled image; a size of nothing, one past kMaxDecodedPixels or one that cannot be held
  // fails with Limits.
  static Result<Image> allocate(std::uint32_t width, std::uint32_t height, int channels);
  // The same for a decoder's whole picture, holding its bytes and `also` more of decode_budget()
  // (waiting for them) before any is allocated.
  static Result<Image> allocate_decoded(std::uint32_t width, std::uint32_t height, int channels,
                                        std::uint64_t also = 0);
};

enum class ImageErrorKind { Unsupported, IoError, Decoding, Encoding, Limits };

// The most pixels a picture is decoded to. A file of a few hundred kilobytes can declare a
// picture of gigabytes (one colour compresses a thousand to one), so the decoders check the size
// a header declares against this before they hold a pixel of it. 8192 × 8192: the pictures of
// today's cameras fit, and as 8-bit RGBA they take 256 MiB.
inline constexpr std::uint64_t kMaxDecodedPixels = std::uint64_t{1} << 26;
inline bool within_pixel_budget(std::uint64_t width, std::uint64_t height) {
  return height == 0 || width <= kMaxDecodedPixels / height;
}
// Limits, naming the size that was refused.
Error pixel_budget_error(std::uint64_t width, std::uint64_t height);

// Error::ImageError carrying the image facility's error: `text` is its display text.
Error image_error(ImageErrorKind kind, std::string text);
Error decoding_error(ImageFormat format, std::string_view detail);
Error encoding_error(ImageFormat format, std::string_view detail);

// Resizes a vector without throwing; false when the memory cannot be had.
template <class T>
bool try_resize(std::vector<T>& v, std::size_t n) {
  try {
    v.resize(n);
    return true;
  } catch (const std::exception&) {
    return false;
  }
}

// Decodes `data` with the decoder of `format`, never looking at the content to choose it.
Result<Image> decode(ImageFormat format, std::span<const std::uint8_t> data);

Result<Image> decode_jpeg(std::span<const std::uint8_t> data);
Result<Image> decode_png(std::span<const std::uint8_t> data);
// The first frame, on a canvas of the logical screen's size.
Result<Image> decode_gif(std::span<const std::uint8_t> data);
Result<Image> decode_webp(std::span<const std::uint8_t> data);
Result<Image> decode_tiff(std::span<const std::uint8_t> data);
// Bmp, Tga or Hdr.
Result<Image> decode_stb(ImageFormat format, std::span<const std::uint8_t> data);
Result<Image> decode_openexr(std::span<const std::uint8_t> data);
// A BMP picture without its file header, as icons hold them: the height counts the mask too.
Result<Image> decode_icon_bitmap(std::span<const std::uint8_t> dib);
Result<Image> decode_ico(std::span<const std::uint8_t> data);
Result<Image> decode_dds(std::span<const std::uint8_t> data);
Result<Image> decode_pnm(std::span<const std::uint8_t> data);
Result<Image> decode_farbfeld(std::span<const std::uint8_t> data);

// Baseline JPEG; alpha is dropped, grey stays grey. `quality` is on the 1 to 100 scale.
Result<std::vector<std::uint8_t>> encode_jpeg(const Image& image, int quality);
Result<std::vector<std::uint8_t>> encode_png(const Image& image);

// Shrinks to width × height (each no larger than the source's) by averaging: every source pixel
// counts towards exactly one target pixel, the one its position falls into at the target's scale.
Result<Image> scale_area_average(const Image& source, std::uint32_t width, std::uint32_t height);

// scale_area_average fed one source row at a time, top to bottom, so that a decoder can hand its
// rows over as it makes them and the source is never held whole. Only the sums of one band of
// rows are kept.
class AreaAverageScaler {
 public:
  // Fails with Limits as Image::allocate does for the target.
  static Result<AreaAverageScaler> create(std::uint32_t source_width, std::uint32_t source_height,
                                          int channels, std::uint32_t width, std::uint32_t height);

  // One row of source_width × channels samples; rows past source_height are ignored.
  void add_row(const std::uint8_t* row);
  // The target, once every source row has been added.
  Image finish() &&;

 private:
  AreaAverageScaler() = default;
  void flush();

  std::uint32_t source_width_ = 0;
  std::uint32_t source_height_ = 0;
  Image target_;
  // Source columns per target column, which differ by one at most.
  std::vector<std::uint32_t> columns_in_;
  std::uint32_t fewest_columns_ = 0;
  // Per source sample, the sum of the band's rows; 64 bits only where 32 could overflow.
  std::vector<std::uint32_t> sums_;
  std::vector<std::uint64_t> wide_sums_;
  bool wide_ = false;
  std::uint32_t next_row_ = 0;
  std::uint32_t band_ = 0;
  std::uint32_t rows_ = 0;
};

// The size that fits within max_side × max_side with the same aspect ratio; a size that already
// fits is kept, larger sides only shrink.
std::pair<std::uint32_t, std::uint32_t> fitted_size(std::uint32_t width, std::uint32_t height,
                                                    std::uint32_t max_side);

// decode_jpeg, then scale_area_average to the fitted size when a side is larger than max_side,
// with the same pixels as a result; but each row is averaged as it is decoded, so the picture is
// never held at its full size.
Result<Image> decode_jpeg_within(std::span<const std::uint8_t> data, std::uint32_t max_side);
// The same of the `size` bytes that `stream` holds from its position, read a bounded piece at a
// time; a stream that fails or ends first gives an IoError with the stream's reason.
Result<Image> decode_jpeg_within(Stream& stream, std::uint64_t size, std::uint32_t max_side);

// decode_tiff, then scale_area_average to the fitted size when a side is larger than max_side,
// with the same pixels as a result; but a picture in strips, top row first, is averaged a strip at
// a time as it is decoded, and never held at its full size.
Result<Image> decode_tiff_within(std::span<const std::uint8_t> data, std::uint32_t max_side);

// A floating-point sample of linear light as an 8-bit sample: clamped to [0, 1], gamma 2.2.
std::uint8_t linear_to_8bit(float value);
// A sample of 0 to `max` as an 8-bit sample, rounded.
inline std::uint8_t rescale_to_8bit(std::uint32_t value, std::uint32_t max) {
  return static_cast<std::uint8_t>((std::uint64_t{value} * 255 + max / 2) / max);
}

}  // namespace c2pa::image
