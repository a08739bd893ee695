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

// What a part's header says, as far as it sizes what the library holds.
struct ExrPart {
  std::optional<std::array<std::int32_t, 4>> data_window;  // min x, min y, max x, max y
  std::uint8_t compression = 3;                            // ZIP, the library's default
  // Bytes of one pixel in all the part's channels, and whether it stores luminance and chroma,
  // which the library converts through buffers of its own.
  std::uint64_t pixel_bytes = 0;
  bool chroma = false;
  bool tiled = false;
  bool deep = false;
  std::uint32_t tile_width = 0;
  std::uint32_t tile_height = 0;
  std::uint8_t level_mode = 0;  // one level, mipmaps, ripmaps
  // The size of its table of chunk offsets, as a header of a multi-part file declares it.
  std::optional<std::uint32_t> chunk_count;
};

// Rows in a compression block: none, RLE, ZIPS, ZIP, PIZ, PXR24, B44, B44A, DWAA, DWAB.
std::uint64_t lines_per_block(std::uint8_t compression) {
  constexpr std::uint64_t kLines[] = {1, 1, 1, 16, 32, 16, 32, 32, 32, 256};
  return compression < std::size(kLines) ? kLines[compression] : 256;
}

// The library reads a value of these types whole, whatever size its attribute declares; it would
// read what follows an attribute declaring another size from elsewhere than this reader does, so
// such a header is refused.
constexpr std::pair<std::string_view, std::uint32_t> kFixedSizes[] = {
    {"box2i", 16},
    {"box2f", 16},
    {"chromaticities", 32},
    {"compression", 1},
    {"deepImageState", 1},
    {"double", 8},
    {"envmap", 1},
    {"float", 4},
    {"int", 4},
    {"keycode", 28},
    {"lineOrder", 1},
    {"m33f", 36},
    {"m33d", 72},
    {"m44f", 64},
    {"m44d", 128},
    {"rational", 8},
    {"tiledesc", 9},
    {"timecode", 8},
    {"v2i", 8},
    {"v2f", 8},
    {"v2d", 16},
    {"v3i", 12},
    {"v3f", 12},
    {"v3d", 24},
};

std::optional<std::uint32_t> fixed_size(std::string_view type) {
  for (const auto& [name, size] : kFixedSizes) {
    if (name == type) return size;
  }
  return std::nullopt;
}

Result<std::uint32_t> read_u32(SourceReader& in) {
  std::array<std::uint8_t, 4> bytes{};
  if (auto read = in.read(bytes); !read) return fail(std::move(read.error()));
  return endian::load_le<std::uint32_t>(bytes);
}

Result<std::string> read_name(SourceReader& in) {
  std::string name;
  for (;;) {
    auto c = in.next();
    if (!c) return fail(std::move(c.error()));
    if (!*c) return fail(end_of_file(kExr));
    if (**c == 0) return name;
    if (name.size() == 255) return fail(decoding_error(kExr, "invalid attribute name"));
    name += static_cast<char>(**c);
  }
}

// A channel list, which the library reads up to its empty name: that must end the `size` bytes.
Result<void> read_channels(SourceReader& in, std::uint64_t size, ExrPart& part) {
  part.pixel_bytes = 0;
  part.chroma = false;
  for (std::uint64_t used = 0;;) {
    auto name = read_name(in);
    if (!name) return fail(std::move(name.error()));
    used += name->size() + 1;
    if (name->empty()) {
      if (used != size) return fail(decoding_error(kExr, "invalid channel list"));
      return {};
    }
    std::array<std::uint8_t, 16> channel{};
    used += channel.size();
    if (used >= size) return fail(decoding_error(kExr, "invalid channel list"));
    if (auto read = in.read(channel); !read) return fail(std::move(read.error()));
    // Half, else 32-bit unsigned or float.
    part.pixel_bytes += endian::load_le<std::uint32_t>(channel) == 1 ? 2 : 4;
    part.chroma = part.chroma || *name == "RY" || *name == "BY";
  }
}

