#include "c2pa/thumbnail.hpp"

#include <ImfRgbaFile.h>
#include <gif_lib.h>
#include <gtest/gtest.h>
#include <tiffio.h>
#include <webp/encode.h>

#include <array>
#include <cmath>
#include <cstring>
#include <fstream>
#include <functional>
#include <future>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <vector>

#include "c2pa/assertion.hpp"
#include "c2pa/utils/work_stop.hpp"
#include "image/image.hpp"
#include "support/command.hpp"
#include "support/temp_dir.hpp"
#include "support/tiny_images.hpp"
#include "thumbnail_checks.hpp"

// stb reads the thumbnails back and writes some of the fixtures, independently of the code under
// test.
#define STB_IMAGE_STATIC
#define STB_IMAGE_IMPLEMENTATION
#define STB_IMAGE_WRITE_STATIC
#define STB_IMAGE_WRITE_IMPLEMENTATION
#define STBI_NO_STDIO
#define STBI_ONLY_JPEG
#define STBI_ONLY_PNG
#include <stb/stb_image.h>
#include <stb/stb_image_write.h>

namespace c2pa {
namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<std::uint8_t>;
using Rgba = std::array<std::uint8_t, 4>;

// Every fixture is two horizontal bands, so that lost rows, flipped images and swapped channels
// all show.
constexpr Rgba kTop = {200, 40, 60, 255};
constexpr Rgba kBottom = {30, 100, 210, 255};
constexpr Rgba kWhite = {255, 255, 255, 255};
constexpr Rgba kBlack = {0, 0, 0, 255};

struct Picture {
  std::uint32_t width;
  std::uint32_t height;
  int channels;
  Bytes pixels;

