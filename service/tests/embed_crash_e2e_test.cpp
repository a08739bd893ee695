// The embed route's binary killed at each step of an embed, then started again on the same data
// folder: the asset is the old one or a completely signed one, and nothing of the embed is left,
// on the local disk as on cards, external disks and shares.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <fstream>
#include <memory>
#include <nlohmann/json.hpp>
#include <set>
#include <thread>

#include "asset_fixtures.hpp"
#include "c2pa/asset_handler.hpp"
#include "c2pa/status_tracker.hpp"
#include "c2pa/store.hpp"
#include "fakes/remote_services.hpp"
#include "support/http_client.hpp"
#include "support/mounted_disk.hpp"
#include "support/pause_points.hpp"
#include "support/service_process.hpp"
#include "support/temp_dir.hpp"
#include "support/wait.hpp"

namespace {

using c2pa::test::read_file;
using pryv_test::Bytes;
using pryv_test::FakeCall;
using pryv_test::ServiceProcess;

const std::string& kToken = pryv_test::kFakeToken;
const std::string& kDefinition = pryv_test::kEditDefinition;

const auto& kAssets = c2pa::test::kEmbeddableAssets;

// Where the process is killed: while a fake service holds its answer, or at a pause point of the
// tests' own build in the save (a FIFO of that name beside the asset stops it there).
struct Step {
  const char* name;
  const char* dest;
  std::optional<FakeCall> held_call;
  const char* pause;
  // Whether the signed asset is in place when the process is killed there.
  bool replaced = false;
  // A side-car of an earlier save beside the asset, which every placement takes away.
  bool old_side_car = false;
  // The asset's folder renamed while the process stands there, before it is killed.
  bool folder_renamed = false;
};
const Step kSteps[] = {
    {"while the signing service holds the request", "file", FakeCall::Sign, nullptr},
    {"while the working copy is written", "file", std::nullopt, "working-copy"},
    {"between the final flush and the rename", "file", std::nullopt, "before-rename"},
    {"between the final flush and the rename, an old side-car beside", "file", std::nullopt,
     "before-rename", false, true},
    {"between the rename and the old side-car's removal", "file", std::nullopt, "asset-replaced",
     true, true},
    {"after the upload, before the rename", "cloud", FakeCall::Check, nullptr},
    {"between the final flush and the rename, both", "both", std::nullopt, "before-rename"},
    {"between taking the old side-car away and the rename", "cloud", std::nullopt, "side-car-aside",
     false, true},
    {"between taking the old side-car away and the rename, both", "both", std::nullopt,
     "side-car-aside", false, true},
    {"after the rename, the old side-car taken away", "both", std::nullopt, "asset-replaced", true,
     true},
    {"while the working copy is written, its folder renamed", "file", std::nullopt, "working-copy",
     false, false, true},
};

// The asset is what it was, or signed with a store that validates whole.
void expect_old_or_signed(const std::filesystem::path& asset, const Bytes& before, bool replaced) {
  const Bytes now = read_file(asset);
  ASSERT_EQ(now != before, replaced);
  if (!replaced) return;
  auto store_bytes = c2pa::load_pryv_store_from_file(asset);
  ASSERT_TRUE(store_bytes.has_value()) << "changed, yet holds no store";
  c2pa::StatusLog log(false);
  auto store = c2pa::Store::from_jumbf(*store_bytes, log);
  ASSERT_TRUE(store.has_value());
  (void)store->verify_store(asset, log);
  EXPECT_EQ(log.failures(), std::vector<c2pa::ValidationStatus>{});
}

// Anything whose name says it is ours, anywhere under `folder`.
std::vector<std::filesystem::path> ours_under(const std::filesystem::path& folder) {
  std::vector<std::filesystem::path> found;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(folder)) {
    if (entry.path().filename().string().starts_with(".pryv-helper")) found.push_back(entry.path());
  }
  return found;
}

// A file system the run is made on: the temporary folder's, or one mounted for it.
struct FileSystem {
  const char* name;
  std::optional<pryv_test::MountedDisk::Format> format;
  // Every kind of asset, or the photo alone (see kFileSystems).
  bool every_kind = true;
  // Whether a folder renamed there keeps what is in it.
  bool renames_folders = true;
};

class EmbedCrashOn : public ::testing::TestWithParam<FileSystem> {};

