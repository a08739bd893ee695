// Thumbnails against the hardware's limit and within their memory, in two tables.
//
// 1. A 48-megapixel photograph (8000 x 6000, ImageMagick's plasma fractal) in each format a
//    thumbnail is commonly made from: median time and peak memory of thumbnail_from_file beside
//    `vipsthumbnail -s 1024`, which decodes at a reduced scale where its libraries can. Goal: no
//    slower than vipsthumbnail (ours is timed in the process, vipsthumbnail as a whole process,
//    its start included) and within 64 MiB above idle.
// 2. Files that declare far costlier pictures than they hold, and the photographs of table 1:
//    each alone within 2 s and 64 MiB above idle, and sixteen of one at once (as many as
//    describes run at once) within 1 GiB; beside them the wall time of 32 of one at once, which
//    is what other describes wait behind.
//
// Usage: thumbnail_bench [folder [make]]  (default: pryv-thumbnail-bench in the temp folder; the
// pictures are made once there and kept, as the photograph takes ImageMagick a while; with
// "make" they are only made).
#include <ImfRgbaFile.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "c2pa/thumbnail.hpp"
#include "measure.hpp"
#include "support/bytes.hpp"
#include "support/command.hpp"
#include "support/hostile_images.hpp"
#include "support/temp_dir.hpp"
#include "support/test_pki.hpp"
#include "support/tiny_images.hpp"

