// The whole PNM family, binary and ASCII: bitmaps, grey and colour pictures, and PAM with up to
// four samples a pixel, read a row at a time into the Reducer once the file is known to hold at
// least a byte for every sample its header declares.
#include <algorithm>
#include <cstring>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "image.hpp"

namespace c2pa::image {

namespace {

constexpr ImageFormat kPnm = ImageFormat::Pnm;

// The text of a PNM header and of ASCII samples, read a byte at a time with one byte of look-ahead.
// A failure of the source ends the text like the end of the file does; `failure` tells them
// apart.
class PnmCursor {
 public:
  explicit PnmCursor(SourceReader& in) : in_(in) {}

  std::optional<std::uint8_t> next() {
    if (pending_) return std::exchange(pending_, std::nullopt);
    auto c = in_.next();
    if (!c) {
      if (!error_) error_ = std::move(c.error());
      return std::nullopt;
    }
    return *c;
  }
  void put_back(std::uint8_t c) { pending_ = c; }
  // Bytes not read yet.
  std::uint64_t remaining() const { return in_.remaining() + (pending_ ? 1 : 0); }

  // The source's own error when it failed, else `otherwise`.
  Error failure(Error otherwise) const { return error_ ? *error_ : std::move(otherwise); }
  Error too_short() const { return failure(end_of_file(kPnm)); }

  static bool blank(std::uint8_t c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
  }

  // Whitespace and "#" comments up to the end of their line.
  void skip_blank() {
    while (auto c = next()) {
      if (*c == '#') {
        skip_line();
      } else if (!blank(*c)) {
        put_back(*c);
        return;
      }
    }
  }

  void skip_line() {
    while (auto c = next()) {
      if (*c == '\n') return;
    }
  }

  // A decimal number after blanks; none when there is none or it exceeds `max`.
  std::optional<std::uint32_t> number(std::uint32_t max) {
    skip_blank();
    std::uint64_t value = 0;
    bool digits = false;
    while (auto c = next()) {
      if (*c < '0' || *c > '9') {
        put_back(*c);
        break;
      }
      value = value * 10 + static_cast<std::uint64_t>(*c - '0');
      if (value > max) return std::nullopt;
      digits = true;
    }
    if (!digits) return std::nullopt;
    return static_cast<std::uint32_t>(value);
  }

  // A word of the PAM header, after blanks; at most a line's worth is kept.
  std::string word() {
    skip_blank();
    std::string out;
    while (auto c = next()) {
      if (blank(*c)) {
        put_back(*c);
        break;
      }
      if (out.size() < 256) out += static_cast<char>(*c);
    }
    return out;
  }

  // The single blank that separates a header from binary samples.
  bool one_blank() {
    auto c = next();
    return c && blank(*c);
  }

 private:
  SourceReader& in_;
  std::optional<std::uint8_t> pending_;
  std::optional<Error> error_;
};

struct PnmHeader {
  char kind = 0;  // '1' ... '7'
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::uint32_t depth = 1;
  std::uint32_t max = 1;

  bool binary() const { return kind >= '4'; }
  // Bytes of a binary row.
  std::uint64_t row_bytes() const {
    return kind == '4' ? (std::uint64_t{width} + 7) / 8
                       : std::uint64_t{width} * depth * (max > 255 ? 2 : 1);
  }
};

constexpr std::uint32_t kMaxDimension = UINT32_MAX;

Result<PnmHeader> read_pam_header(PnmCursor& in) {
  PnmHeader header{'7', 0, 0, 0, 0};
  for (;;) {
    std::string key = in.word();
    if (key.empty()) return fail(in.too_short());
    if (key == "ENDHDR") break;
    if (key == "TUPLTYPE") {
      // The tuple type only names what DEPTH already says; the rest of its line is skipped.
      in.skip_line();
      continue;
    }
    std::uint32_t* field = key == "WIDTH"    ? &header.width
                           : key == "HEIGHT" ? &header.height
                           : key == "DEPTH"  ? &header.depth
                           : key == "MAXVAL" ? &header.max
                                             : nullptr;
    auto value = in.number(key == "MAXVAL" ? 65535 : kMaxDimension);
    if (!field || !value) return fail(in.failure(decoding_error(kPnm, "invalid PAM header")));
    *field = *value;
  }
  // ENDHDR ends its line; the samples start on the next.
  in.skip_line();
  if (header.depth < 1 || header.depth > 4) {
    return fail(decoding_error(kPnm, "unsupported PAM depth"));
  }
  return header;
}

Result<PnmHeader> read_pnm_header(PnmCursor& in) {
  auto p = in.next();
  auto kind = in.next();
  if (p != 'P' || !kind || *kind < '1' || *kind > '7') {
    return fail(in.failure(decoding_error(kPnm, "not a PNM file")));
  }
  if (*kind == '7') return read_pam_header(in);
  PnmHeader header{static_cast<char>(*kind)};
  auto width = in.number(kMaxDimension);
  auto height = in.number(kMaxDimension);
  bool bitmap = *kind == '1' || *kind == '4';
  auto max = bitmap ? std::optional<std::uint32_t>(1) : in.number(65535);
  if (!width || !height || !max)
    return fail(in.failure(decoding_error(kPnm, "invalid PNM header")));
  header.width = *width;
  header.height = *height;
  header.max = *max;
  header.depth = *kind == '3' || *kind == '6' ? 3 : 1;
  // Binary samples follow exactly one blank.
  if (header.binary() && !in.one_blank()) return fail(in.too_short());
  return header;
}

// Samples of 0 to `max` as 8 bits: a lookup instead of a division per sample.
class SampleScale {
 public:
  explicit SampleScale(std::uint32_t max) : table_(std::size_t{max} + 1) {
    for (std::uint32_t v = 0; v <= max; ++v) table_[v] = rescale_to_8bit(v, max);
  }
  std::uint8_t operator[](std::uint32_t value) const { return table_[value]; }

