// Readers of our own for the formats that the image libraries we use do not cover: ICO
// containers, DDS textures with DXT1, DXT3 or DXT5 blocks, the whole PNM family and Farbfeld.
// Each reads a row (or a row of blocks) at a time into the Reducer, after checking that the file
// holds what its header declares where the layout tells how much that is.
#include <algorithm>
#include <array>
#include <cstring>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "c2pa/endian.hpp"
#include "image.hpp"

namespace c2pa::image {

namespace {

constexpr std::uint8_t kPngSignature[] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
constexpr ImageFormat kIco = ImageFormat::Ico;
constexpr ImageFormat kDds = ImageFormat::Dds;
constexpr ImageFormat kPnm = ImageFormat::Pnm;
constexpr ImageFormat kFarbfeld = ImageFormat::Farbfeld;

std::uint32_t le32(std::span<const std::uint8_t> data, std::size_t at) {
  return endian::load_le<std::uint32_t>(data.subspan(at));
}
std::uint16_t le16(std::span<const std::uint8_t> data, std::size_t at) {
  return endian::load_le<std::uint16_t>(data.subspan(at));
}

// ---- DDS ----------------------------------------------------------------------------------------

using Block = std::array<std::array<std::uint8_t, 4>, 16>;  // 4 × 4 RGBA pixels, row by row

std::array<std::uint8_t, 4> expand_565(std::uint16_t c) {
  auto r = static_cast<std::uint8_t>((c >> 11) & 0x1f);
  auto g = static_cast<std::uint8_t>((c >> 5) & 0x3f);
  auto b = static_cast<std::uint8_t>(c & 0x1f);
  return {static_cast<std::uint8_t>((r << 3) | (r >> 2)),
          static_cast<std::uint8_t>((g << 2) | (g >> 4)),
          static_cast<std::uint8_t>((b << 3) | (b >> 2)), 255};
}

std::uint8_t mix(std::uint8_t a, std::uint8_t b, unsigned wa, unsigned wb) {
  return static_cast<std::uint8_t>((wa * a + wb * b) / (wa + wb));
}

// Eight bytes of colour. DXT1 blocks whose first colour is not the greater have three colours
// and transparent black; DXT3 and DXT5 always have four.
void decode_colours(std::span<const std::uint8_t> bytes, bool always_four, Block& block) {
  std::uint16_t c0 = le16(bytes, 0);
  std::uint16_t c1 = le16(bytes, 2);
  std::array<std::array<std::uint8_t, 4>, 4> palette{expand_565(c0), expand_565(c1)};
  for (int c = 0; c < 3; ++c) {
    if (c0 > c1 || always_four) {
      palette[2][c] = mix(palette[0][c], palette[1][c], 2, 1);
      palette[3][c] = mix(palette[0][c], palette[1][c], 1, 2);
    } else {
      palette[2][c] = mix(palette[0][c], palette[1][c], 1, 1);
    }
  }
  palette[2][3] = 255;
  palette[3][3] = c0 > c1 || always_four ? 255 : 0;
  std::uint32_t indices = le32(bytes, 4);
  for (int i = 0; i < 16; ++i) block[i] = palette[(indices >> (2 * i)) & 3];
}

// DXT3: sixteen explicit 4-bit alphas.
void decode_explicit_alpha(std::span<const std::uint8_t> bytes, Block& block) {
  for (int i = 0; i < 16; ++i) {
    auto nibble = static_cast<std::uint8_t>((bytes[i / 2] >> (4 * (i % 2))) & 0x0f);
    block[i][3] = static_cast<std::uint8_t>(nibble * 17);
  }
}

// DXT5: two end points and a 3-bit index per pixel into the ramp between them.
void decode_interpolated_alpha(std::span<const std::uint8_t> bytes, Block& block) {
  const std::uint8_t a0 = bytes[0];
  const std::uint8_t a1 = bytes[1];
  std::array<std::uint8_t, 8> ramp{a0, a1};
  if (a0 > a1) {
    for (unsigned k = 1; k < 7; ++k) ramp[k + 1] = mix(a0, a1, 7 - k, k);
  } else {
    for (unsigned k = 1; k < 5; ++k) ramp[k + 1] = mix(a0, a1, 5 - k, k);
    ramp[6] = 0;
    ramp[7] = 255;
  }
  std::uint64_t indices = 0;
  for (int i = 7; i >= 2; --i) indices = (indices << 8) | bytes[i];
  for (int i = 0; i < 16; ++i) block[i][3] = ramp[(indices >> (3 * i)) & 7];
}

// ---- PNM ----------------------------------------------------------------------------------------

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

Result<Decoded> decode_ico(Source& source, std::uint32_t max_side) {
  constexpr std::size_t kDirectory = 6;
  constexpr std::size_t kEntry = 16;
  SourceReader in(source, kIco);
  std::array<std::uint8_t, kDirectory> directory{};
  if (auto read = in.read(directory); !read) return fail(std::move(read.error()));
  const std::uint16_t type = le16(directory, 2);
  const std::uint16_t count = le16(directory, 4);
  if (le16(directory, 0) != 0 || (type != 1 && type != 2) || count == 0) {
    return fail(decoding_error(kIco, "invalid icon directory"));
  }

  // The largest picture, and of those the deepest.
  std::array<std::uint8_t, kEntry> best{};
  std::uint64_t best_rank = 0;
  for (std::size_t i = 0; i < count; ++i) {
    std::array<std::uint8_t, kEntry> entry{};
    if (auto read = in.read(entry); !read) return fail(std::move(read.error()));
    std::uint64_t width = entry[0] == 0 ? 256 : entry[0];
    std::uint64_t height = entry[1] == 0 ? 256 : entry[1];
    std::uint64_t rank = (width * height << 16) | le16(entry, 6);
    if (i == 0 || rank > best_rank) {
      best_rank = rank;
      best = entry;
    }
  }
  const std::uint32_t size = le32(best, 8);
  const std::uint32_t offset = le32(best, 12);
  if (offset > source.size() || size > source.size() - offset) return fail(end_of_file(kIco));
  SubSource picture(source, offset, size);
  std::array<std::uint8_t, sizeof kPngSignature> signature{};
  if (size >= signature.size()) {
    if (auto read = picture.read_exact_at(0, signature, kIco); !read) {
      return fail(std::move(read.error()));
    }
    if (std::memcmp(signature.data(), kPngSignature, sizeof kPngSignature) == 0) {
      return decode_png(picture, max_side);
    }
  }
  return decode_icon_bitmap(picture, max_side);
}

Result<Decoded> decode_dds(Source& source, std::uint32_t max_side) {
  constexpr std::size_t kHeader = 128;  // "DDS " and a 124-byte header
  constexpr std::uint32_t kFourCcFlag = 0x4;
  std::array<std::uint8_t, kHeader> header{};
  if (auto read = source.read_exact_at(0, header, kDds); !read) {
    return fail(std::move(read.error()));
  }
  if (std::memcmp(header.data(), "DDS ", 4) != 0 || le32(header, 4) != 124) {
    return fail(decoding_error(kDds, "not a DDS file"));
  }
  const std::uint32_t height = le32(header, 12);
  const std::uint32_t width = le32(header, 16);
  const bool four_cc = (le32(header, 80) & kFourCcFlag) != 0;
  const std::string_view code(reinterpret_cast<const char*>(header.data()) + 84, 4);
  const int kind = !four_cc ? 0 : code == "DXT1" ? 1 : code == "DXT3" ? 3 : code == "DXT5" ? 5 : 0;
  if (kind == 0) return fail(decoding_error(kDds, "unsupported pixel format"));

  const std::uint64_t across = (std::uint64_t{width} + 3) / 4;
  const std::uint64_t down = (std::uint64_t{height} + 3) / 4;
  const std::size_t block_bytes = kind == 1 ? 8 : 16;
  if (across != 0 && (source.size() - kHeader) / block_bytes / across < down) {
    return fail(end_of_file(kDds));
  }
  // A row of blocks as stored and the four rows of pixels it makes.
  auto reducer = Reducer::create(width, height, 4, max_side, 0, 4 * 4 + 4);
  if (!reducer) return fail(std::move(reducer.error()));
  const std::size_t row_bytes = std::size_t{width} * 4;
  std::vector<std::uint8_t> blocks(static_cast<std::size_t>(across) * block_bytes);
  std::vector<std::uint8_t> rows(4 * row_bytes);
  SourceReader in(source, kDds, kHeader);
  Block block;
  for (std::uint64_t by = 0; by < down; ++by) {
    if (stop_requested()) return fail(stopped_error());
    if (auto read = in.read(blocks); !read) return fail(std::move(read.error()));
    for (std::size_t bx = 0; bx < across; ++bx) {
      auto bytes = std::span(blocks).subspan(bx * block_bytes, block_bytes);
      if (kind == 1) {
        decode_colours(bytes, false, block);
      } else {
        decode_colours(bytes.subspan(8), true, block);
        if (kind == 3) {
          decode_explicit_alpha(bytes, block);
        } else {
          decode_interpolated_alpha(bytes, block);
        }
      }
      for (std::size_t i = 0; i < 16; ++i) {
        const std::size_t x = bx * 4 + i % 4;
        if (x < width) std::memcpy(rows.data() + (i / 4) * row_bytes + 4 * x, block[i].data(), 4);
      }
    }
    for (std::uint64_t r = 0; r < 4 && by * 4 + r < height; ++r) {
      reducer->add_row(static_cast<std::uint32_t>(by * 4 + r), rows.data() + r * row_bytes);
    }
  }
  auto image = std::move(*reducer).finish();
  if (!image) return fail(std::move(image.error()));
  return Decoded{std::move(*image)};
}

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

Result<Decoded> decode_farbfeld(Source& source, std::uint32_t max_side) {
  constexpr std::size_t kHeader = 16;
  std::array<std::uint8_t, kHeader> header{};
  if (auto read = source.read_exact_at(0, header, kFarbfeld); !read) {
    return fail(std::move(read.error()));
  }
  if (std::memcmp(header.data(), "farbfeld", 8) != 0) {
    return fail(decoding_error(kFarbfeld, "not a Farbfeld file"));
  }
  const auto width = endian::load_be<std::uint32_t>(std::span(header).subspan(8));
  const auto height = endian::load_be<std::uint32_t>(std::span(header).subspan(12));
  if (width != 0 && (source.size() - kHeader) / 8 / width < height) {
    return fail(end_of_file(kFarbfeld));
  }
  const SampleScale scale(65535);
  SourceReader in(source, kFarbfeld, kHeader);
  std::vector<std::uint8_t> stored;
  // The stored row of eight bytes a pixel and the four samples made of it.
  return reduce_rows(width, height, 4, max_side, 12,
                     [&](std::span<std::uint8_t> row) -> Result<void> {
                       if (stored.empty() && !try_resize(stored, 2 * row.size())) {
                         return fail(image_error(ImageErrorKind::Limits, "out of memory"));
                       }
                       if (auto read = in.read(stored); !read) return read;
                       for (std::size_t i = 0; i < row.size(); ++i) {
                         row[i] = scale[std::uint32_t{stored[2 * i]} << 8 | stored[2 * i + 1]];
                       }
                       return {};
                     });
}

}  // namespace c2pa::image
