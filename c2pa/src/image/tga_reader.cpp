// TGA files read a row at a time into the Reducer: colour-mapped, true-colour and grey pictures,
// plain or run-length encoded, stored from any corner. TGA has no signature, so a file that
// carries that of a BMP or a Radiance picture is not taken for one.
#include <algorithm>
#include <array>
#include <cstring>
#include <string_view>
#include <vector>

#include "image.hpp"

namespace c2pa::image {

namespace {

constexpr std::size_t kHeader = 18;
constexpr ImageFormat kTga = ImageFormat::Tga;

enum Kind : std::uint8_t { kMapped = 1, kTrueColour = 2, kGrey = 3 };

// The stored row, its samples, and the colour map beside them.
constexpr std::uint32_t kRowBytesPerPixel = 8;

using Rgba = std::array<std::uint8_t, 4>;

bool carries_another_signature(std::span<const std::uint8_t> header) {
  auto starts_with = [&](std::string_view prefix) {
    return std::memcmp(header.data(), prefix.data(), prefix.size()) == 0;
  };
  return starts_with("BM") || starts_with("#?RADIANCE\n") || starts_with("#?RGBE\n");
}

struct Tga {
  Kind kind = kTrueColour;
  bool run_length = false;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  int bits = 0;
  std::size_t bytes = 0;  // of a stored pixel
  bool top_down = false;
  bool right_to_left = false;
  int channels = 3;
  // Entries from `first` on; indices outside it are black.
  std::vector<Rgba> map;
  std::uint16_t first = 0;
};

// Five bits as eight, rounded down as stb and ImageMagick do.
constexpr std::array<std::uint8_t, 32> kFiveBits = [] {
  std::array<std::uint8_t, 32> out{};
  for (std::uint32_t v = 0; v < 32; ++v) out[v] = static_cast<std::uint8_t>(v * 255 / 31);
  return out;
}();

Rgba colour_of(const std::uint8_t* p, int bits) {
  switch (bits) {
    case 15:
    case 16: {
      // The top bit is an attribute, not alpha that writers agree on.
      const std::uint32_t v = p[0] | std::uint32_t{p[1]} << 8;
      return {kFiveBits[(v >> 10) & 31], kFiveBits[(v >> 5) & 31], kFiveBits[v & 31], 255};
    }
    case 24:
      return {p[2], p[1], p[0], 255};
    default:
      return {p[2], p[1], p[0], p[3]};
  }
}

bool valid_bits(int bits) { return bits == 15 || bits == 16 || bits == 24 || bits == 32; }

// The header and colour map; the reader is left at the first pixel.
Result<Tga> read_header(SourceReader& in) {
  std::array<std::uint8_t, kHeader> h{};
  if (auto read = in.read(h); !read) return fail(std::move(read.error()));
  if (carries_another_signature(h))
    return fail(decoding_error(kTga, "the data is not in this format"));
  const std::uint8_t id_length = h[0];
  const std::uint8_t map_type = h[1];
  const std::uint8_t type = h[2];
  const std::uint16_t map_first = le16(h, 3);
  const std::uint16_t map_length = le16(h, 5);
  const int map_bits = h[7];
  Tga tga;
  tga.kind = static_cast<Kind>(type & 7);
  tga.run_length = (type & 8) != 0;
  tga.width = le16(h, 12);
  tga.height = le16(h, 14);
  tga.bits = h[16];
  tga.bytes = static_cast<std::size_t>(tga.bits + 7) / 8;
  tga.top_down = (h[17] & 0x20) != 0;
  tga.right_to_left = (h[17] & 0x10) != 0;

  bool valid =
      map_type <= 1 && (type & ~std::uint8_t{8}) >= kMapped && (type & ~std::uint8_t{8}) <= kGrey;
  if (valid) {
    switch (tga.kind) {
      case kMapped:
        valid = map_type == 1 && (tga.bits == 8 || tga.bits == 16) && valid_bits(map_bits);
        tga.channels = map_bits == 32 ? 4 : 3;
        break;
      case kTrueColour:
        valid = valid_bits(tga.bits);
        tga.channels = tga.bits == 32 ? 4 : 3;
        break;
      case kGrey:
        valid = tga.bits == 8 || tga.bits == 16;
        tga.channels = tga.bits == 16 ? 2 : 1;
        break;
    }
  }
  if (!valid) return fail(decoding_error(kTga, "unsupported TGA layout"));
  if (tga.width == 0 || tga.height == 0)
    return fail(decoding_error(kTga, "the picture has no pixels"));
  if (auto skip = in.skip(id_length); !skip) return fail(std::move(skip.error()));
  if (map_type == 0) return tga;

  const std::size_t entry = static_cast<std::size_t>(map_bits + 7) / 8;
  if (tga.kind != kMapped) {
    // A map that true-colour and grey pixels do not use.
    if (auto skip = in.skip(std::uint64_t{map_length} * entry); !skip) {
      return fail(std::move(skip.error()));
    }
    return tga;
  }
  // The map is held, so it must be in the file first.
  if (std::uint64_t{map_length} * entry > in.remaining()) return fail(end_of_file(kTga));
  std::vector<std::uint8_t> stored(std::size_t{map_length} * entry);
  if (auto read = in.read(stored); !read) return fail(std::move(read.error()));
  tga.first = map_first;
  tga.map.resize(map_length);
  for (std::size_t i = 0; i < map_length; ++i) {
    tga.map[i] = colour_of(stored.data() + i * entry, map_bits);
  }
  return tga;
}

// Stored pixels of a row as samples.
void convert(const Tga& tga, const std::uint8_t* in, std::uint8_t* out) {
  const auto c = static_cast<std::size_t>(tga.channels);
  switch (tga.kind) {
    case kMapped: {
      constexpr Rgba kBlack = {0, 0, 0, 255};
      for (std::uint32_t x = 0; x < tga.width; ++x, in += tga.bytes, out += c) {
        const std::uint32_t index = tga.bytes == 1 ? in[0] : in[0] | std::uint32_t{in[1]} << 8;
        const std::uint32_t at = index - tga.first;
        std::memcpy(
            out, index >= tga.first && at < tga.map.size() ? tga.map[at].data() : kBlack.data(), c);
      }
      return;
    }
    case kGrey:
      std::memcpy(out, in, std::size_t{tga.width} * c);
      return;
    case kTrueColour:
      if (tga.bits == 24) {
        for (std::uint32_t x = 0; x < tga.width; ++x, in += 3, out += 3) {
          out[0] = in[2];
          out[1] = in[1];
          out[2] = in[0];
        }
      } else if (tga.bits == 32) {
        for (std::uint32_t x = 0; x < tga.width; ++x, in += 4, out += 4) {
          out[0] = in[2];
          out[1] = in[1];
          out[2] = in[0];
          out[3] = in[3];
        }
      } else {
        for (std::uint32_t x = 0; x < tga.width; ++x, in += 2, out += 3) {
          std::memcpy(out, colour_of(in, 16).data(), 3);
        }
      }
      return;
  }
}

void mirror(std::uint8_t* row, std::uint32_t width, std::size_t channels) {
  for (std::uint32_t a = 0, b = width - 1; a < b; ++a, --b) {
    std::swap_ranges(row + a * channels, row + (a + 1) * channels, row + b * channels);
  }
}

// Run-length packets, which may run on from one row into the next.
class Packets {
 public:
  Packets(SourceReader& in, std::size_t bytes) : in_(in), bytes_(bytes) {}

