// Thumbnails of PNG, GIF, WebP and TIFF files: real files from ImageMagick against ImageMagick's
// own decode, the orientation their Exif gives, and files that declare far more than they hold.
#include <gif_lib.h>
#include <gtest/gtest.h>
#include <tiffio.h>
#include <zlib.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <span>
#include <stop_token>
#include <string>
#include <vector>

#include "c2pa/thumbnail.hpp"
#include "c2pa/utils/work_stop.hpp"
#include "image/image.hpp"
#include "support/command.hpp"
#include "support/temp_dir.hpp"
#include "support/tiny_images.hpp"
#include "thumbnail_checks.hpp"

namespace c2pa {
namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<std::uint8_t>;
using pryv_test::png_chunk;
using pryv_test::read_file;
using pryv_test::write_file;
using thumbnail_checks::distance;
using thumbnail_checks::peak_mib;
using thumbnail_checks::read_back;
using thumbnail_checks::reference;
using thumbnail_checks::reset_peak;

std::string quoted(const fs::path& path) { return pryv_test::shell_quoted(path.string()); }

// `command` with every "{}" replaced by the quoted path.
std::string on_file(std::string command, const fs::path& path) {
  for (auto at = command.find("{}"); at != std::string::npos; at = command.find("{}", at)) {
    command.replace(at, 2, quoted(path));
  }
  return command;
}

// How far a thumbnail may lie from ImageMagick's decode of the same file, shrunk by the same
// average and, when the thumbnail is a JPEG, encoded as the thumbnail is: the mean and the largest
// difference of a sample (both below).
struct Tolerance {
  double mean;
  int most;
};
// The same samples, but for a rare step of rounding that the JPEG encoding spreads.
constexpr Tolerance kSameSamples = {0.5, 16};
// ImageMagick narrows many 16-bit samples (and a TIFF palette's 16-bit colours) one step below
// the rounded value that libpng and we take.
constexpr Tolerance kNarrowedFrom16Bits = {1.5, 32};
// libwebp shrinks while it decodes, weighing the source pixels at the edges of each target
// pixel by how much of them falls inside, and without smoothing a lossy picture's colours first:
// a little everywhere, and more at a few sharp edges.
constexpr Tolerance kShrunkByLibwebp = {2.0, 64};
// A picture stored from another corner is averaged in the groups of rows and columns it is stored
// in, and turned after; ImageMagick turns it first.
constexpr Tolerance kTurnedAfterShrinking = {2.0, 32};

void expect_like(const Thumbnail& thumbnail, thumbnail_checks::Pixels expected,
                 Tolerance tolerance = kSameSamples) {
  ASSERT_FALSE(expected.samples.empty()) << "ImageMagick could not read the file";
  if (thumbnail.first == kThumbnailJpeg) {
    auto encoded = image::encode_jpeg(
        {expected.width, expected.height, expected.channels, std::move(expected.samples)},
        kThumbnailJpegQuality);
    ASSERT_TRUE(encoded.has_value());
    expected = read_back({std::string(kThumbnailJpeg), *encoded}, expected.channels);
  }
  const auto got = read_back(thumbnail, expected.channels);
  ASSERT_EQ(std::pair(got.width, got.height), std::pair(expected.width, expected.height));
  const auto d = distance(got, expected);
  EXPECT_LT(d.mean, tolerance.mean);
  EXPECT_LT(d.most, tolerance.most);
}

TEST(LibraryFormatThumbnail, RealFilesLookAsImageMagickDecodesThem) {
  struct Case {
    const char* name;
    const char* file_name;  // its extension picks the decoder
    // ImageMagick's options for the picture, then the file ("{}", put at the end when not given,
    // where a format must go before it).
    std::string make;
    std::string check;  // a command on the file ("{}"), by another reader than ours
    const char* shows;  // what the check prints of that file
    int channels = 3;   // 4: the thumbnail keeps alpha (PNG)
    // ImageMagick's options that make of the file the picture to compare with, when its first
    // frame alone is not it: a GIF's frame is put on its screen, transparent pixels on black.
    std::string reference_from = "";
    Tolerance tolerance = kSameSamples;
  };
  // Two pictures like photographs, made once in 16 bits: one shrunk for its thumbnail, one not.
  pryv_test::TempDir dir;
  const auto photo = dir / "photo.png";
  const auto small = dir / "small.png";
  pryv_test::command_output("convert -seed 1 -size 1100x760 plasma:fractal -blur 0x1 -depth 16 " +
                            quoted(photo));
  pryv_test::command_output("convert -seed 2 -size 301x203 plasma:fractal -depth 16 " +
                            quoted(small));
  const std::string kPhoto = quoted(photo) + " ";
  const std::string kSmall = quoted(small) + " ";
  const std::string kAlpha =
      "\\( +clone -colorspace Gray -level 10%,90% \\) -alpha off -compose CopyOpacity -composite ";
  const std::string kPng = "pngcheck {}";
  const std::string kTiff = "tiffinfo {} 2>&1";
  const std::string kTiffFields = "tiffinfo {} 2>&1 | tr '\\n' ' '";
  const std::string kChunks = "grep -a -o 'VP8L\\|VP8 \\|ALPH' {} | sort -u | tr '\\n' ' '";
  const std::string kGif = "identify -format '%[interlace] %g %w %h|' {}";
  const std::string kOnBlack = "-background black -flatten";
  // Floating-point samples hold linear light; the picture's samples through gamma 2.2 are such
  // light, and ImageMagick's reading of them through the inverse is the picture again, narrowed
  // from its 16 bits as ImageMagick does.
  const std::string kLinear = "-evaluate pow 2.2 -define quantum:format=floating-point ";
  const std::string kGammaEncoded = "-evaluate pow 0.4545454545";
  const Case kCases[] = {
      {"PNG, 8-bit RGB", "a.png", kPhoto + "-depth 8", kPng, "24-bit RGB, non-interlaced"},
      {"PNG, 16-bit RGB", "a.png", kPhoto + "-depth 16", kPng, "48-bit RGB, non-interlaced", 3, "",
       kNarrowedFrom16Bits},
      {"PNG, 8-bit grey", "a.png", kPhoto + "-colorspace Gray -depth 8", kPng, "8-bit grayscale"},
      {"PNG, 16-bit grey with alpha", "a.png", kSmall + kAlpha + "-colorspace Gray -depth 16", kPng,
       "32-bit grayscale+alpha", 4, "", kNarrowedFrom16Bits},
      {"PNG, palette", "a.png", kPhoto + "-colors 200 -type Palette PNG8:{}", kPng,
       "8-bit palette"},
      {"PNG, palette of 16 colours, 4 bits a pixel", "a.png",
       kPhoto + "-colors 16 -define png:bit-depth=4 PNG8:{}", kPng, "4-bit palette"},
      {"PNG, palette with a transparency chunk", "a.png",
       kPhoto + "-colors 200 -alpha set -region 300x200+0+0 -alpha transparent +region PNG8:{}",
       "pngcheck -v {}", "tRNS", 4},
      {"PNG, RGB with a transparent colour", "a.png",
       kSmall + "-depth 8 -alpha set -region 100x50+0+0 -alpha transparent +region "
                "-define png:color-type=2",
       "pngcheck -v {}", "tRNS", 4},
      {"PNG, RGBA", "a.png", kPhoto + kAlpha + "-depth 8", kPng, "32-bit RGB+alpha", 4},
      {"PNG, interlaced", "a.png", kPhoto + "-depth 8 -interlace PNG", kPng,
       "24-bit RGB, interlaced"},
      {"PNG, interlaced 16-bit RGBA, smaller than a thumbnail", "a.png",
       kSmall + kAlpha + "-depth 16 -interlace PNG", kPng, "64-bit RGB+alpha, interlaced", 4, "",
       kNarrowedFrom16Bits},
      {"PNG, interlaced, a picture of three pixels", "a.png",
       "-size 3x1 gradient:red-blue -depth 8 -interlace PNG", kPng, "interlaced"},

      {"GIF", "a.gif", kPhoto + "-colors 256", kGif, "None 1100x760+0+0 1100 760|", 3, kOnBlack},
      {"GIF, interlaced", "a.gif", kPhoto + "-colors 256 -interlace GIF", kGif,
       "GIF 1100x760+0+0 1100 760|", 3, kOnBlack},
      {"GIF, a frame inside its screen", "a.gif", kSmall + "-colors 64 -repage 1200x1000+250+400",
       kGif, "None 1200x1000+250+400 301 203|", 3, kOnBlack},
      {"GIF, a frame reaching past its screen", "a.gif",
       kSmall + "-colors 64 -repage 1100x300+900+150", kGif, "None 1100x300+900+150 301 203|", 3,
       kOnBlack},
      {"GIF, transparent pixels", "a.gif",
       kPhoto + "-colors 128 -alpha set -region 500x300+100+100 -alpha transparent +region", kGif,
       "None 1100x760+0+0 1100 760|", 3, kOnBlack},

      {"WebP, lossy", "a.webp", kPhoto + "-quality 80", kChunks, "VP8  ", 3, "", kShrunkByLibwebp},
      {"WebP, lossless", "a.webp", kPhoto + "-define webp:lossless=true", kChunks, "VP8L ", 3, "",
       kShrunkByLibwebp},
      {"WebP, lossy with alpha", "a.webp", kPhoto + kAlpha + "-quality 80", kChunks, "ALPH VP8  ",
       3, "", kShrunkByLibwebp},
      {"WebP, lossless with alpha", "a.webp", kSmall + kAlpha + "-define webp:lossless=true",
       kChunks, "VP8L "},

      {"TIFF, strips of one row", "a.tif",
       kPhoto + "-depth 8 -compress lzw -define tiff:rows-per-strip=1", kTiff, "Rows/Strip: 1"},
      {"TIFF, strips of 7 rows, the last one short", "a.tif",
       kPhoto + "-depth 8 -compress zip -define tiff:rows-per-strip=7", kTiff, "Rows/Strip: 7"},
      {"TIFF, one LZW strip for the whole picture", "a.tif",
       kPhoto + "-depth 8 -compress lzw -define tiff:rows-per-strip=760", kTiff, "Rows/Strip: 760"},
      {"TIFF, PackBits", "a.tif", kPhoto + "-depth 8 -compress rle", kTiff, "PackBits"},
      {"TIFF, uncompressed grey", "a.tif", kPhoto + "-depth 8 -colorspace Gray -compress none",
       kTiff, "min-is-black"},
      {"TIFF, 16-bit", "a.tif", kPhoto + "-depth 16 -compress zip", kTiff, "Bits/Sample: 16", 3, "",
       kNarrowedFrom16Bits},
      {"TIFF, palette", "a.tif", kPhoto + "-colors 200 -type Palette -compress lzw", kTiff,
       "palette color", 3, "", kNarrowedFrom16Bits},
      {"TIFF, alpha", "a.tif", kPhoto + kAlpha + "-depth 8 -compress lzw", kTiff,
       "Extra Samples: 1<unassoc-alpha>"},
      {"TIFF, tiles", "a.tif", kPhoto + "-depth 8 -define tiff:tile-geometry=256x128", kTiff,
       "Tile Width: 256 Tile Length: 128"},
      {"TIFF, tiles with alpha", "a.tif",
       kPhoto + kAlpha + "-depth 8 -define tiff:tile-geometry=128x128", kTiff,
       "Extra Samples: 1<unassoc-alpha>"},
      {"TIFF, JPEG-compressed", "a.tif", kPhoto + "-compress jpeg -quality 95", kTiff,
       "Compression Scheme: JPEG"},
      {"TIFF, planes apart", "a.tif", kPhoto + "-depth 8 -interlace plane -compress lzw", kTiff,
       "Planar Configuration: separate image planes"},
      {"TIFF, stored from the bottom", "a.tif", kPhoto + "-depth 8 -orient BottomLeft", kTiff,
       "Orientation: row 0 bottom, col 0 lhs", 3, "", kTurnedAfterShrinking},
      {"TIFF, stored from the bottom in tiles", "a.tif",
       kPhoto + "-depth 8 -orient BottomLeft -define tiff:tile-geometry=256x256", kTiff,
       "Orientation: row 0 bottom, col 0 lhs", 3, "", kTurnedAfterShrinking},
      {"TIFF, 32-bit floating point", "a.tif", kPhoto + kLinear + "-depth 32", "vipsheader {}",
       "1100x760 float, 3 bands, scrgb", 3, kGammaEncoded, kNarrowedFrom16Bits},
      {"TIFF, 32-bit floating point in tiles", "a.tif",
       kPhoto + kLinear + "-depth 32 -define tiff:tile-geometry=128x128", kTiff,
       "Tile Width: 128 Tile Length: 128", 3, kGammaEncoded, kNarrowedFrom16Bits},
      // libtiff's RGBA reader takes no floating point, in planes apart neither.
      {"TIFF, 32-bit floating point in planes apart, strips of 7 rows", "a.tif",
       kPhoto + kLinear + "-depth 32 -interlace plane -define tiff:rows-per-strip=7", kTiff,
       "Planar Configuration: separate image planes", 3, kGammaEncoded, kNarrowedFrom16Bits},
      {"TIFF, 16-bit floating point in planes apart and tiles", "a.tif",
       kPhoto + kLinear + "-depth 16 -interlace plane -define tiff:tile-geometry=80x48",
       kTiffFields, "Tile Width: 80 Tile Length: 48   Bits/Sample: 16", 3, kGammaEncoded,
       kNarrowedFrom16Bits},
      {"TIFF, 16-bit floating point", "a.tif", kPhoto + kLinear + "-depth 16", kTiffFields,
       "Bits/Sample: 16   Sample Format: IEEE floating point", 3, kGammaEncoded,
       kNarrowedFrom16Bits},
      {"TIFF, 64-bit floating point grey with alpha", "a.tif",
       kPhoto + kAlpha + "-colorspace Gray " + kLinear + "-depth 64", kTiffFields,
       "Bits/Sample: 64   Sample Format: IEEE floating point", 3, kGammaEncoded,
       kNarrowedFrom16Bits},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    const auto path = dir / c.file_name;
    const bool named = c.make.find("{}") != std::string::npos;
    pryv_test::command_output(on_file("convert " + c.make + (named ? "" : " {}"), path));
    ASSERT_NE(pryv_test::command_output(on_file(c.check, path)).find(c.shows), std::string::npos)
        << pryv_test::command_output(on_file(c.check, path));
    auto thumbnail = thumbnail_from_file(path);
    ASSERT_TRUE(thumbnail.has_value()) << thumbnail.error().fmt();
    EXPECT_EQ(thumbnail->first, c.channels == 4 ? kThumbnailPng : kThumbnailJpeg);
    fs::path compared = path;
    if (!c.reference_from.empty()) {
      compared = dir / "reference.png";
      pryv_test::command_output(on_file("convert {}[0] " + c.reference_from + " ", path) +
                                quoted(compared));
    }
    expect_like(*thumbnail, reference(compared, c.channels), c.tolerance);
  }
}

// Tiles may be of any size that is a multiple of 16 each way, and uncompressed: tiles whose bytes
// are not a whole number of KiB were once refused. Each size both in one plane and in planes
// apart, from a picture whose sides no tile size divides.
TEST(LibraryFormatThumbnail, TiffTilesOfEverySizeGiveThePicture) {
  struct Size {
    int width;
    int length;
  };
  constexpr Size kSizes[] = {{16, 16},   {16, 32}, {48, 48}, {80, 80},  {112, 112},
                             {144, 144}, {32, 32}, {64, 64}, {256, 256}};
  pryv_test::TempDir dir;
  const auto picture = dir / "picture.png";
  pryv_test::command_output("convert -seed 5 -size 1030x200 plasma:fractal -blur 0x1 -depth 8 " +
                            quoted(picture));
  const auto expected = reference(picture, 3);
  for (const char* planes : {"", "-interlace plane"}) {
    const auto strips = dir / "strips.tif";
    pryv_test::command_output("convert " + quoted(picture) + " -compress none " + planes + " " +
                              quoted(strips));
    for (const Size& size : kSizes) {
      const std::string tiles = std::to_string(size.width) + "x" + std::to_string(size.length);
      SCOPED_TRACE(std::string(*planes ? "planes apart" : "one plane") + ", tiles of " + tiles);
      const auto path = dir / "a.tif";
      pryv_test::command_output("tiffcp -t -w " + std::to_string(size.width) + " -l " +
                                std::to_string(size.length) + " " + quoted(strips) + " " +
                                quoted(path));
      const std::string info = pryv_test::command_output(on_file("tiffinfo {} 2>&1", path));
      ASSERT_NE(info.find("Tile Width: " + std::to_string(size.width) +
                          " Tile Length: " + std::to_string(size.length)),
                std::string::npos)
          << info;
      ASSERT_NE(info.find("Compression Scheme: None"), std::string::npos) << info;
      auto thumbnail = thumbnail_from_file(path);
      ASSERT_TRUE(thumbnail.has_value()) << thumbnail.error().fmt();
      expect_like(*thumbnail, expected);
    }
  }
}

// The same picture turned as Exif's Orientation says, by ImageMagick.
constexpr const char* kTurns[] = {"",           "-flop",      "-rotate 180", "-flip",
                                  "-transpose", "-rotate 90", "-transverse", "-rotate 270"};

// The PNG with its eXIf chunk moved after the picture's data, where the format allows it too.
Bytes exif_after_pixels(const Bytes& png) {
  Bytes out(png.begin(), png.begin() + 8);
  Bytes exif;
  for (std::size_t at = 8; at + 12 <= png.size();) {
    const std::size_t length = std::size_t{png[at]} << 24 | std::size_t{png[at + 1]} << 16 |
                               std::size_t{png[at + 2]} << 8 | png[at + 3];
    const std::string_view type(reinterpret_cast<const char*>(&png[at + 4]), 4);
    const auto chunk = std::span(png).subspan(at, 12 + length);
    if (type == "IEND") out.insert(out.end(), exif.begin(), exif.end());
    (type == "eXIf" ? exif : out)
        .insert((type == "eXIf" ? exif : out).end(), chunk.begin(), chunk.end());
    at += 12 + length;
  }
  return out;
}

// Cameras keep the picture as the sensor saw it and say in Exif how to turn it; the thumbnail
// is turned the same way, and only the thumbnail.
TEST(LibraryFormatThumbnail, ExifOrientationTurnsTheThumbnail) {
  struct Case {
    const char* name;
    const char* file_name;
    std::string make;
    int orientation;
    bool exif_after_pixels = false;
  };
  const std::string kTiles = "-define tiff:tile-geometry=64x64 ";
  std::vector<Case> cases;
  for (int o = 1; o <= 8; ++o) cases.push_back({"TIFF in strips", "a.tif", "-compress lzw", o});
  for (int o : {3, 6, 7}) cases.push_back({"TIFF in tiles", "a.tif", kTiles, o});
  cases.push_back({"TIFF, JPEG-compressed", "a.tif", "-compress jpeg -quality 95", 8});
  cases.push_back({"PNG, eXIf before the pixels", "a.png", "", 6});
  cases.push_back({"PNG, eXIf after the pixels", "a.png", "", 8, true});
  cases.push_back({"PNG, interlaced", "a.png", "-interlace PNG", 5});
  cases.push_back({"WebP, lossy", "a.webp", "-quality 90", 6});
  cases.push_back({"WebP, lossless", "a.webp", "-define webp:lossless=true", 3});
  pryv_test::TempDir dir;
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.name) + ", orientation " + std::to_string(c.orientation));
    const auto path = dir / c.file_name;
    const auto plain = dir / (std::string("plain.") + c.file_name);
    pryv_test::command_output("convert -seed 3 -size 150x90 plasma:fractal -blur 0x2 -depth 8 " +
                              c.make + " " + quoted(plain));
    fs::copy_file(plain, path, fs::copy_options::overwrite_existing);
    pryv_test::command_output("exiftool -q -overwrite_original -Orientation#=" +
                              std::to_string(c.orientation) + " " + quoted(path));
    if (c.exif_after_pixels) write_file(path, exif_after_pixels(read_file(path)));
    ASSERT_EQ(pryv_test::command_output("exiftool -s3 -n -Orientation " + quoted(path)),
              std::to_string(c.orientation) + "\n");
    const auto turned = dir / "turned.png";
    pryv_test::command_output("convert " + quoted(plain) + " " + kTurns[c.orientation - 1] + " " +
                              quoted(turned));

    auto thumbnail = thumbnail_from_file(path);
    ASSERT_TRUE(thumbnail.has_value()) << thumbnail.error().fmt();
    expect_like(*thumbnail, reference(turned, 3, false));
    // The file itself is left as it was stored.
    EXPECT_EQ(pryv_test::command_output("exiftool -s3 -n -Orientation " + quoted(path)),
              std::to_string(c.orientation) + "\n");
  }
}

