// BMP files and the bitmaps inside icons, read a row at a time into the Reducer: palettes of 1, 4
// and 8 bits, 16 and 32 bits through colour masks, 24 bits, RLE8 and RLE4, stored from the bottom
// up or from the top down.
#include <algorithm>
#include <array>
#include <bit>
#include <cstring>
#include <optional>
#include <span>
#include <vector>

#include "image.hpp"

namespace c2pa::image {

namespace {

constexpr std::size_t kFileHeader = 14;
constexpr std::uint32_t kCoreHeader = 12;
constexpr std::uint32_t kInfoHeader = 40;
constexpr std::uint32_t kLargestHeader = 124;

enum Compression : std::uint32_t {
  kRgb = 0,
  kRle8 = 1,
  kRle4 = 2,
  kBitFields = 3,
  kAlphaBitFields = 6,
};

// The row buffers a decode keeps: the stored row and the samples made of it.
constexpr std::uint32_t kRowBytesPerPixel = 8;

using Rgb = std::array<std::uint8_t, 3>;

// The samples of one colour mask as 8 bits: a mask of 5 bits spreads over 0 to 255, one of more
// than 8 bits keeps its 8 highest.
class MaskChannel {
 public:
  // None when the mask's bits are not side by side.
  static std::optional<MaskChannel> of(std::uint32_t mask) {
    MaskChannel channel;
    if (mask == 0) return channel;  // the sample is always 0
    int bits = std::popcount(mask);
    channel.shift_ = std::countr_zero(mask);
    if ((std::uint64_t{mask} >> channel.shift_) != (std::uint64_t{1} << bits) - 1) {
      return std::nullopt;
    }
    if (bits > 8) {
      channel.shift_ += bits - 8;
      bits = 8;
    }
    channel.low_ = (1u << bits) - 1;
    for (std::uint32_t v = 0; v <= channel.low_; ++v) {
      channel.scale_[v] = rescale_to_8bit(v, channel.low_);
    }
    return channel;
  }

  std::uint8_t operator()(std::uint32_t value) const { return scale_[(value >> shift_) & low_]; }

 private:
  int shift_ = 0;
  std::uint32_t low_ = 0;
  std::array<std::uint8_t, 256> scale_{};
};

struct Dib {
  std::uint32_t width = 0;
  std::uint32_t height = 0;  // of the colours, without an icon's mask
  bool top_down = false;
  std::uint16_t bits = 0;
  std::uint32_t compression = kRgb;
  // Red, green, blue and alpha, for 16 and 32 bits.
  std::array<std::uint32_t, 4> masks{};
  // Indices past the colours the file gives are black.
  std::array<Rgb, 256> palette{};
  std::uint64_t pixels = 0;