  const std::uint8_t* row(std::uint32_t y) const {
    return pixels.data() + std::size_t{y} * width * static_cast<std::size_t>(channels);
  }
};

// Grey pictures take the first sample of each colour.
Picture bands(std::uint32_t width, std::uint32_t height, int channels, Rgba top = kTop,
              Rgba bottom = kBottom) {
  const auto row_bytes = std::size_t{width} * static_cast<std::size_t>(channels);
  Picture p{width, height, channels, Bytes(row_bytes * height)};
  for (std::uint32_t y = 0; y < height; ++y) {
    const Rgba& c = y < height / 2 ? top : bottom;
    const std::array<std::uint8_t, 4> sample = channels == 1   ? Rgba{c[0]}
                                               : channels == 2 ? Rgba{c[0], c[3]}
                                                               : c;
    std::uint8_t* row = p.pixels.data() + y * row_bytes;
    for (std::size_t i = 0; i < row_bytes; ++i)
      row[i] = sample[i % static_cast<std::size_t>(channels)];
  }
  return p;
}

void append(Bytes& out, std::string_view text) { out.insert(out.end(), text.begin(), text.end()); }
void le(Bytes& out, std::uint32_t value, int size) {
  for (int i = 0; i < size; ++i) out.push_back(static_cast<std::uint8_t>(value >> (8 * i)));
}
void be(Bytes& out, std::uint32_t value, int size) {
  for (int i = size - 1; i >= 0; --i) out.push_back(static_cast<std::uint8_t>(value >> (8 * i)));
}

void stb_collect(void* context, void* data, int size) {
  auto* out = static_cast<Bytes*>(context);
  auto* bytes = static_cast<const std::uint8_t*>(data);
  out->insert(out->end(), bytes, bytes + size);
}

enum class StbKind { Png, Jpeg, Bmp, Tga };

Bytes stb_write(StbKind kind, const Picture& p) {
  Bytes out;
  int w = static_cast<int>(p.width);
  int h = static_cast<int>(p.height);
  switch (kind) {
    case StbKind::Png:
      stbi_write_png_to_func(stb_collect, &out, w, h, p.channels, p.pixels.data(), 0);
      break;
    case StbKind::Jpeg:
      stbi_write_jpg_to_func(stb_collect, &out, w, h, p.channels, p.pixels.data(), 95);
      break;
    case StbKind::Bmp:
      stbi_write_bmp_to_func(stb_collect, &out, w, h, p.channels, p.pixels.data());
      break;
    case StbKind::Tga:
      stbi_write_tga_to_func(stb_collect, &out, w, h, p.channels, p.pixels.data());
      break;
  }
  return out;
}

// The linear light that comes out as the 8-bit sample `c` after gamma 2.2.
float linear(std::uint8_t c) { return std::pow(c / 255.0f, 2.2f); }

Bytes hdr_file(const Picture& p) {
  std::vector<float> light;
  for (auto c : p.pixels) light.push_back(linear(c));
  Bytes out;
  stbi_write_hdr_to_func(stb_collect, &out, static_cast<int>(p.width), static_cast<int>(p.height),
                         p.channels, light.data());
  return out;
}

Bytes read_file(const fs::path& path) {
  auto text = pryv_test::read_text(path);
  return Bytes(text.begin(), text.end());
}

Bytes exr_file(const fs::path& scratch, const Picture& p) {
  {
    std::vector<Imf::Rgba> pixels;
    for (std::size_t i = 0; i < p.pixels.size(); i += 3) {
      pixels.emplace_back(linear(p.pixels[i]), linear(p.pixels[i + 1]), linear(p.pixels[i + 2]),
                          1.0f);
    }
    Imf::RgbaOutputFile file(scratch.c_str(), static_cast<int>(p.width), static_cast<int>(p.height),
                             Imf::WRITE_RGB);
    file.setFrameBuffer(pixels.data(), 1, p.width);
    file.writePixels(static_cast<int>(p.height));
  }
  return read_file(scratch);
}

Bytes tiff_file(const fs::path& scratch, const Picture& p) {
  TIFF* tiff = TIFFOpen(scratch.c_str(), "w");
  TIFFSetField(tiff, TIFFTAG_IMAGEWIDTH, p.width);
  TIFFSetField(tiff, TIFFTAG_IMAGELENGTH, p.height);
  TIFFSetField(tiff, TIFFTAG_SAMPLESPERPIXEL, 3);
  TIFFSetField(tiff, TIFFTAG_BITSPERSAMPLE, 8);
  TIFFSetField(tiff, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_RGB);
  TIFFSetField(tiff, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
  TIFFSetField(tiff, TIFFTAG_ROWSPERSTRIP, p.height);
  for (std::uint32_t y = 0; y < p.height; ++y) {
    TIFFWriteScanline(tiff, const_cast<std::uint8_t*>(p.row(y)), y, 0);
  }
  TIFFClose(tiff);
  return read_file(scratch);
}

Bytes webp_file(const Picture& p) {
  std::uint8_t* encoded = nullptr;
  int w = static_cast<int>(p.width);
  int h = static_cast<int>(p.height);
  std::size_t size = p.channels == 4
                         ? WebPEncodeLosslessRGBA(p.pixels.data(), w, h, w * 4, &encoded)
                         : WebPEncodeLosslessRGB(p.pixels.data(), w, h, w * 3, &encoded);
  Bytes out(encoded, encoded + size);
  WebPFree(encoded);
  return out;
}

// Two frames on one screen: the bands, then a green picture that must not be taken.
Bytes gif_file(const fs::path& scratch, std::uint32_t width, std::uint32_t height) {
  int error = 0;
  GifFileType* gif = EGifOpenFileName(scratch.c_str(), false, &error);
  GifColorType colours[4] = {
      {kTop[0], kTop[1], kTop[2]}, {kBottom[0], kBottom[1], kBottom[2]}, {0, 255, 0}, {0, 0, 0}};
  ColorMapObject* map = GifMakeMapObject(4, colours);
  EGifPutScreenDesc(gif, static_cast<int>(width), static_cast<int>(height), 2, 0, map);
  std::vector<GifPixelType> row(width);
  for (int frame = 0; frame < 2; ++frame) {
    EGifPutImageDesc(gif, 0, 0, static_cast<int>(width), static_cast<int>(height), false, nullptr);
    for (std::uint32_t y = 0; y < height; ++y) {
      std::fill(row.begin(), row.end(), frame == 1 ? 2 : y < height / 2 ? 0 : 1);
      EGifPutLine(gif, row.data(), static_cast<int>(width));
    }
  }
  EGifCloseFile(gif, &error);
  GifFreeMapObject(map);
  return read_file(scratch);
}

// An icon bitmap: the info header with the doubled height, the colours bottom-up as BGR rows
// padded to four bytes, then an empty 1-bit mask.
Bytes icon_bitmap(const Picture& p) {
  Bytes out;
  le(out, 40, 4);
  le(out, p.width, 4);
  le(out, 2 * p.height, 4);
  le(out, 1, 2);
  le(out, 24, 2);
  for (int i = 0; i < 6; ++i) le(out, 0, 4);
  for (std::uint32_t y = p.height; y-- > 0;) {
    const std::uint8_t* row = p.row(y);
    for (std::uint32_t x = 0; x < p.width; ++x) {
      out.insert(out.end(), {row[3 * x + 2], row[3 * x + 1], row[3 * x]});
    }
    out.resize(out.size() + (4 - 3 * p.width % 4) % 4);
  }
  out.resize(out.size() + std::size_t{(p.width + 31) / 32 * 4} * p.height);
  return out;
}

struct IconEntry {
  std::uint32_t width;
  std::uint32_t height;
  Bytes picture;
};

Bytes ico_file(const std::vector<IconEntry>& entries) {
  Bytes out;
  le(out, 0, 2);
  le(out, 1, 2);
  le(out, static_cast<std::uint32_t>(entries.size()), 2);
  std::uint32_t offset = 6 + 16 * static_cast<std::uint32_t>(entries.size());
  for (const auto& e : entries) {
    out.push_back(static_cast<std::uint8_t>(e.width));
    out.push_back(static_cast<std::uint8_t>(e.height));
    le(out, 0, 2);
    le(out, 1, 2);
    le(out, 24, 2);
    le(out, static_cast<std::uint32_t>(e.picture.size()), 4);
    le(out, offset, 4);
    offset += static_cast<std::uint32_t>(e.picture.size());
  }
  for (const auto& e : entries) out.insert(out.end(), e.picture.begin(), e.picture.end());
  return out;
}

// An 8 × 8 texture whose top blocks use colour index 2 and bottom blocks index 3, between white
// and black end points. DXT1 with the greater end point first interpolates thirds; DXT5 does so
// with the end points either way round.
Bytes dds_file(std::string_view code) {
  Bytes out;
  append(out, "DDS ");
  le(out, 124, 4);
  le(out, 0x81007, 4);
  le(out, 8, 4);  // height
  le(out, 8, 4);  // width
  for (int i = 0; i < 14; ++i) le(out, 0, 4);
  le(out, 32, 4);
  le(out, 0x4, 4);
  append(out, code);
  for (int i = 0; i < 5; ++i) le(out, 0, 4);
  le(out, 0x1000, 4);
  for (int i = 0; i < 4; ++i) le(out, 0, 4);
  const bool dxt1 = code == "DXT1";
  for (int block = 0; block < 4; ++block) {
    if (!dxt1) out.insert(out.end(), {255, 255, 0, 0, 0, 0, 0, 0});  // opaque alpha
    le(out, dxt1 ? 0xffff : 0x0000, 2);
    le(out, dxt1 ? 0x0000 : 0xffff, 2);
    le(out, block < 2 ? 0xaaaaaaaa : 0xffffffff, 4);
  }
  return out;
}

Bytes farbfeld_file(const Picture& p) {
  Bytes out;
  append(out, "farbfeld");
  be(out, p.width, 4);
  be(out, p.height, 4);
  for (auto c : p.pixels) be(out, c * 257u, 2);
  return out;
}

Bytes text(std::string_view s) { return Bytes(s.begin(), s.end()); }

// `header`, then each sample of `p` as decimal text (sample × scale) or big-endian binary.
Bytes netpbm(std::string_view header, const Picture& p, int binary_width = 1, unsigned scale = 1) {
  Bytes out = text(header);
  for (auto c : p.pixels) {
    if (binary_width == 0) {
      append(out, std::to_string(c * scale) + " ");
    } else {
      be(out, c * scale, binary_width);
    }
  }
  return out;
}

struct Expected {
  const char* format;  // nullptr: Error::ImageError
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  Rgba top = kTop;
  Rgba bottom = kBottom;
};

struct Case {
  const char* name;
  const char* file_name;
  std::function<Bytes(const fs::path& scratch)> fixture;
  Expected expected;
};

constexpr Rgba grey(std::uint8_t v, std::uint8_t alpha = 255) { return {v, v, v, alpha}; }

TEST(ThumbnailFromFile, DecodesScalesAndEncodesByExtension) {
  // Large pictures go through libjpeg rather than stb, which is slow under the sanitizers; grey
  // keeps them quicker still.
  constexpr Rgba kLight = grey(200);
  constexpr Rgba kDark = grey(60);
  const auto jpeg = [=](std::uint32_t w, std::uint32_t h) {
    return [=](const fs::path&) {
      Picture p = bands(w, h, 1, kLight, kDark);
      return image::encode_jpeg({p.width, p.height, p.channels, std::move(p.pixels)}, 95).value();
    };
  };
  constexpr Rgba kTopHalfAlpha = {200, 40, 60, 128};
  constexpr Rgba kAverage = {115, 70, 135, 255};
  const Case kCases[] = {
      // Sizes.
      {"landscape shrinks to the width",
       "a.jpg",
       jpeg(4000, 3000),
       {"image/jpeg", 1024, 768, kLight, kDark}},
      {"portrait shrinks to the height",
       "a.jpg",
       jpeg(3000, 4000),
       {"image/jpeg", 768, 1024, kLight, kDark}},
      {"the limit itself is kept",
       "a.jpeg",
       jpeg(1024, 1024),
       {"image/jpeg", 1024, 1024, kLight, kDark}},
      {"one side over the limit", "a.jpg", jpeg(1025, 16), {"image/jpeg", 1024, 16, kLight, kDark}},
      {"a sliver keeps one row",
       "a.ppm",
       [](const fs::path&) { return netpbm("P6 4000 2 255\n", bands(4000, 2, 3)); },
       {"image/jpeg", 1024, 1, kAverage, kAverage}},
      // PNG stays PNG only with alpha.
      {"PNG with alpha stays PNG",
       "a.png",
       [](const fs::path&) {
         return stb_write(StbKind::Png, bands(1100, 45, 4, kTopHalfAlpha, kBottom));
       },
       {"image/png", 1024, 42, kTopHalfAlpha}},
      {"grey PNG with alpha stays PNG",
       "a.png",
       [](const fs::path&) {
         return stb_write(StbKind::Png, bands(4, 4, 2, grey(90, 20), grey(180)));
       },
       {"image/png", 4, 4, grey(90, 20), grey(180)}},
      {"PNG without alpha becomes JPEG",
       "a.png",
       [](const fs::path&) { return stb_write(StbKind::Png, bands(32, 32, 3)); },
       {"image/jpeg", 32, 32}},
      // Every other format, alpha or not, becomes JPEG.
      {"upper-case TIFF extension",
       "scan.TIF",
       [](const fs::path& s) { return tiff_file(s, bands(32, 32, 3)); },
       {"image/jpeg", 32, 32}},
      {"TIFF",
       "scan.tiff",
       [](const fs::path& s) { return tiff_file(s, bands(32, 32, 3)); },
       {"image/jpeg", 32, 32}},
      {"GIF gives its first frame",
       "a.gif",
       [](const fs::path& s) { return gif_file(s, 32, 32); },
       {"image/jpeg", 32, 32}},
      {"WebP with alpha",
       "a.webp",
       [](const fs::path&) { return webp_file(bands(32, 32, 4)); },
       {"image/jpeg", 32, 32}},
      {"WebP",
       "a.WebP",
       [](const fs::path&) { return webp_file(bands(32, 32, 3)); },
       {"image/jpeg", 32, 32}},
      {"BMP",
       "a.bmp",
       [](const fs::path&) { return stb_write(StbKind::Bmp, bands(31, 32, 3)); },
       {"image/jpeg", 31, 32}},
      {"TGA",
       "a.tga",
       [](const fs::path&) { return stb_write(StbKind::Tga, bands(32, 32, 4)); },
       {"image/jpeg", 32, 32}},
      {"Radiance HDR",
       "a.hdr",
       [](const fs::path&) { return hdr_file(bands(32, 32, 3)); },
       {"image/jpeg", 32, 32}},
      {"OpenEXR",
       "a.exr",
       [](const fs::path& s) { return exr_file(s, bands(32, 32, 3)); },
       {"image/jpeg", 32, 32}},
      {"ICO takes its largest picture",
       "a.ico",
       [](const fs::path&) {
         return ico_file({{4, 4, icon_bitmap(bands(4, 4, 3, kWhite, kBlack))},
                          {32, 32, stb_write(StbKind::Png, bands(32, 32, 4))}});
       },
       {"image/jpeg", 32, 32}},
      {"ICO holding a bitmap",
       "a.ico",
       [](const fs::path&) {
         return ico_file({{30, 32, icon_bitmap(bands(30, 32, 3))}});
       },
       {"image/jpeg", 30, 32}},
      {"DDS with DXT1 blocks",
       "a.dds",
       [](const fs::path&) { return dds_file("DXT1"); },
       {"image/jpeg", 8, 8, grey(170), grey(85)}},
      {"DDS with DXT5 blocks",
       "a.dds",
       [](const fs::path&) { return dds_file("DXT5"); },
       {"image/jpeg", 8, 8, grey(85), grey(170)}},
      {"Farbfeld",
       "a.ff",
       [](const fs::path&) { return farbfeld_file(bands(32, 32, 4)); },
       {"image/jpeg", 32, 32}},
      {"Farbfeld, long extension",
       "a.farbfeld",
       [](const fs::path&) { return farbfeld_file(bands(32, 32, 4)); },
       {"image/jpeg", 32, 32}},
      // The netpbm family, ASCII and binary.
      {"PBM in ASCII, blanks between bits optional",
       "a.pbm",
       [](const fs::path&) { return text("P1\n# comment\n4 4\n0 0 0 0\n0000\n1 1 1 1\n1111\n"); },
       {"image/jpeg", 4, 4, kWhite, kBlack}},
      {"PBM in binary, rows padded",
       "a.pbm",
       [](const fs::path&) {
         Bytes b = text("P4 10 4\n");
         b.insert(b.end(), {0x00, 0x00, 0x00, 0x00, 0xff, 0xc0, 0xff, 0xc0});
         return b;
       },
       {"image/jpeg", 10, 4, kWhite, kBlack}},
      {"PGM in ASCII with a maximum of 100",
       "a.pgm",
       [](const fs::path&) {
         return netpbm("P2 4 4 100\n", bands(4, 4, 1, grey(80), grey(20)), 0);
       },
       {"image/jpeg", 4, 4, grey(204), grey(51)}},
      {"PGM with two-byte samples",
       "a.pgm",
       [](const fs::path&) {
         return netpbm("P5 4 4 1000\n", bands(4, 4, 1, grey(200), grey(50)), 2, 4);
       },
       {"image/jpeg", 4, 4, grey(204), grey(51)}},
      {"PPM in ASCII",
       "a.ppm",
       [](const fs::path&) { return netpbm("P3\n32 32\n255\n", bands(32, 32, 3), 0); },
       {"image/jpeg", 32, 32}},
      {"PAM with alpha",
       "a.pam",
       [](const fs::path&) {
         return netpbm("P7\nWIDTH 32\nHEIGHT 32\nDEPTH 4\nMAXVAL 255\nTUPLTYPE RGB_ALPHA\nENDHDR\n",
                       bands(32, 32, 4));
       },
       {"image/jpeg", 32, 32}},
      // Refusals.
      {"an unknown extension", "picture.jpe", jpeg(8, 8), {nullptr}},
      {"no extension", "picture", jpeg(8, 8), {nullptr}},
      {"AVIF is known but cannot be decoded",
       "a.avif",
       [](const fs::path&) {
         return text(
             "\0\0\0\x1c"
             "ftypavif");
       },
       {nullptr}},
      {"JPEG data named .png", "a.png", jpeg(8, 8), {nullptr}},
      {"PNG data named .tga",
       "a.tga",
       [](const fs::path&) { return stb_write(StbKind::Png, bands(8, 8, 3)); },
       {nullptr}},
      {"a JPEG cut short in its header",
       "a.jpg",
       [](const fs::path&) {
         Bytes b = stb_write(StbKind::Jpeg, bands(8, 8, 3));
         b.resize(40);
         return b;
       },
       {nullptr}},
      {"a JPEG whose picture data ends early",
       "a.jpg",
       [](const fs::path&) {
         Picture p = bands(256, 256, 3);
         Bytes b =
             image::encode_jpeg({p.width, p.height, p.channels, std::move(p.pixels)}, 95).value();
         b.resize(b.size() * 3 / 4);
         return b;
       },
       {nullptr}},
      {"a pixmap cut short",
       "a.ppm",
       [](const fs::path&) { return text("P6 4 4 255\nabc"); },
       {nullptr}},
      {"a DDS of an unsupported kind",
       "a.dds",
       [](const fs::path&) { return dds_file("ATI2"); },
       {nullptr}},
  };

  pryv_test::TempDir dir;
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    auto path = dir / c.file_name;
    Bytes bytes = c.fixture(dir / "scratch");
    pryv_test::write_bytes(path, std::string(bytes.begin(), bytes.end()));
    auto thumbnail = thumbnail_from_file(path);
    fs::remove(path);
    if (!c.expected.format) {
      ASSERT_FALSE(thumbnail.has_value());
      EXPECT_EQ(thumbnail.error(), Error::Kind::ImageError);
      continue;
    }
    ASSERT_TRUE(thumbnail.has_value()) << thumbnail.error().fmt();
    EXPECT_EQ(thumbnail->first, c.expected.format);

    const Bytes& out = thumbnail->second;
    int width = 0;
    int height = 0;
    int channels = 0;
    std::unique_ptr<stbi_uc, decltype(&stbi_image_free)> pixels(
        stbi_load_from_memory(out.data(), static_cast<int>(out.size()), &width, &height, &channels,
                              4),
        &stbi_image_free);
    ASSERT_TRUE(pixels) << stbi_failure_reason();
    EXPECT_EQ(static_cast<std::uint32_t>(width), c.expected.width);
    EXPECT_EQ(static_cast<std::uint32_t>(height), c.expected.height);
    const bool png = c.expected.format == std::string_view(kThumbnailPng);
    // Samples in the middle of each band; JPEG is lossy, so colours only come close.
    auto near = [&](int y, const Rgba& want, const char* where) {
      const stbi_uc* p = pixels.get() + (std::size_t(y) * width + width / 2) * 4;
      for (int i = 0; i < (png ? 4 : 3); ++i) {
        EXPECT_NEAR(p[i], want[i], 12) << where << " sample " << i;
      }
    };
    near(height / 4, c.expected.top, "top");
    near(height - 1 - height / 4, c.expected.bottom, "bottom");
  }
}

// The thumbnail of `path` is the very bytes that `whole`, the picture decoded whole as stored,
// makes once shrunk, turned as the file's `orientation` says and encoded; or, when `within` is
// given, its pixels are that far from that picture at the most.
void expect_the_whole_picture_shrunk(const fs::path& path, const Result<image::Image>& whole,
                                     std::optional<thumbnail_checks::Distance> within = {},
                                     image::Orientation orientation = image::kAsStored) {
  ASSERT_TRUE(whole.has_value()) << whole.error().fmt();
  const auto [width, height] = image::fitted_size(whole->width, whole->height, kThumbnailMaxSide);
  auto scaled = image::scale_area_average(*whole, width, height);
  ASSERT_TRUE(scaled.has_value());
  scaled = image::oriented(std::move(*scaled), orientation);
  ASSERT_TRUE(scaled.has_value());
  auto expected = image::encode_jpeg(*scaled, kThumbnailJpegQuality);
  ASSERT_TRUE(expected.has_value());

  auto thumbnail = thumbnail_from_file(path);
  ASSERT_TRUE(thumbnail.has_value()) << thumbnail.error().fmt();
  EXPECT_EQ(thumbnail->first, kThumbnailJpeg);
  if (!within) {
    EXPECT_TRUE(thumbnail->second == *expected);
    return;
  }
  const int channels = scaled->channels;
  const auto apart = thumbnail_checks::distance(
      thumbnail_checks::read_back(*thumbnail, channels),
      thumbnail_checks::read_back(Thumbnail{kThumbnailJpeg, *expected}, channels));
  EXPECT_LE(apart.mean, within->mean);
  EXPECT_LE(apart.most, within->most);
}

// Large JPEGs are decoded by libjpeg at the smallest scale that still covers the thumbnail and
// averaged row by row while they are decoded. Their thumbnails are what decoding the whole picture,
// then shrinking and encoding it, makes: the very bytes where libjpeg decodes at full size, and
// close to them where it shrinks by whole blocks, which does not average the pixels of noise
// (the worst case) exactly; real files of each kind of JPEG that libjpeg decodes along its own
// path.
TEST(ThumbnailFromFile, JpegShrunkWhileDecodedIsTheWholePictureShrunk) {
  struct Case {
    const char* name;
    std::string command;  // writes the file named after it
    const char* shows;    // what ImageMagick's identify tells of that file
    // How far the thumbnail may be from the whole picture's; none: the same bytes.
    std::optional<thumbnail_checks::Distance> within;
    // Comments of 60,000 bytes put after the start of the image, which libjpeg skips over the
    // pieces that the file is read in. They hold end-of-image markers, so that a skip that lands
    // wrong ends the picture.
    int long_comments = 0;
  };
  // ImageMagick's noise differs with the number of threads that make it, even from one seed:
  // one thread makes the same file on every machine.
  const std::string kNoise = "convert -limit thread 1 -seed 1 -size ";
  const std::string kColour = " gradient:red-blue +noise Gaussian ";
  // Measured: means of 1.6 to 4.5 and at most 49 apart for ImageMagick's noise on a gradient;
  // 24 and 182 for ffmpeg's noise of one grey level a pixel, which libjpeg shrinks at 3/8.
  const thumbnail_checks::Distance kScaledNoise = {5, 56};
  const Case kCases[] = {
      {"a photograph-sized JPEG of noise from ffmpeg",
       "ffmpeg -loglevel error -y -f lavfi -i "
       "\"nullsrc=s=3000x2200,geq=lum='random(1)*255':cb=128:cr=128\" -frames:v 1 -q:v 2",
       "3000 2200 sRGB None 2x2,1x1,1x1", thumbnail_checks::Distance{25, 192}},
      {"full-resolution chroma, uneven in both directions",
       kNoise + "4097x3001" + kColour + "-sampling-factor 1x1", "4097 3001 sRGB None 1x1,1x1,1x1",
       kScaledNoise},
      {"chroma halved across", kNoise + "2000x1500" + kColour + "-sampling-factor 2x1",
       "2000 1500 sRGB None 2x1,1x1,1x1", kScaledNoise},
      {"progressive", kNoise + "2400x1800" + kColour + "-sampling-factor 2x2 -interlace Plane",
       "2400 1800 sRGB JPEG 2x2,1x1,1x1", kScaledNoise},
      {"grey", kNoise + "2500x1700" + kColour + "-colorspace Gray", "2500 1700 Gray None 1x1",
       kScaledNoise},
      {"CMYK", kNoise + "1600x1200" + kColour + "-colorspace CMYK",
       "1600 1200 CMYK None 1x1,1x1,1x1,1x1", kScaledNoise},
      {"one column over", kNoise + "1025x7" + kColour + "-sampling-factor 2x2",
       "1025 7 sRGB None 2x2,1x1,1x1"},
      {"one row over", kNoise + "3x1025" + kColour + "-sampling-factor 2x2",
       "3 1025 sRGB None 2x2,1x1,1x1"},
      {"the limit itself, decoded whole", kNoise + "1024x1024" + kColour + "-colorspace CMYK",
       "1024 1024 CMYK None 1x1,1x1,1x1,1x1"},
      {"long comments to skip", kNoise + "1100x900" + kColour, "1100 900 sRGB None 1x1,1x1,1x1",
       std::nullopt, 3},
  };
  pryv_test::TempDir dir;
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    const auto path = dir / "a.jpg";
    const std::string quoted = pryv_test::shell_quoted(path.string());
    pryv_test::command_output(c.command + " " + quoted);
    ASSERT_EQ(pryv_test::command_output(
                  "identify -format '%w %h %[colorspace] %[interlace] %[jpeg:sampling-factor]' " +
                  quoted),
              c.shows);
    Bytes file = read_file(path);
    for (int i = 0; i < c.long_comments; ++i) {
      Bytes comment = {0xFF, 0xFE, 60002 >> 8, 60002 & 0xFF};
      for (int k = 0; k < 30000; ++k) comment.insert(comment.end(), {0xFF, 0xD9});
      file.insert(file.begin() + 2, comment.begin(), comment.end());
    }
    pryv_test::write_bytes(path, std::string(file.begin(), file.end()));

    expect_the_whole_picture_shrunk(path, image::decode(image::ImageFormat::Jpeg, file), c.within);
  }
}

