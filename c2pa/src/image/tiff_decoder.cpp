// TIFF through libtiff, read through the source a piece at a time: the common layouts a row at a
// time, everything else through libtiff's RGBA reader a band of strips or tiles at a time, the
// rows going into the Reducer as they are decoded. libtiff reads the first directory's tag values
// whole when it opens a file, so the directory is walked here first and those values counted.
#include <half.h>
#include <tiffio.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "asset_handlers/tiff_io.hpp"
#include "image.hpp"

namespace c2pa::image {

namespace {

// libtiff's callbacks over a Source; the file is opened read-only, so writes fail.
struct TiffInput {
  Source* source = nullptr;
  std::uint64_t position = 0;
  // Why a read failed, which libtiff reports only as a read error of its own.
  std::optional<Error> failure;
};

tmsize_t tiff_read(thandle_t handle, void* out, tmsize_t wanted) {
  auto* input = static_cast<TiffInput*>(handle);
  auto* bytes = static_cast<std::uint8_t*>(out);
  tmsize_t done = 0;
  while (done < wanted) {
    auto n = input->source->read_at(
        input->position, std::span(bytes + done, static_cast<std::size_t>(wanted - done)));
    if (!n) {
      input->failure = std::move(n.error());
      return -1;
    }
    if (*n == 0) break;
    input->position += *n;
    done += static_cast<tmsize_t>(*n);
  }
  return done;
}
tmsize_t tiff_write(thandle_t, void*, tmsize_t) { return -1; }
toff_t tiff_seek(thandle_t handle, toff_t offset, int whence) {
  auto* input = static_cast<TiffInput*>(handle);
  const std::uint64_t base = whence == SEEK_SET   ? 0
                             : whence == SEEK_CUR ? input->position
                                                  : input->source->size();
  const std::uint64_t target = base + offset;  // libtiff passes negative moves as wrapped offsets
  if (target > input->source->size()) return static_cast<toff_t>(-1);
  input->position = target;
  return target;
}
int tiff_close(thandle_t) { return 0; }
toff_t tiff_size(thandle_t handle) { return static_cast<TiffInput*>(handle)->source->size(); }
int tiff_map(thandle_t, void**, toff_t*) { return 0; }
void tiff_unmap(thandle_t, void*, toff_t) {}

// The first error libtiff reports, kept for the error text instead of going to stderr.
int tiff_error(TIFF*, void* user_data, const char* module, const char* format, va_list args) {
  auto* message = static_cast<std::string*>(user_data);
  if (message->empty()) {
    char text[512];
    std::vsnprintf(text, sizeof text, format, args);
    *message = module ? std::string(module) + ": " + text : std::string(text);
  }
  return 1;
}
int tiff_warning(TIFF*, void*, const char*, const char*, va_list) { return 1; }

struct TiffCloser {
  void operator()(TIFF* tiff) const { TIFFClose(tiff); }
};
struct TiffOptionsFree {
  void operator()(TIFFOpenOptions* options) const { TIFFOpenOptionsFree(options); }
};

// A TIFF opened over a source; the first error libtiff reports is kept for the text.
struct TiffFile {
  TiffInput input;
  std::string message;
  // What libtiff holds of the directory's values.
  std::uint64_t tag_bytes = 0;
  std::unique_ptr<TIFFOpenOptions, TiffOptionsFree> options;
  // libtiff's buffer of raw data, where it is given one.
  std::vector<std::uint8_t> raw_tile;
  std::unique_ptr<TIFF, TiffCloser> tiff;  // last, so closed first

