// Thumbnails of the formats read by readers of our own (BMP and icons, TGA, Radiance, DDS, PNM,
// Farbfeld) and of OpenEXR: real files decode as an independent reader decodes them, a header
// that declares more than its file holds is refused before anything is held, a large picture
// costs memory by its thumbnail's size, and a decode ends once its work is stopped.
#include <ImfHeader.h>
#include <ImfRgbaFile.h>
#include <ImfTiledRgbaFile.h>
#include <gtest/gtest.h>
#include <zlib.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <functional>
#include <stop_token>
#include <string>
#include <vector>

#include "c2pa/thumbnail.hpp"
#include "c2pa/utils/work_stop.hpp"
#include "image/image.hpp"
#include "support/bytes.hpp"
#include "support/command.hpp"
#include "support/hostile_images.hpp"
#include "support/temp_dir.hpp"
#include "support/tiny_images.hpp"
#include "thumbnail_checks.hpp"

// stb decoded Radiance pictures before our reader did: what it makes of them is what they must
// still show.
#define STB_IMAGE_STATIC
#define STB_IMAGE_IMPLEMENTATION
#define STBI_NO_STDIO
#define STBI_ONLY_HDR
#include <stb/stb_image.h>

namespace c2pa {
namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<std::uint8_t>;
using image::ImageFormat;
using pryv_test::cat;
using pryv_test::png_chunk;
using pryv_test::read_file;
using pryv_test::write_file;
using thumbnail_checks::distance;
using thumbnail_checks::Pixels;
using thumbnail_checks::reference;

void le(Bytes& out, std::uint32_t value, int size) {
  for (int i = 0; i < size; ++i) out.push_back(static_cast<std::uint8_t>(value >> (8 * i)));
}

std::uint32_t le32(const Bytes& bytes, std::size_t at) {
  return bytes.at(at) | bytes.at(at + 1) << 8 | bytes.at(at + 2) << 16 |
         static_cast<std::uint32_t>(bytes.at(at + 3)) << 24;
}

void store_le(Bytes& bytes, std::size_t at, std::uint32_t value, int size) {
  for (int i = 0; i < size; ++i) bytes.at(at + i) = static_cast<std::uint8_t>(value >> (8 * i));
}

std::string run(std::string command, const fs::path& in, const fs::path& out) {
  for (auto [token, path] : {std::pair{"{in}", &in}, std::pair{"{out}", &out}}) {
    for (auto at = command.find(token); at != std::string::npos; at = command.find(token)) {
      command.replace(at, std::strlen(token), pryv_test::shell_quoted(path->string()));
    }
  }
  std::string output = pryv_test::command_output(command);
  while (!output.empty() && output.back() == '\n') output.pop_back();
  return output;
}

ImageFormat format_of(const fs::path& path) {
  return image::format_from_extension(path.extension().string().substr(1)).value();
}

Pixels pixels_of(const image::Image& image) {
  return {image.width, image.height, image.channels, image.pixels};
}

// A source that asks the work's stop once a read reaches `trigger`, as a client that goes away
// while its thumbnail is being made.
class StoppingSource final : public image::Source {
 public:
  StoppingSource(const Bytes& bytes, std::uint64_t trigger, std::stop_source& stop)
      : bytes_(bytes), trigger_(trigger), stop_(stop) {}
  std::uint64_t size() const override { return bytes_.size(); }
  Result<std::size_t> read_at(std::uint64_t offset, std::span<std::uint8_t> out) override {
    image::MemorySource inner(bytes_);
    auto n = inner.read_at(offset, out);
    if (n && offset + *n > trigger_) stop_.request_stop();
    return n;
  }

