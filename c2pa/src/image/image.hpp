// What thumbnails need of image files: a decoder per format that reads its file a piece at a time
// and hands rows, bands or passes over to an area average as they are decoded, so that only the
// thumbnail's pixels are held, within one budget of memory shared by every decode; and JPEG and
// PNG encoding, behind one small pixel type.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <stop_token>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "c2pa/endian.hpp"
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

// Bytes that decoders hold at once, counted over every thread. A decode reserves, before it holds
// anything large, what its rows, its target and the library it drives will hold, and waits while
// the others hold too much. Waiters are served in the order they came, so a large request is not
// passed over for ever by a stream of small ones, and a wait ends when the work's stop is asked.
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

  // Waits until `bytes` fit beside what others hold and every earlier waiter has been served;
  // more than the whole capacity is counted as the whole, so that such a decode runs alone rather
  // than never. Fails with work_stopped's text once `stop` is asked. A thread never waits for a
  // second reservation while it holds one, so the holders always go on and release.
  Result<Reservation> reserve(std::uint64_t bytes, std::stop_token stop = {});
  std::uint64_t in_use() const;
  // Decodes waiting for their turn.
  std::uint64_t waiting() const;
  // The most ever held at once.
  std::uint64_t peak() const;

 private:
  void release(std::uint64_t bytes);

  const std::uint64_t capacity_;
  mutable std::mutex mutex_;
  std::condition_variable_any changed_;
  std::uint64_t used_ = 0;
  std::uint64_t peak_ = 0;
  // Tickets: the next one given out, and the one whose turn it is.
  std::uint64_t next_ticket_ = 0;
  std::uint64_t serving_ = 0;
  // Tickets whose holders gave up waiting before their turn came; skipped when it does.
  std::vector<std::uint64_t> abandoned_;
};

// 1 GiB: sixteen decodes at once each holding as much as one is allowed to.
inline constexpr std::uint64_t kDecodeBudgetBytes = std::uint64_t{1} << 30;
// The one budget every decoder of the process reserves from.
DecodeBudget& decode_budget();

// The most that a library may hold beyond a few rows while it decodes one picture for a
// thumbnail: a progressive JPEG's coefficients, a lossless WebP's whole picture, a TIFF strip or
// tile. A picture that needs more is refused (pixel_budget_error) before the library allocates.
inline constexpr std::uint64_t kMaxHeldBytes = std::uint64_t{48} << 20;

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
// What a file whose data ends before what its header declares fails with.
Error end_of_file(ImageFormat format);
Error encoding_error(ImageFormat format, std::string_view detail);
// What a decode fails with when memory it needs cannot be had.
Error out_of_memory();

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

// ---- Where decoders read from ----------------------------------------------------------------

// The bytes of an image file, read at any offset: the file itself, piece by piece, or bytes in
// memory. A decoder never holds a whole file because of what the file says.
class Source {
 public:
  virtual ~Source() = default;
  virtual std::uint64_t size() const = 0;
  // Up to out.size() bytes from `offset`; fewer only where the source ends. Fails with an
  // IoError, or with work_stopped's text once the work's stop is asked.
  virtual Result<std::size_t> read_at(std::uint64_t offset, std::span<std::uint8_t> out) = 0;

  // All of out.size() bytes; a source that ends first is a decoding error of `format`
  // ("unexpected end of file").
  Result<void> read_exact_at(std::uint64_t offset, std::span<std::uint8_t> out, ImageFormat format);
  // The bytes from `offset` to the end, held in memory: for libraries that decode only from
  // memory. Counts against nothing; the caller reserves them.
  Result<std::vector<std::uint8_t>> read_all(ImageFormat format, std::uint64_t offset = 0);
};

class MemorySource final : public Source {
 public:
  explicit MemorySource(std::span<const std::uint8_t> data) : data_(data) {}
  std::uint64_t size() const override { return data_.size(); }
  Result<std::size_t> read_at(std::uint64_t offset, std::span<std::uint8_t> out) override;

 private:
  std::span<const std::uint8_t> data_;
};

// A file through a descriptor the caller keeps open, at the size the caller found.
class FileSource final : public Source {
 public:
  FileSource(int fd, std::uint64_t size) : fd_(fd), size_(size) {}
  std::uint64_t size() const override { return size_; }
  Result<std::size_t> read_at(std::uint64_t offset, std::span<std::uint8_t> out) override;

 private:
  int fd_;
  std::uint64_t size_;
};

// `length` bytes of another source from `offset` on (a picture inside an icon file).
class SubSource final : public Source {
 public:
  SubSource(Source& outer, std::uint64_t offset, std::uint64_t length);
  std::uint64_t size() const override { return length_; }
  Result<std::size_t> read_at(std::uint64_t offset, std::span<std::uint8_t> out) override;

 private:
  Source& outer_;
  std::uint64_t offset_;
  std::uint64_t length_;
};

// Reads a source from front to back through a bounded buffer, for parsers of our own.
class SourceReader {
 public:
  SourceReader(Source& source, ImageFormat format, std::uint64_t start = 0);