// Large TIFFs are averaged row by row while they are decoded; their thumbnails must be the very
// bytes that decoding the whole picture, then shrinking and encoding it, make. A picture stored
// from another corner is shrunk as it is stored and turned after.
TEST(ThumbnailFromFile, TiffShrunkWhileDecodedIsTheWholePictureShrunk) {
  struct Case {
    const char* name;
    std::string options;  // ImageMagick's, for a noisy picture of 1500 x 1100
    const char* shows;    // a line that tiffinfo prints of that file
    image::Orientation orientation = image::kAsStored;
  };
  const Case kCases[] = {
      {"strips of 7 rows, the last one short",
       "-depth 8 -define tiff:rows-per-strip=7 -compress lzw", "Rows/Strip: 7"},
      {"16-bit with alpha", "-alpha set -define tiff:rows-per-strip=64 -compress zip",
       "Extra Samples: 1<unassoc-alpha>"},
      {"16-bit grey", "-colorspace Gray", "min-is-black"},
      {"JPEG-compressed", "-compress jpeg -sampling-factor 2x2", "Compression Scheme: JPEG"},
      {"tiles", "-define tiff:tile-geometry=256x256", "Tile Width: 256 Tile Length: 256"},
      {"stored from the bottom", "-orient BottomLeft", "Orientation: row 0 bottom, col 0 lhs", 4},
  };
  pryv_test::TempDir dir;
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    const auto path = dir / "a.tif";
    const std::string quoted = pryv_test::shell_quoted(path.string());
    pryv_test::command_output("convert -seed 1 -size 1500x1100 gradient:red-blue +noise Gaussian " +
                              c.options + " " + quoted);
    ASSERT_NE(pryv_test::command_output("tiffinfo " + quoted + " 2>&1").find(c.shows),
              std::string::npos);
    const Bytes file = read_file(path);

    expect_the_whole_picture_shrunk(path, image::decode(image::ImageFormat::Tiff, file),
                                    std::nullopt, c.orientation);
  }
}