 private:
  const Bytes& bytes_;
  std::uint64_t trigger_;
  std::stop_source& stop_;
};

// A decode whose work is stopped half way through its file ends with the stop's error.
void expect_stopped_half_way(ImageFormat format, const Bytes& bytes) {
  std::stop_source stop;
  const utils::WorkStopScope scope(stop.get_token());
  StoppingSource source(bytes, bytes.size() / 2, stop);
  auto decoded = image::decode_within(format, source, kThumbnailMaxSide);
  ASSERT_FALSE(decoded.has_value());
  EXPECT_EQ(decoded.error().fmt(), image::stopped_error().fmt());
}

// stb's reading of a Radiance picture, in RGB, shrunk as a thumbnail is.
Pixels stb_reference(const Bytes& bytes) {
  int width = 0;
  int height = 0;
  int stored = 0;
  std::unique_ptr<stbi_uc, decltype(&stbi_image_free)> pixels(
      stbi_load_from_memory(bytes.data(), static_cast<int>(bytes.size()), &width, &height, &stored,
                            3),
      &stbi_image_free);
  if (!pixels) return {};
  const image::Image whole{static_cast<std::uint32_t>(width), static_cast<std::uint32_t>(height), 3,
                           Bytes(pixels.get(), pixels.get() + std::size_t(width) * height * 3)};
  const auto [w, h] = image::fitted_size(whole.width, whole.height, kThumbnailMaxSide);
  auto shrunk = image::scale_area_average(whole, w, h);
  return shrunk ? pixels_of(*shrunk) : Pixels{};
}

// The picture of `path` as its decoder shrinks it for a thumbnail, against `want` (the picture
// as an independent reader reads it, in as many channels): the formats are lossless, so only
// rounding may differ. Then its thumbnail, against the JPEG that `want` makes: the JPEG of a
// picture of sharp edges or a few pixels is far from the picture, but not from the JPEG of it.
void expect_read_as(const fs::path& path, const std::function<Pixels(int channels)>& want,
                    double mean, int most) {
  const Bytes bytes = read_file(path);
  image::MemorySource source(bytes);
  auto decoded = image::decode_within(format_of(path), source, kThumbnailMaxSide);
  ASSERT_TRUE(decoded.has_value()) << decoded.error().fmt();
  EXPECT_EQ(decoded->orientation, image::kAsStored);
  const Pixels ours = pixels_of(decoded->image);
  const Pixels wanted = want(ours.channels);
  const auto d = distance(ours, wanted);
  EXPECT_LE(d.mean, mean);
  EXPECT_LE(d.most, most);

  auto thumbnail = thumbnail_from_file(path);
  ASSERT_TRUE(thumbnail.has_value()) << thumbnail.error().fmt();
  EXPECT_EQ(thumbnail->first, kThumbnailJpeg);
  auto jpeg = image::encode_jpeg({wanted.width, wanted.height, wanted.channels, wanted.samples},
                                 kThumbnailJpegQuality);
  ASSERT_TRUE(jpeg.has_value());
  const auto jpeg_d = distance(thumbnail_checks::read_back(*thumbnail, 3),
                               thumbnail_checks::read_back({"", *jpeg}, 3));
  EXPECT_LT(jpeg_d.mean, 1.0);
  EXPECT_LT(jpeg_d.most, 24);
}

// ---- Files that ImageMagick and ffmpeg write --------------------------------------------------

// A BMP of ImageMagick's stored from the top down instead: the height negated, the rows turned
// over.
Bytes top_down(Bytes bmp) {
  const std::uint32_t offset = le32(bmp, 10);
  const auto width = static_cast<std::int32_t>(le32(bmp, 18));
  const auto height = static_cast<std::int32_t>(le32(bmp, 22));
  const std::size_t bits = bmp[28];
  const std::size_t stride = (width * bits + 31) / 32 * 4;
  for (std::int32_t a = 0, b = height - 1; a < b; ++a, --b) {
    std::swap_ranges(bmp.begin() + offset + a * stride, bmp.begin() + offset + (a + 1) * stride,
                     bmp.begin() + offset + b * stride);
  }
  store_le(bmp, 22, static_cast<std::uint32_t>(-height), 4);
  return bmp;
}

// ffmpeg's 32-bit BMP with every fourth byte zero: the alpha that writers leave empty.
Bytes alpha_zeroed(Bytes bmp) {
  for (std::size_t i = le32(bmp, 10) + 3; i < bmp.size(); i += 4) bmp[i] = 0;
  return bmp;
}

// A BMP of 8 x 5 in RLE4: runs alternating two colours, an odd-length literal stretch with its
// padding, a move that skips two rows and part of the next, and an end of bitmap before the last
// row.
Bytes rle4_bmp() {
  const Bytes rows = {
      0x05, 0x12,                          // 5 pixels 1 2 1 2 1
      0x00, 0x03, 0x34, 0x50, 0x00, 0x00,  // 3 literal: 3 4 5, padded to 4 bytes
      0x00, 0x00,                          // end of row 0
      0x00, 0x02, 0x03, 0x02,              // 3 right, 2 up: rows 1 and 2 end
      0x04, 0x77, 0x00, 0x00,              // row 3 from column 3
      0x00, 0x01,                          // end of the bitmap: row 4 stays empty
  };
  Bytes out = {'B', 'M'};
  const std::uint32_t offset = 14 + 40 + 16 * 4;
  le(out, offset + static_cast<std::uint32_t>(rows.size()), 4);
  le(out, 0, 4);
  le(out, offset, 4);
  for (std::uint32_t v : {40u, 8u, 5u}) le(out, v, 4);
  le(out, 1, 2);
  le(out, 4, 2);
  le(out, 2, 4);  // RLE4
  le(out, static_cast<std::uint32_t>(rows.size()), 4);
  for (int i = 0; i < 4; ++i) le(out, 0, 4);
  for (std::uint32_t i = 0; i < 16; ++i)
    out.insert(out.end(),
               {static_cast<std::uint8_t>(16 * i), static_cast<std::uint8_t>(255 - 16 * i),
                static_cast<std::uint8_t>(i * 7), 0});
  out.insert(out.end(), rows.begin(), rows.end());
  return out;
}

// Farbfeld has no writer among our tools: ImageMagick's 16-bit samples behind its header.
Bytes farbfeld_of(const fs::path& picture, std::uint32_t width, std::uint32_t height) {
  const std::string samples = pryv_test::command_output(
      "convert " + pryv_test::shell_quoted(picture.string()) + " -depth 16 -endian MSB rgba:-");
  Bytes out = {'f', 'a', 'r', 'b', 'f', 'e', 'l', 'd'};
  for (std::uint32_t v : {width, height}) {
    for (int i = 3; i >= 0; --i) out.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
  }
  out.insert(out.end(), samples.begin(), samples.end());
  return out;
}

TEST(ThumbnailOwnFormats, RealFilesDecodeAsImageMagickReadsThem) {
  pryv_test::TempDir dir;
  // Odd sides, so that rows end inside their padding; larger than a thumbnail, so that most
  // pictures are averaged while they are read. Smooth, so that the JPEG of the thumbnail keeps
  // close to it.
  const fs::path picture = dir / "picture.png";
  pryv_test::command_output("convert -seed 7 -size 1101x743 plasma:fractal -blur 0x3 -depth 8 " +
                            pryv_test::shell_quoted(picture.string()));
  const std::string kBmp = "exiftool -f -p '$BMPVersion $BitDepth $Compression' {out}";
  const std::string kTga =
      "identify -format '%[compression] %[orientation] %[type] bits ' {out}; od -An -tu1 -j16 "
      "-N1 {out} | tr -d ' \\n'";
  const std::string kHdr = "identify -format '%[compression] %wx%h' {out}";
  const std::string kFirst = "identify -format '%[compression] %[type] %wx%h' {out}[0]";
  const std::string kHead = "head -c 2 {out}; printf ' '; identify -format '%z %[type]' {out}";
  struct Case {
    const char* name;
    const char* file_name;  // its extension names the decoder
    std::string make;       // writes {out} from {in}
    std::string check;      // prints what kind of file it made
    std::string shows;
    std::function<Bytes(Bytes)> change = nullptr;  // what the test then changes in the file
    // How far the decoded picture may be from the reader's: its mean and largest difference.
    int most = 1;
    double mean = 0.5;
    bool read_by_stb = false;  // else by ImageMagick
  };
  const Case kCases[] = {
      {"BMP, 24 bits", "a.bmp", "convert {in} BMP3:{out}", kBmp, "Windows V3 24 None"},
      {"BMP, 24 bits from the top down", "a.bmp", "convert {in} BMP3:{out}", kBmp,
       "Windows V3 24 None", top_down},
      {"BMP, 8-bit palette", "a.bmp", "convert {in} -colors 200 +dither -compress None BMP3:{out}",
       kBmp, "Windows V3 8 None"},
      {"BMP, 8-bit palette in RLE8", "a.bmp", "convert {in} -colors 200 +dither BMP3:{out}", kBmp,
       "Windows V3 8 8-Bit RLE"},
      {"BMP, 4-bit palette", "a.bmp", "convert {in} -colors 16 +dither -compress None BMP3:{out}",
       kBmp, "Windows V3 4 None"},
      {"BMP, 1 bit", "a.bmp", "convert {in} -monochrome BMP3:{out}", kBmp, "Windows V3 1 None"},
      {"BMP, the oldest header", "a.bmp", "convert {in} -colors 200 +dither BMP2:{out}", kBmp,
       "OS/2 V1 8 -"},
      {"BMP, 16 bits 565 with masks in the header", "a.bmp",
       "convert {in} -define bmp:subtype=RGB565 {out}", kBmp, "Windows V5 16 Bitfields", nullptr,
       4},
      {"BMP, 16 bits 555 without masks", "a.bmp",
       "ffmpeg -loglevel error -y -i {in} -pix_fmt rgb555le {out}", kBmp, "Windows V3 16 None",
       nullptr, 4},
      {"BMP, 16 bits 565 with masks after the header", "a.bmp",
       "ffmpeg -loglevel error -y -i {in} -pix_fmt rgb565le {out}", kBmp, "Windows V3 16 Bitfields",
       nullptr, 4},
      {"BMP, 32 bits with alpha", "a.bmp",
       "convert {in} -alpha set -channel A -fx 'i/w' +channel {out}", kBmp,
       "Windows V5 32 Bitfields"},
      {"BMP, 32 bits whose alpha is all zero", "a.bmp",
       "ffmpeg -loglevel error -y -i {in} -pix_fmt bgra {out}", kBmp, "Windows V3 32 None",
       alpha_zeroed},
      {"BMP, RLE4 with moves and an early end", "a.bmp", "true", kBmp, "Windows V3 4 4-Bit RLE",
       [](Bytes) { return rle4_bmp(); }},
      {"TGA", "a.tga", "convert {in} {out}", kTga, "None BottomLeft TrueColor bits 24"},
      {"TGA from the top left", "a.tga", "convert {in} -orient TopLeft {out}", kTga,
       "None TopLeft TrueColor bits 24"},
      {"TGA from the bottom right", "a.tga", "convert {in} -orient BottomRight {out}", kTga,
       "None BottomRight TrueColor bits 24"},
      {"TGA in RLE from the top right", "a.tga",
       "convert {in} -compress RLE -orient TopRight {out}", kTga, "RLE TopRight TrueColor bits 24"},
      {"TGA with alpha", "a.tga", "convert {in} -alpha set -channel A -fx 'j/h' +channel {out}",
       kTga, "None BottomLeft TrueColorAlpha bits 32"},
      {"TGA of 16 bits", "a.tga", "convert {in} -depth 5 -define tga:bits=16 {out}", kTga,
       "None BottomLeft TrueColor bits 16"},
      {"TGA with a colour map", "a.tga", "convert {in} +dither -type Palette {out}", kTga,
       "None BottomLeft Palette bits 8"},
      {"TGA with a colour map in RLE", "a.tga",
       "convert {in} +dither -type Palette -compress RLE {out}", kTga,
       "RLE BottomLeft Palette bits 8"},
      {"TGA, grey", "a.tga", "convert {in} -colorspace Gray {out}", kTga,
       "None BottomLeft Grayscale bits 8"},
      {"TGA, grey in RLE", "a.tga", "convert {in} -colorspace Gray -compress RLE {out}", kTga,
       "RLE BottomLeft Grayscale bits 8"},
      // ImageMagick shows light through the sRGB curve, not through gamma 2.2 as stb did.
      {"Radiance, run-length scanlines", "a.hdr", "convert {in} {out}", kHdr, "RLE 1101x743",
       nullptr, 1, 0.5, true},
      {"Radiance, flat scanlines", "a.hdr", "convert {in} -resize 7x5! {out}", kHdr, "None 7x5",
       nullptr, 1, 0.5, true},
      {"ICO of one 32-bit bitmap", "a.ico", "convert {in} -resize 48x48 {out}", kFirst,
       "Undefined TrueColorAlpha 48x32"},
      {"ICO of one 4-bit bitmap", "a.ico", "convert {in} -resize 48x48 +dither -colors 16 {out}",
       kFirst, "Undefined PaletteAlpha 48x32"},
      {"ICO whose largest picture is a PNG", "a.ico",
       "convert {in} -define icon:auto-resize=256,64,16 {out}", kFirst, "Zip TrueColor 256x256"},
      {"DDS, DXT1", "a.dds",
       "convert {in} -define dds:compression=dxt1 -define dds:mipmaps=0 {out}",
       "identify -format '%[compression]' {out}", "DXT1", nullptr, 2},
      {"DDS, DXT5", "a.dds",
       "convert {in} -alpha set -channel A -fx 'i/w' +channel -define dds:compression=dxt5 {out}",
       "identify -format '%[compression]' {out}", "DXT5", nullptr, 2},
      {"PBM, binary", "a.pbm", "convert {in} {out}", kHead, "P4 1 Bilevel"},
      {"PBM, ASCII", "a.pbm", "convert {in} -compress none {out}", kHead, "P1 1 Bilevel"},
      {"PGM, binary", "a.pgm", "convert {in} -colorspace Gray {out}", kHead, "P5 8 Grayscale"},
      {"PGM, ASCII of 16 bits", "a.pgm",
       "convert {in} -colorspace Gray -depth 16 -compress none {out}", kHead, "P2 16 Grayscale"},
      {"PPM, binary of 16 bits", "a.ppm", "convert {in} -depth 16 {out}", kHead, "P6 16 TrueColor"},
      {"PPM, ASCII", "a.ppm", "convert {in} -compress none {out}", kHead, "P3 8 TrueColor"},
      {"PAM with alpha", "a.pam", "convert {in} -alpha set -channel A -fx 'i/w' +channel {out}",
       kHead, "P7 8 TrueColorAlpha"},
      {"PAM, grey with alpha", "a.pam",
       "convert {in} -colorspace Gray -alpha set -channel A -fx 'j/h' +channel {out}", kHead,
       "P7 8 GrayscaleAlpha"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    const fs::path path = dir / c.file_name;
    run(c.make, picture, path);
    if (c.change) write_file(path, c.change(read_file(path)));
    EXPECT_EQ(run(c.check, picture, path), c.shows);

    expect_read_as(
        path,
        [&](int channels) {
          return c.read_by_stb ? stb_reference(read_file(path)) : reference(path, channels);
        },
        c.mean, c.most);
    expect_stopped_half_way(format_of(path), read_file(path));
  }

  SCOPED_TRACE("Farbfeld");
  const fs::path farbfeld = dir / "a.ff";
  write_file(farbfeld, farbfeld_of(picture, 1101, 743));
  expect_read_as(
      farbfeld, [&](int channels) { return reference(picture, channels); }, 0, 0);
  expect_stopped_half_way(ImageFormat::Farbfeld, read_file(farbfeld));
}

// ImageMagick's Radiance picture with the axes of its resolution line ("-Y height +X width")
// replaced by `axes` ("+Y -X"), their lengths kept.
Bytes with_axes(Bytes hdr, std::string_view axes) {
  const std::string_view text(reinterpret_cast<const char*>(hdr.data()), hdr.size());
  const std::size_t line = text.find("\n\n-Y ") + 2;
  const std::size_t along = text.find(" +X ", line) + 1;
  hdr.at(line) = static_cast<std::uint8_t>(axes[0]);
  hdr.at(line + 1) = static_cast<std::uint8_t>(axes[1]);
  hdr.at(along) = static_cast<std::uint8_t>(axes[3]);
  hdr.at(along + 1) = static_cast<std::uint8_t>(axes[4]);
  return hdr;
}

// A Radiance picture's scanlines may run along either axis, each way; it is shown as stb shows
// the same picture stored the usual way, top to bottom and left to right. ImageMagick reads every
// such file as if it were stored the usual way.
TEST(ThumbnailOwnFormats, RadianceInEveryOrientationShowsThePicture) {
  struct Case {
    const char* axes;
    const char* stored;  // ImageMagick's turn of the shown picture into the stored one
  };
  const Case kCases[] = {
      {"-Y +X", ""},
      {"-Y -X", "-flop"},
      {"+Y -X", "-rotate 180"},
      {"+Y +X", "-flip"},
      {"+X -Y", "-transpose"},
      {"-X -Y", "-rotate 270"},
      {"-X +Y", "-transverse"},
      {"+X +Y", "-rotate 90"},
  };
  pryv_test::TempDir dir;
  const fs::path picture = dir / "picture.png";
  pryv_test::command_output("convert -seed 8 -size 301x203 plasma:fractal -blur 0x2 -depth 8 " +
                            pryv_test::shell_quoted(picture.string()));
  const fs::path shown = dir / "shown.hdr";
  run("convert {in} {out}", picture, shown);
  const Pixels expected = stb_reference(read_file(shown));
  auto jpeg = image::encode_jpeg({expected.width, expected.height, 3, expected.samples},
                                 kThumbnailJpegQuality);
  ASSERT_TRUE(jpeg.has_value());
  const Pixels expected_jpeg = thumbnail_checks::read_back({"", *jpeg}, 3);
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.axes);
    const fs::path stored = dir / "stored.hdr";
    run("convert {in} " + std::string(c.stored) + " {out}", picture, stored);
    const fs::path path = dir / "a.hdr";
    write_file(path, with_axes(read_file(stored), c.axes));
    auto thumbnail = thumbnail_from_file(path);
    ASSERT_TRUE(thumbnail.has_value()) << thumbnail.error().fmt();
    const auto d = distance(thumbnail_checks::read_back(*thumbnail, 3), expected_jpeg);
    EXPECT_EQ(d.most, 0);
  }
  // Both axes along Y say nothing of X.
  const fs::path path = dir / "a.hdr";
  write_file(path, with_axes(read_file(shown), "-Y +Y"));
  auto refused = thumbnail_from_file(path);
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().fmt(), "Format error decoding Hdr: unsupported picture orientation");
}