  Error failure(const char* fallback) {
    if (input.failure) return std::move(*input.failure);
    return decoding_error(ImageFormat::Tiff, message.empty() ? fallback : message);
  }
};

// What libtiff holds of the first directory once it has opened the file: the values of every tag
// that do not fit in their entry, each read whole as far as the file holds it, whatever the tag
// (metadata of megabytes included); and the picture's size that the directory gives. A file that
// is no TIFF, or a directory that is damaged, counts nothing: libtiff then says why.
struct TiffDirectory {
  std::uint64_t value_bytes = 0;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
};

Result<TiffDirectory> first_tiff_directory(Source& source) {
  TiffDirectory directory;
  const std::uint64_t size = source.size();
  std::array<std::uint8_t, 16> head{};
  if (size < head.size()) return directory;
  if (auto read = source.read_exact_at(0, head, ImageFormat::Tiff); !read) {
    return fail(std::move(read.error()));
  }
  const bool little = head[0] == 'I' && head[1] == 'I';
  if (!little && !(head[0] == 'M' && head[1] == 'M')) return directory;
  auto value = [little](std::span<const std::uint8_t> bytes) {
    std::uint64_t v = 0;
    for (std::size_t i = 0; i < bytes.size(); ++i) {
      v |= std::uint64_t{bytes[little ? i : bytes.size() - 1 - i]} << (8 * i);
    }
    return v;
  };
  const std::uint64_t version = value(std::span(head).subspan(2, 2));
  if (version != 42 && version != 43) return directory;
  const bool big = version == 43;
  // Classic and BigTIFF: the widths of the entry count, an entry, a value kept in its entry.
  const std::size_t count_size = big ? 8 : 2;
  const std::size_t entry_size = big ? 20 : 12;
  const std::size_t inline_size = big ? 8 : 4;
  const std::uint64_t at =
      big ? value(std::span(head).subspan(8, 8)) : value(std::span(head).subspan(4, 4));
  if (at > size || size - at < count_size) return directory;
  SourceReader in(source, ImageFormat::Tiff, at);
  std::array<std::uint8_t, 20> entry{};
  if (auto read = in.read(std::span(entry).first(count_size)); !read) {
    return fail(std::move(read.error()));
  }
  const std::uint64_t count = value(std::span(entry).first(count_size));
  if (count > in.remaining() / entry_size) return directory;
  for (std::uint64_t i = 0; i < count; ++i) {
    if (auto read = in.read(std::span(entry).first(entry_size)); !read) {
      return fail(std::move(read.error()));
    }
    const std::span<const std::uint8_t> fields(entry);
    const std::uint64_t tag = value(fields.subspan(0, 2));
    const std::uint64_t type = value(fields.subspan(2, 2));
    const std::uint64_t n = value(fields.subspan(4, big ? 8 : 4));
    const auto stored = fields.subspan(big ? 12 : 8, inline_size);
    const std::uint64_t type_size = tiff_io::element_size(static_cast<std::uint16_t>(type));
    if ((tag == 256 || tag == 257) && n == 1 && (type == 3 || type == 4)) {
      (tag == 256 ? directory.width : directory.height) =
          static_cast<std::uint32_t>(value(stored.first(type == 3 ? 2 : 4)));
    }
    if (type_size == 0 || n <= inline_size / type_size) continue;
    const std::uint64_t offset = value(stored);
    if (offset >= size) continue;
    const std::uint64_t bytes = n > size / type_size ? size : n * type_size;
    directory.value_bytes += std::min(bytes, size - offset);
  }
  return directory;
}

// Held on the heap: libtiff keeps the input's address.
Result<std::unique_ptr<TiffFile>> open_tiff(Source& source) {
  auto directory = first_tiff_directory(source);
  if (!directory) return fail(std::move(directory.error()));
  if (directory->value_bytes > kMaxHeldBytes) {
    return fail(pixel_budget_error(directory->width, directory->height));
  }
  auto file = std::make_unique<TiffFile>();
  file->tag_bytes = directory->value_bytes;
  file->input.source = &source;
  file->options.reset(TIFFOpenOptionsAlloc());
  if (!file->options) return fail(image_error(ImageErrorKind::Limits, "out of memory"));
  TIFFOpenOptionsSetErrorHandlerExtR(file->options.get(), tiff_error, &file->message);
  TIFFOpenOptionsSetWarningHandlerExtR(file->options.get(), tiff_warning, nullptr);
  // What we count before decoding covers everything large libtiff allocates; a directory whose
  // arrays would take more is damaged or hostile.
  TIFFOpenOptionsSetMaxSingleMemAlloc(file->options.get(), static_cast<tmsize_t>(kMaxHeldBytes));
  file->tiff.reset(TIFFClientOpenExt("image", "rm", &file->input, tiff_read, tiff_write, tiff_seek,
                                     tiff_close, tiff_size, tiff_map, tiff_unmap,
                                     file->options.get()));
  if (!file->tiff) return fail(file->failure("not a TIFF file"));
  return file;
}

template <class T>
T tiff_field(TIFF* tiff, ttag_t tag) {
  T value{};
  TIFFGetFieldDefaulted(tiff, tag, &value);
  return value;
}

// The largest that one strip or tile of the picture takes in the file, no more than the file.
std::uint64_t largest_stored_unit(TIFF* tiff, std::uint64_t file_size) {
  const std::uint32_t units =
      TIFFIsTiled(tiff) ? TIFFNumberOfTiles(tiff) : TIFFNumberOfStrips(tiff);
  std::uint64_t largest = 0;
  for (std::uint32_t i = 0; i < units; ++i) {
    largest = std::max(largest, TIFFGetStrileByteCount(tiff, i));
  }
  return std::min(largest, file_size);
}

// How the pixels of the common layouts are read, a row of a strip or a tile at a time, and
// narrowed to eight bits.
struct ScanlineLayout {
  int channels = 0;        // of the Reducer
  int colours = 0;         // of the channels; one more is alpha
  int stored_samples = 0;  // a pixel, as the file has them
  int bits = 8;            // a sample
  bool floating = false;   // linear light, as OpenEXR and Radiance pictures hold it
  int planes = 1;          // planes apart, each sample in strips or tiles of its own
  // Colours of a palette picture, eight bits each.
  std::vector<std::array<std::uint8_t, 3>> palette;