// ---- Files that declare far more than they hold ----------------------------------------------

void append_be32(Bytes& out, std::uint32_t value) {
  for (int shift = 24; shift >= 0; shift -= 8)
    out.push_back(static_cast<std::uint8_t>(value >> shift));
}

// An 8-bit grey PNG of width × height whose data holds `rows` rows of mid grey, and of those
// only the first `kept` bytes of the compressed stream.
Bytes grey_png(std::uint32_t width, std::uint32_t height, std::uint32_t rows, double kept = 1.0) {
  Bytes raw;
  for (std::uint32_t y = 0; y < rows; ++y) {
    raw.push_back(0);  // no filter
    raw.insert(raw.end(), width, 128);
  }
  Bytes stream(compressBound(static_cast<uLong>(raw.size())));
  uLongf size = stream.size();
  compress2(stream.data(), &size, raw.data(), static_cast<uLong>(raw.size()), 9);
  stream.resize(static_cast<std::size_t>(static_cast<double>(size) * kept));
  Bytes header;
  append_be32(header, width);
  append_be32(header, height);
  header.insert(header.end(), {8, 0, 0, 0, 0});
  Bytes png = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
  for (const Bytes& chunk :
       {png_chunk("IHDR", header), png_chunk("IDAT", stream), png_chunk("IEND", {})}) {
    png.insert(png.end(), chunk.begin(), chunk.end());
  }
  return png;
}

