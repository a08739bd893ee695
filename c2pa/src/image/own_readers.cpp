// Readers of our own for the formats that the image libraries we use do not cover: ICO
// containers, DDS textures with DXT1, DXT3 or DXT5 blocks, the whole PNM family (stb_image reads
// only binary grey and colour maps, not PBM, ASCII maps or PAM) and Farbfeld.
#include <array>
#include <cstring>
#include <optional>

#include "c2pa/endian.hpp"
#include "image.hpp"

namespace c2pa::image {

namespace {

constexpr std::uint8_t kPngSignature[] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};

Error too_short(ImageFormat format) { return decoding_error(format, "unexpected end of file"); }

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

class PnmCursor {
 public:
  explicit PnmCursor(std::span<const std::uint8_t> data) : data_(data) {}

  std::size_t position() const { return position_; }
  std::span<const std::uint8_t> rest() const { return data_.subspan(position_); }
  std::optional<std::uint8_t> next() {
    if (position_ >= data_.size()) return std::nullopt;
    return data_[position_++];
  }

  static bool blank(std::uint8_t c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
  }

  // Whitespace and "#" comments up to the end of their line.
  void skip_blank() {
    while (position_ < data_.size()) {
      std::uint8_t c = data_[position_];
      if (c == '#') {
        while (position_ < data_.size() && data_[position_] != '\n') ++position_;
      } else if (blank(c)) {
        ++position_;
      } else {
        break;
      }
    }
  }

  // A decimal number after blanks; none when there is none or it exceeds `max`.
  std::optional<std::uint32_t> number(std::uint32_t max) {
    skip_blank();
    std::uint64_t value = 0;
    std::size_t start = position_;
    while (position_ < data_.size() && data_[position_] >= '0' && data_[position_] <= '9') {
      value = value * 10 + (data_[position_++] - '0');
      if (value > max) return std::nullopt;
    }
    if (position_ == start) return std::nullopt;
    return static_cast<std::uint32_t>(value);
  }

  // A word of the PAM header, after blanks.
  std::string word() {
    skip_blank();
    std::string out;
    while (position_ < data_.size() && !blank(data_[position_])) {
      out += static_cast<char>(data_[position_++]);
    }
    return out;
  }

  // The single blank that separates a header from binary samples.
  bool one_blank() {
    auto c = next();
    return c && blank(*c);
  }

