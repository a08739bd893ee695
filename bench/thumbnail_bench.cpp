// The claim thumbnail of a photograph-sized JPEG: median time and peak memory of
// thumbnail_from_file, of the earlier way to the same bytes (the whole file read, the whole
// picture decoded, then shrunk and encoded), and of `djpeg -scale 1/1` (when installed), which
// only decodes, though through stdio in small reads and writing every pixel out.
// Usage: thumbnail_bench [file.jpg] (default: a 3000 × 2200 JPEG of noise, about 5 MB, that
// ffmpeg makes in the temp folder).
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

#include "c2pa/thumbnail.hpp"
#include "image/image.hpp"
#include "measure.hpp"

namespace {

namespace fs = std::filesystem;

// The peak memory above idle of one run, made in a child process; 0 when it fails.
std::uint64_t peak_kib(const std::function<bool()>& run) {
  int pipe_ends[2];
  if (pipe(pipe_ends) != 0) return 0;
  const pid_t child = fork();
  if (child == 0) {
    const pid_t self = getpid();
    const std::uint64_t idle = pryv_bench::status_kib(self, "VmRSS");
    pryv_bench::reset_peak(self);
    std::uint64_t peak = run() ? pryv_bench::status_kib(self, "VmHWM") - idle : 0;
    _exit(write(pipe_ends[1], &peak, sizeof peak) == sizeof peak ? 0 : 1);
  }
  close(pipe_ends[1]);
  std::uint64_t peak = 0;
  if (child < 0 || read(pipe_ends[0], &peak, sizeof peak) != sizeof peak) peak = 0;
  close(pipe_ends[0]);
  if (child > 0) waitpid(child, nullptr, 0);
  return peak;
}

bool whole_picture_thumbnail(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  const std::vector<std::uint8_t> bytes{std::istreambuf_iterator<char>(in), {}};
  auto whole = c2pa::image::decode(c2pa::image::ImageFormat::Jpeg, bytes);
  if (!whole) return false;
  const auto [width, height] =
      c2pa::image::fitted_size(whole->width, whole->height, c2pa::kThumbnailMaxSide);
  auto scaled = c2pa::image::scale_area_average(*whole, width, height);
  return scaled && c2pa::image::encode_jpeg(*scaled, c2pa::kThumbnailJpegQuality).has_value();
}

void print_ours(const char* name, double seconds, std::uint64_t peak) {
  std::printf("%-40s %8.1f ms  peak memory above idle %6.1f MiB\n", name, seconds * 1e3,
              peak / 1024.0);
}

}  // namespace

int main(int argc, char** argv) {
  fs::path path;
  bool made = false;
  if (argc > 1) {
    path = argv[1];
  } else {
    path =
        fs::temp_directory_path() / ("pryv-thumbnail-bench-" + std::to_string(getpid()) + ".jpg");
    const std::string command =
        "ffmpeg -loglevel error -y -f lavfi -i "
        "\"nullsrc=s=3000x2200,geq=lum='random(1)*255':cb=128:cr=128\" -frames:v 1 -q:v 2 '" +
        path.string() + "'";
    if (std::system(command.c_str()) != 0) {
      std::printf("ffmpeg could not make the picture\n");
      return 1;
    }
    made = true;
  }
  std::printf("claim thumbnail of %s (%.1f MB)\n", path.filename().c_str(),
              static_cast<double>(fs::file_size(path)) / 1e6);

  // djpeg and our peak first: a child starts with the memory its parent holds, and memory that
  // the timed runs freed can stay with the process.
  const bool have_djpeg = std::system("command -v djpeg > /dev/null") == 0;
  double djpeg_seconds = -1;
  std::uint64_t djpeg_peak = 0;
  if (have_djpeg) {
    const std::string command = "djpeg -scale 1/1 '" + path.string() + "' > /dev/null";
    djpeg_seconds = pryv_bench::median_seconds(15, [&] {
      auto run = pryv_bench::run_tool(command);
      djpeg_peak = run.peak_kib;
      return run.ok;
    });
  }
  auto ours = [&] { return c2pa::thumbnail_from_file(path).has_value(); };
  auto earlier = [&] { return whole_picture_thumbnail(path); };
  const std::uint64_t ours_peak = peak_kib(ours);
  const std::uint64_t earlier_peak = peak_kib(earlier);
  print_ours("thumbnail_from_file", pryv_bench::median_seconds(15, ours), ours_peak);
  print_ours("whole picture decoded, then shrunk", pryv_bench::median_seconds(15, earlier),
             earlier_peak);
  if (have_djpeg) {
    std::printf("%-40s %8.1f ms  peak memory in all       %6.1f MiB\n",
                "djpeg -scale 1/1 (decode only)", djpeg_seconds * 1e3, djpeg_peak / 1024.0);
  } else {
    std::printf(
        "djpeg is not installed (libjpeg-turbo-progs): nothing to compare the decoding with\n");
  }
  if (made) fs::remove(path);
}
