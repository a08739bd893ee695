// OpenEXR through its RGBA interface, read from the Source in bands of rows into the Reducer. The
// library allocates its tables of chunk offsets and its line or tile buffers when the file is
// opened, from sizes that the header declares; so the header is read here first and what the
// library will hold is counted before it is asked to open anything. The library reports failures
// by throwing; they end here.
#include <Iex.h>
#include <ImfIO.h>
#include <ImfRgbaFile.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <exception>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "c2pa/endian.hpp"
#include "image.hpp"

namespace c2pa::image {

namespace {

constexpr ImageFormat kExr = ImageFormat::OpenExr;
constexpr std::uint32_t kMagic = 20000630;
constexpr std::uint32_t kTiledFlag = 0x200;
constexpr std::uint32_t kDeepFlag = 0x800;
constexpr std::uint32_t kMultiPartFlag = 0x1000;
// Rows converted at a time. The library keeps a compression block of rows decoded, so bands
// smaller than the block read each block once all the same.
constexpr std::uint32_t kBandRows = 16;

Error invalid(std::string_view what) { return decoding_error(kExr, what); }

// What the first header says of the picture, as far as it sizes what the library holds.
struct ExrHeader {
  bool tiled = false;
  std::optional<std::array<std::int32_t, 4>> data_window;  // min x, min y, max x, max y
  std::uint8_t compression = 0;
  // Bytes of one pixel in all the file's channels, and whether it stores luminance and chroma,
  // which the library converts through buffers of its own.
  std::uint64_t pixel_bytes = 0;
  bool chroma = false;
  std::uint32_t tile_width = 0;
  std::uint32_t tile_height = 0;
  std::uint8_t level_mode = 0;  // one level, mipmaps, ripmaps
};

// Rows in a compression block: none, RLE, ZIPS, ZIP, PIZ, PXR24, B44, B44A, DWAA, DWAB.
std::uint64_t lines_per_block(std::uint8_t compression) {
  constexpr std::uint64_t kLines[] = {1, 1, 1, 16, 32, 16, 32, 32, 32, 256};
  return compression < std::size(kLines) ? kLines[compression] : 256;
}

Result<std::string> read_name(SourceReader& in) {
  std::string name;
  for (;;) {
    auto c = in.next();
    if (!c) return fail(std::move(c.error()));
    if (!*c) return fail(invalid("unexpected end of file"));
    if (**c == 0) return name;
    if (name.size() == 255) return fail(invalid("invalid attribute name"));
    name += static_cast<char>(**c);
  }
}

Result<void> read_channels(std::span<const std::uint8_t> list, ExrHeader& header) {
  for (std::size_t at = 0; at < list.size() && list[at] != 0;) {
    const auto* end =
        static_cast<const std::uint8_t*>(std::memchr(list.data() + at, 0, list.size() - at));
    if (!end) return fail(invalid("invalid channel list"));
    const std::string_view name(reinterpret_cast<const char*>(list.data() + at),
                                static_cast<std::size_t>(end - (list.data() + at)));
    at += name.size() + 1;
    if (list.size() - at < 16) return fail(invalid("invalid channel list"));
    const auto type = endian::load_le<std::uint32_t>(list.subspan(at));
    header.pixel_bytes += type == 1 ? 2 : 4;  // half, else 32-bit unsigned or float
    header.chroma = header.chroma || name == "RY" || name == "BY";
    at += 16;
  }
  return {};
}

// The attributes of the first header that size the library's buffers; the others are skipped.
Result<ExrHeader> read_header(Source& source) {
  SourceReader in(source, kExr);
  std::array<std::uint8_t, 8> start{};
  if (auto read = in.read(start); !read) return fail(std::move(read.error()));
  const auto version = endian::load_le<std::uint32_t>(std::span(start).subspan(4));
  if (endian::load_le<std::uint32_t>(start) != kMagic || (version & 0xff) != 2) {
    return fail(invalid("not an OpenEXR file"));
  }
  if (version & kDeepFlag) return fail(invalid("deep pictures are not supported"));
  ExrHeader header;
  header.tiled = (version & kTiledFlag) != 0 && (version & kMultiPartFlag) == 0;
  constexpr std::uint32_t kLargestKept = 1 << 20;
  std::vector<std::uint8_t> value;
  for (;;) {
    auto name = read_name(in);
    if (!name) return fail(std::move(name.error()));
    if (name->empty()) break;
    auto type = read_name(in);
    if (!type) return fail(std::move(type.error()));
    std::array<std::uint8_t, 4> size_bytes{};
    if (auto read = in.read(size_bytes); !read) return fail(std::move(read.error()));
    const auto size = endian::load_le<std::uint32_t>(size_bytes);
    const bool wanted = *name == "dataWindow" || *name == "compression" || *name == "channels" ||
                        *name == "tiles" || *name == "type";
    if (!wanted || size > kLargestKept) {
      if (auto skip = in.skip(size); !skip) return fail(std::move(skip.error()));
      continue;
    }
    value.resize(size);
    if (auto read = in.read(value); !read) return fail(std::move(read.error()));
    const std::span<const std::uint8_t> bytes(value);
    if (*name == "dataWindow" && size >= 16) {
      std::array<std::int32_t, 4> window{};
      for (std::size_t i = 0; i < 4; ++i) {
        window[i] = static_cast<std::int32_t>(endian::load_le<std::uint32_t>(bytes.subspan(4 * i)));
      }
      header.data_window = window;
    } else if (*name == "compression" && size >= 1) {
      header.compression = bytes[0];
    } else if (*name == "channels") {
      header.pixel_bytes = 0;
      header.chroma = false;
      if (auto channels = read_channels(bytes, header); !channels) {
        return fail(std::move(channels.error()));
      }
    } else if (*name == "tiles" && size >= 9) {
      header.tile_width = endian::load_le<std::uint32_t>(bytes);
      header.tile_height = endian::load_le<std::uint32_t>(bytes.subspan(4));
      header.level_mode = bytes[8] & 0x0f;
    } else if (*name == "type") {
      const std::string_view kind(reinterpret_cast<const char*>(value.data()), value.size());
      if (kind.starts_with("deep")) return fail(invalid("deep pictures are not supported"));
      header.tiled = kind == "tiledimage";
    }
  }
  return header;
}

// What the library holds while it decodes, beside the band handed to it: its table of chunk
// offsets, and a compression block (or a row of tiles and a tile) both compressed and not. The
// file must hold the offsets at least.
Result<std::uint64_t> library_bytes(const ExrHeader& header, std::uint64_t width,
                                    std::uint64_t height, std::uint64_t file_size) {
  const std::uint64_t pixel_bytes = std::max<std::uint64_t>(header.pixel_bytes, 2);
  std::uint64_t chunks = 0;
  std::uint64_t buffers = 0;
  if (header.tiled) {
    if (header.tile_width == 0 || header.tile_height == 0)
      return fail(invalid("invalid tile size"));
    // Past the picture's sides a tile's size counts no more.
    const std::uint64_t tile_width = std::min<std::uint64_t>(header.tile_width, width);
    const std::uint64_t tile_height = std::min<std::uint64_t>(header.tile_height, height);
    chunks = (width + tile_width - 1) / tile_width * ((height + tile_height - 1) / tile_height);
    // The tiles of the lower levels beside the first: a third more for mipmaps, three times as
    // many for ripmaps.
    const std::uint64_t levels = header.level_mode == 0   ? chunks
                                 : header.level_mode == 1 ? 2 * chunks
                                                          : 4 * chunks;
    if (chunks > file_size / 8) return fail(invalid("unexpected end of file"));
    buffers = tile_height * width * sizeof(Imf::Rgba) + 2 * tile_width * tile_height * pixel_bytes;
    chunks = levels + 64;
  } else {
    const std::uint64_t lines = std::min(lines_per_block(header.compression), height);
    chunks = (height + lines - 1) / lines;
    if (chunks > file_size / 8) return fail(invalid("unexpected end of file"));
    buffers = 2 * lines * width * pixel_bytes;
  }
  // Luminance and chroma are filtered through some thirty rows of RGBA.
  if (header.chroma) buffers += 3 * 32 * width * sizeof(Imf::Rgba);
  return 8 * chunks + buffers + kBandRows * width * sizeof(Imf::Rgba);
}

// The Source as the library's input: reads go through a SourceReader's buffer. A failure of the
// source is kept, so that a stop or an I/O error is reported as itself rather than as whatever
// the library makes of it.
class SourceStream final : public Imf::IStream {
 public:
  explicit SourceStream(Source& source) : IStream("image"), in_(source, kExr) {}

