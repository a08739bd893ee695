/*
 * Finds the orientation in an Exif block and rearranges pixels to match it. exif_orientation walks
 * the first TIFF directory and gives a value from 1 to 8, or kAsStored when the data is malformed
 * or lacks a usable tag. oriented takes such a value and copies the pixels into a new image;
 * values outside 2 to 8 return the input as it is.
 */
#include <cstring>
#include <string_view>

#include "c2pa/endian.hpp"
#include "image.hpp"

namespace c2pa::image {

namespace {

constexpr std::uint16_t kOrientationTag = 0x0112;
constexpr std::uint16_t kShort = 3;

}  // namespace

Orientation exif_orientation(std::span<const std::uint8_t> exif) {
  constexpr std::string_view kExifHeader("Exif\0\0", 6);
  // The prefix is optional; it has to go because TIFF offsets count from the byte-order mark after
  // it.
  if (exif.size() >= kExifHeader.size() &&
      std::memcmp(exif.data(), kExifHeader.data(), kExifHeader.size()) == 0) {
    exif = exif.subspan(kExifHeader.size());
  }
  if (exif.size() < 8) return kAsStored;
  const bool little = exif[0] == 'I' && exif[1] == 'I';
  if (!little && !(exif[0] == 'M' && exif[1] == 'M')) return kAsStored;
  auto u16 = [&](std::size_t at) {
    return little ? endian::load_le<std::uint16_t>(exif.subspan(at))
                  : endian::load_be<std::uint16_t>(exif.subspan(at));
  };
  auto u32 = [&](std::size_t at) {
    return little ? endian::load_le<std::uint32_t>(exif.subspan(at))
                  : endian::load_be<std::uint32_t>(exif.subspan(at));
  };
  if (u16(2) != 42) return kAsStored;
  const std::uint64_t ifd = u32(4);
  // Comparing first keeps the unsigned subtraction from wrapping; the two bytes are the entry
  // count.
  if (ifd > exif.size() || exif.size() - ifd < 2) return kAsStored;
  const std::uint16_t entries = u16(static_cast<std::size_t>(ifd));
  for (std::uint64_t i = 0; i < entries; ++i) {
    // 64-bit arithmetic cannot overflow here. With ifd = 8, entry 2 starts at 8 + 2 + 24 = 34.
    const std::uint64_t at = ifd + 2 + 12 * i;
    if (at > exif.size() || exif.size() - at < 12) break;
    const auto entry = static_cast<std::size_t>(at);
    if (u16(entry) != kOrientationTag) continue;
    if (u16(entry + 2) != kShort || u32(entry + 4) < 1) return kAsStored;
    // A single SHORT fills the first two bytes of the four-byte value field in either byte order.
    const std::uint16_t value = u16(entry + 8);
    return value >= 1 && value <= 8 ? value : kAsStored;
  }
  return kAsStored;
}

Result<Image> oriented(Image image, Orientation orientation) {
  if (orientation < 2 || orientation > 8) return image;
  // Values 5 to 8 exchange rows and columns, so x stays below in_height and y below in_width.
  const bool swap = orientation >= 5;
  const std::uint32_t in_width = image.width;
  const std::uint32_t in_height = image.height;
  auto turned =
      Image::allocate(swap ? in_height : in_width, swap ? in_width : in_height, image.channels);
  if (!turned) return fail(std::move(turned.error()));
  const auto c = static_cast<std::size_t>(image.channels);
  for (std::uint32_t y = 0; y < turned->height; ++y) {
    std::uint8_t* out = turned->row(y);
    for (std::uint32_t x = 0; x < turned->width; ++x, out += c) {
      // Where the pixel shown at (x, y) is stored.
      std::uint32_t from_x = x;
      std::uint32_t from_y = y;
      switch (orientation) {
        case 2:
          from_x = in_width - 1 - x;
          break;
        case 3:
          from_x = in_width - 1 - x;
          from_y = in_height - 1 - y;
          break;
        case 4:
          from_y = in_height - 1 - y;
          break;
        case 5:
          from_x = y;
          from_y = x;
          break;
        // Quarter turn clockwise: for 4 × 2 stored pixels, (0, 0) comes from (0, 1), the bottom
        // left.
        case 6:
          from_x = y;
          from_y = in_height - 1 - x;
          break;
        case 7:
          from_x = in_width - 1 - y;
          from_y = in_height - 1 - x;
          break;
        default:  // 8
          from_x = in_width - 1 - y;
          from_y = x;
          break;
      }
      std::memcpy(out, image.row(from_y) + from_x * c, c);
    }
  }
  turned->held = std::move(image.held);
  return turned;
}

}  // namespace c2pa::image
