#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <stop_token>
#include <string>
#include <thread>
#include <vector>

// jpeglib.h needs size_t and FILE declared before it.
#include <jpeglib.h>

#include "c2pa/thumbnail.hpp"
#include "c2pa/utils/work_stop.hpp"
#include "image/image.hpp"
#include "support/command.hpp"
#include "support/hostile_images.hpp"
#include "support/temp_dir.hpp"
#include "thumbnail_checks.hpp"

namespace c2pa {
namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<std::uint8_t>;
using pryv_test::read_file;
using pryv_test::write_file;
using thumbnail_checks::distance;
using thumbnail_checks::peak_mib;
using thumbnail_checks::read_back;
using thumbnail_checks::reference;
using thumbnail_checks::reset_peak;

// A thumbnail may hold this much more memory than the process held before it, whatever its file.
constexpr long kMostMib = 64;

void run(const std::string& command, const fs::path& path) {
  pryv_test::command_output(command + " " + pryv_test::shell_quoted(path.string()));
}

// ffmpeg's test picture (colours, edges and text) of width x height, blurred about as much as a
// thumbnail shrinks it, as a photograph is: libjpeg shrinks by whole blocks of 8 x 8, so that a
// sharp edge falls into other thumbnail pixels than it does when the whole picture is averaged.
std::string ffmpeg_picture(std::uint32_t width, std::uint32_t height) {
  const double sigma = std::max(2.0, 2.5 * std::max(width, height) / 1024);
  return "ffmpeg -loglevel error -y -f lavfi -i testsrc2=s=" + std::to_string(width) + "x" +
         std::to_string(height) + " -vf gblur=sigma=" + std::to_string(sigma) + " -frames:v 1";
}

// The same written by ImageMagick with its `options`.
std::string magick_picture(std::uint32_t width, std::uint32_t height, const std::string& options) {
  return ffmpeg_picture(width, height) + " -f image2pipe -vcodec ppm - | convert ppm:- " + options;
}

// A JPEG of ImageMagick's 16 x 16 grey (or red), progressive, written with the options given.
Bytes small_progressive(const fs::path& scratch, const std::string& colour,
                        const std::string& options = "") {
  run("convert -size 16x16 xc:" + colour + " " + options + " -interlace JPEG", scratch);
  return read_file(scratch);
}

// Where a JPEG's segments start, up to and with its first scan's header: marker, offset of the
// marker and length of the segment after the marker.
struct Segment {
  std::uint8_t marker;
  std::size_t at;
  std::size_t length;
};

std::vector<Segment> segments(const Bytes& jpeg, std::size_t from = 2) {
  std::vector<Segment> out;
  for (std::size_t at = from; at + 4 <= jpeg.size() && jpeg[at] == 0xFF;) {
    const std::size_t length = std::size_t{jpeg[at + 2]} << 8 | jpeg[at + 3];
    out.push_back({jpeg[at + 1], at, length});
    if (jpeg[at + 1] == 0xDA) break;
    at += 2 + length;
  }
  return out;
}

std::size_t end_of(const Segment& s) { return s.at + 2 + s.length; }

// The frame header rewritten to declare width x height.
Bytes declaring(Bytes jpeg, std::uint16_t width, std::uint16_t height) {
  for (const Segment& s : segments(jpeg)) {
    if (s.marker >= 0xC0 && s.marker <= 0xC2) {
      jpeg[s.at + 5] = static_cast<std::uint8_t>(height >> 8);
      jpeg[s.at + 6] = static_cast<std::uint8_t>(height);
      jpeg[s.at + 7] = static_cast<std::uint8_t>(width >> 8);
      jpeg[s.at + 8] = static_cast<std::uint8_t>(width);
    }
  }
  return jpeg;
}

// Everything up to the first scan's data: a file that ends where its pixels begin.
Bytes headers(const Bytes& jpeg) {
  return Bytes(jpeg.begin(),
               jpeg.begin() + static_cast<std::ptrdiff_t>(end_of(segments(jpeg).back())));
}

// The headers, then `data` zero bytes as the first scan and the end of the image.
Bytes first_scan_of_zeros(const Bytes& jpeg, std::size_t data) {
  Bytes out = headers(jpeg);
  out.resize(out.size() + data, 0);
  out.insert(out.end(), {0xFF, 0xD9});
  return out;
}

// Where each scan's header starts: in a scan's data a 0xFF byte is followed by 0 or a restart
// marker, so the start-of-scan marker is found only where it stands.
std::vector<std::size_t> scan_starts(const Bytes& jpeg) {
  std::vector<std::size_t> out;
  for (std::size_t at = 0; at + 1 < jpeg.size(); ++at) {
    if (jpeg[at] == 0xFF && jpeg[at + 1] == 0xDA) out.push_back(at);
  }
  return out;
}

// The file up to `at` (inside a scan's data, say) and then the end-of-image marker, as a copy
// broken off and closed by a careless tool.
Bytes ended_at(const Bytes& jpeg, std::size_t at) {
  Bytes out(jpeg.begin(), jpeg.begin() + static_cast<std::ptrdiff_t>(at));
  out.insert(out.end(), {0xFF, 0xD9});
  return out;
}

// Bytes that belong to no segment put in at `at`, as some cameras pad their segments.
Bytes with_stray_bytes(Bytes jpeg, std::size_t at) {
  jpeg.insert(jpeg.begin() + static_cast<std::ptrdiff_t>(at), 24, 0);
  return jpeg;
}

// A progressive grey picture of width x height whose first scan (the DC one) is zero bytes and is
// followed by `scans` headers of the file's second scan (an AC one), each without data.
Bytes empty_scans(const Bytes& jpeg, std::uint16_t width, std::uint16_t height, int scans) {
  const Bytes declared = declaring(jpeg, width, height);
  // A zero byte for every eight blocks.
  Bytes out = headers(declared);
  out.resize(out.size() + std::size_t{width / 8u} * (height / 8u) / 8, 0);
  // The data of the first scan ends at the first marker that is not a stuffed or restart one.
  std::size_t at = end_of(segments(declared).back());
  while (!(declared[at] == 0xFF && declared[at + 1] != 0 &&
           (declared[at + 1] < 0xD0 || declared[at + 1] > 0xD7))) {
    ++at;
  }
  const std::vector<Segment> second = segments(declared, at);
  // The tables the second scan needs come before its header.
  out.insert(out.end(), declared.begin() + static_cast<std::ptrdiff_t>(at),
             declared.begin() + static_cast<std::ptrdiff_t>(second.back().at));
  const Bytes header(declared.begin() + static_cast<std::ptrdiff_t>(second.back().at),
                     declared.begin() + static_cast<std::ptrdiff_t>(end_of(second.back())));
  for (int i = 0; i < scans; ++i) out.insert(out.end(), header.begin(), header.end());
  out.insert(out.end(), {0xFF, 0xD9});
  return out;
}

// A sequential JPEG written by libjpeg in three scans, one for each colour component, which is
// decoded as a progressive one is.
Bytes one_scan_per_component(std::uint32_t width, std::uint32_t height) {
  static const jpeg_scan_info kScans[] = {
      {1, {0}, 0, 63, 0, 0}, {1, {1}, 0, 63, 0, 0}, {1, {2}, 0, 63, 0, 0}};
  return pryv_test::libjpeg_picture({width, height, 3,
                                     [&](std::uint32_t y, std::uint8_t* row) {
                                       for (std::uint32_t x = 0; x < width; ++x) {
                                         row[3 * x] = static_cast<JSAMPLE>(x * 255 / width);
                                         row[3 * x + 1] = static_cast<JSAMPLE>(y * 255 / height);
                                         row[3 * x + 2] = static_cast<JSAMPLE>(
                                             128 + 120 * std::sin(x / 40.0) * std::cos(y / 30.0));
                                       }
                                     },
                                     [](jpeg_compress_struct& info) {
                                       info.scan_info = kScans;
                                       info.num_scans = 3;
                                     }});
}

struct Made {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  long mib = 0;  // memory held above what the process held before
};

// The thumbnail of `path`, checked against ImageMagick's reading of the file.
Made expect_like_the_reference(const fs::path& path, int channels) {
  reset_peak();
  const long before = peak_mib();
  auto thumbnail = thumbnail_from_file(path);
  Made made;
  made.mib = peak_mib() - before;
  EXPECT_TRUE(thumbnail.has_value()) << thumbnail.error().fmt();
  if (!thumbnail) return made;
  EXPECT_EQ(thumbnail->first, kThumbnailJpeg);
  const auto got = read_back(*thumbnail, channels);
  made.width = got.width;
  made.height = got.height;
  // Within what encoding at quality 80 and libjpeg's shrinking by whole blocks change (a mean of
  // 0.8 and at most 54 for these pictures); rows or corners out of place, swapped channels, a
  // wrong colour conversion or rows never decoded differ far more.
  const auto apart = distance(got, reference(path, channels));
  EXPECT_LT(apart.mean, 1.5);
  EXPECT_LT(apart.most, 64);
  return made;
}

// Thumbnails of real pictures of each kind that libjpeg decodes along its own path, at the scales
// it is asked for, are the pictures as another decoder reads them, shrunk; memory stays bounded by
// the thumbnail however large the picture.
TEST(JpegThumbnail, RealPicturesLookAsAnotherDecoderReadsThem) {
  struct Case {
    const char* name;
    std::function<void(const fs::path&)> make;
    int channels;
    std::uint32_t width;  // of the thumbnail
    std::uint32_t height;
  };
  auto command = [](std::string text) { return [text](const fs::path& path) { run(text, path); }; };
  // The picture made by `text` with stray bytes before its scan number `scan` (from 0).
  auto padded = [](std::string text, std::size_t scan) {
    return [text, scan](const fs::path& path) {
      run(text, path);
      const Bytes made = read_file(path);
      write_file(path, with_stray_bytes(made, scan_starts(made).at(scan)));
    };
  };
  const Case kCases[] = {
      {"ffmpeg's 4:2:0, decoded at 3/8", command(ffmpeg_picture(3000, 2000)), 3, 1024, 683},
      {"ffmpeg's 4:2:2, decoded at 4/8", command(ffmpeg_picture(2050, 1538) + " -pix_fmt yuvj422p"),
       3, 1024, 768},
      {"ffmpeg's 4:4:4 two pixels over the limit, decoded whole",
       command(ffmpeg_picture(1026, 1026) + " -pix_fmt yuvj444p"), 3, 1024, 1024},
      {"a 24-megapixel photograph, decoded at 2/8", command(ffmpeg_picture(6000, 4000)), 3, 1024,
       683},
      {"progressive", command(magick_picture(2400, 1800, "-interlace JPEG")), 3, 1024, 768},
      {"grey and wide", command(magick_picture(5000, 300, "-colorspace Gray")), 1, 1024, 61},
      {"CMYK, decoded at 6/8", command(magick_picture(1600, 1200, "-colorspace CMYK")), 3, 1024,
       768},
      {"the limit itself", command(magick_picture(1024, 1024, "-sampling-factor 2x2")), 3, 1024,
       1024},
      // At 2/8 it is 2000 x 251, whose own fitted height would be 129.
      {"a size whose scaled rows round up", command(magick_picture(8000, 1002, "")), 3, 1024, 128},
      {"sequential in one scan per component",
       [](const fs::path& path) { write_file(path, one_scan_per_component(1500, 1000)); }, 3, 1024,
       683},
      // libjpeg warns of the bytes it skips and decodes the picture whole.
      {"stray bytes before its scan", padded(ffmpeg_picture(1600, 1200), 0), 3, 1024, 768},
      {"progressive, stray bytes before its fourth scan",
       padded(magick_picture(1600, 1200, "-interlace JPEG"), 3), 3, 1024, 768},
      // An arithmetic coder leaves out the zero bytes that would end its data, and the decoder
      // takes zeros past the marker where it stops: the data of this one is a few bytes.
      {"arithmetic-coded in one grey, its data ending at a marker",
       [](const fs::path& path) {
         const Bytes made = pryv_test::libjpeg_picture(
             {2048, 2048, 1, [](std::uint32_t, std::uint8_t* row) { std::fill_n(row, 2048, 100); },
              [](jpeg_compress_struct& info) { info.arith_code = TRUE; }});
         ASSERT_LT(made.size() - scan_starts(made).back(), 20u);
         write_file(path, made);
       },
       1, 1024, 1024},
  };
  pryv_test::TempDir dir;
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    const auto path = dir / "a.jpg";
    c.make(path);
    const Made made = expect_like_the_reference(path, c.channels);
    EXPECT_EQ(made.width, c.width);
    EXPECT_EQ(made.height, c.height);
    EXPECT_LT(made.mib, kMostMib);
  }
}