 private:
  std::vector<std::uint8_t> table_;
};

Error sample_out_of_range() { return decoding_error(kPnm, "sample value exceeds the maximum"); }

// One row of samples from ASCII text; 1 is black in a bitmap.
Result<void> read_ascii_row(PnmCursor& in, const PnmHeader& header, const SampleScale& scale,
                            std::span<std::uint8_t> out) {
  for (std::uint8_t& sample : out) {
    if (header.kind == '1') {
      in.skip_blank();  // blanks between bits are optional
      auto c = in.next();
      if (c != '0' && c != '1') return fail(in.too_short());
      sample = *c == '1' ? 0 : 255;
      continue;
    }
    auto value = in.number(UINT32_MAX);
    if (!value) return fail(in.too_short());
    if (*value > header.max) return fail(sample_out_of_range());
    sample = scale[*value];
  }
  return {};
}

// One binary row: packed bits for a bitmap, else samples of one byte or two big-endian bytes.
Result<void> convert_binary_row(const PnmHeader& header, const SampleScale& scale,
                                const std::uint8_t* in, std::span<std::uint8_t> out) {
  if (header.kind == '4') {
    for (std::uint32_t x = 0; x < header.width; ++x) {
      out[x] = (in[x / 8] >> (7 - x % 8)) & 1 ? 0 : 255;
    }
    return {};
  }
  if (header.max == 255) {
    std::memcpy(out.data(), in, out.size());
    return {};
  }
  std::uint32_t largest = 0;
  if (header.max > 255) {
    for (std::size_t i = 0; i < out.size(); ++i, in += 2) {
      const std::uint32_t value = std::uint32_t{in[0]} << 8 | in[1];
      largest = std::max(largest, value);
      out[i] = scale[std::min(value, header.max)];
    }
  } else {
    for (std::size_t i = 0; i < out.size(); ++i) {
      largest = std::max<std::uint32_t>(largest, in[i]);
      out[i] = scale[std::min<std::uint32_t>(in[i], header.max)];
    }
  }
  if (largest > header.max) return fail(sample_out_of_range());
  return {};
}

}  // namespace

Result<Decoded> decode_pnm(Source& source, std::uint32_t max_side) {
  SourceReader reader(source, kPnm);
  PnmCursor in(reader);
  auto header = read_pnm_header(in);
  if (!header) return fail(std::move(header.error()));
  if (header->max == 0) return fail(decoding_error(kPnm, "invalid maximum value"));
  // Every sample takes a byte at least, also as text; a binary row takes all of its bytes.
  const std::uint64_t least_row =
      header->binary() ? header->row_bytes() : std::uint64_t{header->width} * header->depth;
  if (least_row != 0 && in.remaining() / least_row < header->height) {
    return fail(end_of_file(kPnm));
  }
  const SampleScale scale(header->max);
  const auto channels = static_cast<int>(header->depth);
  std::vector<std::uint8_t> stored;
  // The stored row of two bytes a sample and the samples made of it.
  const std::uint32_t row_bytes_per_pixel = header->depth * 3;
  if (!header->binary()) {
    return reduce_rows(
        header->width, header->height, channels, max_side, row_bytes_per_pixel,
        [&](std::span<std::uint8_t> row) { return read_ascii_row(in, *header, scale, row); });
  }
  return reduce_rows(header->width, header->height, channels, max_side, row_bytes_per_pixel,
                     [&](std::span<std::uint8_t> row) -> Result<void> {
                       if (stored.empty() && !try_resize(stored, header->row_bytes())) {
                         return fail(image_error(ImageErrorKind::Limits, "out of memory"));
                       }
                       if (auto read = reader.read(stored); !read) return read;
                       return convert_binary_row(*header, scale, stored.data(), row);
                     });
}

}  // namespace c2pa::image
