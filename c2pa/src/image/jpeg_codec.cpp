// libjpeg reports errors by longjmp. Everything that must survive the jump lives in a heap state
// set up before setjmp, and no object with a destructor is created between setjmp and the last
// library call, so the jump skips nothing that needed cleaning up.
#include <algorithm>
#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <memory>
#include <optional>

// jpeglib.h needs size_t and FILE declared before it.
#include <jerror.h>
#include <jpeglib.h>

#include "image.hpp"

namespace c2pa::image {

namespace {

struct ErrorManager {
  jpeg_error_mgr pub;
  std::jmp_buf jump;
  char message[JMSG_LENGTH_MAX];
  // Set while the pixels are read: data that ends before the last row has been decoded is a
  // damaged picture, which libjpeg would only warn about and fill in with grey.
  bool pixels_must_be_whole = false;
};

[[noreturn]] void on_error(j_common_ptr info) {
  auto* manager = reinterpret_cast<ErrorManager*>(info->err);
  (*info->err->format_message)(info, manager->message);
  std::longjmp(manager->jump, 1);
}

// Other warnings (stray bytes before a marker, for one) are common in readable files and are
// not failures; nothing goes to stderr.
void on_message(j_common_ptr info, int level) {
  auto* manager = reinterpret_cast<ErrorManager*>(info->err);
  if (level < 0 && manager->pixels_must_be_whole && info->err->msg_code == JWRN_JPEG_EOF) {
    on_error(info);
  }
}

void install(ErrorManager& manager) {
  jpeg_std_error(&manager.pub);
  manager.pub.error_exit = on_error;
  manager.pub.emit_message = on_message;
  manager.message[0] = '\0';
}

// Feeds libjpeg a bounded piece of a stream at a time, ending as jpeg_mem_src does: past the
// last byte it warns and supplies an end-of-image marker.
struct StreamSource {
  static constexpr std::size_t kPiece = 64 * 1024;

