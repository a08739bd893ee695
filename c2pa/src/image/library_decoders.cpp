// GIF, WebP and TIFF through their reference libraries, always from memory.
#include <gif_lib.h>
#include <tiffio.h>
#include <webp/decode.h>

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>

#include "image.hpp"

namespace c2pa::image {

namespace {

// Bytes handed out to a library that pulls them through a read callback.
struct MemoryReader {
  std::span<const std::uint8_t> data;
  std::size_t position = 0;

  std::size_t read(void* out, std::size_t wanted) {
    std::size_t n = std::min(wanted, data.size() - position);
    std::memcpy(out, data.data() + position, n);
    position += n;
    return n;
  }
};

int read_gif(GifFileType* gif, GifByteType* out, int wanted) {
  auto* reader = static_cast<MemoryReader*>(gif->UserData);
  return static_cast<int>(reader->read(out, static_cast<std::size_t>(std::max(wanted, 0))));
}

struct GifCloser {
  void operator()(GifFileType* gif) const {
    int ignored = 0;
    DGifCloseFile(gif, &ignored);
  }
};

// libtiff's callbacks over a MemoryReader; the file is opened read-only, so writes fail.
tmsize_t tiff_read(thandle_t handle, void* out, tmsize_t wanted) {
  auto* reader = static_cast<MemoryReader*>(handle);
  return static_cast<tmsize_t>(
      reader->read(out, static_cast<std::size_t>(std::max<tmsize_t>(wanted, 0))));
}
tmsize_t tiff_write(thandle_t, void*, tmsize_t) { return -1; }
toff_t tiff_seek(thandle_t handle, toff_t offset, int whence) {
  auto* reader = static_cast<MemoryReader*>(handle);
  std::uint64_t base = whence == SEEK_SET   ? 0
                       : whence == SEEK_CUR ? reader->position
                                            : reader->data.size();
  std::uint64_t target = base + offset;  // libtiff passes negative moves as wrapped offsets
  if (target > reader->data.size()) return static_cast<toff_t>(-1);
  reader->position = static_cast<std::size_t>(target);
  return target;
}
int tiff_close(thandle_t) { return 0; }
toff_t tiff_size(thandle_t handle) { return static_cast<MemoryReader*>(handle)->data.size(); }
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

}  // namespace

Result<Image> decode_gif_bytes(std::span<const std::uint8_t> data) {
  MemoryReader reader{data};
  int error = 0;
  std::unique_ptr<GifFileType, GifCloser> gif(DGifOpen(&reader, read_gif, &error));
  if (!gif) return fail(decoding_error(ImageFormat::Gif, GifErrorString(error)));
  auto gif_failure = [&] {
    return fail(decoding_error(ImageFormat::Gif, GifErrorString(gif->Error)));
  };
  // The canvas is allocated at the screen's size, which the header declares.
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
    if (DGifGetRecordType(gif.get(), &record) != GIF_OK) return gif_failure();
    if (record == IMAGE_DESC_RECORD_TYPE) break;
    if (record == TERMINATE_RECORD_TYPE) {
      return fail(decoding_error(ImageFormat::Gif, "no frames"));
    }
    if (record != EXTENSION_RECORD_TYPE) continue;
    int code = 0;
    GifByteType* block = nullptr;
    if (DGifGetExtension(gif.get(), &code, &block) != GIF_OK) return gif_failure();
    // The first graphic control block before the frame is the frame's.
    GraphicsControlBlock control;
    if (code == GRAPHICS_EXT_FUNC_CODE && block && !control_seen &&
        DGifExtensionToGCB(block[0], block + 1, &control) == GIF_OK) {
      transparent = control.TransparentColor;
      control_seen = true;
    }
    while (block) {
      if (DGifGetExtensionNext(gif.get(), &block) != GIF_OK) return gif_failure();
    }
  }
  if (DGifGetImageDesc(gif.get()) != GIF_OK) return gif_failure();
  const GifImageDesc& desc = gif->Image;
  if (desc.Width <= 0 || desc.Height <= 0) {
    return fail(decoding_error(ImageFormat::Gif, "a frame without pixels"));
  }
  if (!within_pixel_budget(static_cast<std::uint64_t>(desc.Width),
                           static_cast<std::uint64_t>(desc.Height))) {
    return fail(pixel_budget_error(static_cast<std::uint64_t>(desc.Width),
                                   static_cast<std::uint64_t>(desc.Height)));
  }
  const ColorMapObject* palette = desc.ColorMap ? desc.ColorMap : gif->SColorMap;
  if (!palette) return fail(decoding_error(ImageFormat::Gif, "no colour table"));

