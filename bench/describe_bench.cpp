// The describe route of the running release binary, next to what it cannot do with less:
// hashing the asset once (`openssl dgst -sha256`); a describe copies nothing. Assets are signed
// first through the embed route against the fake remote services. Prints per row the median time,
// the floor and the ratio, the service's peak memory above idle, and describe requests per second
// of a small signed JPEG at one and at eight clients.
// Run it where port 56433 is free, e.g. `unshare -n sh -c 'ip link set lo up; describe_bench'`.
#include <atomic>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "asset_fixtures.hpp"
#include "fakes/remote_services.hpp"
#include "image/image.hpp"
#include "measure.hpp"
#include "support/http_client.hpp"
#include "support/service_process.hpp"
#include "support/temp_dir.hpp"

namespace {

namespace fs = std::filesystem;
using pryv_test::Bytes;

const std::string kToken = pryv_test::bearer_token(R"({"as":"kvt-na1","sub":"u-5e2"})");
const std::string kDefinition =
    R"({"claim_generator":"Quelt Tessivane 26.1","ingredients":[],)"
    R"("assertions":[{"label":"c2pa.actions","data":{"actions":[{"action":"c2pa.edited"}]}}]})";

// A movie with `media` bytes of pseudo-random media data after the tiny movie's boxes.
void write_movie(const fs::path& path, std::uint64_t media) {
  Bytes head = c2pa::test::tiny_movie();
  head.resize(head.size() - 24);  // its own media data box goes
  std::ofstream out(path, std::ios::binary);
  out.write(reinterpret_cast<const char*>(head.data()), static_cast<std::streamsize>(head.size()));
  const std::uint64_t size = media + 8;
  const char header[8] = {static_cast<char>(size >> 24),
                          static_cast<char>(size >> 16),
                          static_cast<char>(size >> 8),
                          static_cast<char>(size),
                          'm',
                          'd',
                          'a',
                          't'};
  out.write(header, 8);
  std::vector<char> block(1 << 20);
  std::mt19937 rng(11);
  for (auto& c : block) c = static_cast<char>(rng());
  for (std::uint64_t written = 0; written < media; written += block.size()) {
    out.write(block.data(),
              static_cast<std::streamsize>(std::min<std::uint64_t>(block.size(), media - written)));
  }
}

// A photograph-sized JPEG of noise, about 5 MB.
void write_photo(const fs::path& path) {
  auto picture = c2pa::image::Image::allocate(1800, 1200, 3).value();
  std::mt19937 rng(5);
  for (auto& p : picture.pixels) p = static_cast<std::uint8_t>(rng());
  Bytes jpeg = c2pa::image::encode_jpeg(picture, 97).value();
  c2pa::test::write_file(path, jpeg);
}

class Bench {
 public:
  Bench() {
    fake_.write_settings(config_ / "services.json", "bench-client");
    service_ = std::make_unique<pryv_test::ServiceProcess>(pryv_test::ServiceProcess::Options{
        .env = {{"PRYV_SERVICES", (config_ / "services.json").string()},
                {"TMPDIR", temp_.path().string()}}});
  }

  pid_t service_pid() const { return service_->pid(); }
  const fs::path& dir() const { return dir_.path(); }

  bool sign(const fs::path& asset) {
    auto r = pryv_test::send(port(), pryv_test::embed_request(asset, kToken, kDefinition));
    if (r.status != 200)
      std::fprintf(stderr, "embed of %s: %d %s\n", asset.c_str(), r.status, r.body.c_str());
    return r.status == 200;
  }

  bool describe(const fs::path& asset) {
    auto r = pryv_test::get(port(), pryv_test::describe_target(asset, dir_ / "described"));
    // A describe that found no store, or one that did not hold, measures the wrong work.
    return r.status == 200 && r.body.find("validation_status") == std::string::npos &&
           r.body.find("\"hash\"") != std::string::npos;
  }

 private:
  std::uint16_t port() const { return service_->port(); }

  pryv_test::FakeRemoteServices fake_;
  pryv_test::TempDir config_;
  pryv_test::TempDir temp_;
  pryv_test::TempDir dir_;
  std::unique_ptr<pryv_test::ServiceProcess> service_;
};

double requests_per_second(Bench& bench, const fs::path& asset, int clients) {
  constexpr auto kFor = std::chrono::seconds(3);
  std::atomic<long> done{0};
  std::atomic<bool> failed{false};
  const auto until = std::chrono::steady_clock::now() + kFor;
  std::vector<std::thread> threads;
  for (int i = 0; i < clients; ++i) {
    threads.emplace_back([&] {
      while (std::chrono::steady_clock::now() < until) {
        if (!bench.describe(asset)) failed = true;
        ++done;
      }
    });
  }
  for (auto& t : threads) t.join();
  return failed ? -1 : static_cast<double>(done) / std::chrono::duration<double>(kFor).count();
}

}  // namespace

int main() {
  Bench bench;
  const pid_t service = bench.service_pid();
  struct Asset {
    const char* name;
    std::function<void(const fs::path&)> make;
    double goal;
  };
  const Asset kAssets[] = {
      {"5 MB JPEG", write_photo, 1.3},
      {"100 MB MP4", [](const fs::path& p) { write_movie(p, 100'000'000); }, 1.3},
      {"1 GiB MP4", [](const fs::path& p) { write_movie(p, std::uint64_t{1} << 30); }, 1.3},
  };
  const std::uint64_t idle = pryv_bench::status_kib(service, "VmRSS");
  std::uint64_t peak = 0;
  int n = 0;
  for (const auto& a : kAssets) {
    const fs::path asset =
        bench.dir() /
        ("asset" + std::to_string(++n) + (std::string(a.name).ends_with("JPEG") ? ".jpg" : ".mp4"));
    a.make(asset);
    if (!bench.sign(asset)) return 1;
    pryv_bench::reset_peak(service);
    double ours = pryv_bench::median_seconds(5, [&] { return bench.describe(asset); });
    const std::uint64_t row_peak = pryv_bench::status_kib(service, "VmHWM");
    peak = std::max(peak, row_peak);
    const std::string floor_command = "openssl dgst -sha256 '" + asset.string() + "' > /dev/null";
    double floor =
        pryv_bench::median_seconds(5, [&] { return pryv_bench::run_tool(floor_command).ok; });
    pryv_bench::print_row(std::string("describe of a ") + a.name + " vs openssl dgst", ours, floor,
                          a.goal);
    std::printf("%-44s service peak %.1f MiB above idle\n", "",
                (row_peak - std::min(row_peak, idle)) / 1024.0);
    fs::remove(asset);
  }
  std::printf("service peak memory above idle while describing: %.1f MiB (goal <= 128 MiB)\n",
              (peak - std::min(peak, idle)) / 1024.0);

  const fs::path small = bench.dir() / "small.jpg";
  c2pa::test::write_file(small, c2pa::test::tiny_jpeg());
  if (!bench.sign(small)) return 1;
  const double one = requests_per_second(bench, small, 1);
  const double eight = requests_per_second(bench, small, 8);
  std::printf(
      "describe of a small signed JPEG: %.0f/s at 1 client, %.0f/s at 8 clients, "
      "%.2fx (goal >= 5x)\n",
      one, eight, one > 0 ? eight / one : 0.0);
}