int collect_gif(GifFileType* gif, const GifByteType* data, int size) {
  auto* out = static_cast<Bytes*>(gif->UserData);
  out->insert(out->end(), data, data + size);
  return size;
}

// A GIF of one colour, as giflib writes it: a quarter of a megabyte for 8000 x 8000.
Bytes solid_gif(std::uint16_t width, std::uint16_t height) {
  Bytes out;
  int error = 0;
  GifFileType* gif = EGifOpen(&out, collect_gif, &error);
  GifColorType colours[2] = {{200, 40, 60}, {0, 0, 0}};
  ColorMapObject* map = GifMakeMapObject(2, colours);
  EGifPutScreenDesc(gif, width, height, 1, 0, map);
  EGifPutImageDesc(gif, 0, 0, width, height, false, nullptr);
  std::vector<GifPixelType> row(width, 0);
  for (int y = 0; y < height; ++y) EGifPutLine(gif, row.data(), width);
  EGifCloseFile(gif, &error);
  GifFreeMapObject(map);
  return out;
}

// A lossless WebP of one colour in a few bytes: every pixel's code has a single symbol, so the
// pixels take no bits at all.
Bytes solid_lossless_webp(std::uint32_t width, std::uint32_t height, std::uint8_t red,
                          std::uint8_t green, std::uint8_t blue) {
  Bytes bits_out;
  std::uint64_t bits = 0;
  int count = 0;
  auto put = [&](std::uint32_t value, int n) {
    bits |= std::uint64_t{value} << count;
    for (count += n; count >= 8; count -= 8, bits >>= 8) {
      bits_out.push_back(static_cast<std::uint8_t>(bits));
    }
  };
  put(0x2f, 8);  // signature
  put(width - 1, 14);
  put(height - 1, 14);
  put(0, 1);  // no alpha
  put(0, 3);  // version
  put(0, 1);  // no transform
  put(0, 1);  // no colour cache
  put(0, 1);  // no meta codes
  // Green, red, blue, alpha, distance: simple codes of one 8-bit symbol each.
  for (std::uint8_t symbol : {green, red, blue, std::uint8_t{255}, std::uint8_t{0}}) {
    put(1, 1);
    put(0, 1);
    put(1, 1);
    put(symbol, 8);
  }
  if (count > 0) put(0, 8 - count);
  if (bits_out.size() % 2) bits_out.push_back(0);
  Bytes file = {'R', 'I', 'F', 'F', 0, 0, 0, 0, 'W', 'E', 'B', 'P', 'V', 'P', '8', 'L'};
  const auto le32 = [&](std::uint32_t v) {
    for (int i = 0; i < 4; ++i) file.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
  };
  le32(static_cast<std::uint32_t>(bits_out.size()));
  file.insert(file.end(), bits_out.begin(), bits_out.end());
  const auto riff = static_cast<std::uint32_t>(file.size() - 8);
  std::memcpy(file.data() + 4, &riff, 4);
  return file;
}

