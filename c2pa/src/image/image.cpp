#include "image.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <memory>
#include <string>
#include <type_traits>
#include <utility>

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
  if (!within_pixel_budget(width, height)) return fail(pixel_budget_error(width, height));
  Image image{width, height, channels, {}, {}};
  auto limit = std::numeric_limits<std::size_t>::max() / static_cast<std::size_t>(channels);
  if (std::size_t{width} > limit / height ||
      !try_resize(image.pixels, image.row_bytes() * height)) {
    return fail(image_error(ImageErrorKind::Limits, "The image is too large to be held in memory"));
  }
  return image;
}

Result<Image> Image::allocate_decoded(std::uint32_t width, std::uint32_t height, int channels,
                                      std::uint64_t also) {
  // A size past the pixel budget is refused before it can wait for a share.
  if (!within_pixel_budget(width, height)) return fail(pixel_budget_error(width, height));
  auto held = decode_budget().reserve(
      std::uint64_t{width} * height * static_cast<std::uint64_t>(channels) + also);
  auto image = allocate(width, height, channels);
  if (image) image->held = std::move(held);
  return image;
}

DecodeBudget::Reservation& DecodeBudget::Reservation::operator=(Reservation&& other) noexcept {
  if (this != &other) {
    release();
    budget_ = std::exchange(other.budget_, nullptr);
    bytes_ = std::exchange(other.bytes_, 0);
  }
  return *this;
}

void DecodeBudget::Reservation::release() {
  if (budget_) budget_->release(bytes_);
  budget_ = nullptr;
  bytes_ = 0;
}

DecodeBudget::Reservation DecodeBudget::reserve(std::uint64_t bytes) {
  bytes = std::min(bytes, capacity_);
  std::unique_lock lock(mutex_);
  freed_.wait(lock, [&] { return bytes <= capacity_ - used_; });
  used_ += bytes;
  peak_ = std::max(peak_, used_);
  return Reservation(this, bytes);
}

void DecodeBudget::release(std::uint64_t bytes) {
  {
    std::lock_guard lock(mutex_);
    used_ -= bytes;
  }
  freed_.notify_all();
}

std::uint64_t DecodeBudget::in_use() const {
  std::lock_guard lock(mutex_);
  return used_;
}

std::uint64_t DecodeBudget::peak() const {
  std::lock_guard lock(mutex_);
  return peak_;
}

DecodeBudget& decode_budget() {
  static DecodeBudget budget(kDecodeBudgetBytes);
  return budget;
}

Error image_error(ImageErrorKind kind, std::string text) {
  std::string debug = std::string(kind_name(kind)) + "(" + debug_quoted(text) + ")";
  return Error(Error::Kind::ImageError,
               std::make_shared<TextErrorSource>(std::move(text), std::move(debug)));
}

