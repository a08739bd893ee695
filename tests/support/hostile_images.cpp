#include "support/hostile_images.hpp"

#include <stdexcept>
#include <string>

#include "support/command.hpp"
#include "support/temp_dir.hpp"
#include "support/test_pki.hpp"

namespace pryv_test {

namespace {

constexpr std::uint8_t kSof2 = 0xC2;
constexpr std::uint8_t kSos = 0xDA;
constexpr std::uint8_t kEoi = 0xD9;

Bytes imagemagick_jpeg(const std::string& arguments) {
  TempDir dir;
  const auto path = dir / "made.jpg";
  command_output("convert " + arguments + " " + shell_quoted(path.string()));
  return read_file(path);
}

// Where each marker segment of a JPEG starts (its 0xFF), up to the first scan's header; entropy
// data is walked over to the next marker that is not a restart or a stuffed byte.
struct Segment {
  std::size_t at;
  std::uint8_t marker;
  std::size_t end;  // one past its header, or past its entropy data for a scan
};

std::vector<Segment> segments(const Bytes& jpeg) {
  std::vector<Segment> out;
  std::size_t at = 2;
  while (at + 4 <= jpeg.size() && jpeg[at] == 0xFF) {
    const std::uint8_t marker = jpeg[at + 1];
    if (marker == kEoi) break;
    std::size_t end = at + 2 + (std::size_t{jpeg[at + 2]} << 8 | jpeg[at + 3]);
    if (marker == kSos) {
      while (end + 1 < jpeg.size() &&
             !(jpeg[end] == 0xFF && jpeg[end + 1] != 0 && (jpeg[end + 1] & 0xF8) != 0xD0)) {
        ++end;
      }
    }
    out.push_back({at, marker, end});
    at = end;
  }
  return out;
}

void declare_size(Bytes& jpeg, std::uint16_t width, std::uint16_t height) {
  for (const auto& s : segments(jpeg)) {
    if (s.marker != kSof2) continue;
    jpeg[s.at + 5] = static_cast<std::uint8_t>(height >> 8);
    jpeg[s.at + 6] = static_cast<std::uint8_t>(height);
    jpeg[s.at + 7] = static_cast<std::uint8_t>(width >> 8);
    jpeg[s.at + 8] = static_cast<std::uint8_t>(width);
    return;
  }
  throw std::runtime_error("no progressive frame header");
}

void append_le(Bytes& out, std::uint32_t value, int size) {
  for (int i = 0; i < size; ++i) out.push_back(static_cast<std::uint8_t>(value >> (8 * i)));
}

// The icon directory of one entry of `size` bytes right after it.
Bytes icon_directory(std::uint32_t size, std::uint16_t bits) {
  Bytes out;
  append_le(out, 0, 2);
  append_le(out, 1, 2);
  append_le(out, 1, 2);
  out.insert(out.end(), {0, 0, 0, 0});  // 256 x 256 as the entry says, no palette
  append_le(out, 1, 2);
  append_le(out, bits, 2);
  append_le(out, size, 4);
  append_le(out, 22, 4);
  return out;
}

}  // namespace

Bytes progressive_jpeg_declaring(std::uint16_t width, std::uint16_t height) {
  Bytes jpeg = imagemagick_jpeg("-size 16x16 xc:gray -interlace JPEG");
  declare_size(jpeg, width, height);
  return jpeg;
}

Bytes progressive_jpeg_of_zeros(std::uint16_t side, std::size_t zeros) {
  Bytes jpeg = imagemagick_jpeg("-size 16x16 xc:gray -colorspace Gray -interlace JPEG");
  for (const auto& s : segments(jpeg)) {
    if (s.marker != kSos) continue;
    // Everything up to the first scan's header, then its data.
    const std::size_t header_end = s.at + 2 + (std::size_t{jpeg[s.at + 2]} << 8 | jpeg[s.at + 3]);
    jpeg.resize(header_end);
    jpeg.insert(jpeg.end(), zeros, 0);
    jpeg.insert(jpeg.end(), {0xFF, kEoi});
    declare_size(jpeg, side, side);
    return jpeg;
  }
  throw std::runtime_error("no scan");
}

Bytes progressive_jpeg_with_scans(std::uint16_t side, int scans) {
  const std::string size = std::to_string(side) + "x" + std::to_string(side);
  const Bytes jpeg =
      imagemagick_jpeg("-size " + size + " xc:gray -colorspace Gray -interlace JPEG");
  const auto all = segments(jpeg);
  int seen = 0;
  for (const auto& s : all) {
    if (s.marker != kSos || ++seen < 2) continue;
    // The file up to its second scan (the first AC one), that scan `scans` times, the end.
    Bytes out(jpeg.begin(), jpeg.begin() + static_cast<std::ptrdiff_t>(s.at));
    for (int i = 0; i < scans; ++i) {
      out.insert(out.end(), jpeg.begin() + static_cast<std::ptrdiff_t>(s.at),
                 jpeg.begin() + static_cast<std::ptrdiff_t>(s.end));
    }
    out.insert(out.end(), {0xFF, kEoi});
    return out;
  }
  throw std::runtime_error("no AC scan");
}

Bytes icon_declaring_bitmap(std::uint32_t width, std::uint32_t height) {
  Bytes out = icon_directory(40, 32);
  append_le(out, 40, 4);
  append_le(out, width, 4);
  append_le(out, 2 * height, 4);  // the colours and the mask below them
  append_le(out, 1, 2);
  append_le(out, 32, 2);
  for (int i = 0; i < 6; ++i) append_le(out, 0, 4);
  return out;
}

Bytes icon_holding_png(const Bytes& png) {
  Bytes out = icon_directory(static_cast<std::uint32_t>(png.size()), 32);
  out.insert(out.end(), png.begin(), png.end());
  return out;
}

}  // namespace pryv_test
