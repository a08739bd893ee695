// BMP, TGA and Radiance HDR through stb_image, built here with only those three decoders. stb
// chooses among its decoders by content, so each file is first checked to be the one its name
// says: a picture named .tga must not be read as a BMP because its first bytes happen to fit.
#include <climits>
#include <cstring>
#include <memory>

#define STB_IMAGE_IMPLEMENTATION
#define STB_IMAGE_STATIC
#define STBI_NO_STDIO
#define STBI_ONLY_BMP
#define STBI_ONLY_TGA
#define STBI_ONLY_HDR
#include <stb/stb_image.h>

#include "c2pa/endian.hpp"
#include "image.hpp"

namespace c2pa::image {

namespace {

bool starts_with(std::span<const std::uint8_t> data, std::string_view prefix) {
  return data.size() >= prefix.size() &&
         std::memcmp(data.data(), prefix.data(), prefix.size()) == 0;
}

// The signatures stb recognises its BMP and HDR decoders by.
bool looks_like_bmp(std::span<const std::uint8_t> data) { return starts_with(data, "BM"); }
bool looks_like_hdr(std::span<const std::uint8_t> data) {
  return starts_with(data, "#?RADIANCE\n") || starts_with(data, "#?RGBE\n");
}

bool stb_would_choose(ImageFormat format, std::span<const std::uint8_t> data) {
  switch (format) {
    case ImageFormat::Bmp:
      return looks_like_bmp(data);
    case ImageFormat::Hdr:
      return looks_like_hdr(data);
    default:  // TGA has no signature; stb tries it last
      return !looks_like_bmp(data) && !looks_like_hdr(data);
  }
}

struct StbFree {
  void operator()(stbi_uc* pixels) const { stbi_image_free(pixels); }
};

}  // namespace

Result<Image> decode_stb(ImageFormat format, std::span<const std::uint8_t> data) {
  if (data.size() > static_cast<std::size_t>(INT_MAX)) {
    return fail(image_error(ImageErrorKind::Limits, "The image file is too large"));
  }
  if (!stb_would_choose(format, data)) {
    return fail(decoding_error(format, "the data is not in this format"));
  }
  int width = 0;
  int height = 0;
  int channels = 0;
  // stb allocates the pixels its header declares before it reads them.
  DecodeBudget::Reservation held;
  if (stbi_info_from_memory(data.data(), static_cast<int>(data.size()), &width, &height,
                            &channels)) {
    const auto wide = static_cast<std::uint64_t>(width);
    const auto high = static_cast<std::uint64_t>(height);
    if (!within_pixel_budget(wide, high)) return fail(pixel_budget_error(wide, high));
    // stb's pixels and their copy here; a Radiance picture passes through floats first.
    const std::uint64_t copies = format == ImageFormat::Hdr ? 6 : 2;
    auto reserved =
        decode_budget().reserve(wide * high * static_cast<std::uint64_t>(channels) * copies);
    if (!reserved) return fail(std::move(reserved.error()));
    held = std::move(*reserved);
  }
  std::unique_ptr<stbi_uc, StbFree> pixels(stbi_load_from_memory(
      data.data(), static_cast<int>(data.size()), &width, &height, &channels, 0));
  if (!pixels) return fail(decoding_error(format, stbi_failure_reason()));
  auto image = Image::allocate(static_cast<std::uint32_t>(width),
                               static_cast<std::uint32_t>(height), channels);
  if (!image) return image;
  image->held = std::move(held);
  std::memcpy(image->pixels.data(), pixels.get(), image->pixels.size());
  return image;
}

Result<Image> decode_icon_bitmap(std::span<const std::uint8_t> dib) {
  constexpr std::size_t kFileHeader = 14;
  constexpr std::size_t kInfoHeader = 40;
  if (dib.size() < kInfoHeader) return fail(decoding_error(ImageFormat::Ico, "bitmap too short"));
  auto le32 = [&](std::size_t at) { return endian::load_le<std::uint32_t>(dib.subspan(at)); };
  const std::uint32_t header_size = le32(0);
  const auto height = static_cast<std::int32_t>(le32(8));
  const auto bits = endian::load_le<std::uint16_t>(dib.subspan(14));
  const std::uint32_t compression = le32(16);
  const std::uint32_t colours_used = le32(32);
  if (header_size < kInfoHeader || header_size > dib.size() || bits == 0 || bits > 32) {
    return fail(decoding_error(ImageFormat::Ico, "invalid bitmap header"));
  }
  // The offset of the pixels, which stb takes from the file header we put in front.
  std::uint64_t offset = kFileHeader + header_size;
  if (compression == 3 && header_size == kInfoHeader) offset += 12;  // the three colour masks
  if (bits <= 8) offset += 4 * std::uint64_t{colours_used != 0 ? colours_used : 1u << bits};
  if (offset > kFileHeader + dib.size()) {
    return fail(decoding_error(ImageFormat::Ico, "invalid bitmap header"));
  }

  std::vector<std::uint8_t> file;
  if (!try_resize(file, kFileHeader + dib.size())) {
    return fail(image_error(ImageErrorKind::Limits, "The image is too large to be held in memory"));
  }
  file[0] = 'B';
  file[1] = 'M';
  std::span<std::uint8_t> bytes(file);
  endian::store_le(bytes.subspan(2), static_cast<std::uint32_t>(file.size()));
  endian::store_le(bytes.subspan(10), static_cast<std::uint32_t>(offset));
  std::memcpy(file.data() + kFileHeader, dib.data(), dib.size());
  // The stored height counts the transparency mask below the colours; only the colours are read.
  endian::store_le(bytes.subspan(kFileHeader + 8), static_cast<std::uint32_t>(height / 2));
  auto image = decode_stb(ImageFormat::Bmp, file);
  if (!image) return fail(decoding_error(ImageFormat::Ico, image.error().fmt()));
  return image;
}

namespace {

Result<Decoded> decode_with_stb(ImageFormat format, Source& source, std::uint32_t max_side) {
  auto bytes = source.read_all(format);
  if (!bytes) return fail(std::move(bytes.error()));
  return fit_whole(decode_stb(format, *bytes), max_side);
}

}  // namespace

Result<Decoded> decode_bmp(Source& source, std::uint32_t max_side) {
  return decode_with_stb(ImageFormat::Bmp, source, max_side);
}
Result<Decoded> decode_tga(Source& source, std::uint32_t max_side) {
  return decode_with_stb(ImageFormat::Tga, source, max_side);
}
Result<Decoded> decode_hdr(Source& source, std::uint32_t max_side) {
  return decode_with_stb(ImageFormat::Hdr, source, max_side);
}

}  // namespace c2pa::image