namespace {

namespace fs = std::filesystem;

constexpr double kMiB = 1024.0;
constexpr double kGoalMiB = 64;

// The peak memory above idle of one run in a child process, in KiB; 0 when it cannot be had.
std::uint64_t peak_kib(const std::function<void()>& run) {
  int pipe_ends[2];
  if (pipe(pipe_ends) != 0) return 0;
  const pid_t child = fork();
  if (child == 0) {
    const pid_t self = getpid();
    const std::uint64_t idle = pryv_bench::status_kib(self, "VmRSS");
    pryv_bench::reset_peak(self);
    run();
    const std::uint64_t peak = pryv_bench::status_kib(self, "VmHWM") - idle;
    _exit(write(pipe_ends[1], &peak, sizeof peak) == sizeof peak ? 0 : 1);
  }
  close(pipe_ends[1]);
  std::uint64_t peak = 0;
  if (child < 0 || read(pipe_ends[0], &peak, sizeof peak) != sizeof peak) peak = 0;
  close(pipe_ends[0]);
  if (child > 0) waitpid(child, nullptr, 0);
  return peak;
}

std::string quoted(const fs::path& path) { return pryv_test::shell_quoted(path.string()); }

// Runs a shell command that makes `path` (named after `prefix`, ImageMagick's output format when
// the extension does not say enough) unless it is there already; false when it fails.
bool make(const fs::path& path, const std::string& command, const std::string& prefix = "") {
  if (fs::exists(path)) return true;
  std::printf("making %s\n", path.filename().c_str());
  std::fflush(stdout);
  const fs::path partial = path.string() + ".partial" + path.extension().string();
  if (std::system((command + " " + pryv_test::shell_quoted(prefix + partial.string())).c_str()) !=
          0 ||
      !fs::exists(partial)) {
    return false;
  }
  fs::rename(partial, path);
  return true;
}

void write(const fs::path& path, const pryv_test::Bytes& bytes) {
  if (!fs::exists(path)) pryv_test::write_bytes(path, std::string(bytes.begin(), bytes.end()));
}

// ImageMagick's own limits stop it well before a 48-megapixel picture.
const std::string kConvert =
    "convert -limit memory 4GiB -limit map 8GiB -limit disk 16GiB -limit area 4GB "
    "-limit width 100KP -limit height 100KP";

struct Photo {
  const char* name;
  const char* options;  // of ImageMagick's, from the photograph as PPM
};

// The EXR is written by OpenEXR itself: ImageMagick here writes none.
const Photo kPhotos[] = {
    {"photo.jpg", "-quality 92"},   {"photo.png", ""}, {"photo.webp", "-quality 85"},
    {"photo.tif", "-compress lzw"}, {"photo.gif", ""}, {"photo.exr", nullptr},
};

// Writes `height` rows of `width` pixels as a ZIP-compressed OpenEXR file, a band of rows at a
// time: `row(y, pixels)` gives the linear light of row y.
void write_exr(const fs::path& path, int width, int height,
               const std::function<void(int, Imf::Rgba*)>& row) {
  if (fs::exists(path)) return;
  std::printf("making %s\n", path.filename().c_str());
  const fs::path partial = path.string() + ".partial.exr";
  {
    Imf::RgbaOutputFile file(partial.c_str(), width, height, Imf::WRITE_RGB, 1, Imath::V2f(0, 0), 1,
                             Imf::INCREASING_Y, Imf::ZIP_COMPRESSION);
    constexpr int kBand = 64;
    std::vector<Imf::Rgba> band(static_cast<std::size_t>(width) * kBand);
    for (int top = 0; top < height; top += kBand) {
      const int rows = std::min(kBand, height - top);
      for (int r = 0; r < rows; ++r) {
        row(top + r, band.data() + static_cast<std::size_t>(r) * static_cast<std::size_t>(width));
      }
      file.setFrameBuffer(band.data() - static_cast<std::ptrdiff_t>(top) * width, 1,
                          static_cast<std::size_t>(width));
      file.writePixels(rows);
    }
  }
  fs::rename(partial, path);
}

// The photograph's 8-bit PPM as linear light, read a row at a time.
void write_photo_exr(const fs::path& ppm, const fs::path& exr) {
  std::ifstream in(ppm, std::ios::binary);
  std::string magic;
  int width = 0, height = 0, max = 0;
  in >> magic >> width >> height >> max;
  in.get();
  std::vector<unsigned char> samples(static_cast<std::size_t>(width) * 3);
  float linear[256];
  for (int i = 0; i < 256; ++i) linear[i] = std::pow(static_cast<float>(i) / 255.0f, 2.2f);
  write_exr(exr, width, height, [&](int, Imf::Rgba* out) {
    in.read(reinterpret_cast<char*>(samples.data()), static_cast<std::streamsize>(samples.size()));
    for (std::size_t x = 0; x < static_cast<std::size_t>(width); ++x) {
      out[x] =
          Imf::Rgba(linear[samples[3 * x]], linear[samples[3 * x + 1]], linear[samples[3 * x + 2]]);
    }
  });
}

const char* verdict(bool met) { return met ? "met" : "NOT met"; }

void photo_table(const fs::path& folder) {
  std::printf(
      "\n1. Thumbnail of a 48-megapixel photograph (8000 x 6000), ours against vipsthumbnail -s "
      "1024\n%-12s %9s %9s %9s %9s %7s  %s\n",
      "file", "ours ms", "vips ms", "ours MiB", "vips MiB", "ratio", "goal: <= 1.00x, <= 64 MiB");
  const bool have_vips = std::system("command -v vipsthumbnail > /dev/null") == 0;
  for (const auto& photo : kPhotos) {
    const fs::path path = folder / photo.name;
    auto ours = [&] { return c2pa::thumbnail_from_file(path).has_value(); };
    const std::uint64_t ours_peak = peak_kib([&] { ours(); });
    const double ours_seconds = pryv_bench::median_seconds(5, ours);
    double vips_seconds = -1;
    std::uint64_t vips_peak = 0;
    if (have_vips) {
      const std::string command = "vipsthumbnail -s 1024 " + quoted(path) + " -o " +
                                  quoted(folder / "vips-out.jpg") + "'[Q=80]' 2> /dev/null";
      vips_seconds = pryv_bench::median_seconds(5, [&] {
        auto run = pryv_bench::run_tool(command);
        vips_peak = run.peak_kib;
        return run.ok;
      });
    }
    if (ours_seconds < 0) {
      std::printf("%-12s failed\n", photo.name);
      continue;
    }
    const double ratio = vips_seconds > 0 ? ours_seconds / vips_seconds : -1;
    const bool met = ratio > 0 && ratio <= 1.0 && ours_peak / kMiB <= kGoalMiB;
    std::printf("%-12s %9.1f %9.1f %9.1f %9.1f %6.2fx  %s\n", photo.name, ours_seconds * 1e3,
                vips_seconds * 1e3, ours_peak / kMiB, vips_peak / kMiB, ratio,
                vips_seconds > 0 ? verdict(met) : "vipsthumbnail failed");
  }
  if (!have_vips) std::printf("vipsthumbnail is not installed (libvips-tools)\n");
}

// Makes the thumbnail of `path` on `count` threads at once.
void at_once(const fs::path& path, int count) {
  std::vector<std::thread> threads;
  for (int i = 0; i < count; ++i) {
    threads.emplace_back([&] { (void)c2pa::thumbnail_from_file(path); });
  }
  for (auto& thread : threads) thread.join();
}

void hostile_table(const std::vector<fs::path>& files) {
  std::printf(
      "\n2. Each file alone, sixteen of it at once, and the time of 32 at once\n%-26s %9s %9s %9s "
      "%11s %9s  %s\n",
      "file", "bytes", "ms", "MiB", "16 MiB", "32 ms",
      "goal: <= 2 s and 64 MiB alone, <= 1 GiB for 16");
  for (const auto& path : files) {
    // The time whatever the outcome: most of these are refused, as they should be.
    bool made = false;
    const double seconds = pryv_bench::median_seconds(3, [&] {
      made = c2pa::thumbnail_from_file(path).has_value();
      return true;
    });
    const std::uint64_t alone = peak_kib([&] { (void)c2pa::thumbnail_from_file(path); });
    const std::uint64_t sixteen = peak_kib([&] { at_once(path, 16); });
    const double thirty_two = pryv_bench::median_seconds(3, [&] {
      at_once(path, 32);
      return true;
    });
    const bool met = seconds <= 2.0 && alone / kMiB <= kGoalMiB && sixteen / kMiB <= 1024;
    std::printf("%-26s %9ju %9.1f %9.1f %11.1f %9.1f  %s (%s)\n", path.filename().c_str(),
                static_cast<std::uintmax_t>(fs::file_size(path)), seconds * 1e3, alone / kMiB,
                sixteen / kMiB, thirty_two * 1e3, verdict(met),
                made ? "thumbnail made" : "refused");
  }
}

}  // namespace

