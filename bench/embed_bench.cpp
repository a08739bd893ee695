// The embed and describe routes of the release binary against the fake services, per signable
// format and size, beside what the same work costs standard tools. An embed is set beside copying
// the asset and hashing it once (`cp` + `openssl dgst -sha256`); a describe of the signed result,
// which copies nothing, beside hashing it once. Prints, per asset, the median time of ours and of
// the floor, for an embed also the median time of the two exchanges with the signing service that
// every embed makes (the box-size query and the signing, timed from here with the service's own
// client), the ratio of ours to the floor with and without those exchanges, what the service read
// and wrote in multiples of the asset's size, its peak resident memory above idle, and what
// putting a copy of the asset on the disk costs (the flush an embed waits for before its file
// replaces the asset, which `cp` does not), then whether the goal is met. Assets are made with the tools that make such files (ffmpeg,
// ImageMagick, heif-enc) in a folder of the run.
// Usage: embed_bench [assets folder, kept between runs] [only the assets whose name has one of
// these comma-separated words]. PRYV_BENCH_BINARY names another service binary to measure.
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "fakes/remote_services.hpp"
#include "quelt_c2pa/remote_signer.hpp"
#include "quelt_c2pa/services.hpp"
#include "support/http_client.hpp"
#include "support/service_process.hpp"
#include "support/temp_dir.hpp"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

const std::string kToken = pryv_test::bearer_token(R"({"as":"kvt-na1","sub":"u-bench"})");
const std::string kDefinition =
    R"({"claim_generator":"Quelt Tessivane 26.1","ingredients":[],)"
    R"("assertions":[{"label":"c2pa.actions","data":{"actions":[{"action":"c2pa.edited"}]}}]})";

struct Asset {
  std::string name;
  std::string make;  // a shell command that writes the file named by $OUT
  int runs;
  double goal;  // ours over the floor, the service exchanges left out
};

// A picture of noise as large as a camera's, which no compression makes smaller.
const std::string kNoise = "convert -size 6000x6000 xc: +noise Random -depth 8 ";
// A short movie followed by a gibibyte of free space at the top level, as editors leave it.
const std::string kMovieAndFreeGib =
    "ffmpeg -loglevel error -y -f lavfi -i testsrc2=size=640x360:rate=25 -t 2 -c:v mpeg4 "
    "-f mp4 \"$OUT.movie\" && { cat \"$OUT.movie\"; "
    "printf '\\000\\000\\000\\001free\\000\\000\\000\\000\\100\\000\\000\\020'; "
    "head -c 1073741824 /dev/zero; } > \"$OUT\" && rm \"$OUT.movie\"";

const Asset kAssets[] = {
    {"photo-5mb.jpg",
     "ffmpeg -loglevel error -y -f lavfi "
     "-i \"nullsrc=s=3000x2200,geq=lum='random(1)*255':cb=128:cr=128\" -frames:v 1 -q:v 2 "
     "\"$OUT\"",
     7, 3.0},
    // Too large for a claim thumbnail; ImageMagick rather than ffmpeg, whose encoder gives up.
    {"noise-97mb.jpg", "convert -size 8000x6000 xc: +noise Random -depth 8 -quality 95 \"$OUT\"",
     3, 2.0},
    {"noise-108mb.png", kNoise + "\"$OUT\"", 3, 2.0},
    {"noise-lzw-148mb.tif", kNoise + "-compress lzw \"$OUT\"", 3, 2.0},
    {"noise-raw-108mb.tif", kNoise + "-compress none \"$OUT\"", 3, 2.0},
    // The encoder takes many minutes for a picture of the size above.
    {"noise-9mb.heic",
     "convert -size 3000x2000 xc: +noise Random -depth 8 \"$OUT.png\" && "
     "heif-enc -q 100 \"$OUT.png\" -o \"$OUT\" >/dev/null && rm \"$OUT.png\"",
     3, 3.0},
    {"movie-100mb.mp4",
     "ffmpeg -loglevel error -y -f lavfi -i testsrc2=size=1920x1080:rate=25 -frames:v 840 "
     "-c:v mjpeg -q:v 2 -movflags +faststart \"$OUT\"",
     5, 2.0},
    // QuickTime, its movie box last.
    {"movie-100mb.mov",
     "ffmpeg -loglevel error -y -f lavfi -i testsrc2=size=1920x1080:rate=25 -frames:v 840 "
     "-c:v mjpeg -q:v 2 -f mov \"$OUT\"",
     5, 2.0},
    {"movie-1gib.mp4",
     "ffmpeg -loglevel error -y -f lavfi -i testsrc2=size=1920x1080:rate=25 -frames:v 8950 "
     "-c:v mjpeg -q:v 2 \"$OUT\"",
     3, 2.0},
    {"movie-free-1gib.mp4", kMovieAndFreeGib, 3, 2.0},
};