// An RGB TIFF of black tiles of 256 x 256, each compressed once by Deflate and written as it is.
Bytes tiled_tiff(const fs::path& scratch, std::uint32_t width, std::uint32_t height) {
  const Bytes zeros(256 * 256 * 3);
  Bytes tile(compressBound(static_cast<uLong>(zeros.size())));
  uLongf size = tile.size();
  compress2(tile.data(), &size, zeros.data(), static_cast<uLong>(zeros.size()), 9);
  TIFF* tiff = TIFFOpen(scratch.c_str(), "w");
  TIFFSetField(tiff, TIFFTAG_IMAGEWIDTH, width);
  TIFFSetField(tiff, TIFFTAG_IMAGELENGTH, height);
  TIFFSetField(tiff, TIFFTAG_SAMPLESPERPIXEL, 3);
  TIFFSetField(tiff, TIFFTAG_BITSPERSAMPLE, 8);
  TIFFSetField(tiff, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_RGB);
  TIFFSetField(tiff, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
  TIFFSetField(tiff, TIFFTAG_COMPRESSION, COMPRESSION_ADOBE_DEFLATE);
  TIFFSetField(tiff, TIFFTAG_TILEWIDTH, 256);
  TIFFSetField(tiff, TIFFTAG_TILELENGTH, 256);
  for (ttile_t t = 0; t < TIFFNumberOfTiles(tiff); ++t) {
    TIFFWriteRawTile(tiff, t, tile.data(), static_cast<tmsize_t>(size));
  }
  TIFFClose(tiff);
  return read_file(scratch);
}

// A grey TIFF of 64 x 64 whose directory carries `bytes` each of XMP, an ICC profile and
// Photoshop's resources, which libtiff reads whole when it opens the file.
Bytes tiff_with_metadata(const fs::path& scratch, std::uint32_t bytes) {
  TIFF* tiff = TIFFOpen(scratch.c_str(), "w");
  TIFFSetField(tiff, TIFFTAG_IMAGEWIDTH, 64);
  TIFFSetField(tiff, TIFFTAG_IMAGELENGTH, 64);
  TIFFSetField(tiff, TIFFTAG_SAMPLESPERPIXEL, 1);
  TIFFSetField(tiff, TIFFTAG_BITSPERSAMPLE, 8);
  TIFFSetField(tiff, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_MINISBLACK);
  TIFFSetField(tiff, TIFFTAG_ROWSPERSTRIP, 64);
  const Bytes metadata(bytes, ' ');
  for (ttag_t tag : {TIFFTAG_XMLPACKET, TIFFTAG_ICCPROFILE, TIFFTAG_PHOTOSHOP}) {
    TIFFSetField(tiff, tag, bytes, metadata.data());
  }
  Bytes row(64, 128);
  for (std::uint32_t y = 0; y < 64; ++y) TIFFWriteScanline(tiff, row.data(), y, 0);
  TIFFClose(tiff);
  return read_file(scratch);
}

// A TIFF of one-row strips that all share one compressed row, of which the file holds only the
// first `kept` bytes.
Bytes tiff_holding_of_its_strip(std::size_t kept) {
  Bytes tiff = pryv_test::tiff_bomb(64, 64);
  // The first strip offset, just after the directory of nine entries.
  const std::size_t strip_at = tiff.at(122) | std::size_t{tiff.at(123)} << 8 |
                               std::size_t{tiff.at(124)} << 16 | std::size_t{tiff.at(125)} << 24;
  EXPECT_LT(strip_at + kept, tiff.size());
  tiff.resize(strip_at + kept);
  return tiff;
}

// Each file declares a picture of hundreds of megabytes. Those that do not hold their pixels are
// refused; the others are decoded, holding no more than their thumbnail and what their library
// needs beside it.
TEST(LibraryFormatThumbnail, DeclaredSizesCostOnlyWhatTheThumbnailNeeds) {
  struct Case {
    const char* name;
    const char* file_name;
    std::function<Bytes(const fs::path& scratch)> make;
    std::string error;  // empty: a thumbnail is made
  };
  const Case kCases[] = {
      {"an RGB PNG of 8192 x 8192", "a.png",
       [](const fs::path&) { return pryv_test::png_bomb(8192, 8192); }, ""},
      {"a PNG whose data ends after half its rows", "a.png",
       [](const fs::path&) { return grey_png(4000, 4000, 2000); }, "Not enough image data"},
      {"a PNG whose compressed stream is cut in half", "a.png",
       [](const fs::path&) { return grey_png(4000, 4000, 4000, 0.5); },
       "Format error decoding Png"},
      {"a GIF of one colour, 8000 x 8000", "a.gif",
       [](const fs::path&) { return solid_gif(8000, 8000); }, ""},
      {"a lossless WebP of 8000 x 8000 in a few bytes", "a.webp",
       [](const fs::path&) { return solid_lossless_webp(8000, 8000, 200, 40, 60); },
       "The image is too large to be decoded: 8000 x 8000 pixels"},
      {"a lossless WebP of 2000 x 2000 in a few bytes", "a.webp",
       [](const fs::path&) { return solid_lossless_webp(2000, 2000, 200, 40, 60); }, ""},
      {"a TIFF of 8192 x 8192 in strips", "a.tif",
       [](const fs::path&) { return pryv_test::tiff_bomb(8192, 8192); }, ""},
      {"a TIFF of 8192 x 8192 in tiles", "a.tif",
       [](const fs::path& scratch) { return tiled_tiff(scratch, 8192, 8192); }, ""},
      {"a TIFF that ends before its strips", "a.tif",
       [](const fs::path&) { return tiff_holding_of_its_strip(0); }, "Format error decoding Tiff"},
      {"a TIFF whose strip is cut short", "a.tif",
       [](const fs::path&) { return tiff_holding_of_its_strip(4); }, "Format error decoding Tiff"},
      {"a TIFF of 64 x 64 carrying 3 x 40 MiB of metadata", "a.tif",
       [](const fs::path& scratch) { return tiff_with_metadata(scratch, 40u << 20); },
       "The image is too large to be decoded: 64 x 64 pixels"},
  };
  // Far below the hundreds of megabytes the whole pictures took, and the goal with room
  // for the sanitizers' own bookkeeping.
  constexpr long kMostMib = 64;
  pryv_test::TempDir dir;
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    const auto path = dir / c.file_name;
    write_file(path, c.make(dir / "scratch"));
    reset_peak();
    const long idle = peak_mib();
    auto thumbnail = thumbnail_from_file(path);
    EXPECT_LT(peak_mib() - idle, kMostMib);
    if (c.error.empty()) {
      ASSERT_TRUE(thumbnail.has_value()) << thumbnail.error().fmt();
      const auto pixels = read_back(*thumbnail, 3);
      EXPECT_LE(std::max(pixels.width, pixels.height), 1024u);
      continue;
    }
    ASSERT_FALSE(thumbnail.has_value());
    EXPECT_EQ(thumbnail.error(), Error::Kind::ImageError);
    EXPECT_NE(thumbnail.error().fmt().find(c.error), std::string::npos) << thumbnail.error().fmt();
  }
}