  bool has_alpha() const { return bits >= 16 && bits != 24 && masks[3] != 0; }
  int channels() const { return has_alpha() ? 4 : 3; }
  std::uint64_t stride() const { return (std::uint64_t{width} * bits + 31) / 32 * 4; }
};

Result<void> read_masks(SourceReader& in, Dib& dib, std::uint32_t header_size,
                        std::span<const std::uint8_t> header) {
  if (dib.compression == kRgb) {
    if (dib.bits == 16) dib.masks = {0x7c00, 0x03e0, 0x001f, 0};
    if (dib.bits == 32) dib.masks = {0xff0000, 0xff00, 0xff, 0xff000000};
    return {};
  }
  if (dib.compression != kBitFields && dib.compression != kAlphaBitFields) return {};
  const bool alpha = dib.compression == kAlphaBitFields;
  if (header_size == kInfoHeader) {
    // The masks follow the header.
    std::array<std::uint8_t, 16> masks{};
    const std::size_t count = alpha ? 4 : 3;
    if (auto read = in.read(std::span(masks).first(4 * count)); !read) return read;
    for (std::size_t i = 0; i < count; ++i) dib.masks[i] = le32(masks, 4 * i);
    return {};
  }
  for (std::size_t i = 0; i < 3; ++i) dib.masks[i] = le32(header, 40 + 4 * i);
  if (header_size >= 56) dib.masks[3] = le32(header, 52);
  return {};
}

bool valid_layout(const Dib& dib) {
  switch (dib.compression) {
    case kRgb:
      return dib.bits == 1 || dib.bits == 4 || dib.bits == 8 || dib.bits == 16 || dib.bits == 24 ||
             dib.bits == 32;
    case kRle8:
      return dib.bits == 8 && !dib.top_down;
    case kRle4:
      return dib.bits == 4 && !dib.top_down;
    case kBitFields:
    case kAlphaBitFields:
      return dib.bits == 16 || dib.bits == 32;
    default:
      return false;
  }
}

// The header, masks and palette of a bitmap whose header starts at the reader's position.
// `pixel_offset` is where a file header says the rows start; an icon's follow its palette.
Result<Dib> read_dib(SourceReader& in, ImageFormat format,
                     std::optional<std::uint64_t> pixel_offset, bool icon) {
  std::array<std::uint8_t, kLargestHeader> header{};
  if (auto read = in.read(std::span(header).first(4)); !read) return fail(std::move(read.error()));
  const std::uint32_t header_size = le32(header, 0);
  if (header_size != kCoreHeader && header_size != kInfoHeader && header_size != 52 &&
      header_size != 56 && header_size != 108 && header_size != kLargestHeader) {
    return fail(decoding_error(format, "unsupported bitmap header"));
  }
  if (auto read = in.read(std::span(header).subspan(4, header_size - 4)); !read) {
    return fail(std::move(read.error()));
  }
  Dib dib;
  std::int64_t width = 0;
  std::int64_t height = 0;
  std::uint64_t colours_used = 0;
  if (header_size == kCoreHeader) {
    width = le16(header, 4);
    height = le16(header, 6);
    dib.bits = le16(header, 10);
  } else {
    width = static_cast<std::int32_t>(le32(header, 4));
    height = static_cast<std::int32_t>(le32(header, 8));
    dib.bits = le16(header, 14);
    dib.compression = le32(header, 16);
    colours_used = le32(header, 32);
  }
  dib.top_down = height < 0;
  height = height < 0 ? -height : height;
  // An icon's stored height counts its transparency mask below the colours.
  if (icon) height /= 2;
  if (width <= 0 || height <= 0) return fail(decoding_error(format, "the bitmap has no pixels"));
  dib.width = static_cast<std::uint32_t>(width);
  dib.height = static_cast<std::uint32_t>(height);
  if (!valid_layout(dib)) return fail(decoding_error(format, "unsupported bitmap layout"));
  if (auto masks = read_masks(in, dib, header_size, header); !masks) {
    return fail(std::move(masks.error()));
  }

  const std::uint64_t palette_start = in.position();
  const std::uint64_t entry = header_size == kCoreHeader ? 3 : 4;
  std::uint64_t colours = 0;
  if (dib.bits <= 8) {
    colours = colours_used != 0 && header_size != kCoreHeader ? colours_used : 1u << dib.bits;
  }
  if (pixel_offset) {
    if (*pixel_offset < palette_start) return fail(decoding_error(format, "invalid pixel offset"));
    dib.pixels = *pixel_offset;
    colours = std::min(colours, (dib.pixels - palette_start) / entry);
  } else {
    dib.pixels = palette_start + colours * entry;
  }
  std::array<std::uint8_t, 4> bgr{};
  for (std::uint64_t i = 0; i < std::min<std::uint64_t>(colours, dib.palette.size()); ++i) {
    if (auto read = in.read(std::span(bgr).first(entry)); !read) {
      return fail(std::move(read.error()));
    }
    dib.palette[i] = {bgr[2], bgr[1], bgr[0]};
  }
  return dib;
}

// Turns stored rows of 1 to 32 bits into samples.
class RowConverter {
 public:
  static Result<RowConverter> make(const Dib& dib, ImageFormat format) {
    RowConverter converter(dib);
    for (std::size_t i = 0; i < 4; ++i) {
      auto channel = MaskChannel::of(dib.masks[i]);
      if (!channel) return fail(decoding_error(format, "invalid colour mask"));
      converter.channels_[i] = *channel;
    }
    return converter;
  }

  void convert(const std::uint8_t* in, std::uint8_t* out) {
    switch (dib_.bits) {
      case 1:
        return indexed<1>(in, out);
      case 4:
        return indexed<4>(in, out);
      case 8:
        return indexed<8>(in, out);
      case 24:
        for (std::uint32_t x = 0; x < dib_.width; ++x, in += 3, out += 3) {
          out[0] = in[2];
          out[1] = in[1];
          out[2] = in[0];
        }
        return;
      case 16:
        return masked<2>(in, out);
      default:
        if (dib_.masks == std::array<std::uint32_t, 4>{0xff0000, 0xff00, 0xff, 0xff000000}) {
          return bgra(in, out);
        }
        return masked<4>(in, out);
    }
  }

  // Whether any alpha sample so far was not zero.
  bool any_alpha() const { return any_alpha_ != 0; }

 private:
  explicit RowConverter(const Dib& dib) : dib_(dib) {}