Error pixel_budget_error(std::uint64_t width, std::uint64_t height) {
  return image_error(ImageErrorKind::Limits,
                     "The image is too large to be decoded: " + std::to_string(width) + " x " +
                         std::to_string(height) + " pixels");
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

namespace {

// n / d by one multiplication, exact for every 32-bit n (Lemire, Kaser and Kurz): a division per
// sample was most of what a band cost.
class Reciprocal {
 public:
  explicit Reciprocal(std::uint32_t d) : multiplier_(d == 1 ? 0 : ~std::uint64_t{0} / d + 1) {}
  std::uint32_t divide(std::uint32_t n) const {
    // 2^64 itself has no 64-bit multiplier; only a divisor of one needs it.
    if (multiplier_ == 0) return n;
    return static_cast<std::uint32_t>((static_cast<unsigned __int128>(multiplier_) * n) >> 64);
  }

 private:
  std::uint64_t multiplier_;
};

template <class Sum>
void add_samples(std::vector<Sum>& sums, const std::uint8_t* __restrict row) {
  Sum* __restrict out = sums.data();
  const std::size_t n = sums.size();
  for (std::size_t i = 0; i < n; ++i) out[i] += row[i];
}

// Writes one target row from the band's column sums and clears them. Each target pixel averages
// `columns_in[x] × rows` source pixels, rounded to nearest with halves up.
template <int Channels, class Sum>
void average_band(std::vector<Sum>& sums, const std::vector<std::uint32_t>& columns_in,
                  std::uint32_t fewest_columns, std::uint32_t rows, std::uint8_t* out) {
  const Sum* in = sums.data();
  // Only two counts occur in a band, so their reciprocals are made once per band.
  const Sum counts[2] = {Sum{fewest_columns} * rows, Sum{fewest_columns + 1} * rows};
  std::optional<Reciprocal> reciprocals[2];
  if constexpr (std::is_same_v<Sum, std::uint32_t>) {
    reciprocals[0].emplace(counts[0]);
    reciprocals[1].emplace(counts[1]);
  }
  for (std::uint32_t columns : columns_in) {
    Sum total[Channels] = {};
    for (std::uint32_t k = 0; k < columns; ++k, in += Channels) {
      for (int c = 0; c < Channels; ++c) total[c] += in[c];
    }
    const std::size_t which = columns - fewest_columns;
    for (int c = 0; c < Channels; ++c) {
      const Sum rounded = total[c] + counts[which] / 2;
      if constexpr (std::is_same_v<Sum, std::uint32_t>) {
        *out++ = static_cast<std::uint8_t>(reciprocals[which]->divide(rounded));
      } else {
        *out++ = static_cast<std::uint8_t>(rounded / counts[which]);
      }
    }
  }
  std::fill(sums.begin(), sums.end(), Sum{0});
}

template <class Sum>
void average_band(int channels, std::vector<Sum>& sums,
                  const std::vector<std::uint32_t>& columns_in, std::uint32_t fewest_columns,
                  std::uint32_t rows, std::uint8_t* out) {
  switch (channels) {
    case 1:
      return average_band<1>(sums, columns_in, fewest_columns, rows, out);
    case 2:
      return average_band<2>(sums, columns_in, fewest_columns, rows, out);
    case 3:
      return average_band<3>(sums, columns_in, fewest_columns, rows, out);
    default:
      return average_band<4>(sums, columns_in, fewest_columns, rows, out);
  }
}

}  // namespace

Result<AreaAverageScaler> AreaAverageScaler::create(std::uint32_t source_width,
                                                    std::uint32_t source_height, int channels,
                                                    std::uint32_t width, std::uint32_t height) {
  if (width > source_width || height > source_height) {
    return fail(image_error(ImageErrorKind::Unsupported, "Averaging cannot enlarge an image"));
  }
  auto target = Image::allocate(width, height, channels);
  if (!target) return fail(std::move(target.error()));
  AreaAverageScaler scaler;
  scaler.source_width_ = source_width;
  scaler.source_height_ = source_height;
  scaler.target_ = std::move(*target);
  if (!try_resize(scaler.columns_in_, width)) {
    return fail(image_error(ImageErrorKind::Limits, "The image is too large to be held in memory"));
  }
  // Source column x falls into target column x × width / source_width.
  for (std::uint32_t x = 0; x < source_width; ++x) {
    ++scaler.columns_in_[static_cast<std::uint32_t>(std::uint64_t{x} * width / source_width)];
  }
  const auto [fewest, most] = std::ranges::minmax(scaler.columns_in_);
  scaler.fewest_columns_ = fewest;
  // A band sums at most most × ⌈source_height / height⌉ samples of 255 at most, and the rounding
  // adds half the count: that stays below 2^32 while the count is at most 2^24.
  const std::uint64_t most_rows = (std::uint64_t{source_height} + height - 1) / height;
  scaler.wide_ = std::uint64_t{most} * most_rows > (std::uint64_t{1} << 24);
  const std::size_t samples = std::size_t{source_width} * static_cast<std::size_t>(channels);
  if (scaler.wide_ ? !try_resize(scaler.wide_sums_, samples) : !try_resize(scaler.sums_, samples)) {
    return fail(image_error(ImageErrorKind::Limits, "The image is too large to be held in memory"));
  }
  return scaler;
}

void AreaAverageScaler::add_row(const std::uint8_t* row) {
  if (next_row_ >= source_height_) return;
  const auto band =
      static_cast<std::uint32_t>(std::uint64_t{next_row_} * target_.height / source_height_);
  ++next_row_;
  if (band != band_) {
    flush();
    band_ = band;
  }
  if (wide_) {
    add_samples(wide_sums_, row);
  } else {
    add_samples(sums_, row);
  }
  ++rows_;
}

void AreaAverageScaler::flush() {
  if (rows_ == 0) return;
  std::uint8_t* out = target_.row(band_);
  if (wide_) {
    average_band(target_.channels, wide_sums_, columns_in_, fewest_columns_, rows_, out);
  } else {
    average_band(target_.channels, sums_, columns_in_, fewest_columns_, rows_, out);
  }
  rows_ = 0;
}

Image AreaAverageScaler::finish() && {
  flush();
  return std::move(target_);
}

Result<Image> scale_area_average(const Image& source, std::uint32_t width, std::uint32_t height) {
  auto scaler =
      AreaAverageScaler::create(source.width, source.height, source.channels, width, height);
  if (!scaler) return fail(std::move(scaler.error()));
  for (std::uint32_t y = 0; y < source.height; ++y) scaler->add_row(source.row(y));
  return std::move(*scaler).finish();
}

std::pair<std::uint32_t, std::uint32_t> fitted_size(std::uint32_t width, std::uint32_t height,
                                                    std::uint32_t max_side) {
  if (width <= max_side && height <= max_side) return {width, height};
  const double factor =
      std::min(static_cast<double>(max_side) / width, static_cast<double>(max_side) / height);
  auto side = [factor](std::uint32_t length) {
    return std::max<std::uint32_t>(1, static_cast<std::uint32_t>(std::lround(length * factor)));
  };
  return {side(width), side(height)};
}

std::uint8_t linear_to_8bit(float value) {
  if (!(value > 0.0f)) return 0;  // also NaN
  if (value >= 1.0f) return 255;
  return static_cast<std::uint8_t>(std::lround(std::pow(value, 1.0f / 2.2f) * 255.0f));
}

}  // namespace c2pa::image