TEST_P(EmbedCrashOn, AKilledEmbedLeavesTheOldOrTheSignedAssetAndNothingOfOursOnceRestarted) {
  std::optional<pryv_test::MountedDisk> disk;
  if (GetParam().format) {
    disk.emplace(*GetParam().format);
    if (!disk->mounted()) GTEST_SKIP() << disk->why_not();
  }
  pryv_test::FakeRemoteServices fake;
  pryv_test::TempDir config;
  pryv_test::TempDir app_data;
  pryv_test::TempDir temp;
  pryv_test::TempDir fifos;
  pryv_test::TempDir dir(disk ? disk->path() : std::filesystem::temp_directory_path());
  fake.write_settings(config / "services.json", "crash-client");
  const ServiceProcess::Options options{
      .binary = pryv_test::test_service_binary(),
      .env = {{"PRYV_SERVICES", (config / "services.json").string()},
              {"TMPDIR", temp.path().string()},
              {"XDG_DATA_HOME", app_data.path().string()}}};

  const Bytes old_side_car = c2pa::test::fake_store(64);
  int n = 0;
  for (const auto& kind : kAssets) {
    if (!GetParam().every_kind && kind.name != kAssets[0].name) continue;
    for (const auto& step : kSteps) {
      if (step.folder_renamed && !GetParam().renames_folders) continue;
      SCOPED_TRACE(std::string(kind.name) + ", killed " + step.name);
      auto folder = dir / std::to_string(++n);
      std::filesystem::create_directory(folder);
      auto asset = folder / kind.name;
      const Bytes before = kind.make();
      c2pa::test::write_file(asset, before);
      if (step.old_side_car) c2pa::test::write_file(c2pa::sidecar_path(asset), old_side_car);

      auto service = std::make_unique<ServiceProcess>(options);
      std::optional<std::filesystem::path> fifo;
      const std::string pause_name =
          std::string(pryv_test::kPausePrefix) + (step.pause ? step.pause : "");
      if (step.pause) {
        fifo = pryv_test::set_pause(folder, step.pause, fifos.path());
        ASSERT_FALSE(fifo->empty());
      }
      // The fake's thread only sends the signal: reaping stays with this thread, which would
      // otherwise race it to the dying process.
      const pid_t pid = service->pid();
      std::atomic<bool> killed_by_fake{false};
      if (step.held_call) {
        fake.before_answer(*step.held_call, [pid, &killed_by_fake] {
          killed_by_fake = true;
          ::kill(pid, SIGKILL);
        });
      }

      std::thread client(
          [&, request = pryv_test::embed_request(asset, kToken, kDefinition, step.dest)] {
            try {
              pryv_test::send(service->port(), request);
            } catch (const std::exception&) {
              // The service died under the request, as it should.
            }
          });
      if (fifo) {
        const int held = pryv_test::hold_at_pause(*fifo);
        EXPECT_GE(held, 0);
        if (step.folder_renamed) {
          const auto renamed = dir / (std::to_string(n) + " renamed");
          std::filesystem::rename(folder, renamed);
          if (fifo->parent_path() == folder) fifo = renamed / fifo->filename();
          folder = renamed;
          asset = folder / kind.name;
        }
        service->kill_now();
        if (held >= 0) ::close(held);
      }
      client.join();
      fake.heal();
      if (step.held_call) {
        EXPECT_TRUE(killed_by_fake);
      }
      service->wait_exit();
      EXPECT_FALSE(service->running());
      if (fifo) {
        std::filesystem::remove(folder / pause_name);
        std::filesystem::remove(*fifo);
      }

      // Started again: what the killed embed left goes at once, as the record it kept says, and
      // the old side-car stands beside the old asset, never beside the signed one.
      service = std::make_unique<ServiceProcess>(options);
      expect_old_or_signed(asset, before, step.replaced);
      EXPECT_EQ(ours_under(dir.path()), std::vector<std::filesystem::path>{});
      EXPECT_EQ(pryv_test::files_in(temp.path()), std::vector<std::filesystem::path>{});
      EXPECT_EQ(pryv_test::files_in(app_data / "Quelt/Pryv/Embeds"),
                std::vector<std::filesystem::path>{});
      std::vector<std::filesystem::path> expected = {asset};
      if (step.old_side_car && !step.replaced) expected.push_back(c2pa::sidecar_path(asset));
      std::ranges::sort(expected);
      auto present = pryv_test::files_in(folder);
      std::ranges::sort(present);
      EXPECT_EQ(present, expected);
      if (step.old_side_car && !step.replaced) {
        EXPECT_EQ(read_file(c2pa::sidecar_path(asset)), old_side_car);
      }
      service.reset();
    }
  }
}

