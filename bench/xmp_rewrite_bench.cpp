// The XMP engine adding one property to a large picture that has no packet, which makes it write
// the whole file anew, beside `cp` of the same file: a rewrite into a copy should cost about one
// copy. The engine is driven through the bridge as an embed drives it (only the XMP packet, the
// source opened for reading, the result written into a new file by close_into). Prints, per
// file, the median time of each and their ratio. Files are made by the tools that make such files
// (ImageMagick, ffmpeg) in a scratch folder, or kept in the folder named on the command line.
// Usage: xmp_rewrite_bench [files folder, kept between runs]
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "measure.hpp"
#include "xmp_bridge/xmp_bridge.h"

namespace {

namespace fs = std::filesystem;

struct Picture {
  const char* name;
  std::string make;  // a shell command that writes the file named by $OUT
  int runs;
};

// A picture of noise as large as a camera's, which no compression makes smaller.
const std::string kNoise = "convert -size 6000x6000 xc: +noise Random -depth 8 ";

const Picture kPictures[] = {
    {"noise-108mb.png", kNoise + "\"$OUT\"", 7},
    {"noise-lzw-148mb.tif", kNoise + "-compress lzw \"$OUT\"", 7},
    {"noise-raw-108mb.tif", kNoise + "-compress none \"$OUT\"", 7},
    {"photo-5mb.jpg",
     "ffmpeg -loglevel error -y -f lavfi "
     "-i \"nullsrc=s=3000x2200,geq=lum='random(1)*255':cb=128:cr=128\" -frames:v 1 -q:v 2 "
     "\"$OUT\"",
     21},
};

// A copy should cost about one `cp`.
constexpr double kGoal = 1.3;

std::string Quoted(const fs::path& path) { return "'" + path.string() + "'"; }

// What an embed does: the packet read, one property set, the file written into `into`.
bool AddProvenance(const fs::path& source, const fs::path& into) {
  using namespace xmp_bridge;
  if (!XmpMetadata::add_namespace("http://purl.org/dc/terms/", "dcterms")) return false;
  auto file = XmpFileHandle::create();
  if (!file || !file->open(source, kOpenOnlyXmp | kOpenForCopy)) return false;
  auto existing = file->read_packet();
  if (!existing) return false;
  auto meta = *existing ? std::move(**existing) : XmpMetadata::create().value();
  return meta.write_property("http://purl.org/dc/terms/", "provenance",
                             PropertyValue::from_text("self#jumbf=/c2pa/bench:urn:uuid:0"))
             .has_value() &&
         file->write_packet(meta).has_value() && file->close_into(into).has_value();
}

// The wall time of a run that writes `written`, in seconds; negative when it fails. The file is
// removed and everything written before is on the disk before the run starts.
double TimedOnClean(const fs::path& written, const std::function<bool(const fs::path&)>& run) {
  std::error_code ignored;
  fs::remove(written, ignored);
  ::sync();
  const auto start = std::chrono::steady_clock::now();
  if (!run(written)) return -1;
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

double Median(std::vector<double> times) {
  if (std::ranges::any_of(times, [](double t) { return t < 0; })) return -1;
  std::ranges::sort(times);
  return times[times.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
  std::setvbuf(stdout, nullptr, _IONBF, 0);
  char scratchName[] = "/tmp/xmp_rewrite_bench.XXXXXX";
  if (mkdtemp(scratchName) == nullptr) return 1;
  const fs::path scratch = scratchName;
  const fs::path files = argc > 1 ? fs::path(argv[1]) : scratch / "files";
  fs::create_directories(files);

  int failures = 0;
  for (const auto& picture : kPictures) {
    const fs::path source = files / picture.name;
    if (!fs::exists(source) &&
        !pryv_bench::run_tool("OUT=" + Quoted(source) + "; " + picture.make).ok) {
      std::printf("%-44s cannot be made\n", picture.name);
      ++failures;
      continue;
    }
    // Each run writes a new file, as an embed does, and starts with the earlier ones on the
    // disk, so that neither side pays for the other's writing back; the two alternate, so that
    // both see the same machine. The first round warms the page cache and is not counted.
    std::vector<double> ours, floor;
    for (int round = 0; round <= picture.runs; ++round) {
      const double us = TimedOnClean(
          scratch / "ours", [&](const fs::path& into) { return AddProvenance(source, into); });
      const double cp = TimedOnClean(scratch / "cp", [&](const fs::path& into) {
        return pryv_bench::run_tool("cp " + Quoted(source) + " " + Quoted(into)).ok;
      });
      if (round == 0) continue;
      ours.push_back(us);
      floor.push_back(cp);
    }
    const double oursMedian = Median(ours);
    const double floorMedian = Median(floor);
    pryv_bench::print_row(picture.name, oursMedian, floorMedian, kGoal);
    if (oursMedian < 0 || floorMedian <= 0) ++failures;
  }
  std::error_code ignored;
  fs::remove_all(scratch, ignored);
  return failures == 0 ? 0 : 1;
}