TEST(ThumbnailFromFile, WhatIsNotABoundedImageFileFailsBeforeAnythingIsHeld) {
  pryv_test::TempDir dir;
  fs::create_directory(dir / "folder.jpg");
  fs::create_symlink("/dev/zero", dir / "endless.jpg");
  {
    // Sparse: one byte too many, and a real PNG signature at its start.
    std::FILE* big = std::fopen((dir / "big.png").c_str(), "wb");
    ASSERT_NE(big, nullptr);
    std::fwrite("\x89PNG\r\n\x1a\n", 1, 8, big);
    std::fclose(big);
    fs::resize_file(dir / "big.png", kThumbnailSourceMaxFileSize + 1);
  }
  struct Case {
    const char* name;
    const char* file_name;
    std::string error;
  };
  const Case kCases[] = {
      {"a folder named as a JPEG", "folder.jpg", "Is a directory (os error 21)"},
      {"a link to a device that never ends", "endless.jpg", ""},
      {"a file larger than a thumbnail is made from", "big.png", "The image file is too large"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    auto thumbnail = thumbnail_from_file(dir / c.file_name);
    ASSERT_FALSE(thumbnail.has_value());
    EXPECT_EQ(thumbnail.error(), Error::Kind::ImageError);
    if (!c.error.empty()) {
      EXPECT_NE(thumbnail.error().fmt().find(c.error), std::string::npos)
          << thumbnail.error().fmt();
    }
  }
}

using thumbnail_checks::peak_mib;
using thumbnail_checks::reset_peak;

// An ImageMagick GIF of 4 x 4 whose one frame's descriptor is rewritten to declare width x height:
// a few bytes that asked giflib for the frame's whole raster.
void write_gif_declaring_frame(const fs::path& path, std::uint16_t width, std::uint16_t height) {
  pryv_test::command_output("convert -size 4x4 xc:red " + pryv_test::shell_quoted(path.string()));
  Bytes gif = read_file(path);
  std::size_t at = 13;
  if (gif.at(10) & 0x80) at += 3u << ((gif.at(10) & 7) + 1);  // the global colour table
  while (gif.at(at) == 0x21) {  // extensions: introducer, label, then sub-blocks up to an empty one
    at += 2;
    while (gif.at(at) != 0) at += gif.at(at) + 1u;
    ++at;
  }
  ASSERT_EQ(gif.at(at), 0x2C) << "no image descriptor";
  for (auto [offset, value] : {std::pair(5u, width), std::pair(7u, height)}) {
    gif.at(at + offset) = static_cast<std::uint8_t>(value);
    gif.at(at + offset + 1) = static_cast<std::uint8_t>(value >> 8);
  }
  pryv_test::write_bytes(path, std::string(gif.begin(), gif.end()));
}

// Files of a few hundred kilobytes that declare pictures of gigabytes. What a header declares
// past the pixel budget is refused before a pixel is held; a JPEG is decoded scaled down by
// libjpeg instead, to a thumbnail of the same shape.
TEST(ThumbnailFromFile, PicturesPastThePixelBudgetAreRefusedFromTheirHeaders) {
  struct Case {
    const char* name;
    const char* file_name;
    std::function<void(const fs::path&)> make;
    std::string error;  // empty: a thumbnail of this size is made
    std::pair<std::uint32_t, std::uint32_t> thumbnail = {0, 0};
  };
  auto write = [](const Bytes& bytes) {
    return [bytes](const fs::path& path) {
      pryv_test::write_bytes(path, std::string(bytes.begin(), bytes.end()));
    };
  };
  const Case kCases[] = {
      {"an RGB PNG of 20000 x 20000 in 1.6 MB", "bomb.png",
       write(pryv_test::png_bomb(20000, 20000)),
       "The image is too large to be decoded: 20000 x 20000 pixels"},
      {"one row past the budget", "tall.png", write(pryv_test::png_bomb(8192, 8193)),
       "The image is too large to be decoded: 8192 x 8193 pixels"},
      {"a TIFF of 16000 x 16000 in 130 KB", "bomb.tif", write(pryv_test::tiff_bomb(16000, 16000)),
       "The image is too large to be decoded: 16000 x 16000 pixels"},
      {"a GIF of 4 x 4 whose frame declares 65535 x 65535", "frame.gif",
       [](const fs::path& path) { write_gif_declaring_frame(path, 65535, 65535); },
       "The image is too large to be decoded: 65535 x 65535 pixels"},
      {"a JPEG past the budget, decoded at an eighth of its size",
       "big.jpg",
       [](const fs::path& path) {
         pryv_test::command_output(
             "ffmpeg -loglevel error -y -f lavfi -i color=c=gray:s=12000x6000 -frames:v 1 " +
             pryv_test::shell_quoted(path.string()));
       },
       "",
       {1024, 512}},
  };
  pryv_test::TempDir dir;
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    const auto path = dir / c.file_name;
    c.make(path);
    reset_peak();
    auto thumbnail = thumbnail_from_file(path);
    EXPECT_LT(peak_mib(), 512);
    if (c.error.empty()) {
      ASSERT_TRUE(thumbnail.has_value()) << thumbnail.error().fmt();
      int width = 0, height = 0, channels = 0;
      ASSERT_NE(stbi_info_from_memory(thumbnail->second.data(),
                                      static_cast<int>(thumbnail->second.size()), &width, &height,
                                      &channels),
                0);
      EXPECT_EQ(std::pair(static_cast<std::uint32_t>(width), static_cast<std::uint32_t>(height)),
                c.thumbnail);
      continue;
    }
    if (thumbnail) {
      ADD_FAILURE() << "a thumbnail of " << thumbnail->second.size() << " bytes";
      continue;
    }
    EXPECT_EQ(thumbnail.error(), Error::Kind::ImageError);
    EXPECT_EQ(thumbnail.error().fmt(), c.error);
  }
}