  jpeg_source_mgr pub;
  Source* source = nullptr;
  std::uint64_t position = 0;
  std::uint64_t remaining = 0;
  std::vector<std::uint8_t> buffer;
  std::optional<Error> failure;
};

// Reads the next piece; a stream that fails or ends early leaves its reason in `failure`. Kept
// apart from the callbacks so that no object with a destructor is alive when they jump out.
bool read_piece(StreamSource& source) {
  const auto want =
      static_cast<std::size_t>(std::min<std::uint64_t>(source.remaining, source.buffer.size()));
  auto n = source.source->read_at(source.position, std::span(source.buffer.data(), want));
  if (n && *n == 0) n = fail(decoding_error(ImageFormat::Jpeg, "unexpected end of file"));
  if (!n) {
    source.failure = std::move(n.error());
    return false;
  }
  source.position += *n;
  source.remaining -= *n;
  source.pub.next_input_byte = source.buffer.data();
  source.pub.bytes_in_buffer = *n;
  return true;
}

boolean fill_from_stream(j_decompress_ptr info) {
  auto* source = reinterpret_cast<StreamSource*>(info->src);
  if (source->remaining == 0) {
    static const JOCTET kEndOfImage[2] = {0xFF, JPEG_EOI};
    WARNMS(info, JWRN_JPEG_EOF);
    source->pub.next_input_byte = kEndOfImage;
    source->pub.bytes_in_buffer = sizeof kEndOfImage;
    return TRUE;
  }
  if (!read_piece(*source)) ERREXIT(info, JERR_FILE_READ);
  return TRUE;
}

void skip_in_stream(j_decompress_ptr info, long count) {
  if (count <= 0) return;
  auto* source = reinterpret_cast<StreamSource*>(info->src);
  auto skip = static_cast<std::size_t>(count);
  while (skip > source->pub.bytes_in_buffer) {
    skip -= source->pub.bytes_in_buffer;
    source->pub.bytes_in_buffer = 0;
    const bool at_end = source->remaining == 0;
    fill_from_stream(info);
    // Past the end only the marker is left, which is not skipped.
    if (at_end) return;
  }
  source->pub.next_input_byte += skip;
  source->pub.bytes_in_buffer -= skip;
}

void no_op(j_decompress_ptr) {}

struct Decompression {
  ErrorManager errors;
  jpeg_decompress_struct info;
  bool created = false;
  // Where the data comes from when it is not all in memory.
  std::unique_ptr<StreamSource> source;
  Image image;
  // Rows that are not kept as they are decoded pass through here: CMYK ones, and all of a
  // picture that is shrunk.
  std::vector<std::uint8_t> row;
  std::optional<Reducer> scaler;
  ~Decompression() {
    if (created) jpeg_destroy_decompress(&info);
  }
};

struct Compression {
  ErrorManager errors;
  jpeg_compress_struct info;
  bool created = false;
  unsigned char* buffer = nullptr;
  unsigned long size = 0;
  std::vector<std::uint8_t> row;
  ~Compression() {
    if (created) jpeg_destroy_compress(&info);
    std::free(buffer);
  }
};

// Adobe writes CMYK inverted, which is what libjpeg hands back for both CMYK and YCCK streams.
// `out` may be `in` itself.
void cmyk_to_rgb(const std::uint8_t* in, std::uint8_t* out, std::uint32_t width) {
  for (std::uint32_t x = 0; x < width; ++x, in += 4, out += 3) {
    unsigned k = in[3];
    std::uint8_t r = static_cast<std::uint8_t>(in[0] * k / 255);
    std::uint8_t g = static_cast<std::uint8_t>(in[1] * k / 255);
    std::uint8_t b = static_cast<std::uint8_t>(in[2] * k / 255);
    out[0] = r;
    out[1] = g;
    out[2] = b;
  }
}

// Decodes from `data`, or from the state's source when it has one.
Result<Image> decode(std::unique_ptr<Decompression> state, std::span<const std::uint8_t> data,
                     std::uint32_t max_side) {
  Decompression* s = state.get();
  install(s->errors);
  s->info.err = &s->errors.pub;
  if (setjmp(s->errors.jump)) {
    if (s->source && s->source->failure) return fail(std::move(*s->source->failure));
    return fail(decoding_error(ImageFormat::Jpeg, s->errors.message));
  }

  jpeg_create_decompress(&s->info);
  s->created = true;
  if (s->source) {
    s->info.src = &s->source->pub;
  } else {
    jpeg_mem_src(&s->info, data.data(), static_cast<unsigned long>(data.size()));
  }
  jpeg_read_header(&s->info, TRUE);
  bool cmyk = s->info.jpeg_color_space == JCS_CMYK || s->info.jpeg_color_space == JCS_YCCK;
  bool grey = s->info.jpeg_color_space == JCS_GRAYSCALE;
  s->info.out_color_space = cmyk ? JCS_CMYK : grey ? JCS_GRAYSCALE : JCS_RGB;
  // A picture of more pixels than are decoded is decoded at a half, a quarter or an eighth of its
  // size by libjpeg itself, which then does only a fraction of the work; past an eighth it is
  // refused. Pictures within the budget are decoded at their full size, as before.
  s->info.scale_num = 1;
  for (unsigned denominator = 1; denominator <= 8; denominator *= 2) {
    s->info.scale_denom = denominator;
    jpeg_calc_output_dimensions(&s->info);
    if (within_pixel_budget(s->info.output_width, s->info.output_height)) break;
  }
  if (!within_pixel_budget(s->info.output_width, s->info.output_height)) {
    return fail(pixel_budget_error(s->info.image_width, s->info.image_height));
  }
  jpeg_start_decompress(&s->info);

  // CMYK rows are read four samples wide and narrowed to RGB.
  const int channels = grey ? 1 : 3;
  const std::uint32_t width = s->info.output_width;
  const std::uint32_t height = s->info.output_height;
  const auto [fitted_width, fitted_height] = fitted_size(width, height, max_side);
  const bool shrink = fitted_width != width || fitted_height != height;
  if (shrink) {
    auto scaler = Reducer::create(width, height, channels, max_side, 0, cmyk ? 4 : channels);
    if (!scaler) return fail(std::move(scaler.error()));
    s->scaler.emplace(std::move(*scaler));
  } else {
    auto image = Image::allocate_decoded(width, height, channels);
    if (!image) return fail(std::move(image.error()));
    s->image = std::move(*image);
  }
  if ((shrink || cmyk) &&
      !try_resize(s->row, std::size_t{width} * static_cast<std::size_t>(cmyk ? 4 : channels))) {
    return fail(image_error(ImageErrorKind::Limits, "The image is too large to be held in memory"));
  }
  s->errors.pixels_must_be_whole = true;
  while (s->info.output_scanline < height) {
    const std::uint32_t y = s->info.output_scanline;
    JSAMPROW row = s->row.empty() ? s->image.row(y) : s->row.data();
    jpeg_read_scanlines(&s->info, &row, 1);
    if (cmyk) cmyk_to_rgb(row, shrink ? row : s->image.row(y), width);
    if (shrink) s->scaler->add_row(y, row);
  }
  s->errors.pixels_must_be_whole = false;
  jpeg_finish_decompress(&s->info);
  if (shrink) return std::move(*s->scaler).finish();
  return std::move(s->image);
}

}  // namespace

Result<Decoded> decode_jpeg(Source& source, std::uint32_t max_side) {
  auto state = std::make_unique<Decompression>();
  state->source = std::make_unique<StreamSource>();
  StreamSource& from = *state->source;
  from.source = &source;
  from.remaining = source.size();
  if (!try_resize(from.buffer, StreamSource::kPiece)) {
    return fail(image_error(ImageErrorKind::Limits, "out of memory"));
  }
  from.pub.init_source = no_op;
  from.pub.fill_input_buffer = fill_from_stream;
  from.pub.skip_input_data = skip_in_stream;
  from.pub.resync_to_restart = jpeg_resync_to_restart;
  from.pub.term_source = no_op;
  auto image = decode(std::move(state), {}, max_side);
  if (!image) return fail(std::move(image.error()));
  return Decoded{std::move(*image)};
}

Result<std::vector<std::uint8_t>> encode_jpeg(const Image& image, int quality) {
  auto state = std::make_unique<Compression>();
  Compression* s = state.get();
  const bool grey = image.channels <= 2;
  const int out_channels = grey ? 1 : 3;
  if (!try_resize(s->row, std::size_t{image.width} * static_cast<std::size_t>(out_channels))) {
    return fail(image_error(ImageErrorKind::Limits, "The image is too large to be encoded"));
  }
  install(s->errors);
  s->info.err = &s->errors.pub;
  if (setjmp(s->errors.jump)) return fail(encoding_error(ImageFormat::Jpeg, s->errors.message));

  jpeg_create_compress(&s->info);
  s->created = true;
  jpeg_mem_dest(&s->info, &s->buffer, &s->size);
  s->info.image_width = image.width;
  s->info.image_height = image.height;
  s->info.input_components = out_channels;
  s->info.in_color_space = grey ? JCS_GRAYSCALE : JCS_RGB;
  jpeg_set_defaults(&s->info);
  jpeg_set_quality(&s->info, quality, TRUE);
  jpeg_start_compress(&s->info, TRUE);
  const auto in_channels = static_cast<std::size_t>(image.channels);
  for (std::uint32_t y = 0; y < image.height; ++y) {
    const std::uint8_t* in = image.row(y);
    std::uint8_t* out = s->row.data();
    // Alpha has no place in JPEG and is left out.
    for (std::uint32_t x = 0; x < image.width; ++x) {
      for (int c = 0; c < out_channels; ++c) *out++ = in[x * in_channels + c];
    }
    JSAMPROW row = s->row.data();
    jpeg_write_scanlines(&s->info, &row, 1);
  }
  jpeg_finish_compress(&s->info);
  return std::vector<std::uint8_t>(s->buffer, s->buffer + s->size);
}

}  // namespace c2pa::image
