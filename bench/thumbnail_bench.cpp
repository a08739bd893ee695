// The claim thumbnail of a photograph-sized JPEG: median time and peak memory of
// thumbnail_from_file, next to `djpeg -scale 1/1` (when installed), the floor of decoding it at
// all. Usage: thumbnail_bench [file.jpg] (default: a 3000 × 2200 JPEG of noise, about 5 MB, that
// ffmpeg makes in the temp folder).
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "c2pa/thumbnail.hpp"
#include "measure.hpp"

namespace {

namespace fs = std::filesystem;

// The peak memory above idle of one thumbnail, made in a child process; 0 when it fails.
std::uint64_t thumbnail_peak_kib(const fs::path& path) {
  int pipe_ends[2];
  if (pipe(pipe_ends) != 0) return 0;
  const pid_t child = fork();
  if (child == 0) {
    const pid_t self = getpid();
    const std::uint64_t idle = pryv_bench::status_kib(self, "VmRSS");
    pryv_bench::reset_peak(self);
    std::uint64_t peak = c2pa::thumbnail_from_file(path).has_value()
                             ? pryv_bench::status_kib(self, "VmHWM") - idle
                             : 0;
    _exit(write(pipe_ends[1], &peak, sizeof peak) == sizeof peak ? 0 : 1);
  }
  close(pipe_ends[1]);
  std::uint64_t peak = 0;
  if (child < 0 || read(pipe_ends[0], &peak, sizeof peak) != sizeof peak) peak = 0;
  close(pipe_ends[0]);
  if (child > 0) waitpid(child, nullptr, 0);
  return peak;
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
  double floor = -1;
  std::uint64_t djpeg_peak = 0;
  if (have_djpeg) {
    const std::string command = "djpeg -scale 1/1 '" + path.string() + "' > /dev/null";
    floor = pryv_bench::median_seconds(15, [&] {
      auto run = pryv_bench::run_tool(command);
      djpeg_peak = run.peak_kib;
      return run.ok;
    });
  }
  const std::uint64_t ours_peak = thumbnail_peak_kib(path);
  const double ours =
      pryv_bench::median_seconds(15, [&] { return c2pa::thumbnail_from_file(path).has_value(); });

  std::printf("%-36s %8.1f ms  peak memory above idle %6.1f MiB\n", "thumbnail_from_file",
              ours * 1e3, ours_peak / 1024.0);
  if (have_djpeg) {
    std::printf("%-36s %8.1f ms  peak memory in all       %6.1f MiB\n",
                "djpeg -scale 1/1 (decode floor)", floor * 1e3, djpeg_peak / 1024.0);
  } else {
    std::printf("djpeg is not installed (libjpeg-turbo-progs): no decode floor\n");
  }
  if (made) fs::remove(path);
}