// The frame of a GIF is read a row at a time; an interlaced one comes in four passes of rows.
TEST(ThumbnailFromFile, InterlacedGifGivesTheThumbnailOfItsRowsInOrder) {
  pryv_test::TempDir dir;
  Bytes thumbnails[2];
  const char* kInterlace[] = {"none", "GIF"};
  for (int i = 0; i < 2; ++i) {
    const auto path = dir / (std::string(kInterlace[i]) + ".gif");
    pryv_test::command_output("convert -size 37x29 gradient:red-blue -interlace " +
                              std::string(kInterlace[i]) + " " +
                              pryv_test::shell_quoted(path.string()));
    auto thumbnail = thumbnail_from_file(path);
    ASSERT_TRUE(thumbnail.has_value()) << thumbnail.error().fmt();
    thumbnails[i] = thumbnail->second;
  }
  EXPECT_EQ(thumbnails[1], thumbnails[0]);
  int width = 0, height = 0, channels = 0;
  std::unique_ptr<stbi_uc, decltype(&stbi_image_free)> pixels(
      stbi_load_from_memory(thumbnails[0].data(), static_cast<int>(thumbnails[0].size()), &width,
                            &height, &channels, 3),
      stbi_image_free);
  ASSERT_NE(pixels, nullptr);
  ASSERT_EQ(std::pair(width, height), std::pair(37, 29));
  const stbi_uc* top = pixels.get();
  const stbi_uc* bottom = pixels.get() + 3 * 37 * 28;
  EXPECT_GT(top[0], 200);
  EXPECT_LT(top[2], 60);
  EXPECT_LT(bottom[0], 60);
  EXPECT_GT(bottom[2], 200);
}

