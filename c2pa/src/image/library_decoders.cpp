// GIF, WebP and TIFF through their reference libraries. GIF and TIFF are read through the source
// a piece at a time and their rows go into the Reducer as they are decoded; WebP can only be
// decoded from memory, and is decoded at the size of the thumbnail.
#include <gif_lib.h>
#include <tiffio.h>
#include <webp/decode.h>

#include <algorithm>
#include <array>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "c2pa/endian.hpp"
#include "image.hpp"

namespace c2pa::image {

namespace {

Error out_of_memory() {
  return image_error(ImageErrorKind::Limits, "The image is too large to be held in memory");
}

// A 16-bit sample as an 8-bit one, rounded to nearest: v × 255 / 65535 without a division.
inline std::uint8_t narrow_16(std::uint16_t value) {
  return static_cast<std::uint8_t>((std::uint32_t{value} * 255 + 32895) >> 16);
}

// ---- GIF ------------------------------------------------------------------------------------

struct GifInput {
  SourceReader reader;
  // Why a read came up short when the source failed (a stopped work, an I/O error) rather than
  // ended: giflib only hears that fewer bytes came.
  std::optional<Error> failure;
};

int read_gif(GifFileType* gif, GifByteType* out, int wanted) {
  auto* input = static_cast<GifInput*>(gif->UserData);
  const auto n = static_cast<std::size_t>(std::min<std::uint64_t>(
      static_cast<std::uint64_t>(std::max(wanted, 0)), input->reader.remaining()));
  if (auto read = input->reader.read({out, n}); !read) {
    input->failure = std::move(read.error());
    return 0;
  }
  return static_cast<int>(n);
}

struct GifCloser {
  void operator()(GifFileType* gif) const {
    int ignored = 0;
    DGifCloseFile(gif, &ignored);
  }
};

// A frame's colours as canvas pixels: the transparent index and indexes past the colour table
// as the canvas had them before (nothing, and opaque black).
std::array<std::array<std::uint8_t, 4>, 256> gif_colours(const ColorMapObject& palette,
                                                         int transparent) {
  std::array<std::array<std::uint8_t, 4>, 256> colours;
  for (int i = 0; i < 256; ++i) {
    auto& c = colours[static_cast<std::size_t>(i)];
    if (i == transparent) {
      c = {0, 0, 0, 0};
    } else if (i < palette.ColorCount) {
      const GifColorType& colour = palette.Colors[i];
      c = {colour.Red, colour.Green, colour.Blue, 255};
    } else {
      c = {0, 0, 0, 255};
    }
  }
  return colours;
}

// ---- WebP -----------------------------------------------------------------------------------

// What the RIFF container of a WebP file says about its picture, read from chunk headers and a
// few bytes of the chunks that matter.
struct WebPLayout {
  std::uint64_t bitstream = 0;  // where the VP8 or VP8L chunk starts, header included
  bool alpha_flag = false;
  bool animated = false;
  bool has_alpha_chunk = false;
  // The alpha chunk's first two bytes: its compression, and the first bits of the lossless
  // stream that holds it.
  std::uint8_t alpha_head[2] = {};
  std::optional<Orientation> orientation;
};

Error webp_invalid() { return decoding_error(ImageFormat::WebP, "invalid bitstream"); }

Result<WebPLayout> walk_webp(Source& source) {
  WebPLayout layout;
  std::uint8_t riff[12];
  if (source.size() < sizeof riff) return fail(webp_invalid());
  if (auto read = source.read_exact_at(0, riff, ImageFormat::WebP); !read) {
    return fail(std::move(read.error()));
  }
  // A bare VP8 or VP8L stream, which libwebp also reads, has no chunks around it.
  if (std::memcmp(riff, "RIFF", 4) != 0) return layout;
  if (std::memcmp(riff + 8, "WEBP", 4) != 0) return fail(webp_invalid());
  const std::uint64_t end =
      std::min<std::uint64_t>(source.size(), 8 + std::uint64_t{endian::load_le<std::uint32_t>(
                                                     std::span<const std::uint8_t>(riff + 4, 4))});
  std::optional<std::uint64_t> bitstream;
  SourceReader reader(source, ImageFormat::WebP, sizeof riff);
  while (reader.position() + 8 <= end) {
    const std::uint64_t at = reader.position();
    std::uint8_t header[8];
    if (auto read = reader.read(header); !read) return fail(std::move(read.error()));
    const std::string_view type(reinterpret_cast<const char*>(header), 4);
    const std::uint32_t size = endian::load_le<std::uint32_t>(std::span(header).subspan(4));
    const std::uint64_t payload = reader.position();
    const std::uint64_t available = std::min<std::uint64_t>(size, end - payload);
    // The first bytes of a chunk whose flags or kind matter.
    std::uint8_t head[2] = {};
    auto read_head = [&]() -> Result<void> {
      return reader.read(std::span(
          head, static_cast<std::size_t>(std::min<std::uint64_t>(available, sizeof head))));
    };
    if (type == "VP8X" && at == sizeof riff) {
      if (auto read = read_head(); !read) return fail(std::move(read.error()));
      layout.alpha_flag = (head[0] & 0x10) != 0;
      layout.animated = (head[0] & 0x02) != 0;
    } else if (type == "ALPH" && !layout.has_alpha_chunk) {
      if (auto read = read_head(); !read) return fail(std::move(read.error()));
      layout.has_alpha_chunk = true;
      layout.alpha_head[0] = head[0];
      layout.alpha_head[1] = head[1];
    } else if ((type == "VP8 " || type == "VP8L") && !bitstream) {
      bitstream = at;
    } else if (type == "ANIM" || type == "ANMF") {
      layout.animated = true;
    } else if (type == "EXIF" && !layout.orientation) {
      std::vector<std::uint8_t> exif(
          static_cast<std::size_t>(std::min<std::uint64_t>(available, kMostExifRead)));
      if (auto read = reader.read(exif); !read) return fail(std::move(read.error()));
      layout.orientation = exif_orientation(exif);
    }
    // Chunks are padded to an even length; a last chunk cut short ends the walk.
    const std::uint64_t padded = std::uint64_t{size} + (size & 1);
    if (padded > end - payload) break;
    if (auto seek = reader.seek(payload + padded); !seek) return fail(std::move(seek.error()));
  }
  if (!bitstream && !layout.animated) return fail(webp_invalid());
  layout.bitstream = bitstream.value_or(0);
  return layout;
}

// What libwebp holds beyond the file and its output while it decodes a picture of width × height:
// a lossless picture whole, as 32-bit pixels, with the images its transforms keep; a lossy one
// only rows of macroblocks, but its alpha whole, a byte a pixel, and once more through the
// lossless decoder that holds it, a byte a pixel when it is colour-indexed (as libwebp's encoder
// writes it) and four otherwise.
std::uint64_t webp_library_bytes(const WebPLayout& layout, bool lossless, bool alpha,
                                 std::uint64_t width, std::uint64_t height) {
  const std::uint64_t pixels = width * height;
  constexpr std::uint64_t kRowsOfMacroblocks = 128;
  if (lossless) return pixels * 4 + pixels / 4 + kRowsOfMacroblocks * width;
  std::uint64_t bytes = kRowsOfMacroblocks * width;
  if (alpha && layout.has_alpha_chunk) {
    const bool compressed = (layout.alpha_head[0] & 0x03) == 1;
    // The stream's first bits: a transform follows (1), and which (two bits, 3: colour indexing).
    const bool indexed = (layout.alpha_head[1] & 0x07) == 0x07;
    bytes += pixels * (!compressed ? 1 : indexed ? 2 : 5);
  }
  return bytes;
}

struct WebPDecoderFree {
  void operator()(WebPIDecoder* decoder) const { WebPIDelete(decoder); }
};

// ---- TIFF -----------------------------------------------------------------------------------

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
  std::unique_ptr<TIFF, TiffCloser> tiff;  // last, so closed first