// ---- OpenEXR, which no tool of ours writes -----------------------------------------------------

// The linear light whose 8-bit rendering through gamma 2.2 is `sample`.
float linear(std::uint8_t sample) { return std::pow(sample / 255.0f, 2.2f); }

struct ExrLayout {
  Imf::Compression compression = Imf::ZIP_COMPRESSION;
  Imf::RgbaChannels channels = Imf::WRITE_RGB;
  int tile = 0;             // the side of square tiles; none: scanlines
  Imath::V2i origin{0, 0};  // the data window's first pixel
  Imf::LineOrder order = Imf::INCREASING_Y;
};

// `picture` (RGBA) as light whose rendering is `picture` again, and coverage.
void write_exr(const fs::path& path, const image::Image& picture, const ExrLayout& layout) {
  std::vector<Imf::Rgba> pixels;
  for (std::size_t i = 0; i < picture.pixels.size(); i += 4) {
    const std::uint8_t* p = picture.pixels.data() + i;
    pixels.emplace_back(linear(p[0]), linear(p[1]), linear(p[2]), p[3] / 255.0f);
  }
  const Imath::Box2i window(layout.origin,
                            layout.origin + Imath::V2i(static_cast<int>(picture.width) - 1,
                                                       static_cast<int>(picture.height) - 1));
  const Imf::Header header(window, window, 1, Imath::V2f(0, 0), 1, layout.order,
                           layout.compression);
  const Imf::Rgba* base = Imf::ComputeBasePointer(pixels.data(), window);
  if (layout.tile == 0) {
    Imf::RgbaOutputFile file(path.c_str(), header, layout.channels);
    file.setFrameBuffer(base, 1, picture.width);
    file.writePixels(static_cast<int>(picture.height));
    return;
  }
  Imf::TiledRgbaOutputFile file(path.c_str(), header, layout.channels, layout.tile, layout.tile,
                                Imf::ONE_LEVEL);
  file.setFrameBuffer(base, 1, picture.width);
  file.writeTiles(0, file.numXTiles() - 1, 0, file.numYTiles() - 1);
}