 private:
  std::span<const std::uint8_t> data_;
  std::size_t position_ = 0;
};

struct PnmHeader {
  char kind = 0;  // '1' ... '7'
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::uint32_t depth = 1;
  std::uint32_t max = 1;
};

constexpr std::uint32_t kMaxDimension = UINT32_MAX;

Result<PnmHeader> read_pam_header(PnmCursor& in) {
  PnmHeader header{'7', 0, 0, 0, 0};
  for (;;) {
    std::string key = in.word();
    if (key.empty()) return fail(too_short(ImageFormat::Pnm));
    if (key == "ENDHDR") break;
    if (key == "TUPLTYPE") {
      // The tuple type only names what DEPTH already says; the rest of its line is skipped.
      while (auto c = in.next()) {
        if (*c == '\n') break;
      }
      continue;
    }
    std::uint32_t* field = key == "WIDTH"    ? &header.width
                           : key == "HEIGHT" ? &header.height
                           : key == "DEPTH"  ? &header.depth
                           : key == "MAXVAL" ? &header.max
                                             : nullptr;
    auto value = in.number(key == "MAXVAL" ? 65535 : kMaxDimension);
    if (!field || !value) return fail(decoding_error(ImageFormat::Pnm, "invalid PAM header"));
    *field = *value;
  }
  // ENDHDR ends its line; the samples start on the next.
  while (auto c = in.next()) {
    if (*c == '\n') break;
  }
  if (header.depth < 1 || header.depth > 4) {
    return fail(decoding_error(ImageFormat::Pnm, "unsupported PAM depth"));
  }
  return header;
}

Result<PnmHeader> read_pnm_header(PnmCursor& in) {
  auto p = in.next();
  auto kind = in.next();
  if (p != 'P' || !kind || *kind < '1' || *kind > '7') {
    return fail(decoding_error(ImageFormat::Pnm, "not a PNM file"));
  }
  if (*kind == '7') return read_pam_header(in);
  PnmHeader header{static_cast<char>(*kind)};
  auto width = in.number(kMaxDimension);
  auto height = in.number(kMaxDimension);
  bool bitmap = *kind == '1' || *kind == '4';
  auto max = bitmap ? std::optional<std::uint32_t>(1) : in.number(65535);
  if (!width || !height || !max) {
    return fail(decoding_error(ImageFormat::Pnm, "invalid PNM header"));
  }
  header.width = *width;
  header.height = *height;
  header.max = *max;
  header.depth = *kind == '3' || *kind == '6' ? 3 : 1;
  // Binary samples follow exactly one blank.
  if (*kind >= '4' && !in.one_blank()) return fail(too_short(ImageFormat::Pnm));
  return header;
}

// Whether the rest of the file can hold the samples the header announces; every ASCII sample
// takes at least one byte. Checked before the pixels are allocated.
bool pnm_has_room(const PnmHeader& header, std::size_t rest) {
  if (header.width == 0 || header.height == 0) return true;  // refused when allocated
  std::uint64_t per_row = header.kind == '4' ? (std::uint64_t{header.width} + 7) / 8
                                             : std::uint64_t{header.width} * header.depth *
                                                   (header.kind >= '5' && header.max > 255 ? 2 : 1);
  return rest / per_row >= header.height;
}

Result<void> read_pnm_samples(PnmCursor& in, const PnmHeader& header, Image& image) {
  const auto out_of_range = [] {
    return fail(decoding_error(ImageFormat::Pnm, "sample value exceeds the maximum"));
  };
  std::uint8_t* out = image.pixels.data();
  const std::size_t count = image.pixels.size();
  switch (header.kind) {
    case '1':  // ASCII bits, blanks between them optional; 1 is black
      for (std::size_t i = 0; i < count; ++i) {
        in.skip_blank();
        auto c = in.next();
        if (c != '0' && c != '1') return fail(too_short(ImageFormat::Pnm));
        out[i] = *c == '1' ? 0 : 255;
      }
      return {};
    case '4': {  // packed bits, rows padded to whole bytes; 1 is black
      const std::size_t row_bytes = (std::size_t{header.width} + 7) / 8;
      auto bits = in.rest();
      if (bits.size() / row_bytes < header.height) return fail(too_short(ImageFormat::Pnm));
      for (std::uint32_t y = 0; y < header.height; ++y) {
        const std::uint8_t* row = bits.data() + y * row_bytes;
        for (std::uint32_t x = 0; x < header.width; ++x) {
          *out++ = (row[x / 8] >> (7 - x % 8)) & 1 ? 0 : 255;
        }
      }
      return {};
    }
    case '2':
    case '3':
      for (std::size_t i = 0; i < count; ++i) {
        auto value = in.number(UINT32_MAX);
        if (!value) return fail(too_short(ImageFormat::Pnm));
        if (*value > header.max) return out_of_range();
        out[i] = rescale_to_8bit(*value, header.max);
      }
      return {};
    default: {  // '5', '6', '7': binary, two bytes big-endian when the maximum needs them
      const std::size_t width = header.max > 255 ? 2 : 1;
      auto bytes = in.rest();
      if (bytes.size() / width < count) return fail(too_short(ImageFormat::Pnm));
      for (std::size_t i = 0; i < count; ++i) {
        std::uint32_t value =
            width == 2 ? endian::load_be<std::uint16_t>(bytes.subspan(2 * i)) : bytes[i];
        if (value > header.max) return out_of_range();
        out[i] = rescale_to_8bit(value, header.max);
      }
      return {};
    }
  }
}

}  // namespace

Result<Image> decode_ico_bytes(std::span<const std::uint8_t> data) {
  constexpr std::size_t kDirectory = 6;
  constexpr std::size_t kEntry = 16;
  if (data.size() < kDirectory) return fail(too_short(ImageFormat::Ico));
  const std::uint16_t type = le16(data, 2);
  const std::uint16_t count = le16(data, 4);
  if (le16(data, 0) != 0 || (type != 1 && type != 2) || count == 0) {
    return fail(decoding_error(ImageFormat::Ico, "invalid icon directory"));
  }
  if (data.size() < kDirectory + kEntry * count) return fail(too_short(ImageFormat::Ico));

  // The largest picture, and of those the deepest.
  std::size_t best = 0;
  std::uint64_t best_rank = 0;
  for (std::size_t i = 0; i < count; ++i) {
    auto entry = data.subspan(kDirectory + kEntry * i, kEntry);
    std::uint64_t width = entry[0] == 0 ? 256 : entry[0];
    std::uint64_t height = entry[1] == 0 ? 256 : entry[1];
    std::uint64_t rank = (width * height << 16) | le16(entry, 6);
    if (rank > best_rank) {
      best_rank = rank;
      best = i;
    }
  }
  auto entry = data.subspan(kDirectory + kEntry * best, kEntry);
  const std::uint32_t size = le32(entry, 8);
  const std::uint32_t offset = le32(entry, 12);
  if (offset > data.size() || size > data.size() - offset) return fail(too_short(ImageFormat::Ico));
  auto picture = data.subspan(offset, size);
  if (picture.size() >= sizeof kPngSignature &&
      std::memcmp(picture.data(), kPngSignature, sizeof kPngSignature) == 0) {
    auto image = decode(ImageFormat::Png, picture);
    if (!image) return fail(decoding_error(ImageFormat::Ico, image.error().fmt()));
    return image;
  }
  return decode_icon_bitmap(picture);
}

