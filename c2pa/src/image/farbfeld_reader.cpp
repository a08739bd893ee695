// Farbfeld: 16-bit RGBA samples behind a 16-byte header, read a row at a time into the Reducer
// once the file is known to hold every row its header declares.
#include <array>
#include <cstring>
#include <span>
#include <vector>

#include "c2pa/endian.hpp"
#include "image.hpp"

namespace c2pa::image {

namespace {

constexpr ImageFormat kFarbfeld = ImageFormat::Farbfeld;

}  // namespace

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
  SourceReader in(source, kFarbfeld, kHeader);
  std::vector<std::uint8_t> stored;
  // The stored row of eight bytes a pixel and the four samples made of it.
  return reduce_rows(
      width, height, 4, max_side, 12, [&](std::span<std::uint8_t> row) -> Result<void> {
        if (stored.empty() && !try_resize(stored, 2 * row.size())) {
          return fail(image_error(ImageErrorKind::Limits, "out of memory"));
        }
        if (auto read = in.read(stored); !read) return read;
        for (std::size_t i = 0; i < row.size(); ++i) {
          row[i] = narrow_16(endian::load_be<std::uint16_t>(std::span(stored).subspan(2 * i)));
        }
        return {};
      });
}

}  // namespace c2pa::image