// A picture of one row or one column is within the pixel budget however long it is, past
// libpng's own limit of a million. What libpng holds of a row counts as what any library holds:
// a row too wide for that is refused.
TEST(LibraryFormatThumbnail, PngOfOneRowOrOneColumn) {
  struct Case {
    const char* name;
    std::uint32_t width;
    std::uint32_t height;
    std::string error;  // empty: a thumbnail of the fitted size, mid grey
  };
  const Case kCases[] = {
      {"a column of 2,000,000 pixels", 1, 2'000'000, ""},
      {"a row of 2,000,000 pixels", 2'000'000, 1, ""},
      {"a row of 3,000,000 pixels, whose rows libpng holds in more than 48 MiB", 3'000'000, 1,
       "The image is too large to be decoded: 3000000 x 1 pixels"},
  };
  pryv_test::TempDir dir;
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    const auto path = dir / "a.png";
    write_file(path, grey_png(c.width, c.height, c.height));
    ASSERT_NE(pryv_test::command_output(on_file("pngcheck {}", path)).find("OK"),
              std::string::npos);
    auto thumbnail = thumbnail_from_file(path);
    if (!c.error.empty()) {
      ASSERT_FALSE(thumbnail.has_value());
      EXPECT_EQ(thumbnail.error().fmt(), c.error);
      continue;
    }
    ASSERT_TRUE(thumbnail.has_value()) << thumbnail.error().fmt();
    const auto pixels = read_back(*thumbnail, 1);
    EXPECT_EQ(std::pair(pixels.width, pixels.height),
              image::fitted_size(c.width, c.height, kThumbnailMaxSide));
    EXPECT_TRUE(std::ranges::all_of(pixels.samples, [](int v) { return std::abs(v - 128) <= 1; }));
  }
}