// Files of a few bytes that ask for gigabytes, or for time without end, and files that end early:
// refused, with no more memory than a thumbnail's.
TEST(JpegThumbnail, HostileFilesAreRefusedWithinBoundedMemory) {
  pryv_test::TempDir dir;
  const auto scratch = dir / "scratch.jpg";
  const Bytes grey = small_progressive(scratch, "gray");
  const Bytes colour = small_progressive(scratch, "red", "-sampling-factor 2x2");
  const std::string kTooLarge = "The image is too large to be decoded: ";
  // What libjpeg says of data that ends early, and of data it cannot read.
  const std::string kEndsEarly = "Format error decoding Jpeg: Premature end of JPEG file";
  const std::string kCorrupt = "Format error decoding Jpeg: Corrupt JPEG data: ";
  const std::string kTooManyScans = "The image has too many scans to be decoded: more than 100";
  const auto photo = [&](const std::string& options) {
    run(magick_picture(1200, 900, options), scratch);
    return read_file(scratch);
  };
  struct Case {
    const char* name;
    Bytes file;
    std::string error;
  };
  const Case kCases[] = {
      {"progressive, 282 bytes declaring 32000 x 32000", declaring(grey, 32000, 32000),
       kTooLarge + "32000 x 32000 pixels"},
      {"progressive grey 16384 x 16384, one DC scan of zero bytes",
       first_scan_of_zeros(declaring(grey, 16384, 16384), 16384 / 8 * 16384 / 8 / 8),
       kTooLarge + "16384 x 16384 pixels"},
      {"progressive grey 4096 x 4096 with 2000 empty AC scans", empty_scans(grey, 4096, 4096, 2000),
       kCorrupt + "premature end of data segment"},
      {"progressive grey 2048 x 2048 in 120 scans, each following from the ones before",
       pryv_test::progressive_jpeg_with_scans(2048, 120), kTooManyScans},
      // Past a marker met inside a scan, libjpeg decodes zeros to the last of the 65500 rows.
      {"baseline, 163 bytes declaring 65500 x 65500, four zero bytes and the end",
       pryv_test::baseline_jpeg_of_zeros(65500, 4), kCorrupt + "premature end of data segment"},
      {"arithmetic-coded, declaring 8192 x 8192, its data a bad code",
       pryv_test::arithmetic_jpeg_of(8192, {0x08}), kCorrupt + "bad arithmetic code"},
      // An arithmetic-coded scan may end at a marker by right, so its bytes bound no work.
      {"arithmetic-coded, declaring 65500 x 65500, four zero bytes and the end",
       pryv_test::arithmetic_jpeg_of(65500, {0, 0, 0, 0}), kTooLarge + "65500 x 65500 pixels"},
      {"a photograph cut in half, the end marker after it",
       [&] {
         const Bytes made = photo("");
         return ended_at(made, made.size() / 2);
       }(),
       kCorrupt + "premature end of data segment"},
      {"progressive, cut inside its fourth scan, the end marker after it",
       [&] {
         const Bytes made = photo("-interlace JPEG");
         const auto scans = scan_starts(made);
         return ended_at(made, (scans.at(3) + scans.at(4)) / 2);
       }(),
       kCorrupt + "premature end of data segment"},
      {"one scan per component, ending after the first",
       [&] {
         const Bytes made = one_scan_per_component(1500, 1000);
         return ended_at(made, scan_starts(made).at(1));
       }(),
       "Format error decoding Jpeg: No scan holds component 2 of 3"},
      {"progressive, cut short inside its scans",
       [&] {
         run(magick_picture(1200, 900, "-interlace JPEG"), scratch);
         Bytes b = read_file(scratch);
         b.resize(b.size() * 3 / 5);
         return b;
       }(),
       kEndsEarly},
      {"one scan per component, declaring 8192 x 8192",
       headers(declaring(one_scan_per_component(16, 16), 8192, 8192)),
       kTooLarge + "8192 x 8192 pixels"},
      // libjpeg's coefficients for all of a file of several scans: 128 bytes for each block of
      // 8 x 8 samples of each component, 48 MiB being 393,216 blocks. Those just within are
      // held (and the file then ends early); those past are refused.
      {"grey, 512 x 767 blocks and a row of 512", headers(declaring(grey, 4096, 6136)), kEndsEarly},
      {"grey, 512 x 768 blocks and a row", headers(declaring(grey, 4096, 6144)),
       kTooLarge + "4096 x 6144 pixels"},
      // Chroma halved both ways: the luma blocks are counted in pairs each way.
      {"4:2:0, luma 510 x 510, chroma 255 x 255 blocks", headers(declaring(colour, 4080, 4080)),
       kEndsEarly},
      {"4:2:0, luma 511 x 511 counted as 512 x 512, chroma 256 x 256 blocks",
       headers(declaring(colour, 4088, 4088)), kTooLarge + "4088 x 4088 pixels"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    const auto path = dir / "a.jpg";
    write_file(path, c.file);
    reset_peak();
    const long before = peak_mib();
    auto thumbnail = thumbnail_from_file(path);
    EXPECT_LT(peak_mib() - before, kMostMib);
    if (thumbnail) {
      ADD_FAILURE() << "a thumbnail was made";
      continue;
    }
    EXPECT_EQ(thumbnail.error().fmt(), c.error);
  }
}

// The picture a JPEG stores, as the decoder gives it, and the Orientation it declares.
image::Decoded decoded_jpeg(const Bytes& file) {
  image::MemorySource source(file);
  auto decoded = image::decode_within(image::ImageFormat::Jpeg, source, kThumbnailMaxSide);
  EXPECT_TRUE(decoded.has_value()) << decoded.error().fmt();
  return decoded ? std::move(*decoded) : image::Decoded{};
}

// A picture is stored as the camera held it and shown turned as its Exif Orientation says: the
// thumbnail is turned the same way (ImageMagick's -auto-orient); the decoder gives the picture as
// stored.
TEST(JpegThumbnail, ExifOrientationTurnsTheThumbnail) {
  pryv_test::TempDir dir;
  const auto path = dir / "a.jpg";
  const auto marked = dir / "marked.jpg";
  // A red corner at the stored picture's top left, a blue one at its bottom left.
  run("convert -size 400x300 xc:gray50 -fill red -draw 'rectangle 0,0 99,74' -fill blue -draw "
      "'rectangle 0,240 49,299'",
      marked);
  auto with_orientation = [&](int orientation, const std::string& options = "") {
    fs::copy_file(marked, path, fs::copy_options::overwrite_existing);
    run("exiftool -q -overwrite_original " + options +
            " -Orientation#=" + std::to_string(orientation),
        path);
    return read_file(path);
  };
  for (int orientation = 1; orientation <= 8; ++orientation) {
    SCOPED_TRACE(orientation);
    const image::Decoded stored = decoded_jpeg(with_orientation(orientation));
    EXPECT_EQ(stored.orientation, orientation);
    EXPECT_EQ(stored.image.width, 400u);
    const Made made = expect_like_the_reference(path, 3);
    EXPECT_EQ(made.width, orientation >= 5 ? 300u : 400u);
    EXPECT_EQ(made.height, orientation >= 5 ? 400u : 300u);
  }

  // The first Exif segment counts, wherever it stands among other APP1 segments.
  auto app1 = [](const Bytes& file) {
    for (const Segment& s : segments(file)) {
      if (s.marker == 0xE1) return Bytes(file.begin() + s.at, file.begin() + end_of(s));
    }
    ADD_FAILURE() << "no APP1 segment";
    return Bytes();
  };
  const Bytes first = app1(with_orientation(6, "-all="));
  const Bytes second = app1(with_orientation(3, "-all="));
  const Bytes xmp = [] {
    const std::string packet = std::string("http://ns.adobe.com/xap/1.0/\0", 29) + "<x:xmpmeta/>";
    Bytes out = {0xFF, 0xE1, 0, static_cast<std::uint8_t>(packet.size() + 2)};
    out.insert(out.end(), packet.begin(), packet.end());
    return out;
  }();
  Bytes file = read_file(marked);
  for (const Bytes* segment : {&second, &first, &xmp}) {
    file.insert(file.begin() + 2, segment->begin(), segment->end());
  }
  EXPECT_EQ(decoded_jpeg(file).orientation, 6);
}

// Hands out a file's bytes; when the decoder asks for the last piece, another thread asks the
// work's stop before the piece is handed out. The decoder reads nothing after it, so only its own
// checks between rows and scans can end it.
class StoppedAtTheLastPiece final : public image::Source {
 public:
  StoppedAtTheLastPiece(Bytes bytes, std::stop_source stop)
      : bytes_(std::move(bytes)), stop_(std::move(stop)) {}
  std::uint64_t size() const override { return bytes_.size(); }
  Result<std::size_t> read_at(std::uint64_t offset, std::span<std::uint8_t> out) override {
    if (offset >= bytes_.size()) return 0;
    const auto n =
        static_cast<std::size_t>(std::min<std::uint64_t>(out.size(), bytes_.size() - offset));
    if (offset + n == bytes_.size() && !stopped_) {
      std::thread([this] { stop_.request_stop(); }).join();
      stopped_ = true;
    }
    std::memcpy(out.data(), bytes_.data() + offset, n);
    return n;
  }
  bool stopped() const { return stopped_; }

 private:
  Bytes bytes_;
  std::stop_source stop_;
  bool stopped_ = false;
};

// A decode ends with the stop of its work: asked before it starts, or asked once all the file has
// been read, while libjpeg still decodes rows or scans.
TEST(JpegThumbnail, DecodeEndsWithTheStopOfItsWork) {
  pryv_test::TempDir dir;
  const auto scratch = dir / "scratch.jpg";
  struct Case {
    const char* name;
    const char* options;
  };
  const Case kCases[] = {{"baseline", ""}, {"progressive", "-interlace JPEG"}};
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    run("convert -seed 1 -size 2000x1500 gradient:red-blue +noise Gaussian " +
            std::string(c.options),
        scratch);
    const Bytes file = read_file(scratch);
    ASSERT_GT(file.size(), 4u << 16) << "the last piece would be the only one";
    {
      std::stop_source stop;
      stop.request_stop();
      const utils::WorkStopScope scope(stop.get_token());
      image::MemorySource source(file);
      auto decoded = image::decode_within(image::ImageFormat::Jpeg, source, 1024);
      ASSERT_FALSE(decoded.has_value());
      EXPECT_EQ(decoded.error().fmt(), image::stopped_error().fmt());
    }
    {
      std::stop_source stop;
      const utils::WorkStopScope scope(stop.get_token());
      StoppedAtTheLastPiece source(file, stop);
      auto decoded = image::decode_within(image::ImageFormat::Jpeg, source, 1024);
      EXPECT_TRUE(source.stopped());
      ASSERT_FALSE(decoded.has_value());
      EXPECT_EQ(decoded.error().fmt(), image::stopped_error().fmt());
    }
  }
}

}  // namespace
}  // namespace c2pa