TEST(ThumbnailOwnFormats, OpenExrInBandsGivesThePictureItWasWrittenFrom) {
  pryv_test::TempDir dir;
  const fs::path png = dir / "picture.png";
  // Even sides: chroma is stored for every second pixel both ways.
  constexpr std::uint32_t kWidth = 1102;
  constexpr std::uint32_t kHeight = 744;
  pryv_test::command_output("convert -seed 3 -size 1102x744 plasma:fractal -blur 0x3 -depth 8 " +
                            pryv_test::shell_quoted(png.string()));
  // Its samples, and as alpha a ramp from left to right.
  const std::string rgb = pryv_test::command_output(
      "convert " + pryv_test::shell_quoted(png.string()) + " -depth 8 rgb:-");
  image::Image picture{kWidth, kHeight, 4, Bytes(std::size_t{kWidth} * kHeight * 4)};
  for (std::size_t i = 0; i < std::size_t{kWidth} * kHeight; ++i) {
    std::memcpy(picture.pixels.data() + 4 * i, rgb.data() + 3 * i, 3);
    picture.pixels[4 * i + 3] = static_cast<std::uint8_t>(i % kWidth * 255 / (kWidth - 1));
  }
  const auto [width, height] = image::fitted_size(kWidth, kHeight, kThumbnailMaxSide);
  auto shrunk = image::scale_area_average(picture, width, height);
  ASSERT_TRUE(shrunk.has_value());
  // The same in RGB.
  Pixels opaque{width, height, 3, {}};
  for (std::size_t i = 0; i < shrunk->pixels.size(); i += 4) {
    opaque.samples.insert(opaque.samples.end(), shrunk->pixels.begin() + i,
                          shrunk->pixels.begin() + i + 3);
  }

  struct Case {
    const char* name;
    ExrLayout layout;
    double mean = 0.5;
    int most = 1;
  };
  const Case kCases[] = {
      {"ZIP, blocks of 16 rows", {}},
      {"PIZ with alpha", {Imf::PIZ_COMPRESSION, Imf::WRITE_RGBA}},
      {"uncompressed, the data window away from the origin",
       {Imf::NO_COMPRESSION, Imf::WRITE_RGB, 0, {-7, 13}}},
      {"rows stored from the bottom",
       {Imf::ZIP_COMPRESSION, Imf::WRITE_RGB, 0, {0, 0}, Imf::DECREASING_Y}},
      {"tiles with alpha", {Imf::ZIP_COMPRESSION, Imf::WRITE_RGBA, 64}},
      {"tiles, the data window away from the origin",
       {Imf::PIZ_COMPRESSION, Imf::WRITE_RGB, 100, {40, -3}}},
      // Lossy: blocks of 256 rows, and luminance with chroma at a quarter of its pixels.
      {"DWAB", {Imf::DWAB_COMPRESSION}, 1.0, 12},
      {"luminance and chroma", {Imf::PIZ_COMPRESSION, Imf::WRITE_YC}, 1.0, 12},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    const fs::path path = dir / "a.exr";
    write_exr(path, picture, c.layout);
    const bool alpha = (c.layout.channels & Imf::WRITE_A) != 0;
    expect_read_as(
        path, [&](int) { return alpha ? pixels_of(*shrunk) : opaque; }, c.mean, c.most);
    expect_stopped_half_way(ImageFormat::OpenExr, read_file(path));
  }
}