// What libwebp holds of a lossless picture is the picture itself, four bytes a pixel: with the
// thumbnail beside it, a square of about 10.7 megapixels is the most that fits in 48 MiB.
TEST(LibraryFormatThumbnail, LargestLosslessWebPIsAbout10Point7Megapixels) {
  const Bytes fits = solid_lossless_webp(3275, 3275, 200, 40, 60);
  image::MemorySource fits_source(fits);
  auto decoded = image::decode_within(image::ImageFormat::WebP, fits_source, kThumbnailMaxSide);
  ASSERT_TRUE(decoded.has_value()) << decoded.error().fmt();
  EXPECT_EQ(std::pair(decoded->image.width, decoded->image.height), std::pair(1024u, 1024u));
  const Bytes too_large = solid_lossless_webp(3300, 3300, 200, 40, 60);
  image::MemorySource too_large_source(too_large);
  auto refused =
      image::decode_within(image::ImageFormat::WebP, too_large_source, kThumbnailMaxSide);
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().fmt(), "The image is too large to be decoded: 3300 x 3300 pixels");
}

// A file in memory that asks the work's stop once a read reaches its last byte: a client that
// goes away while its picture is decoded, after the decoder has every byte it will read.
class StoppingSource final : public image::Source {
 public:
  StoppingSource(std::span<const std::uint8_t> data, std::stop_source stop)
      : inner_(data), stop_(std::move(stop)) {}
  std::uint64_t size() const override { return inner_.size(); }
  Result<std::size_t> read_at(std::uint64_t offset, std::span<std::uint8_t> out) override {
    auto n = inner_.read_at(offset, out);
    if (n && offset + *n >= inner_.size()) stop_.request_stop();
    return n;
  }