  template <int Bits>
  void indexed(const std::uint8_t* in, std::uint8_t* out) const {
    constexpr int kPerByte = 8 / Bits;
    constexpr unsigned kLow = (1u << Bits) - 1;
    for (std::uint32_t x = 0; x < dib_.width; ++x, out += 3) {
      const int shift = 8 - Bits * (static_cast<int>(x % kPerByte) + 1);
      std::memcpy(out, dib_.palette[(in[x / kPerByte] >> shift) & kLow].data(), 3);
    }
  }

  void bgra(const std::uint8_t* in, std::uint8_t* out) {
    std::uint8_t alpha = 0;
    for (std::uint32_t x = 0; x < dib_.width; ++x, in += 4, out += 4) {
      out[0] = in[2];
      out[1] = in[1];
      out[2] = in[0];
      out[3] = in[3];
      alpha |= in[3];
    }
    any_alpha_ |= alpha;
  }

  template <int Bytes>
  void masked(const std::uint8_t* in, std::uint8_t* out) {
    const bool alpha = dib_.has_alpha();
    std::uint8_t seen = 0;
    for (std::uint32_t x = 0; x < dib_.width; ++x, in += Bytes) {
      std::uint32_t value = in[0] | std::uint32_t{in[1]} << 8;
      if constexpr (Bytes == 4) value |= std::uint32_t{in[2]} << 16 | std::uint32_t{in[3]} << 24;
      *out++ = channels_[0](value);
      *out++ = channels_[1](value);
      *out++ = channels_[2](value);
      if (alpha) {
        *out = channels_[3](value);
        seen |= *out++;
      }
    }
    any_alpha_ |= seen;
  }

  const Dib& dib_;
  std::array<MaskChannel, 4> channels_;
  std::uint8_t any_alpha_ = 0;
};

// RLE8 and RLE4 rows, always from the bottom up. Pixels a run skips over take the first colour
// of the palette, and rows that an end of bitmap leaves out are made of it too.
class RunLengthRows {
 public:
  RunLengthRows(SourceReader& in, const Dib& dib, Reducer& reducer)
      : in_(in), dib_(dib), reducer_(reducer) {}

  Result<void> read() {
    if (!try_resize(indices_, dib_.width) || !try_resize(samples_, std::size_t{dib_.width} * 3)) {
      return fail(image_error(ImageErrorKind::Limits, "out of memory"));
    }
    std::array<std::uint8_t, 255> absolute{};
    while (row_ < dib_.height) {
      std::array<std::uint8_t, 2> pair{};
      if (auto read = in_.read(pair); !read) return read;
      if (pair[0] != 0) {
        put(pair[0], pair[1]);
        continue;
      }
      switch (pair[1]) {
        case 0:  // end of line
          if (auto r = end_row(); !r) return r;
          break;
        case 1:  // end of bitmap
          while (row_ < dib_.height) {
            if (auto r = end_row(); !r) return r;
          }
          break;
        case 2: {  // move right and up
          std::array<std::uint8_t, 2> delta{};
          if (auto read = in_.read(delta); !read) return read;
          const std::uint64_t x = x_ + delta[0];
          for (int i = 0; i < delta[1] && row_ < dib_.height; ++i) {
            if (auto r = end_row(); !r) return r;
          }
          x_ = x;
          break;
        }
        default: {  // that many indices as they are, padded to whole 16-bit words
          const std::size_t count = pair[1];
          const std::size_t bytes = dib_.bits == 8 ? count : (count + 1) / 2;
          if (auto read = in_.read(std::span(absolute).first(bytes)); !read) return read;
          if (bytes % 2 != 0) {
            if (auto skip = in_.skip(1); !skip) return skip;
          }
          for (std::size_t i = 0; i < count && x_ < dib_.width; ++i) {
            const std::uint8_t byte = absolute[dib_.bits == 8 ? i : i / 2];
            indices_[x_++] = dib_.bits == 8 ? byte : i % 2 == 0 ? byte >> 4 : byte & 0x0f;
          }
        }
      }
    }
    return {};
  }

 private:
  // `count` pixels of one index, or for RLE4 alternating between the two of `byte`.
  void put(std::size_t count, std::uint8_t byte) {
    if (x_ >= dib_.width) return;
    const auto n = static_cast<std::size_t>(std::min<std::uint64_t>(count, dib_.width - x_));
    std::uint8_t* at = indices_.data() + x_;
    if (dib_.bits == 8) {
      std::memset(at, byte, n);
    } else {
      const std::uint8_t pair[2] = {static_cast<std::uint8_t>(byte >> 4),
                                    static_cast<std::uint8_t>(byte & 0x0f)};
      for (std::size_t i = 0; i < n; ++i) at[i] = pair[i % 2];
    }
    x_ += n;
  }