  std::uint64_t pixel_bytes() const {
    return static_cast<std::uint64_t>(stored_samples) * static_cast<std::uint64_t>(bits / 8);
  }
  bool narrowed() const { return bits != 8 || !palette.empty(); }
};

// The layout when the picture is one of the common ones that libtiff decodes a row or a tile at a
// time (contiguous 8- or 16-bit grey, RGB or palette, or grey or RGB of 16-, 32- or 64-bit floating
// point, with or without alpha, compressed by none, LZW, Deflate or PackBits); none otherwise.
// Floating point in planes apart too, which libtiff's RGBA reader does not take.
std::optional<ScanlineLayout> scanline_layout(TIFF* tiff) {
  const auto compression = tiff_field<std::uint16_t>(tiff, TIFFTAG_COMPRESSION);
  const auto photometric = tiff_field<std::uint16_t>(tiff, TIFFTAG_PHOTOMETRIC);
  const auto bits = tiff_field<std::uint16_t>(tiff, TIFFTAG_BITSPERSAMPLE);
  const auto samples = tiff_field<std::uint16_t>(tiff, TIFFTAG_SAMPLESPERPIXEL);
  const auto planar = tiff_field<std::uint16_t>(tiff, TIFFTAG_PLANARCONFIG);
  const auto format = tiff_field<std::uint16_t>(tiff, TIFFTAG_SAMPLEFORMAT);
  const bool compression_streams =
      compression == COMPRESSION_NONE || compression == COMPRESSION_LZW ||
      compression == COMPRESSION_ADOBE_DEFLATE || compression == COMPRESSION_DEFLATE ||
      compression == COMPRESSION_PACKBITS;
  const bool whole_numbers = format == SAMPLEFORMAT_UINT && (bits == 8 || bits == 16);
  const bool floating = format == SAMPLEFORMAT_IEEEFP && (bits == 16 || bits == 32 || bits == 64);
  const bool apart = planar != PLANARCONFIG_CONTIG && samples != 1;
  if (!compression_streams || !(whole_numbers || floating) || (apart && !floating)) {
    return std::nullopt;
  }
  ScanlineLayout layout;
  layout.stored_samples = samples;
  layout.planes = apart ? samples : 1;
  layout.bits = bits;
  layout.floating = floating;
  switch (photometric) {
    case PHOTOMETRIC_MINISBLACK:
      layout.colours = 1;
      break;
    case PHOTOMETRIC_RGB:
      layout.colours = 3;
      break;
    case PHOTOMETRIC_PALETTE: {
      std::uint16_t* red = nullptr;
      std::uint16_t* green = nullptr;
      std::uint16_t* blue = nullptr;
      if (bits != 8 || samples != 1 || !TIFFGetField(tiff, TIFFTAG_COLORMAP, &red, &green, &blue)) {
        return std::nullopt;
      }
      // Some writers put 8-bit colours into the 16-bit table; libtiff's own reader takes a table
      // with no entry past 255 as such, and so does this one.
      const auto eight_bit = [&] {
        for (int i = 0; i < 256; ++i) {
          if (red[i] > 255 || green[i] > 255 || blue[i] > 255) return false;
        }
        return true;
      }();
      const auto narrow = [eight_bit](std::uint16_t v) {
        return eight_bit ? static_cast<std::uint8_t>(v) : narrow_16(v);
      };
      layout.palette.resize(256);
      for (std::size_t i = 0; i < 256; ++i) {
        layout.palette[i] = {narrow(red[i]), narrow(green[i]), narrow(blue[i])};
      }
      layout.channels = layout.colours = 3;
      return layout;
    }
    default:
      return std::nullopt;
  }
  // One more sample than the colours is alpha, marked as such or not.
  if (samples != layout.colours && samples != layout.colours + 1) return std::nullopt;
  layout.channels = samples;
  return layout;
}

// Linear light as an 8-bit sample through gamma 2.2, as linear_to_8bit makes it: found among the
// values at which that steps up, rather than by a pow for every sample.
std::uint8_t light_to_8bit(float value) {
  static const auto steps = [] {
    std::array<float, 255> out{};
    for (std::size_t k = 1; k <= out.size(); ++k) {
      out[k - 1] = static_cast<float>(std::pow((static_cast<double>(k) - 0.5) / 255.0, 2.2));
    }
    return out;
  }();
  if (!(value > 0.0f)) return 0;  // also NaN
  return static_cast<std::uint8_t>(std::upper_bound(steps.begin(), steps.end(), value) -
                                   steps.begin());
}

// A floating-point sample of `bits` as libtiff hands it over, in the machine's order.
float float_sample(const std::uint8_t* in, int bits) {
  switch (bits) {
    case 16: {
      std::uint16_t stored;
      std::memcpy(&stored, in, sizeof stored);
      half value;
      value.setBits(stored);
      return value;
    }
    case 32: {
      float value;
      std::memcpy(&value, in, sizeof value);
      return value;
    }
    default: {
      double value;
      std::memcpy(&value, in, sizeof value);
      return static_cast<float>(value);
    }
  }
}

// `width` pixels of a row as stored (samples in the machine's order, as libtiff hands them over)
// as the Reducer's eight-bit samples.
void narrow_row(const ScanlineLayout& layout, const std::uint8_t* in, std::uint8_t* out,
                std::uint32_t width) {
  if (!layout.palette.empty()) {
    for (std::uint32_t x = 0; x < width; ++x, out += 3) {
      std::memcpy(out, layout.palette[in[x]].data(), 3);
    }
    return;
  }
  const std::size_t bytes = static_cast<std::size_t>(layout.bits / 8);
  if (layout.floating) {
    for (std::uint32_t x = 0; x < width; ++x) {
      for (int c = 0; c < layout.channels; ++c, in += bytes) {
        const float value = float_sample(in, layout.bits);
        *out++ = c < layout.colours ? light_to_8bit(value) : coverage_to_8bit(value);
      }
    }
    return;
  }
  const std::size_t samples = std::size_t{width} * static_cast<std::size_t>(layout.channels);
  for (std::size_t i = 0; i < samples; ++i, in += bytes) {
    std::uint16_t value;
    std::memcpy(&value, in, 2);
    out[i] = narrow_16(value);
  }
}

// libtiff reads a whole strip or tile as the file stores it, and keeps a decoder's state.
constexpr std::uint64_t kDecoderState = 256 << 10;

Result<Image> decode_scanlines(TiffFile& file, const ScanlineLayout& layout, std::uint32_t width,
                               std::uint32_t height, std::uint32_t max_side) {
  TIFF* tiff = file.tiff.get();
  const std::uint64_t stored_row = std::uint64_t{width} * layout.pixel_bytes();
  if (static_cast<std::uint64_t>(TIFFScanlineSize64(tiff)) != stored_row) {
    return fail(file.failure("unexpected row size"));
  }
  const bool narrowed = layout.narrowed();
  auto reducer = Reducer::create(
      width, height, layout.channels, max_side,
      file.tag_bytes + largest_stored_unit(tiff, file.input.source->size()) + kDecoderState,
      static_cast<std::uint32_t>(layout.pixel_bytes() +
                                 static_cast<std::uint64_t>(narrowed ? layout.channels : 0)));
  if (!reducer) return fail(std::move(reducer.error()));
  std::vector<std::uint8_t> stored;
  std::vector<std::uint8_t> row;
  if (!try_resize(stored, static_cast<std::size_t>(stored_row)) ||
      (narrowed &&
       !try_resize(row, std::size_t{width} * static_cast<std::size_t>(layout.channels)))) {
    return fail(out_of_memory());
  }
  for (std::uint32_t y = 0; y < height; ++y) {
    if (stop_requested()) return fail(stopped_error());
    if (TIFFReadScanline(tiff, stored.data(), y, 0) < 0)
      return fail(file.failure("damaged image data"));
    if (narrowed) {
      narrow_row(layout, stored.data(), row.data(), width);
      reducer->add_row(y, row.data());
    } else {
      reducer->add_row(y, stored.data());
    }
  }
  return std::move(*reducer).finish();
}

// Tiles one at a time, each row of a tile handed to the Reducer as the part of a row it is. Planes
// apart are read a tile, or a strip, of each plane at a time: libtiff reads a row of a strip
// again from the strip's start when the row before was another plane's.
Result<Image> decode_tiles(TiffFile& file, const ScanlineLayout& layout, std::uint32_t width,
                           std::uint32_t height, std::uint32_t max_side) {
  TIFF* tiff = file.tiff.get();
  const bool tiled = TIFFIsTiled(tiff);
  const auto tile_width = tiled ? tiff_field<std::uint32_t>(tiff, TIFFTAG_TILEWIDTH) : width;
  const auto tile_height =
      tiled ? tiff_field<std::uint32_t>(tiff, TIFFTAG_TILELENGTH)
            : std::min(tiff_field<std::uint32_t>(tiff, TIFFTAG_ROWSPERSTRIP), height);
  const std::uint64_t pixel_bytes = layout.pixel_bytes();
  const auto planes = static_cast<std::uint64_t>(layout.planes);
  const std::uint64_t sample_bytes = pixel_bytes / planes;  // of a plane's pixel
  if (tile_width == 0 || tile_height == 0) return fail(file.failure("invalid tile size"));
  if (tile_width > kMaxHeldBytes / tile_height / pixel_bytes) {
    return fail(pixel_budget_error(width, height));
  }
  const std::uint64_t tile_row = std::uint64_t{tile_width} * sample_bytes;
  const std::uint64_t tile_bytes = tile_row * tile_height;
  if (static_cast<std::uint64_t>(tiled ? TIFFTileSize64(tiff) : TIFFStripSize64(tiff)) !=
      tile_bytes) {
    return fail(file.failure("unexpected tile size"));
  }
  const bool narrowed = layout.narrowed();
  const std::uint64_t narrowed_row =
      narrowed ? std::uint64_t{tile_width} * static_cast<std::uint64_t>(layout.channels) : 0;
  // A row of the planes' samples side by side.
  const std::uint64_t joined_row = planes > 1 ? std::uint64_t{tile_width} * pixel_bytes : 0;
  auto reducer =
      Reducer::create(width, height, layout.channels, max_side,
                      file.tag_bytes + largest_stored_unit(tiff, file.input.source->size()) +
                          kDecoderState + tile_bytes * planes + joined_row + narrowed_row);
  if (!reducer) return fail(std::move(reducer.error()));
  std::vector<std::uint8_t> tile;
  std::vector<std::uint8_t> joined;
  std::vector<std::uint8_t> row;
  if (!try_resize(tile, static_cast<std::size_t>(tile_bytes * planes)) ||
      !try_resize(joined, static_cast<std::size_t>(joined_row)) ||
      !try_resize(row, static_cast<std::size_t>(narrowed_row))) {
    return fail(out_of_memory());
  }
  for (std::uint32_t top = 0; top < height; top += tile_height) {
    const std::uint32_t rows = std::min(tile_height, height - top);
    for (std::uint32_t left = 0; left < width; left += tile_width) {
      for (std::uint64_t plane = 0; plane < planes; ++plane) {
        if (stop_requested()) return fail(stopped_error());
        const auto sample = static_cast<std::uint16_t>(plane);
        std::uint8_t* into = tile.data() + plane * tile_bytes;
        const tmsize_t read =
            tiled ? TIFFReadEncodedTile(tiff, TIFFComputeTile(tiff, left, top, 0, sample), into,
                                        static_cast<tmsize_t>(tile_bytes))
                  : TIFFReadEncodedStrip(tiff, TIFFComputeStrip(tiff, top, sample), into,
                                         static_cast<tmsize_t>(tile_bytes));
        if (read < 0) return fail(file.failure("damaged image data"));
      }
      const std::uint32_t columns = std::min(tile_width, width - left);
      for (std::uint32_t r = 0; r < rows; ++r) {
        const std::uint8_t* stored = tile.data() + r * tile_row;
        if (planes > 1) {
          for (std::uint32_t x = 0; x < columns; ++x) {
            for (std::uint64_t plane = 0; plane < planes; ++plane) {
              std::memcpy(joined.data() + (x * planes + plane) * sample_bytes,
                          stored + plane * tile_bytes + x * sample_bytes, sample_bytes);
            }
          }
          stored = joined.data();
        }
        if (narrowed) {
          narrow_row(layout, stored, row.data(), columns);
          reducer->add(top + r, left, 1, row.data(), columns);
        } else {
          reducer->add(top + r, left, 1, stored, columns);
        }
      }
    }
  }
  return std::move(*reducer).finish();
}

struct RgbaImageEnd {
  void operator()(TIFFRGBAImage* image) const { TIFFRGBAImageEnd(image); }
};

// libtiff's ABGR words as samples of `channels` (1 to 4) each.
void abgr_to_samples(const std::uint32_t* in, std::uint8_t* out, std::uint32_t pixels,
                     int channels) {
  for (std::uint32_t i = 0; i < pixels; ++i) {
    const std::uint32_t abgr = in[i];
    const std::uint8_t rgba[4] = {
        static_cast<std::uint8_t>(TIFFGetR(abgr)), static_cast<std::uint8_t>(TIFFGetG(abgr)),
        static_cast<std::uint8_t>(TIFFGetB(abgr)), static_cast<std::uint8_t>(TIFFGetA(abgr))};
    switch (channels) {
      case 1:
        *out++ = rgba[0];
        break;
      case 2:
        *out++ = rgba[0];
        *out++ = rgba[3];
        break;
      default:
        std::memcpy(out, rgba, static_cast<std::size_t>(channels));
        out += channels;
    }
  }
}

// Everything else (tiles, JPEG, YCbCr, CMYK, separate planes, other depths) through libtiff's
// RGBA reader, a band of whole strips or tiles at a time, rows as stored.
Result<Image> decode_rgba_bands(TiffFile& file, std::uint32_t width, std::uint32_t height,
                                std::uint32_t max_side) {
  TIFF* tiff = file.tiff.get();
  char reason[1024] = {};
  if (!TIFFRGBAImageOK(tiff, reason)) return fail(file.failure(reason));
  // libtiff's reader multiplies unassociated alpha into the colours, which could not be undone
  // without loss where alpha is small; marked as associated in the directory it has read (the
  // file is not written), the colours come as they are stored, as in the common layouts.
  std::uint16_t extra_count = 0;
  std::uint16_t* extra_types = nullptr;
  if (TIFFGetField(tiff, TIFFTAG_EXTRASAMPLES, &extra_count, &extra_types) && extra_count > 0 &&
      extra_types[0] == EXTRASAMPLE_UNASSALPHA) {
    std::vector<std::uint16_t> types(extra_types, extra_types + extra_count);
    types[0] = EXTRASAMPLE_ASSOCALPHA;
    TIFFSetField(tiff, TIFFTAG_EXTRASAMPLES, extra_count, types.data());
  }
  TIFFRGBAImage state{};
  if (!TIFFRGBAImageBegin(&state, tiff, 1, reason)) return fail(file.failure(reason));
  std::unique_ptr<TIFFRGBAImage, RgbaImageEnd> image(&state);
  // Rows as stored: thumbnail.cpp turns the picture as its orientation says.
  state.req_orientation = state.orientation;
  const bool tiled = TIFFIsTiled(tiff);
  std::uint32_t band = tiled ? tiff_field<std::uint32_t>(tiff, TIFFTAG_TILELENGTH)
                             : tiff_field<std::uint32_t>(tiff, TIFFTAG_ROWSPERSTRIP);
  band = std::clamp<std::uint32_t>(band, 1, height);
  // libtiff holds one strip or tile decoded, per plane, and as the file stores it; the band of
  // ABGR words is ours.
  const std::uint64_t planes =
      tiff_field<std::uint16_t>(tiff, TIFFTAG_PLANARCONFIG) == PLANARCONFIG_SEPARATE
          ? std::max<std::uint16_t>(1, tiff_field<std::uint16_t>(tiff, TIFFTAG_SAMPLESPERPIXEL))
          : 1;
  const std::uint64_t decoded =
      static_cast<std::uint64_t>(tiled ? TIFFTileSize64(tiff) : TIFFStripSize64(tiff));
  const std::uint64_t library = file.tag_bytes + decoded * planes +
                                largest_stored_unit(tiff, file.input.source->size()) +
                                std::uint64_t{width} * band * 4;
  if (library > kMaxHeldBytes) return fail(pixel_budget_error(width, height));
  // Reading the first tile of a band, libtiff 4.5 checks that its buffer of raw data holds exactly
  // one uncompressed tile; but the buffer it makes for a file it does not map is a whole number
  // of KiB, so that tiles of any other size failed. Given a buffer of one tile, it keeps it.
  if (tiled && tiff_field<std::uint16_t>(tiff, TIFFTAG_COMPRESSION) == COMPRESSION_NONE) {
    if (!try_resize(file.raw_tile, static_cast<std::size_t>(TIFFTileSize64(tiff)))) {
      return fail(out_of_memory());
    }
    TIFFReadBufferSetup(tiff, file.raw_tile.data(), static_cast<tmsize_t>(file.raw_tile.size()));
  }
  const bool grey =
      state.photometric == PHOTOMETRIC_MINISBLACK || state.photometric == PHOTOMETRIC_MINISWHITE;
  const int channels = (grey ? 1 : 3) + (state.alpha != 0 ? 1 : 0);
  auto reducer = Reducer::create(width, height, channels, max_side, library,
                                 static_cast<std::uint32_t>(channels));
  if (!reducer) return fail(std::move(reducer.error()));
  std::vector<std::uint32_t> raster;
  std::vector<std::uint8_t> row;
  if (!try_resize(raster, std::size_t{width} * band) ||
      !try_resize(row, std::size_t{width} * static_cast<std::size_t>(channels))) {
    return fail(out_of_memory());
  }
  for (std::uint32_t y = 0; y < height; y += band) {
    if (stop_requested()) return fail(stopped_error());
    const std::uint32_t rows = std::min(band, height - y);
    state.row_offset = static_cast<int>(y);
    state.col_offset = 0;
    if (!TIFFRGBAImageGet(&state, raster.data(), width, rows)) {
      return fail(file.failure("damaged image data"));
    }
    for (std::uint32_t r = 0; r < rows; ++r) {
      abgr_to_samples(raster.data() + std::size_t{r} * width, row.data(), width, channels);
      reducer->add_row(y + r, row.data());
    }
  }
  return std::move(*reducer).finish();
}

}  // namespace

Result<Decoded> decode_tiff(Source& source, std::uint32_t max_side) {
  auto opened = open_tiff(source);
  if (!opened) return fail(std::move(opened.error()));
  TiffFile& file = **opened;
  TIFF* tiff = file.tiff.get();
  const auto width = tiff_field<std::uint32_t>(tiff, TIFFTAG_IMAGEWIDTH);
  const auto height = tiff_field<std::uint32_t>(tiff, TIFFTAG_IMAGELENGTH);
  if (!within_pixel_budget(width, height)) return fail(pixel_budget_error(width, height));
  const auto stored_orientation = tiff_field<std::uint16_t>(tiff, TIFFTAG_ORIENTATION);
  const Orientation orientation =
      stored_orientation >= 1 && stored_orientation <= 8 ? stored_orientation : kAsStored;
  auto layout = scanline_layout(tiff);
  auto image = !layout ? decode_rgba_bands(file, width, height, max_side)
               : TIFFIsTiled(tiff) || layout->planes > 1
                   ? decode_tiles(file, *layout, width, height, max_side)
                   : decode_scanlines(file, *layout, width, height, max_side);
  if (!image) return fail(std::move(image.error()));
  return Decoded{std::move(*image), orientation};
}

}  // namespace c2pa::image
