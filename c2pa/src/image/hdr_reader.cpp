// Radiance pictures (RGBE) read a scanline at a time into the Reducer, each scanline either
// run-length encoded by component or stored flat, and shown as 8 bits through gamma 2.2. The
// scanlines may run along either axis in either direction; the picture is decoded as stored and
// turned as its resolution line says, as Exif's orientation turns other pictures.
#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "image.hpp"

namespace c2pa::image {

namespace {

constexpr ImageFormat kHdr = ImageFormat::Hdr;
// Header lines longer than this are read past, not kept.
constexpr std::size_t kLongestLine = 1024;
// Scanlines this wide or narrower or wider than the run-length form can count are stored flat.
constexpr std::uint32_t kNarrowest = 8;
constexpr std::uint32_t kWidest = 0x7fff;

// A flat scanline as stored, its four planes and the samples made of them.
constexpr std::uint32_t kRowBytesPerPixel = 11;

// The 8-bit sample of every mantissa under every exponent: the mantissa × 2^(exponent - 136),
// through gamma 2.2, as linear_to_8bit makes it. A sample is then a lookup, not a pow.
const std::array<std::uint8_t, 256 * 256>& samples_of_rgbe() {
  static const auto table = [] {
    auto out = std::make_unique<std::array<std::uint8_t, 256 * 256>>();
    for (int exponent = 1; exponent < 256; ++exponent) {
      for (int mantissa = 0; mantissa < 256; ++mantissa) {
        const float value = std::ldexp(static_cast<float>(mantissa), exponent - 136);
        (*out)[static_cast<std::size_t>(exponent * 256 + mantissa)] = linear_to_8bit(value);
      }
    }
    return out;
  }();
  return *table;
}

// A header line without its end; none at the end of the file.
Result<std::optional<std::string>> read_line(SourceReader& in) {
  std::string line;
  for (;;) {
    auto c = in.next();
    if (!c) return fail(std::move(c.error()));
    if (!*c) {
      if (line.empty()) return std::optional<std::string>();
      return std::optional<std::string>(std::move(line));
    }
    if (**c == '\n') return std::optional<std::string>(std::move(line));
    if (line.size() < kLongestLine) line += static_cast<char>(**c);
  }
}

// A decimal number of at most max after any spaces; none when there is none.
std::optional<std::uint32_t> number(std::string_view& text, std::uint32_t max) {
  while (!text.empty() && text.front() == ' ') text.remove_prefix(1);
  std::uint64_t value = 0;
  std::size_t digits = 0;
  while (digits < text.size() && text[digits] >= '0' && text[digits] <= '9') {
    value = value * 10 + static_cast<std::uint64_t>(text[digits++] - '0');
    if (value > max) return std::nullopt;
  }
  if (digits == 0) return std::nullopt;
  text.remove_prefix(digits);
  return static_cast<std::uint32_t>(value);
}

// The scanlines as stored, and how they are turned to be shown.
struct Layout {
  std::uint32_t width = 0;   // of a scanline
  std::uint32_t height = 0;  // scanlines
  Orientation orientation = kAsStored;
};

// The resolution line names the axis along which scanlines follow each other, then the one along
// a scanline, each with its direction: "-Y +X", top to bottom and left to right, is the usual
// one. The other seven store the picture mirrored, turned or transposed, as Exif's orientations
// say it is shown.
struct Axes {
  std::string_view names;
  Orientation orientation;
};
constexpr Axes kAxes[] = {{"-Y+X", 1}, {"-Y-X", 2}, {"+Y-X", 3}, {"+Y+X", 4},
                          {"+X-Y", 5}, {"-X-Y", 6}, {"-X+Y", 7}, {"+X+Y", 8}};

// One axis of the resolution line and its length, after any spaces: "-Y 480".
std::optional<std::pair<std::string, std::uint32_t>> axis(std::string_view& text) {
  while (!text.empty() && text.front() == ' ') text.remove_prefix(1);
  if (text.size() < 3 || (text[0] != '-' && text[0] != '+') || (text[1] != 'X' && text[1] != 'Y') ||
      text[2] != ' ') {
    return std::nullopt;
  }
  std::string name(text.substr(0, 2));
  text.remove_prefix(3);
  auto length = number(text, UINT32_MAX);
  if (!length) return std::nullopt;
  return std::pair(std::move(name), *length);
}

// The signature, the header's variables up to the blank line, and the resolution line.
Result<Layout> read_header(SourceReader& in) {
  auto first = read_line(in);
  if (!first) return fail(std::move(first.error()));
  if (!*first || (**first != "#?RADIANCE" && **first != "#?RGBE")) {
    return fail(decoding_error(kHdr, "the data is not in this format"));
  }
  bool rgbe = false;
  for (;;) {
    auto line = read_line(in);
    if (!line) return fail(std::move(line.error()));
    if (!*line) return fail(end_of_file(kHdr));
    if ((*line)->empty()) break;
    if ((*line)->starts_with("FORMAT=")) {
      if (**line != "FORMAT=32-bit_rle_rgbe")
        return fail(decoding_error(kHdr, "unsupported format"));
      rgbe = true;
    }
  }
  if (!rgbe) return fail(decoding_error(kHdr, "unsupported format"));
  auto line = read_line(in);
  if (!line) return fail(std::move(line.error()));
  if (!*line) return fail(end_of_file(kHdr));
  std::string_view text = **line;
  auto across = axis(text);
  auto along = across ? axis(text) : std::nullopt;
  const auto axes = std::ranges::find_if(kAxes, [&](const Axes& a) {
    return across && along && a.names == across->first + along->first;
  });
  if (axes == std::end(kAxes)) {
    return fail(decoding_error(kHdr, "unsupported picture orientation"));
  }
  if (along->second == 0 || across->second == 0) {
    return fail(decoding_error(kHdr, "the picture has no pixels"));
  }
  return Layout{along->second, across->second, axes->orientation};
}

// One component of a run-length scanline: runs of a byte and literal stretches.
Result<void> read_plane(SourceReader& in, std::uint8_t* plane, std::uint32_t width) {
  for (std::uint32_t x = 0; x < width;) {
    std::array<std::uint8_t, 2> packet{};
    if (auto read = in.read(std::span(packet).first(1)); !read) return read;
    std::uint32_t count = packet[0];
    const bool run = count > 128;
    if (run) count -= 128;
    if (count == 0 || count > width - x) return fail(decoding_error(kHdr, "bad run in scanline"));
    if (run) {
      if (auto read = in.read(std::span(packet).subspan(1)); !read) return read;
      std::memset(plane + x, packet[1], count);
    } else if (auto read = in.read(std::span(plane + x, count)); !read) {
      return read;
    }
    x += count;
  }
  return {};
}

// A scanline as four planes of `width` bytes: red, green, blue, exponent.
Result<void> read_scanline(SourceReader& in, std::uint32_t width, std::uint8_t* planes,
                           std::vector<std::uint8_t>& flat) {
  std::array<std::uint8_t, 4> start{};
  if (auto read = in.read(start); !read) return read;
  const bool encoded = width >= kNarrowest && width <= kWidest && start[0] == 2 && start[1] == 2 &&
                       (start[2] & 0x80) == 0;
  if (encoded) {
    if ((std::uint32_t{start[2]} << 8 | start[3]) != width) {
      return fail(decoding_error(kHdr, "wrong scanline width"));
    }
    for (std::size_t c = 0; c < 4; ++c) {
      if (auto plane = read_plane(in, planes + c * width, width); !plane) return plane;
    }
    return {};
  }
  // Stored flat: the four bytes read are the first pixel.
  std::memcpy(flat.data(), start.data(), 4);
  if (auto read = in.read(std::span(flat).subspan(4)); !read) return read;
  for (std::size_t x = 0; x < width; ++x) {
    for (std::size_t c = 0; c < 4; ++c) planes[c * width + x] = flat[4 * x + c];
  }
  return {};
}

}  // namespace

Result<Decoded> decode_hdr(Source& source, std::uint32_t max_side) {
  SourceReader in(source, kHdr);
  auto layout = read_header(in);
  if (!layout) return fail(std::move(layout.error()));
  const std::size_t width = layout->width;
  // Every scanline takes bytes of the file: a run-length one its four-byte start and a run of two
  // bytes for every 127 pixels of each component at the least, a flat one four bytes a pixel.
  const std::uint64_t least_row =
      width >= kNarrowest && width <= kWidest ? 4 + 8 * ((width + 126) / 127) : 4 * width;
  if (in.remaining() / least_row < layout->height) return fail(end_of_file(kHdr));
  const auto& table = samples_of_rgbe();
  std::vector<std::uint8_t> planes;
  std::vector<std::uint8_t> flat;
  auto decoded = reduce_rows(
      layout->width, layout->height, 3, max_side, kRowBytesPerPixel,
      [&](std::span<std::uint8_t> samples) -> Result<void> {
        if (planes.empty() && (!try_resize(planes, 4 * width) || !try_resize(flat, 4 * width))) {
          return fail(image_error(ImageErrorKind::Limits, "out of memory"));
        }
        if (auto read = read_scanline(in, layout->width, planes.data(), flat); !read) return read;
        const std::uint8_t* exponent = planes.data() + 3 * width;
        for (std::size_t c = 0; c < 3; ++c) {
          const std::uint8_t* mantissa = planes.data() + c * width;
          for (std::size_t x = 0; x < width; ++x) {
            samples[3 * x + c] = table[std::size_t{exponent[x]} << 8 | mantissa[x]];
          }
        }
        return {};
      });
  if (decoded) decoded->orientation = layout->orientation;
  return decoded;
}

}  // namespace c2pa::image
