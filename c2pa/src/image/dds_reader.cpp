// DDS textures with DXT1, DXT3 or DXT5 blocks, read a row of blocks at a time into the Reducer
// once the file is known to hold every block its header declares.
#include <array>
#include <cstring>
#include <span>
#include <string_view>
#include <vector>

#include "image.hpp"

namespace c2pa::image {

namespace {

constexpr ImageFormat kDds = ImageFormat::Dds;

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

}  // namespace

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

}  // namespace c2pa::image