  Error failure(const char* fallback) {
    if (input.failure) return std::move(*input.failure);
    return decoding_error(ImageFormat::Tiff, message.empty() ? fallback : message);
  }
};

// The bytes of a TIFF field type's value; 0 for a type libtiff does not read.
std::uint64_t tiff_type_size(std::uint64_t type) {
  switch (type) {
    case 1:
    case 2:
    case 6:
    case 7:
      return 1;  // bytes, text, undefined
    case 3:
    case 8:
      return 2;  // shorts
    case 4:
    case 9:
    case 11:
    case 13:
      return 4;  // longs, floats, directories
    case 5:
    case 10:
    case 12:
    case 16:
    case 17:
    case 18:
      return 8;  // rationals, doubles, 64 bits
    default:
      return 0;
  }
}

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
    const std::uint64_t type_size = tiff_type_size(type);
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

// How the rows of the common layouts are read one at a time and narrowed to eight bits.
struct ScanlineLayout {
  int channels = 0;        // of the Reducer
  int stored_samples = 0;  // a pixel, as the file has them
  int bits = 8;            // a sample
  // Colours of a palette picture, eight bits each.
  std::vector<std::array<std::uint8_t, 3>> palette;
};

// The layout when the picture is one of the common ones that libtiff decodes a row at a time
// (contiguous 8- or 16-bit grey, RGB or palette, with or without alpha, in strips compressed by
// none, LZW, Deflate or PackBits); none otherwise.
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
  if (TIFFIsTiled(tiff) || !compression_streams || (bits != 8 && bits != 16) ||
      format != SAMPLEFORMAT_UINT || (planar != PLANARCONFIG_CONTIG && samples != 1)) {
    return std::nullopt;
  }
  ScanlineLayout layout;
  layout.stored_samples = samples;
  layout.bits = bits;
  int colours = 0;
  switch (photometric) {
    case PHOTOMETRIC_MINISBLACK:
      colours = 1;
      break;
    case PHOTOMETRIC_RGB:
      colours = 3;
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
      layout.channels = 3;
      return layout;
    }
    default:
      return std::nullopt;
  }
  // One more sample than the colours is alpha, marked as such or not.
  if (samples != colours && samples != colours + 1) return std::nullopt;
  layout.channels = samples;
  return layout;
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
  const std::size_t samples = std::size_t{width} * static_cast<std::size_t>(layout.channels);
  for (std::size_t i = 0; i < samples; ++i, in += 2) {
    std::uint16_t value;
    std::memcpy(&value, in, 2);
    out[i] = narrow_16(value);
  }
}

