// libpng reports errors by longjmp. Everything that must survive the jump lives in a heap state set
// up before setjmp, and no object with a destructor is alive in the function that called setjmp
// when libpng is called, so the jump skips nothing that needed cleaning up.
#include <png.h>

#include <algorithm>
#include <csetjmp>
#include <cstdio>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "c2pa/endian.hpp"
#include "image.hpp"

namespace c2pa::image {

namespace {

png_uint_32 format_of(int channels) {
  switch (channels) {
    case 1:
      return PNG_FORMAT_GRAY;
    case 2:
      return PNG_FORMAT_GA;
    case 3:
      return PNG_FORMAT_RGB;
    default:
      return PNG_FORMAT_RGBA;
  }
}

// libpng allocates the length that a chunk's header declares before it reads some chunks, so
// every chunk up to the image's end must lie within the file before libpng sees it; the reason
// when one does not. The walk reads only the chunk headers, and the Exif data, which may come
// after the pixels, for the orientation, through a buffer: a file may hold millions of small
// chunks.
Result<Orientation> walk_chunks(Source& source) {
  constexpr std::uint64_t kSignature = 8;
  constexpr std::uint64_t kHeader = 8;  // length and type
  constexpr std::uint64_t kCrc = 4;
  const std::uint64_t size = source.size();
  std::optional<Orientation> orientation;
  SourceReader in(source, ImageFormat::Png);
  // A file too short for a signature is libpng's to refuse.
  for (std::uint64_t at = kSignature; size >= at && size - at >= kHeader;) {
    std::uint8_t header[kHeader];
    if (auto read = in.seek(at); !read) return fail(std::move(read.error()));
    if (auto read = in.read(header); !read) return fail(std::move(read.error()));
    const auto length = endian::load_be<std::uint32_t>(header);
    const std::string_view type(reinterpret_cast<const char*>(header + 4), 4);
    const std::uint64_t after = size - at - kHeader;
    if (length > after || after - length < kCrc) {
      const bool named = std::all_of(type.begin(), type.end(), [](char c) {
        return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
      });
      return fail(decoding_error(
          ImageFormat::Png,
          (named ? "the " + std::string(type) + " chunk" : std::string("a chunk")) + " declares " +
              std::to_string(length) + " bytes, past the end of the file"));
    }
    if (type == "eXIf" && !orientation) {
      std::vector<std::uint8_t> exif(std::min<std::uint64_t>(length, kMostExifRead));
      if (auto read = in.read(exif); !read) return fail(std::move(read.error()));
      orientation = exif_orientation(exif);
    }
    if (type == "IEND") break;
    at += kHeader + length + kCrc;
  }
  return orientation.value_or(kAsStored);
}

struct Decompression {
  png_structp png = nullptr;
  png_infop info = nullptr;
  std::optional<SourceReader> reader;
  // Why a read failed (the file ended, or the work was stopped), which libpng only hears of as an
  // error of its own.
  std::optional<Error> failure;
  char message[256] = {};
  std::vector<std::uint8_t> row;
  std::optional<Reducer> reducer;
  ~Decompression() { png_destroy_read_struct(&png, &info, nullptr); }
};

[[noreturn]] void on_error(png_structp png, png_const_charp message) {
  auto* s = static_cast<Decompression*>(png_get_error_ptr(png));
  std::snprintf(s->message, sizeof s->message, "%s", message);
  png_longjmp(png, 1);
}

// Warnings are about damage libpng has mended or ignored; nothing goes to stderr.
void on_warning(png_structp, png_const_charp) {}

// Kept apart from the callback so that no object with a destructor is alive when it jumps out.
bool read_piece(Decompression& s, std::span<std::uint8_t> out) {
  auto read = s.reader->read(out);
  if (read) return true;
  s.failure = std::move(read.error());
  return false;
}

void read_from_source(png_structp png, png_bytep out, std::size_t length) {
  auto* s = static_cast<Decompression*>(png_get_io_ptr(png));
  if (!read_piece(*s, std::span(out, length))) png_error(png, "read failed");
}

// The samples a pixel has once a palette is expanded and a transparency chunk has become alpha.
int expanded_channels(int colour_type, bool transparency) {
  const int colours = (colour_type & PNG_COLOR_MASK_COLOR) ? 3 : 1;
  const bool alpha = (colour_type & PNG_COLOR_MASK_ALPHA) || transparency;
  return colours + (alpha ? 1 : 0);
}

// The Reducer and the row buffer, made before libpng allocates its own rows. Its result is kept
// in the state so that the caller holds nothing with a destructor.
bool prepare(Decompression& s, std::uint32_t width, std::uint32_t height, int channels,
             std::uint32_t max_side) {
  // libpng keeps the current and the previous row, at up to eight bytes a pixel before its
  // transformations, and an inflate window.
  const std::uint64_t library = 2 * (std::uint64_t{width} * 8 + 64) + (64 << 10);
  auto reducer = Reducer::create(width, height, channels, max_side, library,
                                 static_cast<std::uint32_t>(channels));
  if (!reducer) {
    s.failure = std::move(reducer.error());
    return false;
  }
  s.reducer.emplace(std::move(*reducer));
  if (!try_resize(s.row, std::size_t{width} * static_cast<std::size_t>(channels))) {
    s.failure = out_of_memory();
    return false;
  }
  return true;
}

// Rows go straight into the Reducer. An interlaced picture is read as libpng gives its passes
// when it is not asked to combine them: each pass a smaller picture of every eighth, fourth or
// second pixel, handed over at its place and step.
Result<Image> decode_rows(Decompression& s, std::uint32_t max_side) {
  if (setjmp(png_jmpbuf(s.png))) {
    if (s.failure) return fail(std::move(*s.failure));
    return fail(decoding_error(ImageFormat::Png, s.message));
  }
  // Text, colour profiles and every other ancillary chunk but transparency are skipped unread:
  // a thumbnail needs only the pixels.
  png_set_keep_unknown_chunks(s.png, PNG_HANDLE_CHUNK_NEVER, nullptr, -1);
  png_read_info(s.png, s.info);
  const png_uint_32 width = png_get_image_width(s.png, s.info);
  const png_uint_32 height = png_get_image_height(s.png, s.info);
  const int colour_type = png_get_color_type(s.png, s.info);
  const int bit_depth = png_get_bit_depth(s.png, s.info);
  const bool transparency = png_get_valid(s.png, s.info, PNG_INFO_tRNS) != 0;
  const bool interlaced = png_get_interlace_type(s.png, s.info) == PNG_INTERLACE_ADAM7;
  const int channels = expanded_channels(colour_type, transparency);
  if (colour_type == PNG_COLOR_TYPE_PALETTE) png_set_palette_to_rgb(s.png);
  if (colour_type == PNG_COLOR_TYPE_GRAY && bit_depth < 8) png_set_expand_gray_1_2_4_to_8(s.png);
  // A transparency chunk counts as alpha, as it does once the palette is expanded.
  if (transparency) png_set_tRNS_to_alpha(s.png);
  if (bit_depth == 16) png_set_scale_16(s.png);
  if (!prepare(s, width, height, channels, max_side)) return fail(std::move(*s.failure));
  png_read_update_info(s.png, s.info);
  if (png_get_channels(s.png, s.info) != channels || png_get_bit_depth(s.png, s.info) != 8) {
    return fail(decoding_error(ImageFormat::Png, "unexpected pixel layout"));
  }

  for (int pass = 0; pass < (interlaced ? 7 : 1); ++pass) {
    const std::uint32_t rows = interlaced ? PNG_PASS_ROWS(height, pass) : height;
    const std::uint32_t columns = interlaced ? PNG_PASS_COLS(width, pass) : width;
    // libpng skips the passes that hold no pixel of a small picture.
    if (rows == 0 || columns == 0) continue;
    const std::uint32_t x = interlaced ? PNG_PASS_START_COL(pass) : 0;
    const std::uint32_t step = interlaced ? PNG_PASS_COL_OFFSET(pass) : 1;
    for (std::uint32_t r = 0; r < rows; ++r) {
      if (stop_requested()) return fail(stopped_error());
      png_read_row(s.png, s.row.data(), nullptr);
      const std::uint32_t y = interlaced ? PNG_ROW_FROM_PASS_ROW(r, pass) : r;
      s.reducer->add(y, x, step, s.row.data(), columns);
    }
  }
  return std::move(*s.reducer).finish();
}

}  // namespace

Result<std::vector<std::uint8_t>> encode_png(const Image& image) {
  png_image png{};
  png.version = PNG_IMAGE_VERSION;
  png.width = image.width;
  png.height = image.height;
  png.format = format_of(image.channels);
  png_alloc_size_t size = 0;
  if (!png_image_write_get_memory_size(png, size, 0, image.pixels.data(), 0, nullptr)) {
    return fail(encoding_error(ImageFormat::Png, png.message));
  }
  std::vector<std::uint8_t> bytes;
  if (!try_resize(bytes, size)) {
    return fail(image_error(ImageErrorKind::Limits, "The image is too large to be encoded"));
  }
  if (!png_image_write_to_memory(&png, bytes.data(), &size, 0, image.pixels.data(), 0, nullptr)) {
    return fail(encoding_error(ImageFormat::Png, png.message));
  }
  bytes.resize(size);
  return bytes;
}

Result<Decoded> decode_png(Source& source, std::uint32_t max_side) {
  auto orientation = walk_chunks(source);
  if (!orientation) return fail(std::move(orientation.error()));
  auto state = std::make_unique<Decompression>();
  state->png = png_create_read_struct(PNG_LIBPNG_VER_STRING, state.get(), on_error, on_warning);
  if (state->png) state->info = png_create_info_struct(state->png);
  if (!state->info) return fail(image_error(ImageErrorKind::Limits, "out of memory"));
  // libpng's own limit of a million rows or columns would refuse a picture of one row or column
  // that the pixel budget allows; the budget is the limit.
  png_set_user_limits(state->png, static_cast<png_uint_32>(kMaxDecodedPixels),
                      static_cast<png_uint_32>(kMaxDecodedPixels));
  state->reader.emplace(source, ImageFormat::Png);
  png_set_read_fn(state->png, state.get(), read_from_source);
  auto image = decode_rows(*state, max_side);
  if (!image) return fail(std::move(image.error()));
  return Decoded{std::move(*image), *orientation};
}

}  // namespace c2pa::image