  Result<void> end_row() {
    if (stop_requested()) return fail(stopped_error());
    for (std::uint32_t x = 0; x < dib_.width; ++x) {
      std::memcpy(samples_.data() + 3 * std::size_t{x}, dib_.palette[indices_[x]].data(), 3);
    }
    reducer_.add_row(dib_.height - 1 - row_, samples_.data());
    std::fill(indices_.begin(), indices_.end(), 0);
    ++row_;
    x_ = 0;
    return {};
  }

  SourceReader& in_;
  const Dib& dib_;
  Reducer& reducer_;
  std::vector<std::uint8_t> indices_;
  std::vector<std::uint8_t> samples_;
  std::uint32_t row_ = 0;  // from the bottom
  std::uint64_t x_ = 0;
};

// Uncompressed rows, whose size the file must hold before any is read. Their converter is made
// with the first row, so that a picture too large is refused for that before its masks are
// looked at, as a compressed one is.
Result<Decoded> read_rows(SourceReader& in, const Dib& dib, ImageFormat format,
                          std::uint32_t max_side, bool& any_alpha) {
  std::optional<RowConverter> converter;
  std::vector<std::uint8_t> stored;
  auto decoded = reduce_rows(
      dib.width, dib.height, dib.channels(), max_side, kRowBytesPerPixel,
      [&](std::span<std::uint8_t> samples) -> Result<void> {
        if (!converter) {
          auto made = RowConverter::make(dib, format);
          if (!made) return fail(std::move(made.error()));
          converter.emplace(std::move(*made));
          if (!try_resize(stored, static_cast<std::size_t>(dib.stride()))) {
            return fail(image_error(ImageErrorKind::Limits, "out of memory"));
          }
        }
        if (auto read = in.read(stored); !read) return read;
        converter->convert(stored.data(), samples.data());
        return {};
      },
      !dib.top_down);
  any_alpha = converter && converter->any_alpha();
  return decoded;
}

Result<Decoded> read_run_length_rows(SourceReader& in, const Dib& dib, std::uint32_t max_side) {
  auto reducer =
      Reducer::create(dib.width, dib.height, dib.channels(), max_side, 0, kRowBytesPerPixel);
  if (!reducer) return fail(std::move(reducer.error()));
  if (auto rows = RunLengthRows(in, dib, *reducer).read(); !rows) {
    return fail(std::move(rows.error()));
  }
  auto image = std::move(*reducer).finish();
  if (!image) return fail(std::move(image.error()));
  return Decoded{std::move(*image)};
}

Result<Decoded> decode_rows(Source& source, SourceReader& in, const Dib& dib, ImageFormat format,
                            std::uint32_t max_side) {
  const bool compressed = dib.compression == kRle8 || dib.compression == kRle4;
  // A header may declare gigabytes in a few bytes: what it declares must be in the file.
  if (dib.pixels > source.size() ||
      (!compressed && dib.height > (source.size() - dib.pixels) / dib.stride())) {
    return fail(end_of_file(format));
  }
  if (auto seek = in.seek(dib.pixels); !seek) return fail(std::move(seek.error()));
  bool any_alpha = false;
  auto decoded = compressed ? read_run_length_rows(in, dib, max_side)
                            : read_rows(in, dib, format, max_side, any_alpha);
  if (!decoded) return decoded;
  // Writers that give 32 bits without meaning an alpha channel leave it zero throughout; such a
  // picture is opaque, not invisible.
  Image& image = decoded->image;
  if (image.channels == 4 && !any_alpha) {
    for (std::size_t i = 3; i < image.pixels.size(); i += 4) image.pixels[i] = 255;
  }
  return decoded;
}

}  // namespace

Result<Decoded> decode_bmp(Source& source, std::uint32_t max_side) {
  SourceReader in(source, ImageFormat::Bmp);
  std::array<std::uint8_t, kFileHeader> file{};
  if (auto read = in.read(file); !read) return fail(std::move(read.error()));
  if (file[0] != 'B' || file[1] != 'M') {
    return fail(decoding_error(ImageFormat::Bmp, "the data is not in this format"));
  }
  auto dib = read_dib(in, ImageFormat::Bmp, le32(file, 10), false);
  if (!dib) return fail(std::move(dib.error()));
  return decode_rows(source, in, *dib, ImageFormat::Bmp, max_side);
}

Result<Decoded> decode_icon_bitmap(Source& dib_source, std::uint32_t max_side) {
  SourceReader in(dib_source, ImageFormat::Ico);
  auto dib = read_dib(in, ImageFormat::Ico, std::nullopt, true);
  if (!dib) return fail(std::move(dib.error()));
  return decode_rows(dib_source, in, *dib, ImageFormat::Ico, max_side);
}

}  // namespace c2pa::image