 private:
  image::MemorySource inner_;
  std::stop_source stop_;
};

TEST(LibraryFormatThumbnail, DecodingEndsWhenTheWorkIsStopped) {
  struct Case {
    const char* name;
    image::ImageFormat format;
    std::string make;  // ImageMagick's options for the file
    const char* file_name;
  };
  const std::string kPicture = "-size 1500x1500 gradient:red-blue -depth 8 ";
  const Case kCases[] = {
      {"PNG", image::ImageFormat::Png, kPicture, "a.png"},
      {"PNG, interlaced", image::ImageFormat::Png, kPicture + "-interlace PNG", "a.png"},
      {"GIF", image::ImageFormat::Gif, kPicture + "-colors 16", "a.gif"},
      {"WebP", image::ImageFormat::WebP, kPicture + "-define webp:lossless=true", "a.webp"},
      {"TIFF in strips", image::ImageFormat::Tiff, kPicture + "-compress lzw", "a.tif"},
      {"TIFF in tiles", image::ImageFormat::Tiff,
       kPicture + "-define tiff:tile-geometry=256x256 -compress lzw", "a.tif"},
  };
  pryv_test::TempDir dir;
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    const auto path = dir / c.file_name;
    pryv_test::command_output("convert " + c.make + " " + quoted(path));
    const Bytes file = read_file(path);
    {
      image::MemorySource whole(file);
      ASSERT_TRUE(image::decode_within(c.format, whole, 1024).has_value());
    }
    std::stop_source stop;
    const utils::WorkStopScope scope(stop.get_token());
    StoppingSource source(file, stop);
    auto decoded = image::decode_within(c.format, source, 1024);
    EXPECT_TRUE(stop.stop_requested());
    if (decoded) {
      ADD_FAILURE() << "decoded to the end";
      continue;
    }
    EXPECT_EQ(decoded.error().fmt(), image::stopped_error().fmt());
  }
}