// Sixteen thumbnails of 8192 x 8192 PNGs at once held 3 GiB of pixels: every decoder takes its
// share of one budget of decoded bytes before it holds a picture, and waits for it.
TEST(ThumbnailFromFile, ManyLargePicturesAtOnceStayWithinTheDecodeBudget) {
  pryv_test::TempDir dir;
  const auto path = dir / "large.png";
  const Bytes bomb = pryv_test::png_bomb(8192, 8192);
  pryv_test::write_bytes(path, std::string(bomb.begin(), bomb.end()));
  reset_peak();
  std::vector<std::future<Result<Thumbnail>>> runs;
  for (int i = 0; i < 16; ++i) {
    runs.push_back(std::async(std::launch::async, [&path] { return thumbnail_from_file(path); }));
  }
  for (auto& run : runs) {
    auto thumbnail = run.get();
    ASSERT_TRUE(thumbnail.has_value()) << thumbnail.error().fmt();
  }
  EXPECT_LT(peak_mib(), 1536);
  EXPECT_LE(image::decode_budget().peak(), image::kDecodeBudgetBytes);
  EXPECT_EQ(image::decode_budget().in_use(), 0u);
}

// A text chunk that declares 2 GiB in a file of 4 KB made libpng allocate the 2 GiB: chunk
// lengths are checked against the file before libpng reads a chunk.
TEST(ThumbnailFromFile, PngChunksLongerThanTheFileAreRefusedBeforeLibpngReadsThem) {
  struct Case {
    const char* type;
    std::uint32_t declared;
    std::string error;  // empty: decoded
  };
  const Case kCases[] = {
      {"tEXt", 0x7FFFFFF0, "the tEXt chunk declares 2147483632 bytes, past the end of the file"},
      {"zTXt", 0x7FFFFFF0, "the zTXt chunk declares 2147483632 bytes, past the end of the file"},
      {"iTXt", 0x7FFFFFF0, "the iTXt chunk declares 2147483632 bytes, past the end of the file"},
      {"tEXt", 0xFFFFFFFF, "the tEXt chunk declares 4294967295 bytes, past the end of the file"},
      // Its keyword, its separator and its text, exactly as declared.
      {"tEXt", 8 + 4096, ""},
  };
  const Bytes png = pryv_test::tiny_png();
  pryv_test::TempDir dir;
  for (const auto& c : kCases) {
    SCOPED_TRACE(std::string(c.type) + " declaring " + std::to_string(c.declared));
    const auto path = dir / "text.png";
    const Bytes file = pryv_test::png_with_chunk_declaring(png, c.type, c.declared, 4096);
    pryv_test::write_bytes(path, std::string(file.begin(), file.end()));
    reset_peak();
    auto thumbnail = thumbnail_from_file(path);
    EXPECT_LT(peak_mib(), 512);
    if (c.error.empty()) {
      EXPECT_TRUE(thumbnail.has_value()) << thumbnail.error().fmt();
      continue;
    }
    ASSERT_FALSE(thumbnail.has_value());
    EXPECT_NE(thumbnail.error().fmt().find(c.error), std::string::npos) << thumbnail.error().fmt();
  }
}

