/*
 * Picks the decoder for an image format and supplies what the decoders share: pixel storage, a
 * memory budget with a queue, error values and sample conversions. An extension is looked up to
 * give an ImageFormat, which decode_within turns into a single decoder call; decode does the same
 * for bytes in memory. The budget is one process-wide object whose counters change under its
 * mutex, and a Reservation returns its bytes when it is destroyed or overwritten. The errors made
 * here are all built by image_error, so each carries a display text and a debug text.
 */
#include "image.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <memory>
#include <string>
#include <type_traits>
#include <utility>

#include "c2pa/utils/work_stop.hpp"

namespace c2pa::image {

namespace {

struct FormatEntry {
  std::string_view extension;
  ImageFormat format;
};

// Extensions must be written in lower case: the lookup lowers the caller's text but not these
// entries.
constexpr FormatEntry kExtensions[] = {
    {"jpg", ImageFormat::Jpeg},          {"jpeg", ImageFormat::Jpeg}, {"png", ImageFormat::Png},
    {"gif", ImageFormat::Gif},           {"webp", ImageFormat::WebP}, {"tif", ImageFormat::Tiff},
    {"tiff", ImageFormat::Tiff},         {"tga", ImageFormat::Tga},   {"dds", ImageFormat::Dds},
    {"bmp", ImageFormat::Bmp},           {"ico", ImageFormat::Ico},   {"hdr", ImageFormat::Hdr},
    {"exr", ImageFormat::OpenExr},       {"pbm", ImageFormat::Pnm},   {"pam", ImageFormat::Pnm},
    {"ppm", ImageFormat::Pnm},           {"pgm", ImageFormat::Pnm},   {"ff", ImageFormat::Farbfeld},
    {"farbfeld", ImageFormat::Farbfeld}, {"avif", ImageFormat::Avif},
};

// Only `a` is lowered, so `b` must already be lower case: ("JPG", "jpg") matches, ("jpg", "JPG")
// does not. The sizes are compared first because std::equal would otherwise read past a shorter
// `b`.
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
  // Tested before anything else, since the overflow check below divides by height.
  if (width == 0 || height == 0) {
    return fail(image_error(ImageErrorKind::Limits, "The image has no pixels"));
  }
  if (!within_pixel_budget(width, height)) return fail(pixel_budget_error(width, height));
  Image image{width, height, channels, {}, {}};
  // Dividing the largest size_t by channels and then by height gives the widest row whose total
  // byte count does not overflow, so the product is formed only once it is known to fit.
  // `channels` must not be 0.
  auto limit = std::numeric_limits<std::size_t>::max() / static_cast<std::size_t>(channels);
  if (std::size_t{width} > limit / height ||
      !try_resize(image.pixels, image.row_bytes() * height)) {
    return fail(out_of_memory());
  }
  return image;
}

// Gives back its own bytes before taking over the other's, and leaves the other empty so that its
// destructor returns nothing. The move constructor relies on this too, starting from null members.
DecodeBudget::Reservation& DecodeBudget::Reservation::operator=(Reservation&& other) noexcept {
  if (this != &other) {
    release();
    budget_ = std::exchange(other.budget_, nullptr);
    bytes_ = std::exchange(other.bytes_, 0);
  }
  return *this;
}

// Clearing the members makes a second call do nothing, so the same bytes are never subtracted
// twice.
void DecodeBudget::Reservation::release() {
  if (budget_) budget_->release(bytes_);
  budget_ = nullptr;
  bytes_ = 0;
}

Result<DecodeBudget::Reservation> DecodeBudget::reserve(std::uint64_t bytes, std::stop_token stop) {
  // With the request clamped, used_ never exceeds capacity_, so `capacity_ - used_` below cannot
  // wrap around. A clamped request fits only once used_ is 0.
  bytes = std::min(bytes, capacity_);
  // Nothing to wait for; it takes no turn either.
  if (bytes == 0) return Reservation();
  std::unique_lock lock(mutex_);
  const std::uint64_t ticket = next_ticket_++;
  // Loops because neighbouring tickets may both be abandoned, and they are stored in the order
  // they gave up: serving 4 with {5, 4} abandoned moves on to 6. Call it with the mutex held,
  // after every step of serving_.
  auto skip_abandoned = [&] {
    for (auto it = std::ranges::find(abandoned_, serving_); it != abandoned_.end();
         it = std::ranges::find(abandoned_, serving_)) {
      abandoned_.erase(it);
      ++serving_;
    }
  };
  // The wait returns the condition's last value, so a request that fits when its turn has come
  // succeeds even if the stop has been asked.
  const bool turn = changed_.wait(lock, stop, [&] {
    skip_abandoned();
    return serving_ == ticket && bytes <= capacity_ - used_;
  });
  if (!turn) {
    // A waiter at the head passes the turn on itself. One further back only leaves its number: if
    // 4 gives up while 3 is served, serving_ goes from 3 straight to 5 once 3 is done. Without
    // this the queue would stand still at 4.
    if (serving_ == ticket) {
      ++serving_;
      skip_abandoned();
    } else {
      abandoned_.push_back(ticket);
    }
    lock.unlock();
    // The waiter that now has the turn may already fit and must be woken to find out.
    changed_.notify_all();
    return fail(stopped_error());
  }
  ++serving_;
  skip_abandoned();
  used_ += bytes;
  peak_ = std::max(peak_, used_);
  lock.unlock();
  // The next in line may fit beside this one.
  changed_.notify_all();
  return Reservation(this, bytes);
}

// Wakes every waiter, because only the one whose ticket is being served can go on and a single
// wake-up could reach another.
void DecodeBudget::release(std::uint64_t bytes) {
  {
    std::lock_guard lock(mutex_);
    used_ -= bytes;
  }
  changed_.notify_all();
}

std::uint64_t DecodeBudget::in_use() const {
  std::lock_guard lock(mutex_);
  return used_;
}

// Abandoned tickets still lie between serving_ and next_ticket_, so they are taken off: next 7,
// serving 4 and {5} abandoned leaves two waiting, 4 and 6.
std::uint64_t DecodeBudget::waiting() const {
  std::lock_guard lock(mutex_);
  return next_ticket_ - serving_ - abandoned_.size();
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
  // Built before `text` is moved into the error source below.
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

Error out_of_memory() {
  return image_error(ImageErrorKind::Limits, "The image is too large to be held in memory");
}

Error encoding_error(ImageFormat format, std::string_view detail) {
  return image_error(
      ImageErrorKind::Encoding,
      "Format error encoding " + std::string(format_name(format)) + ": " + std::string(detail));
}

Result<Decoded> decode_within(ImageFormat format, Source& source, std::uint32_t max_side) {
  switch (format) {
    case ImageFormat::Jpeg:
      return decode_jpeg(source, max_side);
    case ImageFormat::Png:
      return decode_png(source, max_side);
    case ImageFormat::Gif:
      return decode_gif(source, max_side);
    case ImageFormat::WebP:
      return decode_webp(source, max_side);
    case ImageFormat::Tiff:
      return decode_tiff(source, max_side);
    case ImageFormat::Tga:
      return decode_tga(source, max_side);
    case ImageFormat::Bmp:
      return decode_bmp(source, max_side);
    case ImageFormat::Hdr:
      return decode_hdr(source, max_side);
    case ImageFormat::OpenExr:
      return decode_openexr(source, max_side);
    case ImageFormat::Ico:
      return decode_ico(source, max_side);
    case ImageFormat::Dds:
      return decode_dds(source, max_side);
    case ImageFormat::Pnm:
      return decode_pnm(source, max_side);
    case ImageFormat::Farbfeld:
      return decode_farbfeld(source, max_side);
    // The extension table knows this format, but it has no decoder here, so it leaves the switch
    // for the Unsupported error.
    case ImageFormat::Avif:
      break;
  }
  return fail(
      image_error(ImageErrorKind::Unsupported,
                  "The image format " + std::string(format_name(format)) + " is not supported"));
}

// The largest possible max_side means fitted_size never shrinks. The orientation found by the
// decoder is dropped, so the caller gets the picture unturned.
Result<Image> decode(ImageFormat format, std::span<const std::uint8_t> data) {
  MemorySource source(data);
  auto decoded = decode_within(format, source, std::numeric_limits<std::uint32_t>::max());
  if (!decoded) return fail(std::move(decoded.error()));
  return std::move(decoded->image);
}

bool stop_requested() { return utils::work_stop_requested(); }

Error stopped_error() { return image_error(ImageErrorKind::IoError, "canceled"); }

// The tighter side sets one factor for both: 4000 × 3000 into 1000 gives min(0.25, 0.333) = 0.25,
// so 1000 × 750. A side that rounds to 0 is raised to 1: 10000 × 2 into 100 gives 100 × 1.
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
  // The early returns keep the power's input between 0 and 1, so the result fits a byte. 0.5
  // becomes about 0.73 and then 186.
  return static_cast<std::uint8_t>(std::lround(std::pow(value, 1.0f / 2.2f) * 255.0f));
}

std::uint8_t coverage_to_8bit(float value) {
  if (!(value > 0.0f)) return 0;  // also NaN
  if (value >= 1.0f) return 255;
  // Adding 0.5 before the truncating cast rounds to nearest: 0.5 gives 127.5 + 0.5 = 128, with no
  // gamma applied.
  return static_cast<std::uint8_t>(value * 255.0f + 0.5f);
}

}  // namespace c2pa::image