  std::uint64_t position() const { return position_; }
  std::uint64_t remaining() const { return source_.size() - position_; }
  // Exactly out.size() bytes; a decoding error of the format when the source ends first.
  Result<void> read(std::span<std::uint8_t> out);
  // The next byte, or none at the end.
  Result<std::optional<std::uint8_t>> next();
  Result<void> skip(std::uint64_t count);
  Result<void> seek(std::uint64_t position);

 private:
  Result<void> fill();

  Source& source_;
  ImageFormat format_;
  std::uint64_t position_ = 0;
  // Bytes of the source from buffer_start_ on.
  std::vector<std::uint8_t> buffer_;
  std::uint64_t buffer_start_ = 0;
  std::size_t buffered_ = 0;
};

// ---- Stopping -------------------------------------------------------------------------------

// Whether the stop of this thread's work has been asked: decoders look between rows and scans.
bool stop_requested();
// What a decode that stopped for it ends with.
Error stopped_error();

// ---- Shrinking while decoding ---------------------------------------------------------------

// The size that fits within max_side × max_side with the same aspect ratio; a size that already
// fits is kept, larger sides only shrink.
std::pair<std::uint32_t, std::uint32_t> fitted_size(std::uint32_t width, std::uint32_t height,
                                                    std::uint32_t max_side);

// Makes the area average of a picture whose pixels a decoder hands over in any order: whole rows
// top to bottom or bottom to top, the passes of an interlaced picture, a frame inside a canvas.
// Each target pixel averages the source pixels whose positions fall into it at the target's scale
// (x × width / source_width, likewise rows), so every source pixel counts towards exactly one.
// Pixels never handed over count as zero. Only the target and the sums of the target rows that
// are still being filled are held, never the source: a decoder that hands rows over in order
// holds one row of sums at a time.
class Reducer {
 public:
  // To the size that fits max_side. The reservation taken from decode_budget() covers the target,
  // the sums, one source row of `row_bytes_per_pixel` bytes a pixel (what the decoder keeps for
  // itself) and `library_bytes` that the decoder's library holds meanwhile; library bytes past
  // kMaxHeldBytes, and a source past the pixel budget, are refused with pixel_budget_error.
  static Result<Reducer> create(std::uint32_t source_width, std::uint32_t source_height,
                                int channels, std::uint32_t max_side,
                                std::uint64_t library_bytes = 0,
                                std::uint32_t row_bytes_per_pixel = 0);
  // The same to exactly width × height, each no larger than the source's: for a decoder whose
  // library has already shrunk the picture by a scale of its own, so that the thumbnail keeps the
  // fitted size of the picture the file declares.
  static Result<Reducer> create_to_size(std::uint32_t source_width, std::uint32_t source_height,
                                        int channels, std::uint32_t width, std::uint32_t height,
                                        std::uint64_t library_bytes = 0,
                                        std::uint32_t row_bytes_per_pixel = 0);
  // To exactly width × height, each no larger than the source's; holds no reservation.
  static Result<Reducer> create_exact(std::uint32_t source_width, std::uint32_t source_height,
                                      int channels, std::uint32_t width, std::uint32_t height);
  Reducer(Reducer&&) noexcept;
  Reducer& operator=(Reducer&&) noexcept;
  ~Reducer();

  std::uint32_t source_width() const;
  std::uint32_t source_height() const;
  int channels() const;
  std::uint32_t width() const;
  std::uint32_t height() const;

  // `count` pixels of source row `y` from column `x` on, `step` columns apart, `channels` samples
  // each. Pixels outside the source are ignored. A pixel handed over twice counts twice.
  void add(std::uint32_t y, std::uint32_t x, std::uint32_t step, const std::uint8_t* samples,
           std::uint32_t count);
  void add_row(std::uint32_t y, const std::uint8_t* row) { add(y, 0, 1, row, source_width()); }
  // The target; the rows the decoder never completed are averaged with zeros for what is missing.
  Result<Image> finish() &&;

 private:
  struct State;
  explicit Reducer(std::unique_ptr<State> state);
  std::unique_ptr<State> state_;
};

// Shrinks to width × height (each no larger than the source's) by the Reducer's average.
Result<Image> scale_area_average(const Image& source, std::uint32_t width, std::uint32_t height);

// ---- Orientation ----------------------------------------------------------------------------

// How a stored picture is turned to be shown, as Exif's Orientation tag gives it: 1 as stored,
// 2 mirrored, 3 turned half round, 4 flipped, 5 transposed, 6 turned a quarter clockwise, 7
// transversed, 8 turned a quarter anticlockwise.
using Orientation = int;
inline constexpr Orientation kAsStored = 1;

// Enough of a file's Exif data for the first directory of any Exif that cameras and editors write.
inline constexpr std::size_t kMostExifRead = 64 * 1024;

// The Orientation of Exif data: a TIFF structure, with or without the "Exif\0\0" that JPEG and
// some WebP files put before it. 1 when it has none, or none that is valid.
Orientation exif_orientation(std::span<const std::uint8_t> exif);
// The picture turned as `orientation` says; 5 to 8 swap width and height.
Result<Image> oriented(Image image, Orientation orientation);