// The thumbnail of `file` written at `path`, and the memory in MiB that making it held beyond
// what was held before.
std::pair<Result<Thumbnail>, long> thumbnail_holding(const fs::path& path, const Bytes& file) {
  write_file(path, file);
  thumbnail_checks::reset_peak();
  const long idle = thumbnail_checks::peak_mib();
  auto thumbnail = thumbnail_from_file(path);
  return {std::move(thumbnail), thumbnail_checks::peak_mib() - idle};
}

// ---- Files that declare more than they hold -----------------------------------------------------

// What `command` writes from a picture of `size`, as bytes.
Bytes written(const fs::path& dir, const std::string& size, const std::string& command,
              const char* file_name) {
  const fs::path picture = dir / "small.png";
  pryv_test::command_output("convert -seed 5 -size " + size + " plasma:fractal -depth 8 " +
                            pryv_test::shell_quoted(picture.string()));
  const fs::path path = dir / file_name;
  run(command, picture, path);
  return read_file(path);
}

// The bytes with fields rewritten: (offset, size, value), little-endian.
Bytes with_fields(Bytes bytes, std::initializer_list<std::array<std::uint32_t, 3>> fields) {
  for (const auto& [at, size, value] : fields) store_le(bytes, at, value, static_cast<int>(size));
  return bytes;
}