// Files that fuzzing found, each refused as damaged with a reason: a GIF whose record after its
// colour table is of no known type, for which giflib has no error text.
TEST(LibraryFormatThumbnail, FoundByFuzzingRefusedWithAReason) {
  struct Case {
    const char* name;
    image::ImageFormat format;
    Bytes bytes;
  };
  const Case kCases[] = {
      {"GIF, a record of no known type", image::ImageFormat::Gif,
       Bytes{0x47, 0x49, 0x46, 0x38, 0x39, 0x61, 0x13, 0x00, 0x0d, 0x00, 0xf3, 0x00,
             0x00, 0xff, 0x00, 0x00, 0xea, 0x00, 0x15, 0xd5, 0x00, 0x2a, 0xd5, 0x00,
             0x2b, 0xbf, 0x00, 0x40, 0xaa, 0x00, 0x55, 0x95, 0x00, 0x6a, 0x80, 0x00,
             0x7f, 0x6a, 0x00, 0x95, 0x55, 0x00, 0xaa, 0x40, 0x00, 0xbf, 0x2b, 0x00,
             0xd4, 0xff, 0x60, 0x08, 0x12, 0x64, 0x69, 0x74, 0x2a, 0x6d, 0x58, 0xaf,
             0xd8, 0x2c, 0xd6, 0xc1, 0xed, 0x7a, 0xbf, 0xde, 0x08, 0x00, 0x3b}},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    image::MemorySource source(c.bytes);
    auto decoded = image::decode_within(c.format, source, 1024);
    ASSERT_FALSE(decoded.has_value());
    EXPECT_FALSE(decoded.error().fmt().empty());
  }
}

// An icon file holds its PNG pictures at offsets of its own; a PNG read through such a window
// is the PNG read alone.
TEST(LibraryFormatThumbnail, PngThroughAWindowOfALargerFile) {
  pryv_test::TempDir dir;
  const auto path = dir / "a.png";
  pryv_test::command_output("convert -seed 4 -size 40x30 plasma:fractal -depth 8 " + quoted(path));
  const Bytes png = read_file(path);
  Bytes outer(100, 0xAB);
  outer.insert(outer.end(), png.begin(), png.end());
  outer.insert(outer.end(), 50, 0xCD);

  image::MemorySource alone_source(png);
  auto alone = image::decode_within(image::ImageFormat::Png, alone_source, 1024);
  image::MemorySource outer_source(outer);
  image::SubSource window(outer_source, 100, png.size());
  auto through = image::decode_within(image::ImageFormat::Png, window, 1024);
  ASSERT_TRUE(alone.has_value()) << alone.error().fmt();
  ASSERT_TRUE(through.has_value()) << through.error().fmt();
  EXPECT_EQ(through->image.pixels, alone->image.pixels);
  EXPECT_EQ(std::pair(through->image.width, through->image.height), std::pair(40u, 30u));
}

}  // namespace
}  // namespace c2pa