  // The frame sits on a transparent canvas of the logical screen's size.
  auto width = static_cast<std::uint32_t>(gif->SWidth > 0 ? gif->SWidth : desc.Width);
  auto height = static_cast<std::uint32_t>(gif->SHeight > 0 ? gif->SHeight : desc.Height);
  auto image = Image::allocate_decoded(width, height, 4);
  if (!image) return image;
  std::vector<GifPixelType> line;
  if (!try_resize(line, static_cast<std::size_t>(desc.Width))) {
    return fail(image_error(ImageErrorKind::Limits, "The image is too large to be held in memory"));
  }
  auto put_row = [&](int y) {
    long canvas_y = long{desc.Top} + y;
    if (canvas_y < 0 || canvas_y >= long{height}) return;
    std::uint8_t* row = image->row(static_cast<std::uint32_t>(canvas_y));
    for (int x = 0; x < desc.Width; ++x) {
      long canvas_x = long{desc.Left} + x;
      if (canvas_x < 0 || canvas_x >= long{width}) continue;
      int index = line[static_cast<std::size_t>(x)];
      if (index == transparent) continue;
      std::uint8_t* pixel = row + 4 * canvas_x;
      if (index < palette->ColorCount) {
        const GifColorType& colour = palette->Colors[index];
        pixel[0] = colour.Red;
        pixel[1] = colour.Green;
        pixel[2] = colour.Blue;
      }
      pixel[3] = 255;
    }
  };
  // An interlaced frame comes in four passes: every eighth row from 0, every eighth from 4,
  // every fourth from 2, every second from 1.
  struct Pass {
    int first;
    int step;
  };
  constexpr Pass kInterlaced[] = {{0, 8}, {4, 8}, {2, 4}, {1, 2}};
  constexpr Pass kInOrder[] = {{0, 1}};
  for (const Pass& pass :
       desc.Interlace ? std::span<const Pass>(kInterlaced) : std::span<const Pass>(kInOrder)) {
    for (int y = pass.first; y < desc.Height; y += pass.step) {
      if (DGifGetLine(gif.get(), line.data(), desc.Width) != GIF_OK) return gif_failure();
      put_row(y);
    }
  }
  return image;
}

Result<Image> decode_webp_bytes(std::span<const std::uint8_t> data) {
  WebPBitstreamFeatures features;
  if (WebPGetFeatures(data.data(), data.size(), &features) != VP8_STATUS_OK) {
    return fail(decoding_error(ImageFormat::WebP, "invalid bitstream"));
  }
  if (features.has_animation) {
    return fail(decoding_error(ImageFormat::WebP, "animated images are not supported"));
  }
  auto image = Image::allocate_decoded(static_cast<std::uint32_t>(features.width),
                                       static_cast<std::uint32_t>(features.height),
                                       features.has_alpha ? 4 : 3);
  if (!image) return image;
  auto decode = features.has_alpha ? WebPDecodeRGBAInto : WebPDecodeRGBInto;
  if (!decode(data.data(), data.size(), image->pixels.data(), image->pixels.size(),
              static_cast<int>(image->row_bytes()))) {
    return fail(decoding_error(ImageFormat::WebP, "invalid bitstream"));
  }
  return image;
}

namespace {

// A TIFF opened over bytes in memory; the first error libtiff reports is kept for the text.
struct TiffFile {
  MemoryReader reader;
  std::string message;
  std::unique_ptr<TIFFOpenOptions, TiffOptionsFree> options;
  std::unique_ptr<TIFF, TiffCloser> tiff;  // last, so closed first
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  int channels = 3;

