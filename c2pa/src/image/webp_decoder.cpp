// WebP through libwebp, which decodes only from memory: the file is held whole, and the picture
// is decoded straight to the size of the thumbnail.
#include <webp/decode.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "c2pa/endian.hpp"
#include "image.hpp"

namespace c2pa::image {

namespace {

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

}  // namespace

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

}  // namespace c2pa::image