using Format = pryv_test::MountedDisk::Format;
// The kinds of asset differ in how their copy is written, not in how it is put in place: on the
// mounted file systems, where each kind costs about a minute of a two-core run, the photo alone
// goes through every step.
const FileSystem kFileSystems[] = {
    {"temporary_folder", std::nullopt},
    {"exFAT", Format::ExFat, false},
    // fusefat loses what a renamed folder holds (`mv d e` leaves e empty, the service or not):
    // there the user's own rename has lost the asset.
    {"FAT", Format::Fat, false, false},
    {"NTFS", Format::Ntfs, false},
    {"share", Format::Share, false},
};
INSTANTIATE_TEST_SUITE_P(EachFileSystem, EmbedCrashOn, ::testing::ValuesIn(kFileSystems),
                         [](const auto& info) { return std::string(info.param.name); });

// The tests' own build with a data folder of the test's, so that a second run finds the records
// of the first.
class KilledEmbed : public ::testing::Test {
 protected:
  void SetUp() override { fake_.write_settings(config_ / "services.json", "killed-client"); }

  std::unique_ptr<ServiceProcess> start() {
    return std::make_unique<ServiceProcess>(
        ServiceProcess::Options{.binary = pryv_test::test_service_binary(),
                                .env = {{"PRYV_SERVICES", (config_ / "services.json").string()},
                                        {"XDG_DATA_HOME", app_data_.path().string()}}});
  }

  // Waits until the log of the runs holds `needle`.
  bool logged(const std::string& needle) const {
    return pryv_test::eventually([&] {
      return pryv_test::read_text(app_data_ / "Quelt/Pryv/logs/pryv-helper.log").find(needle) !=
             std::string::npos;
    });
  }

  // An embed of `asset` to `dest`, killed at the pause point `pause`.
  void kill_at(const std::filesystem::path& asset, const std::string& dest, const char* pause) {
    auto service = start();
    const auto fifo = pryv_test::set_pause(asset.parent_path(), pause, fifos_.path());
    ASSERT_FALSE(fifo.empty());
    EXPECT_NO_THROW(pryv_test::kill_at_pause(
        *service, pryv_test::embed_request(asset, kToken, kDefinition, dest), fifo));
    std::filesystem::remove(asset.parent_path() / (std::string(pryv_test::kPausePrefix) + pause));
    std::filesystem::remove(fifo);
  }

  pryv_test::FakeRemoteServices fake_;
  pryv_test::TempDir config_;
  pryv_test::TempDir app_data_;
  pryv_test::TempDir dir_;
  pryv_test::TempDir fifos_;
};

// The old side-car of a cloud embed killed while it waited in the working folder goes back beside
// the asset at the next embed there too: where the start could not find the folder (its record
// lost, a card not in its slot), and even when that embed fails.
TEST_F(KilledEmbed, TheNextEmbedPutsTheOldSideCarBackBesideTheOldAsset) {
  const auto asset = dir_ / "photo.jpg";
  const Bytes before = c2pa::test::tiny_jpeg();
  const Bytes side_car = c2pa::test::fake_store(64);
  c2pa::test::write_file(asset, before);
  c2pa::test::write_file(c2pa::sidecar_path(asset), side_car);
  kill_at(asset, "cloud", "side-car-aside");
  ASSERT_FALSE(std::filesystem::exists(c2pa::sidecar_path(asset)));
  std::filesystem::remove_all(app_data_ / "Quelt/Pryv/Embeds");

  auto service = start();
  fake_.fail(FakeCall::BoxSize, pryv_test::Fault::refuse(403, "expired"));
  EXPECT_EQ(pryv_test::send(service->port(),
                            pryv_test::embed_request(asset, kToken, kDefinition, "cloud"))
                .status,
            403);
  fake_.heal();
  EXPECT_EQ(read_file(asset), before);
  EXPECT_EQ(read_file(c2pa::sidecar_path(asset)), side_car);
  EXPECT_EQ(ours_under(dir_.path()), std::vector<std::filesystem::path>{});
}

