// The thumbnail of any bytes, as describe and embed make it: the first byte picks the format that
// the file's extension would have named, the rest is the file.
#include <cstddef>
#include <cstdint>
#include <span>

#include "image/image.hpp"
#include "thumbnail_source.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using c2pa::image::ImageFormat;
  constexpr ImageFormat kFormats[] = {ImageFormat::Jpeg,    ImageFormat::Png,     ImageFormat::Gif,
                                      ImageFormat::WebP,    ImageFormat::Tiff,    ImageFormat::Tga,
                                      ImageFormat::Dds,     ImageFormat::Bmp,     ImageFormat::Ico,
                                      ImageFormat::Hdr,     ImageFormat::OpenExr, ImageFormat::Pnm,
                                      ImageFormat::Farbfeld};
  if (size < 1) return 0;
  const ImageFormat format = kFormats[data[0] % std::size(kFormats)];
  c2pa::image::MemorySource source(std::span(data + 1, size - 1));
  (void)c2pa::thumbnail_from_source(format, source);
  return 0;
}