// A thumbnail made on a thread of its own follows the stop of the work that started it: a describe
// or an embed whose client has gone does not go on decoding.
TEST(ThumbnailMeanwhile, FollowsTheStopOfTheWorkThatStartedIt) {
  pryv_test::TempDir dir;
  const auto path = dir / "a.png";
  const Bytes png = pryv_test::tiny_png();
  pryv_test::write_bytes(path, std::string(png.begin(), png.end()));
  std::stop_source stopped;
  stopped.request_stop();
  ThumbnailInProgress pending;
  {
    const utils::WorkStopScope scope(stopped.get_token());
    pending = thumbnail_meanwhile(path);
  }
  ASSERT_FALSE(pending.get().has_value());
  EXPECT_EQ(pending.get().error().fmt(), image::stopped_error().fmt());

  const auto made = thumbnail_meanwhile(path);
  EXPECT_TRUE(made.get().has_value());
}

TEST(ThumbnailFromAssertion, FormatComesFromTheLabel) {
  const Bytes kImage = {0xff, 0xd8, 0xff, 0xd9};
  struct Case {
    const char* name;
    Assertion assertion;
    const char* format;
    Bytes bytes;
  };
  const Case kCases[] = {
      {"claim thumbnail", Assertion::make("c2pa.thumbnail.claim.jpeg", 1, BinaryData{kImage}),
       "image/jpeg", kImage},
      {"upper-case word, instance suffix",
       Assertion::make("c2pa.thumbnail.ingredient.PNG__2", 1, BinaryData{kImage}), "image/png",
       kImage},
      {"three parts only", Assertion::make("c2pa.thumbnail.claim", 1, BinaryData{kImage}),
       "image/none", kImage},
      {"text data", Assertion::make("c2pa.thumbnail.claim.svg", 1, JsonData{"<svg/>"}), "image/svg",
       text("<svg/>")},
      {"identified data",
       Assertion::from_uuid("c2pa.thumbnail.claim.jpeg", std::string(32, '0'), kImage),
       "image/jpeg", kImage},
  };
  for (const auto& c : kCases) {
    auto [format, bytes] = Ingredient::thumbnail_from_assertion(c.assertion);
    EXPECT_EQ(format, c.format) << c.name;
    EXPECT_EQ(bytes, c.bytes) << c.name;
  }
}

}  // namespace
}  // namespace c2pa
