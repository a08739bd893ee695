// GIF through giflib, read through the source a piece at a time: the first frame's rows go into
// the Reducer as they are decoded.
#include <gif_lib.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <memory>
#include <optional>
#include <span>
#include <string>

#include "image.hpp"

namespace c2pa::image {

namespace {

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

}  // namespace c2pa::image