Bytes cut(Bytes bytes) {
  bytes.resize(bytes.size() * 3 / 5);
  return bytes;
}

Bytes text_then(std::string_view text, std::size_t zeros) {
  Bytes out(text.begin(), text.end());
  out.resize(out.size() + zeros);
  return out;
}

// An OpenEXR file of 8 x 8 without compression.
Bytes small_exr(const fs::path& dir) {
  const fs::path path = dir / "small.exr";
  write_exr(path, {8, 8, 4, Bytes(256, 200)}, {Imf::NO_COMPRESSION});
  return read_file(path);
}

// Where the size of the data window's value is, which the four corners follow.
std::uint32_t data_window_size_at(const Bytes& exr) {
  const std::string_view name("dataWindow\0box2i\0", 17);
  return static_cast<std::uint32_t>(std::search(exr.begin(), exr.end(), name.begin(), name.end()) -
                                    exr.begin() + name.size());
}

// The small file declaring 8000 x 8000: a table of 8000 row offsets that the file cannot hold.
Bytes exr_declaring(const fs::path& dir) {
  const Bytes exr = small_exr(dir);
  const std::uint32_t at = data_window_size_at(exr);
  return with_fields(exr, {{at + 4 + 8, 4, 7999}, {at + 4 + 12, 4, 7999}});
}

TEST(ThumbnailOwnFormats, DataThatEndsBeforeItsPicturesPixelsIsRefused) {
  pryv_test::TempDir temp;
  const fs::path& dir = temp.path();
  const std::string kRle8 = "convert {in} -colors 200 BMP3:{out}";
  struct Case {
    const char* name;
    const char* file_name;
    Bytes file;
  };
  const Case kCases[] = {
      // Uncompressed layouts: refused from their headers, before anything is held.
      {"an icon whose bitmap header declares 8000 x 16000 of 32 bits", "a.ico",
       pryv_test::icon_declaring_bitmap(8000, 16000)},
      {"a BMP declaring 8000 x 8000", "a.bmp",
       with_fields(written(dir, "4x4", "convert {in} BMP3:{out}", "a.bmp"),
                   {{18, 4, 8000}, {22, 4, 8000}})},
      {"a TGA declaring 8000 x 8000", "a.tga",
       with_fields(written(dir, "4x4", "convert {in} {out}", "a.tga"),
                   {{12, 2, 8000}, {14, 2, 8000}})},
      {"a TGA in RLE declaring 8000 x 8000", "a.tga",
       with_fields(written(dir, "4x4", "convert {in} -compress RLE {out}", "a.tga"),
                   {{12, 2, 8000}, {14, 2, 8000}})},
      {"a DDS declaring 8000 x 8000", "a.dds",
       with_fields(written(dir, "4x4",
                           "convert {in} -define dds:compression=dxt1 -define dds:mipmaps=0 {out}",
                           "a.dds"),
                   {{12, 4, 8000}, {16, 4, 8000}})},
      {"a PPM declaring 8000 x 8000", "a.ppm", text_then("P6 8000 8000 255\n", 48)},
      {"a PGM in ASCII declaring 8000 x 8000", "a.pgm", text_then("P2 8000 8000 255\n1 2 3\n", 0)},
      {"a Farbfeld declaring 8000 x 8000", "a.ff",
       cat({text_then("farbfeld", 0), {0, 0, 0x1f, 0x40, 0, 0, 0x1f, 0x40}, Bytes(128)})},
      {"an OpenEXR whose offsets the file cannot hold", "a.exr", exr_declaring(dir)},
      // Run-length scanlines still take a few bytes for every 127 pixels of each component.
      {"a Radiance picture declaring 14 scanlines of 4,500,000 pixels", "a.hdr",
       text_then("#?RADIANCE\nFORMAT=32-bit_rle_rgbe\n\n-Y 14 +X 4500000\n", 0)},
      // Compressed ones: refused where their data ends.
      {"a BMP in RLE8 cut short", "a.bmp", cut(written(dir, "300x200", kRle8, "a.bmp"))},
      {"a TGA in RLE cut short", "a.tga",
       cut(written(dir, "300x200", "convert {in} -compress RLE {out}", "a.tga"))},
      {"a Radiance picture cut short", "a.hdr",
       cut(written(dir, "300x200", "convert {in} {out}", "a.hdr"))},
      {"a PPM in ASCII cut short", "a.ppm",
       cut(written(dir, "300x200", "convert {in} -compress none {out}", "a.ppm"))},
      {"an OpenEXR in ZIP cut short", "a.exr", cut([&] {
         image::Image picture{300, 200, 4, Bytes(300 * 200 * 4)};
         for (std::size_t i = 0; i < picture.pixels.size(); ++i) {
           picture.pixels[i] = static_cast<std::uint8_t>(i * 7 + i / 1200);
         }
         write_exr(dir / "a.exr", picture, {});
         return read_file(dir / "a.exr");
       }())},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    const fs::path path = dir / c.file_name;
    auto [thumbnail, held] = thumbnail_holding(path, c.file);
    ASSERT_FALSE(thumbnail.has_value());
    EXPECT_EQ(thumbnail.error(), Error::Kind::ImageError);
    EXPECT_EQ(thumbnail.error().fmt(), "Format error decoding " +
                                           std::string(image::format_name(format_of(path))) +
                                           ": unexpected end of file");
    EXPECT_LT(held, 8) << "MiB";
  }
}