// A describe of a signed asset hashes it once and copies nothing.
constexpr double kDescribeGoal = 1.3;

void run(const std::string& command) {
  if (std::system(command.c_str()) != 0) {
    std::fprintf(stderr, "failed: %s\n", command.c_str());
    std::exit(1);
  }
}

std::string quoted(const fs::path& path) {
  // Appended rather than added up: GCC 12 warns of a false overlap in the operator+ chain.
  std::string text = "'";
  text += path.string();
  text += '\'';
  return text;
}

// One field of /proc/<pid>/<file>, as a number ("VmHWM:" in kB, "rchar:" in bytes).
std::uint64_t proc_field(pid_t pid, const std::string& file, const std::string& key) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/" + file);
  std::string word;
  while (in >> word) {
    if (word == key) {
      std::uint64_t value = 0;
      in >> value;
      return value;
    }
  }
  return 0;
}

// Resets the peak resident size to the current one.
void reset_peak(pid_t pid) { std::ofstream("/proc/" + std::to_string(pid) + "/clear_refs") << "5"; }

double seconds_of(const std::function<void()>& work) {
  auto start = Clock::now();
  work();
  return std::chrono::duration<double>(Clock::now() - start).count();
}

double median(std::vector<double> values) {
  std::ranges::sort(values);
  return values[values.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
  std::setvbuf(stdout, nullptr, _IONBF, 0);
  pryv_test::TempDir scratch;
  const fs::path assets = argc > 1 ? fs::path(argv[1]) : scratch.path() / "assets";
  fs::create_directories(assets);
  const fs::path work = scratch / "work";
  const fs::path temp = scratch / "tmp";
  fs::create_directories(work);
  fs::create_directories(temp);

  pryv_test::FakeRemoteServices fake;
  fake.write_settings(scratch / "services.json", "bench-client");
  const char* binary = std::getenv("PRYV_BENCH_BINARY");
  pryv_test::ServiceProcess service(
      {.binary = binary != nullptr ? fs::path(binary) : pryv_test::service_binary(),
       .env = {{"PRYV_SERVICES", (scratch / "services.json").string()},
               {"TMPDIR", temp.string()}}});
  const pid_t pid = service.pid();
  const std::uint64_t idle_kib = proc_field(pid, "status", "VmRSS:");

  auto settings = quelt_c2pa::service_settings_from_file(scratch / "services.json");
  if (!settings) {
    std::fprintf(stderr, "the fake services' settings do not load\n");
    return 1;
  }
  // A claim of the size the embeds below send.
  const std::vector<std::uint8_t> claim(1500, 0x5a);
  auto exchanges = [&] {
    auto signer = quelt_c2pa::remote_signer::signer_from_auth(kToken, *settings);
    if (!signer || !signer->send_sign_request(claim)) {
      std::fprintf(stderr, "the signing service exchange failed\n");
      std::exit(1);
    }
  };
  exchanges();

  const std::string only = argc > 2 ? argv[2] : "";
  auto wanted = [&only](const std::string& name) {
    if (only.empty()) return true;
    for (std::size_t at = 0; at <= only.size();) {
      const std::size_t comma = std::min(only.find(',', at), only.size());
      if (comma > at && name.find(only.substr(at, comma - at)) != std::string::npos) return true;
      at = comma + 1;
    }
    return false;
  };
  std::printf("%-20s %-8s %8s %8s %8s %7s %9s %6s %7s %7s %9s %8s\n", "asset", "route",
              "ours s", "floor s", "remote s", "ratio", "w/o rem.", "goal", "reads", "writes",
              "peak MiB", "flush s");
  for (const auto& asset : kAssets) {
    if (!wanted(asset.name)) continue;
    const fs::path original = assets / asset.name;
    if (!fs::exists(original)) run("OUT=" + quoted(original) + "; " + asset.make);
    const double size = static_cast<double>(fs::file_size(original));
    const fs::path target = work / asset.name;

    std::vector<double> ours, floor, remote, flush, reads, writes;
    reset_peak(pid);
    for (int i = 0; i < asset.runs; ++i) {
      fs::copy_file(original, target, fs::copy_options::overwrite_existing);
      const std::uint64_t read_before = proc_field(pid, "io", "rchar:");
      const std::uint64_t written_before = proc_field(pid, "io", "wchar:");
      int status = 0;
      ours.push_back(seconds_of([&] {
        status =
            pryv_test::send(service.port(), pryv_test::embed_request(target, kToken, kDefinition))
                .status;
      }));
      if (status != 200) {
        std::fprintf(stderr, "%s: embed answered %d\n", asset.name.c_str(), status);
        return 1;
      }
      reads.push_back(static_cast<double>(proc_field(pid, "io", "rchar:") - read_before) / size);
      writes.push_back(static_cast<double>(proc_field(pid, "io", "wchar:") - written_before) /
                       size);

      const fs::path copy = work / ("copy-" + asset.name);
      floor.push_back(seconds_of([&] {
        run("cp " + quoted(original) + " " + quoted(copy) + " && openssl dgst -sha256 " +
            quoted(copy) + " >/dev/null");
      }));
      // What putting the copy on the disk costs, which `cp` leaves to the system and an embed
      // must wait for before its file replaces the asset; shown beside the ratio, not in it.
      flush.push_back(seconds_of([&] { run("sync " + quoted(copy)); }));
      fs::remove(copy);
      remote.push_back(seconds_of(exchanges));
    }
    double peak_mib = static_cast<double>(proc_field(pid, "status", "VmHWM:") - idle_kib) / 1024.0;
    const double without = (median(ours) - median(remote)) / median(floor);
    std::printf(
        "%-20s %-8s %8.3f %8.3f %8.3f %6.1fx %8.1fx %5.1fx %6.1fx %6.1fx %9.1f %8.3f  %s\n",
        asset.name.c_str(), "embed", median(ours), median(floor), median(remote),
        median(ours) / median(floor), without, asset.goal, median(reads), median(writes), peak_mib,
        median(flush), without <= asset.goal ? "met" : "NOT met");

    // The signed asset the last embed left, described beside one hash pass of it, taken in
    // turns so that both see the same load.
    std::vector<double> described, hashed;
    reads.clear();
    reset_peak(pid);
    const double signed_size = static_cast<double>(fs::file_size(target));
    for (int i = 0; i < asset.runs; ++i) {
      const std::uint64_t read_before = proc_field(pid, "io", "rchar:");
      bool held = false;
      described.push_back(seconds_of([&] {
        auto r = pryv_test::get(service.port(), pryv_test::describe_target(target, work / "out"));
        // A describe that found no store, or one that did not hold, measures the wrong work.
        held = r.status == 200 && r.body.find("validation_status") == std::string::npos &&
               r.body.find("\"hash\"") != std::string::npos;
      }));
      if (!held) {
        std::fprintf(stderr, "%s: the describe of the signed asset failed\n", asset.name.c_str());
        return 1;
      }
      reads.push_back(static_cast<double>(proc_field(pid, "io", "rchar:") - read_before) /
                      signed_size);
      hashed.push_back(
          seconds_of([&] { run("openssl dgst -sha256 " + quoted(target) + " >/dev/null"); }));
    }
    peak_mib = static_cast<double>(proc_field(pid, "status", "VmHWM:") - idle_kib) / 1024.0;
    const double ratio = median(described) / median(hashed);
    std::printf("%-20s %-8s %8.3f %8.3f %8s %6.1fx %9s %5.1fx %6.1fx %7s %9.1f %8s  %s\n",
                asset.name.c_str(), "describe", median(described), median(hashed), "", ratio, "",
                kDescribeGoal, median(reads), "", peak_mib, "",
                ratio <= kDescribeGoal ? "met" : "NOT met");
    fs::remove(target);
    fs::remove_all(work / "out");
  }
  return 0;
}