Result<Image> decode_dds_bytes(std::span<const std::uint8_t> data) {
  constexpr std::size_t kHeader = 128;  // "DDS " and a 124-byte header
  constexpr std::uint32_t kFourCcFlag = 0x4;
  if (data.size() < kHeader) return fail(too_short(ImageFormat::Dds));
  if (std::memcmp(data.data(), "DDS ", 4) != 0 || le32(data, 4) != 124) {
    return fail(decoding_error(ImageFormat::Dds, "not a DDS file"));
  }
  const std::uint32_t height = le32(data, 12);
  const std::uint32_t width = le32(data, 16);
  const bool four_cc = (le32(data, 80) & kFourCcFlag) != 0;
  const std::string_view code(reinterpret_cast<const char*>(data.data()) + 84, 4);
  const int kind = !four_cc ? 0 : code == "DXT1" ? 1 : code == "DXT3" ? 3 : code == "DXT5" ? 5 : 0;
  if (kind == 0) return fail(decoding_error(ImageFormat::Dds, "unsupported pixel format"));

  const std::uint64_t across = (std::uint64_t{width} + 3) / 4;
  const std::uint64_t down = (std::uint64_t{height} + 3) / 4;
  const std::size_t block_bytes = kind == 1 ? 8 : 16;
  auto blocks = data.subspan(kHeader);
  if (across != 0 && blocks.size() / block_bytes / across < down) {
    return fail(too_short(ImageFormat::Dds));
  }
  auto image = Image::allocate_decoded(width, height, 4);
  if (!image) return image;

  Block block;
  for (std::uint64_t by = 0; by < down; ++by) {
    for (std::uint64_t bx = 0; bx < across; ++bx) {
      auto bytes = blocks.subspan((by * across + bx) * block_bytes, block_bytes);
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
      for (int i = 0; i < 16; ++i) {
        std::uint64_t x = bx * 4 + i % 4;
        std::uint64_t y = by * 4 + i / 4;
        if (x >= width || y >= height) continue;
        std::memcpy(image->row(static_cast<std::uint32_t>(y)) + 4 * x, block[i].data(), 4);
      }
    }
  }
  return image;
}

Result<Image> decode_pnm_bytes(std::span<const std::uint8_t> data) {
  PnmCursor in(data);
  auto header = read_pnm_header(in);
  if (!header) return fail(std::move(header.error()));
  if (header->max == 0) return fail(decoding_error(ImageFormat::Pnm, "invalid maximum value"));
  if (!pnm_has_room(*header, in.rest().size())) return fail(too_short(ImageFormat::Pnm));
  auto image =
      Image::allocate_decoded(header->width, header->height, static_cast<int>(header->depth));
  if (!image) return image;
  if (auto samples = read_pnm_samples(in, *header, *image); !samples) {
    return fail(std::move(samples.error()));
  }
  return image;
}

Result<Image> decode_farbfeld_bytes(std::span<const std::uint8_t> data) {
  constexpr std::size_t kHeader = 16;
  if (data.size() < kHeader) return fail(too_short(ImageFormat::Farbfeld));
  if (std::memcmp(data.data(), "farbfeld", 8) != 0) {
    return fail(decoding_error(ImageFormat::Farbfeld, "not a Farbfeld file"));
  }
  const auto width = endian::load_be<std::uint32_t>(data.subspan(8));
  const auto height = endian::load_be<std::uint32_t>(data.subspan(12));
  auto samples = data.subspan(kHeader);
  if (width != 0 && samples.size() / 8 / width < height)
    return fail(too_short(ImageFormat::Farbfeld));
  auto image = Image::allocate_decoded(width, height, 4);
  if (!image) return image;
  for (std::size_t i = 0; i < image->pixels.size(); ++i) {
    image->pixels[i] =
        rescale_to_8bit(endian::load_be<std::uint16_t>(samples.subspan(2 * i)), 65535);
  }
  return image;
}

namespace {

Result<Decoded> decode_whole(ImageFormat format, Source& source, std::uint32_t max_side,
                             Result<Image> (*decoder)(std::span<const std::uint8_t>)) {
  auto bytes = source.read_all(format);
  if (!bytes) return fail(std::move(bytes.error()));
  return fit_whole(decoder(*bytes), max_side);
}

}  // namespace

Result<Decoded> decode_ico(Source& source, std::uint32_t max_side) {
  return decode_whole(ImageFormat::Ico, source, max_side, decode_ico_bytes);
}
Result<Decoded> decode_dds(Source& source, std::uint32_t max_side) {
  return decode_whole(ImageFormat::Dds, source, max_side, decode_dds_bytes);
}
Result<Decoded> decode_pnm(Source& source, std::uint32_t max_side) {
  return decode_whole(ImageFormat::Pnm, source, max_side, decode_pnm_bytes);
}
Result<Decoded> decode_farbfeld(Source& source, std::uint32_t max_side) {
  return decode_whole(ImageFormat::Farbfeld, source, max_side, decode_farbfeld_bytes);
}

}  // namespace c2pa::image