// ---- Decoding -------------------------------------------------------------------------------

// A picture shrunk while it was decoded, as stored, and how it is to be turned to be shown.
struct Decoded {
  Image image;
  Orientation orientation = kAsStored;
};

// The rows of a picture of `channels` samples a pixel, read one by one by `read_row` into a
// Reducer made once the size they declare has been checked against the file; stored from the
// bottom up when `bottom_up`.
template <class ReadRow>
Result<Decoded> reduce_rows(std::uint32_t width, std::uint32_t height, int channels,
                            std::uint32_t max_side, std::uint32_t row_bytes_per_pixel,
                            ReadRow read_row, bool bottom_up = false) {
  auto reducer = Reducer::create(width, height, channels, max_side, 0, row_bytes_per_pixel);
  if (!reducer) return fail(std::move(reducer.error()));
  std::vector<std::uint8_t> samples(std::size_t{width} * static_cast<std::size_t>(channels));
  for (std::uint32_t i = 0; i < height; ++i) {
    if (stop_requested()) return fail(stopped_error());
    if (auto row = read_row(std::span(samples)); !row) return fail(std::move(row.error()));
    reducer->add_row(bottom_up ? height - 1 - i : i, samples.data());
  }
  auto image = std::move(*reducer).finish();
  if (!image) return fail(std::move(image.error()));
  return Decoded{std::move(*image)};
}

// Decodes `source` with the decoder of `format`, never looking at the content to choose it, and
// shrinks it to fit max_side × max_side as fitted_size says (the average of the Reducer; a
// decoder may first let its library decode at a smaller scale no smaller than the fitted size).
// Memory is bounded by the target and what kMaxHeldBytes allows a library, not by the size the
// file declares; the decode checks the work's stop between rows.
Result<Decoded> decode_within(ImageFormat format, Source& source, std::uint32_t max_side);

// The whole picture of `data`, as stored: decode_within with no limit on its size.
Result<Image> decode(ImageFormat format, std::span<const std::uint8_t> data);

// One decoder per format, each as decode_within.
Result<Decoded> decode_jpeg(Source& source, std::uint32_t max_side);
Result<Decoded> decode_png(Source& source, std::uint32_t max_side);
// The first frame, on a canvas of the logical screen's size.
Result<Decoded> decode_gif(Source& source, std::uint32_t max_side);
Result<Decoded> decode_webp(Source& source, std::uint32_t max_side);
Result<Decoded> decode_tiff(Source& source, std::uint32_t max_side);
Result<Decoded> decode_bmp(Source& source, std::uint32_t max_side);
Result<Decoded> decode_tga(Source& source, std::uint32_t max_side);
Result<Decoded> decode_hdr(Source& source, std::uint32_t max_side);
Result<Decoded> decode_openexr(Source& source, std::uint32_t max_side);
Result<Decoded> decode_ico(Source& source, std::uint32_t max_side);
Result<Decoded> decode_dds(Source& source, std::uint32_t max_side);
Result<Decoded> decode_pnm(Source& source, std::uint32_t max_side);
Result<Decoded> decode_farbfeld(Source& source, std::uint32_t max_side);

// The bitmap of an icon entry: a BMP without its file header, whose height counts the
// transparency mask below the colours.
Result<Decoded> decode_icon_bitmap(Source& dib, std::uint32_t max_side);

// Baseline JPEG; alpha is dropped, grey stays grey. `quality` is on the 1 to 100 scale.
Result<std::vector<std::uint8_t>> encode_jpeg(const Image& image, int quality);
Result<std::vector<std::uint8_t>> encode_png(const Image& image);

// A floating-point sample of linear light as an 8-bit sample: clamped to [0, 1], gamma 2.2.
std::uint8_t linear_to_8bit(float value);
// A floating-point sample of coverage (alpha) as an 8-bit sample: clamped to [0, 1], straight.
std::uint8_t coverage_to_8bit(float value);
// A sample of 0 to `max` as an 8-bit sample, rounded.
inline std::uint8_t rescale_to_8bit(std::uint32_t value, std::uint32_t max) {
  return static_cast<std::uint8_t>((std::uint64_t{value} * 255 + max / 2) / max);
}
// A 16-bit sample as an 8-bit one, rounded to nearest: rescale_to_8bit(value, 65535) without a
// division.
inline std::uint8_t narrow_16(std::uint16_t value) {
  return static_cast<std::uint8_t>((std::uint32_t{value} * 255 + 32895) >> 16);
}

// Little-endian fields of a header read into memory, by their offset in it.
inline std::uint16_t le16(std::span<const std::uint8_t> data, std::size_t at) {
  return endian::load_le<std::uint16_t>(data.subspan(at));
}
inline std::uint32_t le32(std::span<const std::uint8_t> data, std::size_t at) {
  return endian::load_le<std::uint32_t>(data.subspan(at));
}

}  // namespace c2pa::image