  bool read(char c[], int n) override {
    if (n < 0) throw Iex::InputExc("invalid read");
    auto read =
        in_.read(std::span(reinterpret_cast<std::uint8_t*>(c), static_cast<std::size_t>(n)));
    if (!read) fail_with(std::move(read.error()));
    return in_.remaining() > 0;
  }
  std::uint64_t tellg() override { return in_.position(); }
  void seekg(std::uint64_t position) override {
    if (auto seek = in_.seek(position); !seek) fail_with(std::move(seek.error()));
  }

  const std::optional<Error>& failure() const { return failure_; }

 private:
  [[noreturn]] void fail_with(Error error) {
    const std::string text = error.fmt();
    failure_ = std::move(error);
    throw Iex::InputExc(text);
  }

  SourceReader in_;
  std::optional<Error> failure_;
};

// The 8-bit sample of every half: linear light through gamma 2.2 as linear_to_8bit makes it, and
// coverage straight. A sample is then a lookup, not a pow.
struct HalfTables {
  std::array<std::uint8_t, 65536> light{};
  std::array<std::uint8_t, 65536> coverage{};
};

const HalfTables& half_tables() {
  static const auto tables = [] {
    auto out = std::make_unique<HalfTables>();
    for (std::uint32_t bits = 0; bits < 65536; ++bits) {
      half h;
      h.setBits(static_cast<std::uint16_t>(bits));
      const float value = h;
      out->light[bits] = linear_to_8bit(value);
      out->coverage[bits] = !(value > 0.0f) ? 0
                            : value >= 1.0f ? 255
                                            : static_cast<std::uint8_t>(value * 255.0f + 0.5f);
    }
    return out;
  }();
  return *tables;
}

Result<Decoded> read_bands(Imf::RgbaInputFile& file, std::uint32_t width, std::uint32_t height,
                           bool alpha, std::uint64_t held, std::uint32_t max_side) {
  const int channels = alpha ? 4 : 3;
  auto reducer = Reducer::create(width, height, channels, max_side, held, channels);
  if (!reducer) return fail(std::move(reducer.error()));
  const HalfTables& tables = half_tables();
  std::vector<Imf::Rgba> band(std::size_t{width} * kBandRows);
  std::vector<std::uint8_t> row(std::size_t{width} * static_cast<std::size_t>(channels));
  const Imath::Box2i window = file.dataWindow();
  for (std::uint32_t top = 0; top < height; top += kBandRows) {
    if (stop_requested()) return fail(stopped_error());
    const std::uint32_t rows = std::min(kBandRows, height - top);
    const int first = window.min.y + static_cast<int>(top);
    // The frame buffer is addressed by data-window coordinates: the band's first pixel is that of
    // row `first` at column min.x. Computed as an address, since the base itself lies outside.
    const auto base = reinterpret_cast<std::uintptr_t>(band.data()) -
                      (static_cast<std::intptr_t>(window.min.x) +
                       static_cast<std::intptr_t>(first) * static_cast<std::intptr_t>(width)) *
                          static_cast<std::intptr_t>(sizeof(Imf::Rgba));
    file.setFrameBuffer(reinterpret_cast<Imf::Rgba*>(base), 1, width);
    file.readPixels(first, first + static_cast<int>(rows) - 1);
    for (std::uint32_t r = 0; r < rows; ++r) {
      const Imf::Rgba* in = band.data() + std::size_t{r} * width;
      std::uint8_t* out = row.data();
      for (std::uint32_t x = 0; x < width; ++x, ++in) {
        *out++ = tables.light[in->r.bits()];
        *out++ = tables.light[in->g.bits()];
        *out++ = tables.light[in->b.bits()];
        if (alpha) *out++ = tables.coverage[in->a.bits()];
      }
      reducer->add_row(top + r, row.data());
    }
  }
  auto image = std::move(*reducer).finish();
  if (!image) return fail(std::move(image.error()));
  return Decoded{std::move(*image)};
}

}  // namespace

Result<Decoded> decode_openexr(Source& source, std::uint32_t max_side) {
  auto header = read_header(source);
  if (!header) return fail(std::move(header.error()));
  if (!header->data_window) return fail(invalid("invalid data window"));
  const auto [min_x, min_y, max_x, max_y] = *header->data_window;
  const std::int64_t wide = std::int64_t{max_x} - min_x + 1;
  const std::int64_t high = std::int64_t{max_y} - min_y + 1;
  if (wide <= 0 || high <= 0 || wide > UINT32_MAX || high > UINT32_MAX) {
    return fail(invalid("invalid data window"));
  }
  const auto width = static_cast<std::uint32_t>(wide);
  const auto height = static_cast<std::uint32_t>(high);
  if (!within_pixel_budget(width, height)) return fail(pixel_budget_error(width, height));
  auto held = library_bytes(*header, width, height, source.size());
  if (!held) return fail(std::move(held.error()));
  if (*held > kMaxHeldBytes) return fail(pixel_budget_error(width, height));

  SourceStream stream(source);
  try {
    // No threads of the library's own: the decode runs on the work's thread, which its stop
    // reaches.
    Imf::RgbaInputFile file(stream, 0);
    const Imath::Box2i window = file.dataWindow();
    if (window.min.x != min_x || window.min.y != min_y || window.max.x != max_x ||
        window.max.y != max_y) {
      return fail(invalid("invalid data window"));
    }
    const bool alpha = (file.channels() & Imf::WRITE_A) != 0;
    return read_bands(file, width, height, alpha, *held, max_side);
  } catch (const std::exception& e) {
    if (stream.failure()) return fail(*stream.failure());
    return fail(invalid(e.what()));
  }
}

}  // namespace c2pa::image
