// The embed route of the release binary against the fake services, beside what copying the
// asset and hashing it with standard tools costs. Prints, per asset, the median time of ours and
// of the floor, the median time of the two exchanges with the signing service that every embed
// makes (the box-size query and the signing, timed from here with the service's own client), the
// ratio of ours to the floor with and without those exchanges, what the service read and wrote in
// multiples of the asset's size, and its peak resident memory above idle. Assets are made with
// ffmpeg in a folder of the run.
// Usage: embed_bench [assets folder, kept between runs] [only the assets whose name has this]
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

const Asset kAssets[] = {
    {"photo-5mb.jpg",
     "ffmpeg -loglevel error -y -f lavfi "
     "-i \"nullsrc=s=3000x2200,geq=lum='random(1)*255':cb=128:cr=128\" -frames:v 1 -q:v 2 "
     "\"$OUT\"",
     7, 3.0},
    {"movie-100mb.mp4",
     "ffmpeg -loglevel error -y -f lavfi -i testsrc2=size=1920x1080:rate=25 -frames:v 840 "
     "-c:v mjpeg -q:v 2 -movflags +faststart \"$OUT\"",
     5, 2.0},
    {"movie-1gib.mp4",
     "ffmpeg -loglevel error -y -f lavfi -i testsrc2=size=1920x1080:rate=25 -frames:v 8950 "
     "-c:v mjpeg -q:v 2 \"$OUT\"",
     3, 2.0},
};

void run(const std::string& command) {
  if (std::system(command.c_str()) != 0) {
    std::fprintf(stderr, "failed: %s\n", command.c_str());
    std::exit(1);
  }
}

std::string quoted(const fs::path& path) { return "'" + path.string() + "'"; }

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
  pryv_test::ServiceProcess service(
      {.env = {{"PRYV_SERVICES", (scratch / "services.json").string()},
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
  std::printf("%-16s %8s %8s %8s %7s %9s %6s %7s %7s %9s\n", "embed", "ours s", "floor s",
              "remote s", "ratio", "w/o rem.", "goal", "reads", "writes", "peak MiB");
  for (const auto& asset : kAssets) {
    if (asset.name.find(only) == std::string::npos) continue;
    const fs::path original = assets / asset.name;
    if (!fs::exists(original)) run("OUT=" + quoted(original) + "; " + asset.make);
    const double size = static_cast<double>(fs::file_size(original));
    const fs::path target = work / asset.name;

    std::vector<double> ours, floor, remote, reads, writes;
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
      fs::remove(copy);
      remote.push_back(seconds_of(exchanges));
    }
    const double peak_mib =
        static_cast<double>(proc_field(pid, "status", "VmHWM:") - idle_kib) / 1024.0;
    const double without = (median(ours) - median(remote)) / median(floor);
    std::printf("%-16s %8.3f %8.3f %8.3f %6.1fx %8.1fx %5.1fx %6.1fx %6.1fx %9.1f  %s\n",
                asset.name.c_str(), median(ours), median(floor), median(remote),
                median(ours) / median(floor), without, asset.goal, median(reads), median(writes),
                peak_mib, without <= asset.goal ? "met" : "NOT met");
    fs::remove(target);
  }
  return 0;
}