// Checks that an attribute of a type the library reads by its own counts fills its `size` bytes
// exactly, and reads past it.
Result<void> skip_counted(SourceReader& in, std::string_view type, std::uint64_t size) {
  if (type == "preview") {
    // A width and a height, then four bytes a pixel, allocated before they are read.
    auto width = read_u32(in);
    if (!width) return fail(std::move(width.error()));
    auto height = read_u32(in);
    if (!height) return fail(std::move(height.error()));
    if (size < 8 || (size - 8) / 4 != std::uint64_t{*width} * *height || (size - 8) % 4 != 0) {
      return fail(decoding_error(kExr, "invalid preview"));
    }
    return in.skip(size - 8);
  }
  if (type == "stringvector") {
    // Strings of a length each, allocated before they are read.
    for (std::uint64_t used = 0; used < size;) {
      if (size - used < 4) return fail(decoding_error(kExr, "invalid string list"));
      auto length = read_u32(in);
      if (!length) return fail(std::move(length.error()));
      used += 4;
      if (*length > size - used) return fail(decoding_error(kExr, "invalid string list"));
      if (auto skip = in.skip(*length); !skip) return skip;
      used += *length;
    }
    return {};
  }
  if ((type == "floatvector" && size % 4 != 0) || (type == "idmanifest" && size < 4)) {
    return fail(decoding_error(kExr, "invalid attribute size"));
  }
  return in.skip(size);
}

// An attribute of a fixed-size type, kept where it sizes what the library holds.
void take_fixed(std::string_view name, std::string_view type, std::span<const std::uint8_t> value,
                ExrPart& part) {
  auto u32 = [&](std::size_t at) { return endian::load_le<std::uint32_t>(value.subspan(at)); };
  if (name == "dataWindow" && type == "box2i") {
    std::array<std::int32_t, 4> window{};
    for (std::size_t i = 0; i < 4; ++i) window[i] = static_cast<std::int32_t>(u32(4 * i));
    part.data_window = window;
  } else if (name == "compression" && type == "compression") {
    part.compression = value[0];
  } else if (name == "tiles" && type == "tiledesc") {
    part.tile_width = u32(0);
    part.tile_height = u32(4);
    part.level_mode = value[8] & 0x0f;
  } else if (name == "chunkCount" && type == "int") {
    part.chunk_count = u32(0);
  }
}

// The headers of every part (one unless the file has several) and the bytes they take.
struct ExrHeaders {
  std::vector<ExrPart> parts;
  std::uint64_t bytes = 0;
};

// The headers, read as the library reads them.
Result<ExrHeaders> read_headers(Source& source) {
  SourceReader in(source, kExr);
  std::array<std::uint8_t, 8> start{};
  if (auto read = in.read(start); !read) return fail(std::move(read.error()));
  const auto version = endian::load_le<std::uint32_t>(std::span(start).subspan(4));
  if (endian::load_le<std::uint32_t>(start) != kMagic || (version & 0xff) != 2) {
    return fail(decoding_error(kExr, "not an OpenEXR file"));
  }
  const bool multi_part = (version & kMultiPartFlag) != 0;
  std::vector<ExrPart> parts;
  ExrPart part;
  part.tiled = (version & kTiledFlag) != 0 && !multi_part;
  part.deep = (version & kDeepFlag) != 0;
  for (bool attributes = false;;) {
    auto name = read_name(in);
    if (!name) return fail(std::move(name.error()));
    if (name->empty()) {
      // The end of a header; in a multi-part file an empty header ends them all.
      if (!multi_part || !attributes) break;
      parts.push_back(part);
      part = ExrPart{};
      attributes = false;
      continue;
    }
    attributes = true;
    auto type = read_name(in);
    if (!type) return fail(std::move(type.error()));
    auto size = read_u32(in);
    if (!size) return fail(std::move(size.error()));
    if (*size > INT32_MAX) return fail(decoding_error(kExr, "invalid attribute size"));
    if (auto fixed = fixed_size(*type)) {
      std::array<std::uint8_t, 128> value{};
      if (*size != *fixed) return fail(decoding_error(kExr, "invalid attribute size"));
      if (auto read = in.read(std::span(value).first(*fixed)); !read) {
        return fail(std::move(read.error()));
      }
      take_fixed(*name, *type, std::span(value).first(*fixed), part);
    } else if (*type == "chlist") {
      auto channels = read_channels(in, *size, part);
      if (!channels) return fail(std::move(channels.error()));
    } else if (*name == "type" && *type == "string" && *size <= 64) {
      std::array<char, 64> value{};
      if (auto read = in.read(std::span(reinterpret_cast<std::uint8_t*>(value.data()), *size));
          !read) {
        return fail(std::move(read.error()));
      }
      const std::string_view kind(value.data(), *size);
      part.tiled = kind == "tiledimage" || kind == "deeptile";
      part.deep = kind.starts_with("deep");
    } else if (auto skip = skip_counted(in, *type, *size); !skip) {
      return fail(std::move(skip.error()));
    }
  }
  if (!multi_part) parts.push_back(part);
  if (parts.empty()) return fail(decoding_error(kExr, "no part"));
  return ExrHeaders{std::move(parts), in.position()};
}

