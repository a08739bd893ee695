#include "support/hostile_images.hpp"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

// jpeglib.h needs size_t and FILE declared before it.
#include <jpeglib.h>

#include "support/command.hpp"
#include "support/temp_dir.hpp"
#include "support/test_pki.hpp"

namespace pryv_test {

namespace {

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

// libjpeg's picture of side x side in one grey, written as `setup` says.
Bytes one_grey(std::uint16_t side, std::function<void(jpeg_compress_struct&)> setup) {
  return libjpeg_picture({side, side, 1,
                          [side](std::uint32_t, std::uint8_t* row) { std::fill_n(row, side, 100); },
                          std::move(setup)});
}

// A frame header: a marker from 0xC0 to 0xCF but for the tables' 0xC4 and 0xCC and the reserved
// 0xC8.
bool is_frame(std::uint8_t marker) {
  return (marker & 0xF0) == 0xC0 && marker != 0xC4 && marker != 0xC8 && marker != 0xCC;
}

void declare_size(Bytes& jpeg, std::uint16_t width, std::uint16_t height) {
  for (const auto& s : segments(jpeg)) {
    if (!is_frame(s.marker)) continue;
    jpeg[s.at + 5] = static_cast<std::uint8_t>(height >> 8);
    jpeg[s.at + 6] = static_cast<std::uint8_t>(height);
    jpeg[s.at + 7] = static_cast<std::uint8_t>(width >> 8);
    jpeg[s.at + 8] = static_cast<std::uint8_t>(width);
    return;
  }
  throw std::runtime_error("no frame header");
}

// Everything of `jpeg` up to its first scan's header, then `data` as that scan and the end, the
// frame header declaring side x side.
Bytes first_scan_replaced(Bytes jpeg, std::uint16_t side, const Bytes& data) {
  for (const auto& s : segments(jpeg)) {
    if (s.marker != kSos) continue;
    const std::size_t header_end = s.at + 2 + (std::size_t{jpeg[s.at + 2]} << 8 | jpeg[s.at + 3]);
    jpeg.resize(header_end);
    jpeg.insert(jpeg.end(), data.begin(), data.end());
    jpeg.insert(jpeg.end(), {0xFF, kEoi});
    declare_size(jpeg, side, side);
    return jpeg;
  }
  throw std::runtime_error("no scan");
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

Bytes libjpeg_picture(const LibjpegPicture& picture) {
  jpeg_compress_struct info;
  jpeg_error_mgr errors;
  info.err = jpeg_std_error(&errors);
  jpeg_create_compress(&info);
  unsigned char* buffer = nullptr;
  unsigned long size = 0;
  jpeg_mem_dest(&info, &buffer, &size);
  info.image_width = picture.width;
  info.image_height = picture.height;
  info.input_components = picture.components;
  info.in_color_space = picture.components == 1 ? JCS_GRAYSCALE : JCS_RGB;
  jpeg_set_defaults(&info);
  if (picture.setup) picture.setup(info);
  jpeg_start_compress(&info, TRUE);
  std::vector<JSAMPLE> row(std::size_t{picture.width} *
                           static_cast<std::size_t>(picture.components));
  JSAMPROW rows[] = {row.data()};
  while (info.next_scanline < info.image_height) {
    picture.row(info.next_scanline, row.data());
    jpeg_write_scanlines(&info, rows, 1);
  }
  jpeg_finish_compress(&info);
  jpeg_destroy_compress(&info);
  Bytes out(buffer, buffer + size);
  std::free(buffer);
  return out;
}

Bytes progressive_jpeg_declaring(std::uint16_t width, std::uint16_t height) {
  Bytes jpeg = imagemagick_jpeg("-size 16x16 xc:gray -interlace JPEG");
  declare_size(jpeg, width, height);
  return jpeg;
}

Bytes progressive_jpeg_of_zeros(std::uint16_t side, std::size_t zeros) {
  return first_scan_replaced(
      imagemagick_jpeg("-size 16x16 xc:gray -colorspace Gray -interlace JPEG"), side,
      Bytes(zeros, 0));
}

Bytes progressive_jpeg_with_scans(std::uint16_t side, int scans) {
  // libjpeg sends a coefficient's bits from the tenth down: eleven scans for each of the 64.
  constexpr int kTopBit = 10;
  std::vector<jpeg_scan_info> script;
  for (int k = 0; k < 64; ++k) {
    for (int bit = kTopBit; bit >= 0; --bit) {
      script.push_back({1, {0}, k, k, bit == kTopBit ? 0 : bit + 1, bit});
    }
  }
  if (scans < 1 || static_cast<std::size_t>(scans) > script.size()) {
    throw std::runtime_error("a grey picture has at most 704 scans that follow from each other");
  }
  return one_grey(side, [&](jpeg_compress_struct& info) {
    info.scan_info = script.data();
    info.num_scans = scans;
  });
}

Bytes baseline_jpeg_of_zeros(std::uint16_t side, std::size_t zeros) {
  return first_scan_replaced(imagemagick_jpeg("-size 16x16 xc:gray -colorspace Gray"), side,
                             Bytes(zeros, 0));
}

Bytes arithmetic_jpeg_of(std::uint16_t side, const Bytes& data) {
  return first_scan_replaced(
      one_grey(16, [](jpeg_compress_struct& info) { info.arith_code = TRUE; }), side, data);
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