// ---- Large pictures in small files --------------------------------------------------------------

constexpr std::uint32_t kLarge = 8000;

// An 8000 x 8000 BMP in RLE8 of one colour: runs of 255 pixels, 528 KB.
Bytes large_bmp(const std::array<std::uint8_t, 3>& rgb) {
  Bytes row;
  for (std::uint32_t x = 0; x < kLarge; x += 255) {
    row.insert(row.end(), {static_cast<std::uint8_t>(std::min<std::uint32_t>(255, kLarge - x)), 1});
  }
  row.insert(row.end(), {0, 0});
  Bytes out = {'B', 'M'};
  const std::uint32_t offset = 14 + 40 + 2 * 4;
  le(out, offset + static_cast<std::uint32_t>(row.size()) * kLarge, 4);
  le(out, 0, 4);
  le(out, offset, 4);
  for (std::uint32_t v : {40u, kLarge, kLarge}) le(out, v, 4);
  le(out, 1, 2);
  le(out, 8, 2);
  le(out, 1, 4);  // RLE8
  le(out, 0, 4);
  le(out, 0, 4);
  le(out, 0, 4);
  le(out, 2, 4);  // two colours
  le(out, 0, 4);
  out.insert(out.end(), {0, 0, 0, 0, rgb[2], rgb[1], rgb[0], 0});
  for (std::uint32_t y = 0; y < kLarge; ++y) out.insert(out.end(), row.begin(), row.end());
  return out;
}

// An 8000 x 8000 TGA in RLE of one colour: packets of 128 pixels, 2 MB.
Bytes large_tga(const std::array<std::uint8_t, 3>& rgb) {
  Bytes out = {0, 0, 10, 0, 0, 0, 0, 0, 0, 0, 0, 0};
  le(out, kLarge, 2);
  le(out, kLarge, 2);
  out.insert(out.end(), {24, 0x20});
  for (std::uint64_t i = 0; i < std::uint64_t{kLarge} * kLarge / 128; ++i) {
    out.insert(out.end(), {0xff, rgb[2], rgb[1], rgb[0]});
  }
  return out;
}

// An 8000 x 8000 Radiance picture of one light: each component of each scanline in runs of 127,
// 4 MB.
Bytes large_hdr(const std::array<std::uint8_t, 4>& rgbe) {
  const std::string header = "#?RADIANCE\nFORMAT=32-bit_rle_rgbe\n\n-Y 8000 +X 8000\n";
  Bytes scanline = {2, 2, kLarge >> 8, kLarge & 0xff};
  for (std::uint8_t component : rgbe) {
    for (std::uint32_t x = 0; x < kLarge; x += 127) {
      scanline.insert(
          scanline.end(),
          {static_cast<std::uint8_t>(128 + std::min<std::uint32_t>(127, kLarge - x)), component});
    }
  }
  Bytes out(header.begin(), header.end());
  for (std::uint32_t y = 0; y < kLarge; ++y)
    out.insert(out.end(), scanline.begin(), scanline.end());
  return out;
}

// An 8000 x 8000 OpenEXR in ZIP of one light, written from a single row; 1.6 MB.
Bytes large_exr(const fs::path& dir, float light) {
  const fs::path path = dir / "large.exr";
  {
    const std::vector<Imf::Rgba> row(kLarge, Imf::Rgba(light, light, light, 1.0f));
    Imf::RgbaOutputFile file(path.c_str(), static_cast<int>(kLarge), static_cast<int>(kLarge),
                             Imf::WRITE_RGBA, 1, Imath::V2f(0, 0), 1, Imf::INCREASING_Y,
                             Imf::ZIP_COMPRESSION);
    file.setFrameBuffer(row.data(), 1, 0);
    file.writePixels(static_cast<int>(kLarge));
  }
  return read_file(path);
}

