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

Result<Image> decode_gif(std::span<const std::uint8_t> data) {
  MemoryReader reader{data};
  int error = 0;
  std::unique_ptr<GifFileType, GifCloser> gif(DGifOpen(&reader, read_gif, &error));
  if (!gif) return fail(decoding_error(ImageFormat::Gif, GifErrorString(error)));
  if (DGifSlurp(gif.get()) != GIF_OK) {
    return fail(decoding_error(ImageFormat::Gif, GifErrorString(gif->Error)));
  }
  if (gif->ImageCount < 1) return fail(decoding_error(ImageFormat::Gif, "no frames"));

  const SavedImage& frame = gif->SavedImages[0];
  const GifImageDesc& desc = frame.ImageDesc;
  const ColorMapObject* palette = desc.ColorMap ? desc.ColorMap : gif->SColorMap;
  if (!palette) return fail(decoding_error(ImageFormat::Gif, "no colour table"));
  int transparent = NO_TRANSPARENT_COLOR;
  GraphicsControlBlock control;
  if (DGifSavedExtensionToGCB(gif.get(), 0, &control) == GIF_OK) {
    transparent = control.TransparentColor;
  }

  // The frame sits on a transparent canvas of the logical screen's size.
  auto width = static_cast<std::uint32_t>(gif->SWidth > 0 ? gif->SWidth : desc.Width);
  auto height = static_cast<std::uint32_t>(gif->SHeight > 0 ? gif->SHeight : desc.Height);
  auto image = Image::allocate(width, height, 4);
  if (!image) return image;
  for (int y = 0; y < desc.Height; ++y) {
    long canvas_y = long{desc.Top} + y;
    if (canvas_y < 0 || canvas_y >= long{height}) continue;
    std::uint8_t* row = image->row(static_cast<std::uint32_t>(canvas_y));
    for (int x = 0; x < desc.Width; ++x) {
      long canvas_x = long{desc.Left} + x;
      if (canvas_x < 0 || canvas_x >= long{width}) continue;
      int index = frame.RasterBits[static_cast<std::size_t>(y) * desc.Width + x];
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
  }
  return image;
}

Result<Image> decode_webp(std::span<const std::uint8_t> data) {
  WebPBitstreamFeatures features;
  if (WebPGetFeatures(data.data(), data.size(), &features) != VP8_STATUS_OK) {
    return fail(decoding_error(ImageFormat::WebP, "invalid bitstream"));
  }
  if (features.has_animation) {
    return fail(decoding_error(ImageFormat::WebP, "animated images are not supported"));
  }
  auto image =
      Image::allocate(static_cast<std::uint32_t>(features.width),
                      static_cast<std::uint32_t>(features.height), features.has_alpha ? 4 : 3);
  if (!image) return image;
  auto decode = features.has_alpha ? WebPDecodeRGBAInto : WebPDecodeRGBInto;
  if (!decode(data.data(), data.size(), image->pixels.data(), image->pixels.size(),
              static_cast<int>(image->row_bytes()))) {
    return fail(decoding_error(ImageFormat::WebP, "invalid bitstream"));
  }
  return image;
}

Result<Image> decode_tiff(std::span<const std::uint8_t> data) {
  MemoryReader reader{data};
  std::string message;
  std::unique_ptr<TIFFOpenOptions, TiffOptionsFree> options(TIFFOpenOptionsAlloc());
  if (!options) return fail(image_error(ImageErrorKind::Limits, "out of memory"));
  TIFFOpenOptionsSetErrorHandlerExtR(options.get(), tiff_error, &message);
  TIFFOpenOptionsSetWarningHandlerExtR(options.get(), tiff_warning, nullptr);
  std::unique_ptr<TIFF, TiffCloser> tiff(
      TIFFClientOpenExt("image", "rm", &reader, tiff_read, tiff_write, tiff_seek, tiff_close,
                        tiff_size, tiff_map, tiff_unmap, options.get()));
  auto failure = [&](const char* fallback) {
    return fail(decoding_error(ImageFormat::Tiff, message.empty() ? fallback : message));
  };
  if (!tiff) return failure("not a TIFF file");
  char reason[1024];
  if (!TIFFRGBAImageOK(tiff.get(), reason)) return failure(reason);

  std::uint32_t width = 0;
  std::uint32_t height = 0;
  TIFFGetField(tiff.get(), TIFFTAG_IMAGEWIDTH, &width);
  TIFFGetField(tiff.get(), TIFFTAG_IMAGELENGTH, &height);
  std::uint16_t extra_count = 0;
  std::uint16_t* extra_types = nullptr;
  TIFFGetFieldDefaulted(tiff.get(), TIFFTAG_EXTRASAMPLES, &extra_count, &extra_types);
  const int channels = extra_count > 0 ? 4 : 3;
  auto image = Image::allocate(width, height, channels);
  if (!image) return image;
  std::vector<std::uint32_t> raster;
  if (!try_resize(raster, std::size_t{width} * height)) {
    return fail(image_error(ImageErrorKind::Limits, "The image is too large to be held in memory"));
  }
  if (!TIFFReadRGBAImageOriented(tiff.get(), width, height, raster.data(), ORIENTATION_TOPLEFT,
                                 1)) {
    return failure("damaged image data");
  }
  std::uint8_t* out = image->pixels.data();
  for (std::uint32_t abgr : raster) {
    *out++ = static_cast<std::uint8_t>(TIFFGetR(abgr));
    *out++ = static_cast<std::uint8_t>(TIFFGetG(abgr));
    *out++ = static_cast<std::uint8_t>(TIFFGetB(abgr));
    if (channels == 4) *out++ = static_cast<std::uint8_t>(TIFFGetA(abgr));
  }
  return image;
}

}  // namespace c2pa::image