// What the library holds while it decodes the first part, beside the band handed to it: every
// attribute of the headers, which it reads whole whatever their type (counted twice, as it reads
// some into a buffer before it makes its own value of them), the tables of chunk offsets of every
// part, and a compression block (or a row of tiles and a tile) both compressed and not. The file
// must hold the offsets at least.
Result<std::uint64_t> library_bytes(const ExrHeaders& headers, std::uint64_t file_size) {
  const std::vector<ExrPart>& parts = headers.parts;
  std::uint64_t offsets = 0;
  for (const ExrPart& part : parts) {
    if (!part.data_window) return fail(decoding_error(kExr, "invalid data window"));
    const auto [min_x, min_y, max_x, max_y] = *part.data_window;
    const std::int64_t width = std::int64_t{max_x} - min_x + 1;
    const std::int64_t height = std::int64_t{max_y} - min_y + 1;
    if (width <= 0 || height <= 0) return fail(decoding_error(kExr, "invalid data window"));
    std::uint64_t least = 0;
    std::uint64_t most = 0;
    if (part.tiled) {
      if (part.tile_width == 0 || part.tile_height == 0)
        return fail(decoding_error(kExr, "invalid tile size"));
      least = (static_cast<std::uint64_t>(width) + part.tile_width - 1) / part.tile_width *
              ((static_cast<std::uint64_t>(height) + part.tile_height - 1) / part.tile_height);
      // The lower levels beside the first: a third more tiles for mipmaps, three times as many
      // for ripmaps, and at least one a level.
      most = least * (part.level_mode == 0 ? 1 : part.level_mode == 1 ? 2 : 4) + 32 * 32;
    } else {
      least = (static_cast<std::uint64_t>(height) + lines_per_block(part.compression) - 1) /
              lines_per_block(part.compression);
      most = least;
    }
    if (part.chunk_count) least = most = *part.chunk_count;
    if (least > file_size / 8) return fail(end_of_file(kExr));
    offsets += 8 * most;
  }

  const ExrPart& first = parts.front();
  const auto [min_x, min_y, max_x, max_y] = *first.data_window;
  const auto width = static_cast<std::uint64_t>(std::int64_t{max_x} - min_x + 1);
  const auto height = static_cast<std::uint64_t>(std::int64_t{max_y} - min_y + 1);
  const std::uint64_t pixel_bytes = std::max<std::uint64_t>(first.pixel_bytes, 2);
  std::uint64_t buffers = 0;
  if (first.tiled) {
    buffers = std::uint64_t{first.tile_height} * width * sizeof(Imf::Rgba) +
              2 * std::uint64_t{first.tile_width} * first.tile_height * pixel_bytes;
  } else {
    buffers = 2 * std::min(lines_per_block(first.compression), height) * width * pixel_bytes;
  }
  // Luminance and chroma are filtered through some thirty rows of RGBA.
  if (first.chroma) buffers += 3 * 32 * width * sizeof(Imf::Rgba);
  return 2 * headers.bytes + offsets + buffers + kBandRows * width * sizeof(Imf::Rgba);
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
      out->coverage[bits] = coverage_to_8bit(value);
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
  auto headers = read_headers(source);
  if (!headers) return fail(std::move(headers.error()));
  const ExrPart& first = headers->parts.front();
  if (first.deep) return fail(decoding_error(kExr, "deep pictures are not supported"));
  auto held = library_bytes(*headers, source.size());
  if (!held) return fail(std::move(held.error()));
  const auto [min_x, min_y, max_x, max_y] = *first.data_window;
  const std::int64_t wide = std::int64_t{max_x} - min_x + 1;
  const std::int64_t high = std::int64_t{max_y} - min_y + 1;
  if (wide > UINT32_MAX || high > UINT32_MAX)
    return fail(decoding_error(kExr, "invalid data window"));
  const auto width = static_cast<std::uint32_t>(wide);
  const auto height = static_cast<std::uint32_t>(high);
  if (!within_pixel_budget(width, height) || *held > kMaxHeldBytes) {
    return fail(pixel_budget_error(width, height));
  }

  SourceStream stream(source);
  try {
    // No threads of the library's own: the decode runs on the work's thread, which its stop
    // reaches.
    Imf::RgbaInputFile file(stream, 0);
    const Imath::Box2i window = file.dataWindow();
    if (window.min.x != min_x || window.min.y != min_y || window.max.x != max_x ||
        window.max.y != max_y) {
      return fail(decoding_error(kExr, "invalid data window"));
    }
    const bool alpha = (file.channels() & Imf::WRITE_A) != 0;
    return read_bands(file, width, height, alpha, *held, max_side);
  } catch (const std::exception& e) {
    if (stream.failure()) return fail(*stream.failure());
    return fail(decoding_error(kExr, e.what()));
  }
}

}  // namespace c2pa::image