  Result<void> fill(std::uint8_t* row, std::uint32_t width) {
    for (std::uint32_t x = 0; x < width;) {
      if (left_ == 0) {
        std::uint8_t header = 0;
        if (auto read = in_.read(std::span(&header, 1)); !read) return read;
        left_ = (header & 0x7fu) + 1;
        repeat_ = (header & 0x80) != 0;
        if (repeat_) {
          if (auto read = in_.read(std::span(pixel_).first(bytes_)); !read) return read;
        }
      }
      const std::uint32_t n = std::min(left_, width - x);
      std::uint8_t* at = row + x * bytes_;
      if (repeat_) {
        for (std::uint32_t i = 0; i < n; ++i) std::memcpy(at + i * bytes_, pixel_.data(), bytes_);
      } else if (auto read = in_.read(std::span(at, n * bytes_)); !read) {
        return read;
      }
      x += n;
      left_ -= n;
    }
    return {};
  }

 private:
  SourceReader& in_;
  std::size_t bytes_;
  std::uint32_t left_ = 0;
  bool repeat_ = false;
  std::array<std::uint8_t, 4> pixel_{};
};

}  // namespace

Result<Decoded> decode_tga(Source& source, std::uint32_t max_side) {
  SourceReader in(source, kTga);
  auto tga = read_header(in);
  if (!tga) return fail(std::move(tga.error()));
  // What the header declares must be in the file: every pixel stored, or for run-length data a
  // packet of a header and a pixel for every 128 pixels at least.
  const std::uint64_t pixels = std::uint64_t{tga->width} * tga->height;
  const std::uint64_t least =
      tga->run_length ? (pixels + 127) / 128 * (tga->bytes + 1) : pixels * tga->bytes;
  if (least > in.remaining()) return fail(end_of_file(kTga));

  std::vector<std::uint8_t> stored;
  Packets packets(in, tga->bytes);
  return reduce_rows(
      tga->width, tga->height, tga->channels, max_side, kRowBytesPerPixel,
      [&](std::span<std::uint8_t> samples) -> Result<void> {
        if (stored.empty()) stored.resize(std::size_t{tga->width} * tga->bytes);
        auto read = tga->run_length ? packets.fill(stored.data(), tga->width) : in.read(stored);
        if (!read) return read;
        convert(*tga, stored.data(), samples.data());
        if (tga->right_to_left) {
          mirror(samples.data(), tga->width, static_cast<std::size_t>(tga->channels));
        }
        return {};
      },
      !tga->top_down);
}

}  // namespace c2pa::image