// An 8000 x 8000 PNG of 16-bit RGBA, every sample zero: 500 KB that are 512 MB of samples.
Bytes large_png() {
  const Bytes row(std::size_t{kLarge} * 8 + 1);
  Bytes idat(4 << 20);
  z_stream z{};
  deflateInit(&z, Z_BEST_COMPRESSION);
  z.next_out = idat.data();
  z.avail_out = static_cast<uInt>(idat.size());
  for (std::uint32_t y = 0; y < kLarge; ++y) {
    z.next_in = const_cast<Bytef*>(row.data());
    z.avail_in = static_cast<uInt>(row.size());
    deflate(&z, y + 1 == kLarge ? Z_FINISH : Z_NO_FLUSH);
  }
  idat.resize(z.total_out);
  deflateEnd(&z);
  Bytes header = {0, 0, kLarge >> 8, kLarge & 0xff, 0, 0, kLarge >> 8, kLarge & 0xff, 16, 6, 0,
                  0, 0};
  return cat({{0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'},
              png_chunk("IHDR", header),
              png_chunk("IDAT", idat),
              png_chunk("IEND", {})});
}

// A thumbnail is made from each, and what making it holds is what the thumbnail needs, not what
// the picture would.
TEST(ThumbnailOwnFormats, LargePicturesInSmallFilesCostTheMemoryOfTheirThumbnail) {
  pryv_test::TempDir temp;
  const fs::path& dir = temp.path();
  using Rgb = std::array<std::uint8_t, 3>;
  struct Case {
    const char* name;
    const char* file_name;
    Bytes file;
    Rgb colour;
  };
  const Case kCases[] = {
      {"a BMP in RLE8", "a.bmp", large_bmp({200, 40, 60}), {200, 40, 60}},
      {"a TGA in RLE", "a.tga", large_tga({30, 100, 210}), {30, 100, 210}},
      {"a binary PBM of 8 MB",
       "a.pbm",
       text_then("P4 8000 8000\n", kLarge / 8 * kLarge),
       {255, 255, 255}},
      // 128 x 2^-8: a half, shown through gamma 2.2.
      {"a Radiance picture", "a.hdr", large_hdr({128, 128, 128, 128}), {186, 186, 186}},
      {"an OpenEXR in ZIP", "a.exr", large_exr(dir, 0.5f), {186, 186, 186}},
      {"an icon holding a 16-bit PNG",
       "a.ico",
       pryv_test::icon_holding_png(large_png()),
       {0, 0, 0}},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    const fs::path path = dir / c.file_name;
    auto [thumbnail, held] = thumbnail_holding(path, c.file);
    ASSERT_TRUE(thumbnail.has_value()) << thumbnail.error().fmt();
    EXPECT_LT(held, 64) << "MiB";
    const Pixels back = thumbnail_checks::read_back(*thumbnail, 3);
    ASSERT_EQ(std::pair(back.width, back.height), std::pair(1024u, 1024u));
    int most = 0;
    for (std::size_t i = 0; i < back.samples.size(); ++i) {
      most = std::max(most, std::abs(back.samples[i] - c.colour[i % 3]));
    }
    EXPECT_LE(most, 2);
  }
}

// The library reads some attribute values by their own counts rather than by the size their
// attribute declares, and allocates what those counts ask before it reads: such headers are
// refused before the library is asked to open them.
TEST(ThumbnailOwnFormats, OpenExrHeadersTheLibraryWouldReadOtherwiseAreRefused) {
  pryv_test::TempDir temp;
  const Bytes exr = small_exr(temp.path());
  // The file with an attribute put first in its header.
  auto with_attribute = [&](std::string_view name_and_type, const Bytes& value) {
    Bytes out(exr.begin(), exr.begin() + 8);
    out.insert(out.end(), name_and_type.begin(), name_and_type.end());
    le(out, static_cast<std::uint32_t>(value.size()), 4);
    out.insert(out.end(), value.begin(), value.end());
    out.insert(out.end(), exr.begin() + 8, exr.end());
    return out;
  };
  struct Case {
    const char* name;
    Bytes file;
    std::string error;
  };
  const Case kCases[] = {
      // Found by fuzzing: the library read the 16 bytes of the box and the next attribute from
      // inside this one, which declared a data window of 1.6 billion rows.
      {"a data window declaring 233 bytes", with_fields(exr, {{data_window_size_at(exr), 4, 233}}),
       "invalid attribute size"},
      {"a preview of 65535 x 65535 pixels in 8 bytes",
       with_attribute(std::string_view("preview\0preview\0", 16),
                      {0xff, 0xff, 0, 0, 0xff, 0xff, 0, 0}),
       "invalid preview"},
      {"a list whose string declares 2 GB",
       with_attribute(std::string_view("notes\0stringvector\0", 19), {0xff, 0xff, 0xff, 0x7f, 0}),
       "invalid string list"},
      {"a channel list longer than its attribute",
       with_attribute(std::string_view("more\0chlist\0", 12), {'R', 0, 1, 0, 0, 0}),
       "invalid channel list"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    auto [thumbnail, held] = thumbnail_holding(temp / "a.exr", c.file);
    ASSERT_FALSE(thumbnail.has_value());
    EXPECT_EQ(thumbnail.error().fmt(), "Format error decoding OpenExr: " + c.error);
    EXPECT_LT(held, 8) << "MiB";
  }
}

// The library reads every attribute of a header whole, also one of a type it does not know: an
// 8 x 8 picture carrying 30 MiB of such is refused before the library holds it.
TEST(ThumbnailOwnFormats, OpenExrHeadersAreCountedAsTheLibraryHoldsThem) {
  pryv_test::TempDir temp;
  const Bytes exr = small_exr(temp.path());
  const std::string_view name_and_type("notes\0blob\0", 11);
  const std::uint32_t size = 30u << 20;
  Bytes file(exr.begin(), exr.begin() + 8);
  file.insert(file.end(), name_and_type.begin(), name_and_type.end());
  le(file, size, 4);
  file.resize(file.size() + size, 'x');
  file.insert(file.end(), exr.begin() + 8, exr.end());
  auto [thumbnail, held] = thumbnail_holding(temp / "a.exr", file);
  ASSERT_FALSE(thumbnail.has_value());
  EXPECT_EQ(thumbnail.error().fmt(), image::pixel_budget_error(8, 8).fmt());
  EXPECT_LT(held, 8) << "MiB";
}

}  // namespace
}  // namespace c2pa