Result<Image> decode_scanlines(TiffFile& file, const ScanlineLayout& layout, std::uint32_t width,
                               std::uint32_t height, std::uint32_t max_side) {
  TIFF* tiff = file.tiff.get();
  const std::uint64_t stored_row = std::uint64_t{width} *
                                   static_cast<std::uint64_t>(layout.stored_samples) *
                                   static_cast<std::uint64_t>(layout.bits / 8);
  if (static_cast<std::uint64_t>(TIFFScanlineSize64(tiff)) != stored_row) {
    return fail(file.failure("unexpected row size"));
  }
  const bool narrowed = layout.bits == 16 || !layout.palette.empty();
  // libtiff reads a whole strip as the file stores it, and keeps a decoder's state.
  constexpr std::uint64_t kDecoderState = 256 << 10;
  auto reducer = Reducer::create(
      width, height, layout.channels, max_side,
      file.tag_bytes + largest_stored_unit(tiff, file.input.source->size()) + kDecoderState,
      static_cast<std::uint32_t>(layout.stored_samples * layout.bits / 8 +
                                 (narrowed ? layout.channels : 0)));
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

Result<Decoded> decode_gif(Source& source, std::uint32_t max_side) {
  GifInput input{SourceReader(source, ImageFormat::Gif), std::nullopt};
  int error = 0;
  std::unique_ptr<GifFileType, GifCloser> gif(DGifOpen(&input, read_gif, &error));
  auto gif_failure = [&](int code) {
    if (input.failure) return fail(std::move(*input.failure));
    // giflib has no text for some of its codes (a record of an unknown type among them).
    const char* text = GifErrorString(code);
    return fail(decoding_error(ImageFormat::Gif, text ? text : "error " + std::to_string(code)));
  };
  if (!gif) return gif_failure(error);
  // The canvas is at the screen's size, which the header declares.
  if (!within_pixel_budget(static_cast<std::uint64_t>(std::max(gif->SWidth, 0)),
                           static_cast<std::uint64_t>(std::max(gif->SHeight, 0)))) {
    return fail(pixel_budget_error(static_cast<std::uint64_t>(gif->SWidth),
                                   static_cast<std::uint64_t>(gif->SHeight)));
  }

  // Records are read up to the first frame only, and its rows one at a time: giflib's own slurp
  // allocates every frame whole at the size its descriptor declares, which a few bytes can set
  // to 65535 x 65535 on a screen of one pixel.
  int transparent = NO_TRANSPARENT_COLOR;
  bool control_seen = false;
  for (;;) {
    GifRecordType record = UNDEFINED_RECORD_TYPE;
    if (DGifGetRecordType(gif.get(), &record) != GIF_OK) return gif_failure(gif->Error);
    if (record == IMAGE_DESC_RECORD_TYPE) break;
    if (record == TERMINATE_RECORD_TYPE) {
      return fail(decoding_error(ImageFormat::Gif, "no frames"));
    }
    if (record != EXTENSION_RECORD_TYPE) continue;
    int code = 0;
    GifByteType* block = nullptr;
    if (DGifGetExtension(gif.get(), &code, &block) != GIF_OK) return gif_failure(gif->Error);
    // The first graphic control block before the frame is the frame's.
    GraphicsControlBlock control;
    if (code == GRAPHICS_EXT_FUNC_CODE && block && !control_seen &&
        DGifExtensionToGCB(block[0], block + 1, &control) == GIF_OK) {
      transparent = control.TransparentColor;
      control_seen = true;
    }
    while (block) {
      if (DGifGetExtensionNext(gif.get(), &block) != GIF_OK) return gif_failure(gif->Error);
    }
  }
  if (DGifGetImageDesc(gif.get()) != GIF_OK) return gif_failure(gif->Error);
  const GifImageDesc& desc = gif->Image;
  if (desc.Width <= 0 || desc.Height <= 0) {
    return fail(decoding_error(ImageFormat::Gif, "a frame without pixels"));
  }
  // Decoding costs what the frame declares, whatever part of it the canvas shows.
  if (!within_pixel_budget(static_cast<std::uint64_t>(desc.Width),
                           static_cast<std::uint64_t>(desc.Height))) {
    return fail(pixel_budget_error(static_cast<std::uint64_t>(desc.Width),
                                   static_cast<std::uint64_t>(desc.Height)));
  }
  const ColorMapObject* palette = desc.ColorMap ? desc.ColorMap : gif->SColorMap;
  if (!palette) return fail(decoding_error(ImageFormat::Gif, "no colour table"));

  // The frame sits on a transparent canvas of the logical screen's size.
  const auto width = static_cast<std::uint32_t>(gif->SWidth > 0 ? gif->SWidth : desc.Width);
  const auto height = static_cast<std::uint32_t>(gif->SHeight > 0 ? gif->SHeight : desc.Height);
  const auto frame_width = static_cast<std::uint32_t>(desc.Width);
  const auto left = static_cast<std::uint32_t>(std::max(desc.Left, 0));
  const auto top = static_cast<std::uint32_t>(std::max(desc.Top, 0));
  // The row of indexes and the same row as canvas pixels.
  auto reducer = Reducer::create(width, height, 4, max_side, std::uint64_t{frame_width} * 5);
  if (!reducer) return fail(std::move(reducer.error()));
  std::vector<GifPixelType> line;
  std::vector<std::uint8_t> pixels;
  if (!try_resize(line, frame_width) || !try_resize(pixels, std::size_t{frame_width} * 4)) {
    return fail(out_of_memory());
  }
  const auto colours = gif_colours(*palette, transparent);
  // What of each frame row lies on the canvas.
  const std::uint32_t shown = left < width ? std::min(frame_width, width - left) : 0;
  // An interlaced frame comes in four passes: every eighth row from 0, every eighth from 4,
  // every fourth from 2, every second from 1.
  struct Pass {
    std::uint32_t first;
    std::uint32_t step;
  };
  constexpr Pass kInterlaced[] = {{0, 8}, {4, 8}, {2, 4}, {1, 2}};
  constexpr Pass kInOrder[] = {{0, 1}};
  const auto frame_height = static_cast<std::uint32_t>(desc.Height);
  for (const Pass& pass :
       desc.Interlace ? std::span<const Pass>(kInterlaced) : std::span<const Pass>(kInOrder)) {
    for (std::uint32_t y = pass.first; y < frame_height; y += pass.step) {
      if (stop_requested()) return fail(stopped_error());
      if (DGifGetLine(gif.get(), line.data(), desc.Width) != GIF_OK) {
        return gif_failure(gif->Error);
      }
      const std::uint64_t canvas_y = std::uint64_t{top} + y;
      if (canvas_y >= height || shown == 0) continue;
      for (std::uint32_t x = 0; x < shown; ++x) {
        std::memcpy(pixels.data() + 4 * std::size_t{x}, colours[line[x]].data(), 4);
      }
      reducer->add(static_cast<std::uint32_t>(canvas_y), left, 1, pixels.data(), shown);
    }
  }
  auto image = std::move(*reducer).finish();
  if (!image) return fail(std::move(image.error()));
  return Decoded{std::move(*image)};
}

Result<Decoded> decode_webp(Source& source, std::uint32_t max_side) {
  auto layout = walk_webp(source);
  if (!layout) return fail(std::move(layout.error()));
  if (layout->animated) {
    return fail(decoding_error(ImageFormat::WebP, "animated images are not supported"));
  }
  // The start of the picture's own stream tells its size and kind.
  std::uint8_t head[64];
  const auto head_size = static_cast<std::size_t>(
      std::min<std::uint64_t>(sizeof head, source.size() - layout->bitstream));
  if (auto read =
          source.read_exact_at(layout->bitstream, std::span(head, head_size), ImageFormat::WebP);
      !read) {
    return fail(std::move(read.error()));
  }
  WebPBitstreamFeatures features;
  if (WebPGetFeatures(head, head_size, &features) != VP8_STATUS_OK || features.width <= 0 ||
      features.height <= 0) {
    return fail(webp_invalid());
  }
  const auto width = static_cast<std::uint32_t>(features.width);
  const auto height = static_cast<std::uint32_t>(features.height);
  const bool lossless = features.format == 2;
  const bool alpha =
      lossless ? features.has_alpha != 0 : layout->alpha_flag || layout->has_alpha_chunk;
  const int channels = alpha ? 4 : 3;
  // libwebp shrinks while it decodes, averaging as the Reducer does, so the picture is decoded
  // straight to the thumbnail's size.
  const auto [out_width, out_height] = fitted_size(width, height, max_side);
  const std::uint64_t library = source.size() +
                                webp_library_bytes(*layout, lossless, alpha, width, height) +
                                std::uint64_t{out_width} * out_height * 4;
  // Decoding takes the time of every pixel, whatever the output's size.
  if (!within_pixel_budget(width, height) || library > kMaxHeldBytes) {
    return fail(pixel_budget_error(width, height));
  }
  auto reducer = Reducer::create(out_width, out_height, channels, max_side, library);
  if (!reducer) return fail(std::move(reducer.error()));
  auto bytes = source.read_all(ImageFormat::WebP);
  if (!bytes) return fail(std::move(bytes.error()));

  WebPDecoderConfig config;
  if (!WebPInitDecoderConfig(&config)) return fail(webp_invalid());
  config.output.colorspace = alpha ? MODE_RGBA : MODE_RGB;
  if (out_width != width || out_height != height) {
    config.options.use_scaling = 1;
    config.options.scaled_width = static_cast<int>(out_width);
    config.options.scaled_height = static_cast<int>(out_height);
  }
  struct OutputFree {
    void operator()(WebPDecBuffer* buffer) const { WebPFreeDecBuffer(buffer); }
  };
  std::unique_ptr<WebPDecBuffer, OutputFree> output(&config.output);
  std::unique_ptr<WebPIDecoder, WebPDecoderFree> decoder(WebPIDecode(nullptr, 0, &config));
  if (!decoder) return fail(out_of_memory());
  // Fed a piece at a time, so that a stopped work ends between pieces.
  constexpr std::size_t kPiece = 256 * 1024;
  for (std::size_t fed = 0;;) {
    if (stop_requested()) return fail(stopped_error());
    fed = std::min(bytes->size(), fed + kPiece);
    const VP8StatusCode status = WebPIUpdate(decoder.get(), bytes->data(), fed);
    if (status == VP8_STATUS_OK) break;
    if (status != VP8_STATUS_SUSPENDED) return fail(webp_invalid());
    if (fed == bytes->size()) {
      return fail(decoding_error(ImageFormat::WebP, "unexpected end of file"));
    }
  }
  decoder.reset();
  const WebPRGBABuffer& rgba = config.output.u.RGBA;
  if (config.output.width != static_cast<int>(out_width) ||
      config.output.height != static_cast<int>(out_height)) {
    return fail(webp_invalid());
  }
  for (std::uint32_t y = 0; y < out_height; ++y) {
    reducer->add_row(
        y, rgba.rgba + static_cast<std::size_t>(y) * static_cast<std::size_t>(rgba.stride));
  }
  auto image = std::move(*reducer).finish();
  if (!image) return fail(std::move(image.error()));
  return Decoded{std::move(*image), layout->orientation.value_or(kAsStored)};
}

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
  auto image = layout ? decode_scanlines(file, *layout, width, height, max_side)
                      : decode_rgba_bands(file, width, height, max_side);
  if (!image) return fail(std::move(image.error()));
  return Decoded{std::move(*image), orientation};
}

}  // namespace c2pa::image