// Where the user has put another file in the asset's place since, the old side-car speaks for
// neither: it stays in the working folder, which stays with it, and the log says where.
TEST_F(KilledEmbed, AnOldSideCarOfNeitherVersionIsKeptAside) {
  const auto asset = dir_ / "photo.jpg";
  const Bytes side_car = c2pa::test::fake_store(64);
  c2pa::test::write_file(asset, c2pa::test::tiny_jpeg());
  c2pa::test::write_file(c2pa::sidecar_path(asset), side_car);
  kill_at(asset, "both", "side-car-aside");
  const Bytes users = c2pa::test::tiny_png();
  c2pa::test::write_file(dir_ / "next.jpg", users);
  std::filesystem::rename(dir_ / "next.jpg", asset);

  auto service = start();
  EXPECT_EQ(read_file(asset), users);
  EXPECT_FALSE(std::filesystem::exists(c2pa::sidecar_path(asset)));
  std::vector<std::filesystem::path> kept;
  for (const auto& path : ours_under(dir_.path())) {
    if (std::filesystem::is_regular_file(path) && read_file(path) == side_car) kept.push_back(path);
  }
  ASSERT_EQ(kept.size(), 1u);
  EXPECT_TRUE(logged("Kept " + kept[0].parent_path().string() +
                     ": it holds the old side-car store of " +
                     std::filesystem::canonical(asset).string()));
}

// A share connected again numbers its files afresh, in the order they are looked up (so does a
// card's FUSE driver): the number the signed copy of a killed cloud embed had may be the old
// asset's by the next start. The old side-car set aside then is the old asset's still: it is not
// let go as if the signed asset stood in its place, but put back.
TEST_F(KilledEmbed, AnInodeNumberGivenAgainOnAShareLosesNoSideCar) {
  pryv_test::MountedDisk share(pryv_test::MountedDisk::Format::Share);
  if (!share.mounted()) GTEST_SKIP() << share.why_not();
  const auto folder = share / "DCIM";
  std::filesystem::create_directory(folder);
  const auto asset = folder / "photo.jpg";
  const Bytes before = c2pa::test::tiny_jpeg();
  const Bytes side_car = c2pa::test::fake_store(64);
  c2pa::test::write_file(asset, before);
  c2pa::test::write_file(c2pa::sidecar_path(asset), side_car);
  kill_at(asset, "cloud", "side-car-aside");
  struct stat signed_copy {};
  for (const auto& entry : std::filesystem::recursive_directory_iterator(folder)) {
    if (entry.path() != asset && entry.path().filename() == asset.filename()) {
      ASSERT_EQ(::stat(entry.path().c_str(), &signed_copy), 0);
    }
  }
  ASSERT_NE(signed_copy.st_ino, 0u);
  const auto others = share / "others";
  std::filesystem::create_directory(others);
  for (ino_t i = 0; i < signed_copy.st_ino; ++i) {
    c2pa::test::write_file(others / std::to_string(i), Bytes{});
  }

  share.take_out();
  share.put_in();
  ASSERT_TRUE(share.mounted());
  // Looked up in this order, the old asset takes the number the signed copy had; held open, it
  // keeps it.
  struct stat info {};
  ASSERT_EQ(::stat(folder.c_str(), &info), 0);
  for (ino_t i = 0; info.st_ino + 1 < signed_copy.st_ino; ++i) {
    ASSERT_EQ(::stat((others / std::to_string(i)).c_str(), &info), 0);
  }
  const std::unique_ptr<FILE, int (*)(FILE*)> held(std::fopen(asset.c_str(), "rb"), std::fclose);
  ASSERT_NE(held, nullptr);
  ::fstat(::fileno(held.get()), &info);
  if (info.st_dev != signed_copy.st_dev) GTEST_SKIP() << "the share came back as another device";
  ASSERT_EQ(info.st_ino, signed_copy.st_ino);

  // Told by its bytes, which the note keeps on a share, the old asset gets its side-car back.
  auto service = start();
  EXPECT_EQ(read_file(asset), before);
  EXPECT_EQ(read_file(c2pa::sidecar_path(asset)), side_car);
  EXPECT_EQ(ours_under(folder), std::vector<std::filesystem::path>{});
}