  Error failure(const char* fallback) const {
    return decoding_error(ImageFormat::Tiff, message.empty() ? fallback : message);
  }
};

// Held on the heap: libtiff keeps the reader's address.
Result<std::unique_ptr<TiffFile>> open_tiff(std::span<const std::uint8_t> data) {
  auto file = std::make_unique<TiffFile>();
  file->reader.data = data;
  file->options.reset(TIFFOpenOptionsAlloc());
  if (!file->options) return fail(image_error(ImageErrorKind::Limits, "out of memory"));
  TIFFOpenOptionsSetErrorHandlerExtR(file->options.get(), tiff_error, &file->message);
  TIFFOpenOptionsSetWarningHandlerExtR(file->options.get(), tiff_warning, nullptr);
  file->tiff.reset(TIFFClientOpenExt("image", "rm", &file->reader, tiff_read, tiff_write, tiff_seek,
                                     tiff_close, tiff_size, tiff_map, tiff_unmap,
                                     file->options.get()));
  if (!file->tiff) return fail(file->failure("not a TIFF file"));
  char reason[1024];
  if (!TIFFRGBAImageOK(file->tiff.get(), reason)) return fail(file->failure(reason));
  TIFFGetField(file->tiff.get(), TIFFTAG_IMAGEWIDTH, &file->width);
  TIFFGetField(file->tiff.get(), TIFFTAG_IMAGELENGTH, &file->height);
  std::uint16_t extra_count = 0;
  std::uint16_t* extra_types = nullptr;
  TIFFGetFieldDefaulted(file->tiff.get(), TIFFTAG_EXTRASAMPLES, &extra_count, &extra_types);
  file->channels = extra_count > 0 ? 4 : 3;
  return file;
}

// libtiff's ABGR words as samples of `channels` (3 or 4) each; `out` may be `in` itself, as
// output never runs ahead of input.
void abgr_to_samples(const std::uint32_t* in, std::uint8_t* out, std::size_t pixels, int channels) {
  for (std::size_t i = 0; i < pixels; ++i) {
    // Read whole before the bytes it lies in are written over.
    const std::uint32_t abgr = in[i];
    *out++ = static_cast<std::uint8_t>(TIFFGetR(abgr));
    *out++ = static_cast<std::uint8_t>(TIFFGetG(abgr));
    *out++ = static_cast<std::uint8_t>(TIFFGetB(abgr));
    if (channels == 4) *out++ = static_cast<std::uint8_t>(TIFFGetA(abgr));
  }
}

}  // namespace

Result<Image> decode_tiff_bytes(std::span<const std::uint8_t> data) {
  auto opened = open_tiff(data);
  if (!opened) return fail(std::move(opened.error()));
  TiffFile& file = **opened;
  // libtiff writes its ABGR words into the image's own pixels, which are then narrowed in place:
  // the picture is held once, not twice.
  auto image = Image::allocate_decoded(file.width, file.height, 4);
  if (!image) return image;
  auto* raster = reinterpret_cast<std::uint32_t*>(image->pixels.data());
  if (!TIFFReadRGBAImageOriented(file.tiff.get(), file.width, file.height, raster,
                                 ORIENTATION_TOPLEFT, 1)) {
    return fail(file.failure("damaged image data"));
  }
  const std::size_t pixels = std::size_t{file.width} * file.height;
  abgr_to_samples(raster, image->pixels.data(), pixels, file.channels);
  image->channels = file.channels;
  image->pixels.resize(pixels * static_cast<std::size_t>(file.channels));
  return image;
}

Result<Decoded> decode_gif(Source& source, std::uint32_t max_side) {
  auto bytes = source.read_all(ImageFormat::Gif);
  if (!bytes) return fail(std::move(bytes.error()));
  return fit_whole(decode_gif_bytes(*bytes), max_side);
}

Result<Decoded> decode_webp(Source& source, std::uint32_t max_side) {
  auto bytes = source.read_all(ImageFormat::WebP);
  if (!bytes) return fail(std::move(bytes.error()));
  return fit_whole(decode_webp_bytes(*bytes), max_side);
}

Result<Decoded> decode_tiff(Source& source, std::uint32_t max_side) {
  auto bytes = source.read_all(ImageFormat::Tiff);
  if (!bytes) return fail(std::move(bytes.error()));
  return fit_whole(decode_tiff_bytes(*bytes), max_side);
}

}  // namespace c2pa::image
