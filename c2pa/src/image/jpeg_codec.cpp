// libjpeg reports errors by longjmp. Everything that must survive the jump lives in a heap state
// set up before setjmp, and no object with a destructor is alive in a frame that a jump leaves:
// the callbacks keep theirs in the state, and what the decode makes for itself it makes in
// functions that call no library function.
#include <algorithm>
#include <bit>
#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

// jpeglib.h needs size_t and FILE declared before it.
#include <jpeglib.h>

// After jpeglib.h: which messages jerror.h numbers depends on the library's configuration, and
// without it the warnings of arithmetic coding would be missing and later numbers shifted.
#include <jerror.h>

#include "image.hpp"

namespace c2pa::image {

namespace {

// A progressive picture is made of a few scans (libjpeg's own progression writes 10 for a colour
// picture and 6 for a grey one; optimisers write a few dozen at most), and each scan is a pass
// over all of the picture's coefficients even when it holds no data. Past this many a file costs
// time without bound and is refused. A hundred passes over the most coefficients allowed
// (kMaxHeldBytes) take a few tenths of a second.
constexpr int kMostScans = 100;

// libjpeg weighs only its whole-picture coefficient arrays, together with what it allocated
// before them (tables, a few rows of the output), against max_memory_to_use, and fails rather
// than use a temporary file. Our count of those arrays refuses a picture first; this is the guard
// behind it.
constexpr long kLibraryMemoryLimit = static_cast<long>(kMaxHeldBytes + (std::uint64_t{16} << 20));

constexpr std::string_view kExifHeader("Exif\0\0", 6);

// What ended a decode early on our side rather than on libjpeg's.
enum class Ended { NotEarly, Stopped, TooManyScans };

// libjpeg goes on after each of its warnings. After some of them it has put in what the file does
// not hold, and goes on doing so to the last row whatever the picture declares: such a picture is
// damaged, and it would cost the time of its declared size for a few bytes read. Warnings not
// listed (a later library's) are taken as damage.
struct WarningRule {
  J_MESSAGE_CODE code;
  bool made_up;
};
constexpr WarningRule kWarnings[] = {
    // The data ends, at the end of the file or at a marker inside a scan: the rest is zeros. (An
    // arithmetic-coded scan may end at a marker, its coder's own convention, without a warning.)
    {JWRN_JPEG_EOF, true},
    {JWRN_HIT_MARKER, true},
    // A code that decodes to nothing: the block is zeros, or with arithmetic coding the rest of
    // the scan.
    {JWRN_HUFF_BAD_CODE, true},
    {JWRN_ARITH_BAD_CODE, true},
    // Another marker where a restart marker belongs: data is skipped or blocks left empty until
    // the decoder is back in step.
    {JWRN_MUST_RESYNC, true},
    // A scan that does not follow from the ones before it (bits refined that were never sent, a
    // band sent twice): its coefficients are no encoder's.
    {JWRN_BOGUS_PROGRESSION, true},
    // Rows asked for past the last one: we never ask, so the decoder is not where we think.
    {JWRN_TOO_MUCH_DATA, true},
    // Bytes between segments, which cameras and webcams write (padding, bytes after a scan's
    // data), skipped unread.
    {JWRN_EXTRANEOUS_DATA, false},
    // Header values libjpeg reads past: an unknown colour transform taken as YCbCr, an unknown
    // JFIF version, progressive parameters in a sequential scan (some baseline files write
    // zeros there), a broken ICC profile sequence, which we do not read.
    {JWRN_ADOBE_XFORM, false},
    {JWRN_JFIF_MAJOR, false},
    {JWRN_NOT_SEQUENTIAL, false},
    {JWRN_BOGUS_ICC, false},
};

bool makes_data_up(int code) {
  for (const WarningRule& rule : kWarnings) {
    if (rule.code == code) return rule.made_up;
  }
  return true;
}

struct ErrorManager {
  jpeg_error_mgr pub;
  std::jmp_buf jump;
  char message[JMSG_LENGTH_MAX];
  Ended ended = Ended::NotEarly;
};

[[noreturn]] void on_error(j_common_ptr info) {
  auto* manager = reinterpret_cast<ErrorManager*>(info->err);
  (*info->err->format_message)(info, manager->message);
  std::longjmp(manager->jump, 1);
}

// A warning that leaves the picture as the file holds it is no failure; nothing goes to stderr.
void on_message(j_common_ptr info, int level) {
  if (level < 0 && makes_data_up(info->err->msg_code)) on_error(info);
}

void install(ErrorManager& manager) {
  jpeg_std_error(&manager.pub);
  manager.pub.error_exit = on_error;
  manager.pub.emit_message = on_message;
  manager.message[0] = '\0';
}

// libjpeg's progress hook, and what it has seen of the scans.
struct ScanWatch {
  jpeg_progress_mgr pub;
  // A bit for each component that a scan has held.
  unsigned scanned = 0;
};

void note_scan(j_decompress_ptr info) {
  auto* watch = reinterpret_cast<ScanWatch*>(info->progress);
  for (int i = 0; i < info->comps_in_scan; ++i) {
    watch->scanned |= 1u << info->cur_comp_info[i]->component_index;
  }
}

// libjpeg calls it before each row group of every scan that it consumes (and once a scan's header
// is read) and for every call for rows, so a decode whose work has been stopped ends within a row
// group.
void watch_progress(j_common_ptr info) {
  note_scan(reinterpret_cast<j_decompress_ptr>(info));
  auto* manager = reinterpret_cast<ErrorManager*>(info->err);
  if (stop_requested()) {
    manager->ended = Ended::Stopped;
  } else if (reinterpret_cast<j_decompress_ptr>(info)->input_scan_number > kMostScans) {
    manager->ended = Ended::TooManyScans;
  } else {
    return;
  }
  std::longjmp(manager->jump, 1);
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

// Up to `count` bytes of the stream into `out`; fewer where the data ends.
std::size_t take(j_decompress_ptr info, std::uint8_t* out, std::size_t count) {
  auto* source = reinterpret_cast<StreamSource*>(info->src);
  std::size_t taken = 0;
  while (taken < count) {
    if (source->pub.bytes_in_buffer == 0) {
      if (source->remaining == 0) break;
      fill_from_stream(info);
    }
    const std::size_t n = std::min(count - taken, source->pub.bytes_in_buffer);
    std::memcpy(out + taken, source->pub.next_input_byte, n);
    source->pub.next_input_byte += n;
    source->pub.bytes_in_buffer -= n;
    taken += n;
  }
  return taken;
}

void no_op(j_decompress_ptr) {}

struct Decompression {
  ErrorManager errors;
  jpeg_decompress_struct info;
  ScanWatch progress;
  bool created = false;
  StreamSource source;
  // The first Exif segment while it is read, and the Orientation it gives.
  std::vector<std::uint8_t> exif;
  bool exif_seen = false;
  Orientation orientation = kAsStored;
  // The one row libjpeg writes into; a CMYK one is narrowed to RGB in place.
  std::vector<std::uint8_t> row;
  std::optional<Reducer> reducer;
  ~Decompression() {
    if (created) jpeg_destroy_decompress(&info);
  }
};

// Reads the Orientation of the first Exif segment and skips every other APP1 segment (XMP,
// further Exif) unread, so that a file of thousands of them costs no memory.
boolean read_app1(j_decompress_ptr info) {
  auto* s = static_cast<Decompression*>(info->client_data);
  std::uint8_t head[2 + kExifHeader.size()] = {};
  if (take(info, head, 2) < 2) return TRUE;
  const std::size_t length = std::size_t{head[0]} << 8 | head[1];
  std::size_t body = length < 2 ? 0 : length - 2;
  if (!s->exif_seen && body >= kExifHeader.size()) {
    body -= take(info, head + 2, kExifHeader.size());
    if (std::memcmp(head + 2, kExifHeader.data(), kExifHeader.size()) == 0) {
      s->exif_seen = true;
      if (try_resize(s->exif, body)) {
        const std::size_t taken = take(info, s->exif.data(), body);
        body -= taken;
        s->orientation = exif_orientation(std::span(s->exif.data(), taken));
      }
      s->exif.clear();
      s->exif.shrink_to_fit();
    }
  }
  if (body > 0) (*info->src->skip_input_data)(info, static_cast<long>(body));
  return TRUE;
}

// The whole-picture coefficient arrays that libjpeg keeps for a file of several scans, whatever
// the output's scale: a block of 64 coefficients for each 8 x 8 samples of each component, its
// rows and columns of blocks rounded up to the component's sampling factors.
std::uint64_t coefficient_bytes(const jpeg_decompress_struct& info) {
  const bool several_scans = info.progressive_mode || info.comps_in_scan < info.num_components;
  if (!several_scans) return 0;
  auto round_up = [](std::uint64_t n, int factor) {
    const auto f = static_cast<std::uint64_t>(factor);
    return (n + f - 1) / f * f;
  };
  std::uint64_t total = 0;
  for (int i = 0; i < info.num_components; ++i) {
    const jpeg_component_info& c = info.comp_info[i];
    total += round_up(c.width_in_blocks, c.h_samp_factor) *
             round_up(c.height_in_blocks, c.v_samp_factor) * sizeof(JBLOCK);
  }
  return total;
}

// The smallest of libjpeg's scales M/8 at which the picture still covers width x height: libjpeg
// then does a fraction of the work and keeps rows of that size, and the Reducer averages the
// rest. M = 8, the picture as stored, always covers it.
void choose_scale(jpeg_decompress_struct& info, std::uint32_t width, std::uint32_t height) {
  info.scale_denom = 8;
  for (unsigned m = 1; m <= 8; ++m) {
    info.scale_num = m;
    jpeg_calc_output_dimensions(&info);
    if (info.output_width >= width && info.output_height >= height) return;
  }
}

// Refuses a picture whose decoding would hold too much, naming the size the file declares, and
// takes its share of the budget before libjpeg allocates anything large. `kept`: the samples a
// pixel of the rows libjpeg writes.
Result<void> prepare(Decompression& s, int channels, int kept, std::uint32_t width,
                     std::uint32_t height) {
  const jpeg_decompress_struct& info = s.info;
  const std::uint64_t coefficients = coefficient_bytes(info);
  const std::uint64_t row_bytes = std::uint64_t{info.output_width} * static_cast<unsigned>(kept);
  // libjpeg decodes every block whatever the scale. In a sequential Huffman-coded scan a block
  // takes at least two bits of the file (a progressive file's blocks are held, so counted, whole),
  // but an arithmetic-coded scan may end at a marker and its blocks go on from no data at all:
  // its bytes bound none of that work, only the picture's size does.
  const bool blocks_bounded =
      !info.arith_code || within_pixel_budget(info.image_width, info.image_height);
  if (!blocks_bounded || !within_pixel_budget(info.output_width, info.output_height) ||
      coefficients + row_bytes > kMaxHeldBytes) {
    return fail(pixel_budget_error(info.image_width, info.image_height));
  }
  auto reducer = Reducer::create_to_size(info.output_width, info.output_height, channels, width,
                                         height, coefficients, static_cast<std::uint32_t>(kept));
  if (!reducer) return fail(std::move(reducer.error()));
  if (!try_resize(s.row, static_cast<std::size_t>(row_bytes))) {
    return fail(out_of_memory());
  }
  s.reducer.emplace(std::move(*reducer));
  return {};
}

// libjpeg decodes a component that no scan holds (a file that ends after its first scans) as
// zeros, without a word.
Result<void> every_component_scanned(const Decompression& s) {
  const int components = s.info.num_components;
  if (s.progress.scanned == (1u << components) - 1) return {};
  const int missing = std::countr_one(s.progress.scanned) + 1;
  return fail(decoding_error(
      ImageFormat::Jpeg,
      "No scan holds component " + std::to_string(missing) + " of " + std::to_string(components)));
}

Error failure(Decompression& s) {
  switch (s.errors.ended) {
    case Ended::Stopped:
      return stopped_error();
    case Ended::TooManyScans:
      return image_error(
          ImageErrorKind::Limits,
          "The image has too many scans to be decoded: more than " + std::to_string(kMostScans));
    case Ended::NotEarly:
      break;
  }
  if (s.source.failure) return std::move(*s.source.failure);
  return decoding_error(ImageFormat::Jpeg, s.errors.message);
}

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

Result<Decoded> decode(Decompression& s, std::uint32_t max_side) {
  install(s.errors);
  s.info.err = &s.errors.pub;
  if (setjmp(s.errors.jump)) return fail(failure(s));

  jpeg_create_decompress(&s.info);
  s.created = true;
  s.info.client_data = &s;
  s.info.src = &s.source.pub;
  s.progress.pub.progress_monitor = watch_progress;
  s.info.progress = &s.progress.pub;
  s.info.mem->max_memory_to_use = kLibraryMemoryLimit;
  jpeg_set_marker_processor(&s.info, JPEG_APP0 + 1, read_app1);
  jpeg_read_header(&s.info, TRUE);
  note_scan(&s.info);
  const bool cmyk = s.info.jpeg_color_space == JCS_CMYK || s.info.jpeg_color_space == JCS_YCCK;
  const bool grey = s.info.jpeg_color_space == JCS_GRAYSCALE;
  s.info.out_color_space = cmyk ? JCS_CMYK : grey ? JCS_GRAYSCALE : JCS_RGB;
  // CMYK rows are read four samples wide and narrowed to RGB.
  const int channels = grey ? 1 : 3;
  const auto [width, height] = fitted_size(s.info.image_width, s.info.image_height, max_side);
  choose_scale(s.info, width, height);
  if (auto prepared = prepare(s, channels, cmyk ? 4 : channels, width, height); !prepared) {
    return fail(std::move(prepared.error()));
  }

  // A file of several scans is read whole inside jpeg_start_decompress.
  jpeg_start_decompress(&s.info);
  if (auto scanned = every_component_scanned(s); !scanned) return fail(std::move(scanned.error()));
  while (s.info.output_scanline < s.info.output_height) {
    const std::uint32_t y = s.info.output_scanline;
    JSAMPROW row = s.row.data();
    jpeg_read_scanlines(&s.info, &row, 1);
    if (cmyk) cmyk_to_rgb(row, row, s.info.output_width);
    s.reducer->add_row(y, row);
  }
  // What follows the last row (the end marker, segments after it) changes nothing of the picture
  // and is not read.
  auto image = std::move(*s.reducer).finish();
  if (!image) return fail(std::move(image.error()));
  return Decoded{std::move(*image), s.orientation};
}

}  // namespace

Result<Decoded> decode_jpeg(Source& source, std::uint32_t max_side) {
  auto state = std::make_unique<Decompression>();
  StreamSource& from = state->source;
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
  return decode(*state, max_side);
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