// A folder that cannot be flushed after the signed asset took the old one's name: the asset is
// the signed one all the same, so the answer says so, the old side-car goes, and the log tells
// what a power loss could bring back.
TEST_F(KilledEmbed, AFolderFlushThatFailsAfterTheRenameAnswersTheSignedAsset) {
  auto service = start();
  const Bytes side_car = c2pa::test::fake_store(64);
  for (const std::string dest : {"file", "cloud", "both"}) {
    SCOPED_TRACE(dest);
    const auto folder = dir_ / dest;
    std::filesystem::create_directory(folder);
    const auto asset = folder / "photo.jpg";
    const Bytes before = c2pa::test::tiny_jpeg();
    c2pa::test::write_file(asset, before);
    c2pa::test::write_file(c2pa::sidecar_path(asset), side_car);
    const auto fault = folder / (std::string(pryv_test::kFaultPrefix) + "folder-flush");
    std::ofstream(fault) << "";

    auto r = pryv_test::send(service->port(),
                             pryv_test::embed_request(asset, kToken, kDefinition, dest));
    EXPECT_EQ(r.status, 200) << r.body;
    std::filesystem::remove(fault);
    EXPECT_NE(read_file(asset), before);
    EXPECT_EQ(pryv_test::files_in(folder), std::vector<std::filesystem::path>{asset});
    EXPECT_TRUE(logged(std::filesystem::canonical(asset).string() +
                       " is in place, but its folder could not be flushed"));
  }
}

// Only the tests' own build has pause points: FIFOs named for every point beside an asset hold
// neither an embed nor a describe of it in the binary that ships, where anyone who can make a FIFO
// in a folder would otherwise hold the requests there. That the tests' build stops at each shows
// that these requests pass them all.
TEST(EmbedCrash, OnlyTheTestsOwnBuildStopsAtPausePoints) {
  pryv_test::FakeRemoteServices fake;
  pryv_test::TempDir config;
  pryv_test::TempDir dir;
  fake.write_settings(config / "services.json", "pause-client");
  std::set<std::string> pauses = {"describe-read"};
  for (const auto& step : kSteps) {
    if (step.pause) pauses.insert(step.pause);
  }
  struct Case {
    const char* name;
    std::filesystem::path binary;
    bool stops;
  };
  const Case kCases[] = {
      {"shipped", pryv_test::service_binary(), false},
      {"tests' own", pryv_test::test_service_binary(), true},
  };
  int n = 0;
  for (const auto& c : kCases) {
    ServiceProcess service(
        {.binary = c.binary, .env = {{"PRYV_SERVICES", (config / "services.json").string()}}});
    for (const auto& kind : kAssets) {
      SCOPED_TRACE(std::string(c.name) + ", " + kind.name);
      const auto folder = dir / std::to_string(++n);
      std::filesystem::create_directory(folder);
      const auto asset = folder / kind.name;
      c2pa::test::write_file(asset, kind.make());
      auto fifo = [&](const std::string& pause) {
        return folder / (std::string(pryv_test::kPausePrefix) + pause);
      };
      for (const auto& pause : pauses) ASSERT_EQ(::mkfifo(fifo(pause).c_str(), 0600), 0);

      // An embed into the file, one to the cloud that takes an old side-car away, a describe.
      std::atomic<bool> done{false};
      std::vector<int> statuses;
      std::thread client([&] {
        statuses.push_back(
            pryv_test::send(service.port(), pryv_test::embed_request(asset, kToken, kDefinition))
                .status);
        c2pa::test::write_file(c2pa::sidecar_path(asset), c2pa::test::fake_store(64));
        statuses.push_back(pryv_test::send(service.port(), pryv_test::embed_request(
                                                               asset, kToken, kDefinition, "cloud"))
                               .status);
        statuses.push_back(
            pryv_test::get(service.port(), pryv_test::describe_target(asset, folder / "described"))
                .status);
        done = true;
      });
      // A point the service waits at is noted and let go at once.
      std::set<std::string> stopped_at;
      pryv_test::eventually([&] {
        for (const auto& pause : pauses) {
          if (const int held = pryv_test::held_now(fifo(pause)); held >= 0) {
            stopped_at.insert(pause);
            ::close(held);
          }
        }
        return done.load();
      });
      client.join();
      EXPECT_EQ(statuses, (std::vector<int>{200, 200, 200}));
      EXPECT_EQ(stopped_at, c.stops ? pauses : std::set<std::string>{});
    }
  }
}

}  // namespace
