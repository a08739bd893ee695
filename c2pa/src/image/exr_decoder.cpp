// OpenEXR through its RGBA interface, read from memory. The library reports failures by throwing;
// they end here.
#include <ImfIO.h>
#include <ImfRgbaFile.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <exception>
#include <stdexcept>

#include "image.hpp"

namespace c2pa::image {

namespace {

class MemoryIStream final : public Imf::IStream {
 public:
  explicit MemoryIStream(std::span<const std::uint8_t> data) : IStream("memory"), data_(data) {}

  bool read(char c[], int n) override {
    if (n < 0 || static_cast<std::size_t>(n) > data_.size() - position_) {
      throw std::runtime_error("unexpected end of file");
    }
    std::memcpy(c, data_.data() + position_, static_cast<std::size_t>(n));
    position_ += static_cast<std::size_t>(n);
    return position_ < data_.size();
  }
  std::uint64_t tellg() override { return position_; }
  void seekg(std::uint64_t position) override {
    position_ = static_cast<std::size_t>(std::min<std::uint64_t>(position, data_.size()));
  }

 private:
  std::span<const std::uint8_t> data_;
  std::size_t position_ = 0;
};

}  // namespace

Result<Image> decode_openexr_bytes(std::span<const std::uint8_t> data) {
  try {
    MemoryIStream stream(data);
    Imf::RgbaInputFile file(stream, 0);
    const Imath::Box2i window = file.dataWindow();
    const long long wide = static_cast<long long>(window.max.x) - window.min.x + 1;
    const long long high = static_cast<long long>(window.max.y) - window.min.y + 1;
    if (wide <= 0 || high <= 0 || wide > UINT32_MAX || high > UINT32_MAX) {
      return fail(decoding_error(ImageFormat::OpenExr, "invalid data window"));
    }
    const bool alpha = (file.channels() & Imf::WRITE_A) != 0;
    const auto w = static_cast<std::uint64_t>(wide);
    const auto h = static_cast<std::uint64_t>(high);
    if (!within_pixel_budget(w, h)) return fail(pixel_budget_error(w, h));
    // The half-float pixels are held beside the picture until they are converted.
    auto image =
        Image::allocate_decoded(static_cast<std::uint32_t>(wide), static_cast<std::uint32_t>(high),
                                alpha ? 4 : 3, w * h * sizeof(Imf::Rgba));
    if (!image) return image;
    std::vector<Imf::Rgba> pixels;
    if (!try_resize(pixels, static_cast<std::size_t>(wide) * static_cast<std::size_t>(high))) {
      return fail(
          image_error(ImageErrorKind::Limits, "The image is too large to be held in memory"));
    }
    // The frame buffer is addressed by data-window coordinates, which need not start at 0.
    const auto x0 = static_cast<std::ptrdiff_t>(window.min.x);
    const auto y0 = static_cast<std::ptrdiff_t>(window.min.y);
    file.setFrameBuffer(pixels.data() - x0 - y0 * wide, 1, static_cast<std::size_t>(wide));
    file.readPixels(window.min.y, window.max.y);

    std::uint8_t* out = image->pixels.data();
    for (const Imf::Rgba& p : pixels) {
      *out++ = linear_to_8bit(p.r);
      *out++ = linear_to_8bit(p.g);
      *out++ = linear_to_8bit(p.b);
      if (alpha) {
        // Coverage, not light: no gamma.
        float a = p.a;
        *out++ = !(a > 0.0f) ? 0 : a >= 1.0f ? 255 : static_cast<std::uint8_t>(a * 255.0f + 0.5f);
      }
    }
    return image;
  } catch (const std::exception& e) {
    return fail(decoding_error(ImageFormat::OpenExr, e.what()));
  }
}

Result<Decoded> decode_openexr(Source& source, std::uint32_t max_side) {
  auto bytes = source.read_all(ImageFormat::OpenExr);
  if (!bytes) return fail(std::move(bytes.error()));
  return fit_whole(decode_openexr_bytes(*bytes), max_side);
}

}  // namespace c2pa::image