int main(int argc, char** argv) {
  const fs::path folder =
      argc > 1 ? fs::path(argv[1]) : fs::temp_directory_path() / "pryv-thumbnail-bench";
  fs::create_directories(folder);

  const fs::path source = folder / "photo.ppm";
  bool ok = make(source, kConvert + " -seed 7 -size 8000x6000 plasma:fractal -depth 8");
  for (const auto& photo : kPhotos) {
    if (!photo.options) continue;
    ok = ok && make(folder / photo.name, kConvert + " " + quoted(source) + " " + photo.options);
  }
  if (!ok) {
    std::printf("ImageMagick could not make the pictures\n");
    return 1;
  }
  write_photo_exr(source, folder / "photo.exr");
  // The solid pictures of 8000 x 8000 that cost most before, and an icon holding a 16-bit PNG.
  write_exr(folder / "solid.exr", 8000, 8000,
            [](int, Imf::Rgba* out) { std::fill(out, out + 8000, Imf::Rgba(0.2f, 0.2f, 0.2f)); });
  ok = ok && make(folder / "solid.gif",
                  "ffmpeg -loglevel error -y -f lavfi -i color=c=red:s=8000x8000 -frames:v 1");
  ok = ok && make(folder / "solid-lossless.webp",
                  kConvert + " -size 8000x8000 xc:red -define webp:lossless=true");
  ok = ok && make(folder / "solid-16bit.png",
                  kConvert + " -size 8000x8000 xc:'rgba(128,64,32,0.5)' -depth 16", "PNG64:");
  if (!ok) {
    std::printf("ImageMagick could not make the pictures\n");
    return 1;
  }
  write(folder / "solid-16bit.ico",
        pryv_test::icon_holding_png(pryv_test::read_file(folder / "solid-16bit.png")));
  write(folder / "declares-32000.jpg", pryv_test::progressive_jpeg_declaring(32000, 32000));
  write(folder / "zeros-16384.jpg", pryv_test::progressive_jpeg_of_zeros(16384, 524288));
  write(folder / "scans-704.jpg", pryv_test::progressive_jpeg_with_scans(4096, 704));
  write(folder / "ends-at-marker.jpg", pryv_test::baseline_jpeg_of_zeros(65500, 4));
  write(folder / "arithmetic-65500.jpg", pryv_test::arithmetic_jpeg_of(65500, {0, 0, 0, 0}));
  write(folder / "bitmap-declared.ico", pryv_test::icon_declaring_bitmap(8000, 16000));
  write(folder / "empty-chunks.png",
        pryv_test::png_with_empty_chunks(pryv_test::tiny_png(), 8000000));

  if (argc > 2 && std::string_view(argv[2]) == "make") return 0;
  photo_table(folder);
  hostile_table({folder / "declares-32000.jpg", folder / "zeros-16384.jpg",
                 folder / "scans-704.jpg", folder / "ends-at-marker.jpg",
                 folder / "arithmetic-65500.jpg", folder / "bitmap-declared.ico",
                 folder / "empty-chunks.png", folder / "solid.exr", folder / "solid.gif",
                 folder / "solid-lossless.webp", folder / "solid-16bit.ico", folder / "photo.png",
                 folder / "photo.webp", folder / "photo.jpg"});
}
