// Embeds by the running binary into assets on the file systems of camera cards, mounted here
// through the same FUSE drivers a photographer's machine uses: their times are whole seconds and
// their change time is the modification time again, and a FAT driver may refuse every change
// of mode.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <nlohmann/json.hpp>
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

namespace {

using c2pa::test::read_file;
using pryv_test::Bytes;
using pryv_test::FakeCall;
using pryv_test::ServiceProcess;

using Format = pryv_test::MountedDisk::Format;

// The store the asset carries or, for `cloud`, the one published for it; it validates whole.
void expect_signed(const std::filesystem::path& asset, const std::string& dest,
                   const nlohmann::json& answer, const pryv_test::FakeRemoteServices& fake) {
  auto store_bytes = dest == "cloud" ? fake.published(answer.at("url")).value_or(Bytes{})
                                     : c2pa::load_pryv_store_from_file(asset).value_or(Bytes{});
  c2pa::StatusLog log(false);
  auto store = c2pa::Store::from_jumbf(store_bytes, log);
  ASSERT_TRUE(store.has_value()) << "no readable store";
  (void)store->verify_store(asset, log);
  EXPECT_EQ(log.failures(), std::vector<c2pa::ValidationStatus>{});
}

class MemoryCard : public ::testing::Test {
 protected:
  void SetUp() override {
    if (::geteuid() != 0) GTEST_SKIP() << "mounting a card image needs root";
    fake_.write_settings(config_ / "services.json", "card-client");
    service_ = std::make_unique<ServiceProcess>(
        ServiceProcess::Options{.env = {{"PRYV_SERVICES", (config_ / "services.json").string()}}});
  }

  static pryv_test::HttpRequest embed_request(const std::filesystem::path& asset,
                                              const std::string& dest) {
    return pryv_test::embed_request(asset, pryv_test::kFakeToken, pryv_test::kEditDefinition, dest);
  }
  pryv_test::HttpResponse embed(const std::filesystem::path& asset, const std::string& dest) {
    return pryv_test::send(service_->port(), embed_request(asset, dest));
  }

  // The tests' own build of the service (it stops at pause points) with a data folder of the
  // test's, so that a second run finds the records of the first.
  std::unique_ptr<ServiceProcess> start(const std::filesystem::path& app_data) {
    service_.reset();
    return std::make_unique<ServiceProcess>(
        ServiceProcess::Options{.binary = pryv_test::test_service_binary(),
                                .env = {{"PRYV_SERVICES", (config_ / "services.json").string()},
                                        {"XDG_DATA_HOME", app_data.string()}}});
  }

  // The card taken out and put back in its slot, before the service starts again or while it
  // runs; another folder, looked up first, takes the inode number the asset's folder had.
  void put_back(pryv_test::MountedDisk& card, std::unique_ptr<ServiceProcess>& service,
                const std::filesystem::path& app_data, bool before_the_start) {
    card.take_out();
    if (!before_the_start) service = start(app_data);
    card.put_in();
    ASSERT_TRUE(card.mounted());
    std::filesystem::create_directory(card / "MISC");
    if (before_the_start) service = start(app_data);
  }

  pryv_test::FakeRemoteServices fake_;
  pryv_test::TempDir config_;
  std::unique_ptr<ServiceProcess> service_;
};

// An outside program rewrites 17 bytes in the middle of the asset while its store is signed, and
// puts the modification time back: on exFAT the inode, size and times all stay as they were.
TEST_F(MemoryCard, AnEditOnExFatThatKeepsSizeAndTimesIsKept) {
  pryv_test::MountedDisk card(Format::ExFat);
  if (!card.mounted()) GTEST_SKIP() << card.why_not();
  struct Case {
    std::string dest;
    bool edited;
  };
  const Case kCases[] = {
      {"file", true}, {"cloud", true}, {"both", true}, {"file", false}, {"cloud", false}};
  int n = 0;
  for (const auto& kind : c2pa::test::kEmbeddableAssets) {
    for (const auto& c : kCases) {
      SCOPED_TRACE(std::string(kind.name) + ", dest " + c.dest + (c.edited ? ", edited" : ""));
      const auto folder = card / std::to_string(++n);
      std::filesystem::create_directory(folder);
      const auto asset = folder / kind.name;
      const Bytes before = kind.make();
      c2pa::test::write_file(asset, before);
      Bytes edited;
      if (c.edited) {
        fake_.before_answer(FakeCall::Sign, [&] {
          struct stat seen {};
          ::stat(asset.c_str(), &seen);
          {
            std::fstream file(asset, std::ios::binary | std::ios::in | std::ios::out);
            file.seekp(static_cast<std::streamoff>(before.size() / 2));
            file.write("seventeen bytes!!", 17);
          }
          const struct timespec times[2] = {seen.st_atim, seen.st_mtim};
          ::utimensat(AT_FDCWD, asset.c_str(), times, 0);
          edited = read_file(asset);
        });
      }

      auto r = embed(asset, c.dest);
      fake_.heal();
      if (c.edited) {
        EXPECT_EQ(r.status, 403) << r.body;
        EXPECT_EQ(nlohmann::json::parse(r.body).at("error"), "the asset changed during the embed");
        EXPECT_EQ(read_file(asset), edited);
      } else {
        ASSERT_EQ(r.status, 200) << r.body;
        expect_signed(asset, c.dest, nlohmann::json::parse(r.body), fake_);
      }
      EXPECT_EQ(pryv_test::files_in(folder), std::vector<std::filesystem::path>{asset});
    }
  }
}

// fusefat answers every chmod and chown with "Function not implemented"; every file there has
// the same mode already, and a new one is given the mode of a new file in vain. (It also refuses
// to grow a file by more than a little past its end, which the XMP writer of a movie does: the
// movie is left out here.)
TEST_F(MemoryCard, EmbedsOnAFatDriverThatRefusesModesSucceed) {
  pryv_test::MountedDisk card(Format::Fat);
  if (!card.mounted()) GTEST_SKIP() << card.why_not();
  int n = 0;
  for (const auto& kind : c2pa::test::kEmbeddableAssets) {
    if (std::string_view(kind.name).ends_with(".mp4")) continue;
    for (const std::string dest : {"file", "cloud", "both"}) {
      SCOPED_TRACE(std::string(kind.name) + ", dest " + dest);
      const auto folder = card / std::to_string(++n);
      std::filesystem::create_directory(folder);
      const auto asset = folder / kind.name;
      c2pa::test::write_file(asset, kind.make());
      // A side-car of an earlier save, which the cloud placements' would be read before.
      c2pa::test::write_file(c2pa::sidecar_path(asset), c2pa::test::fake_store(64));

      auto r = embed(asset, dest);
      ASSERT_EQ(r.status, 200) << r.body;
      expect_signed(asset, dest, nlohmann::json::parse(r.body), fake_);
      EXPECT_EQ(pryv_test::files_in(folder), std::vector<std::filesystem::path>{asset});
    }
  }
}

// A card taken out after an embed on it was killed, and put back: its folders have other inode
// numbers then, and the record of the embed finds its folder by the embed's id. What the embed
// left goes at the next start when the card is back by then, else at the next embed there.
TEST_F(MemoryCard, WhatAKilledEmbedLeftOnACardPutBackGoes) {
  struct Case {
    const char* name;
    bool back_before_the_start;
  };
  const Case kCases[] = {{"put back before the next start", true},
                         {"put back while the service runs", false}};
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    pryv_test::MountedDisk card(Format::ExFat);
    if (!card.mounted()) GTEST_SKIP() << card.why_not();
    pryv_test::TempDir app_data;
    const auto folder = card / "DCIM";
    std::filesystem::create_directory(folder);
    const auto asset = folder / "photo.jpg";
    c2pa::test::write_file(asset, c2pa::test::tiny_jpeg());

    auto service = start(app_data.path());
    auto embed_asset = [&] {
      return pryv_test::send(service->port(), embed_request(asset, "file"));
    };
    const pid_t pid = service->pid();
    fake_.before_answer(FakeCall::Sign, [pid] { ::kill(pid, SIGKILL); });
    try {
      embed_asset();
    } catch (const std::exception&) {
      // The service died under the request, as it should.
    }
    fake_.heal();
    service->wait_exit();
    // The lock and the working folder.
    ASSERT_EQ(pryv_test::files_in(folder).size(), 3u);

    put_back(card, service, app_data.path(), c.back_before_the_start);
    if (!c.back_before_the_start) {
      EXPECT_EQ(embed_asset().status, 200);
    }
    EXPECT_EQ(pryv_test::files_in(folder), std::vector<std::filesystem::path>{asset});
    service.reset();
  }
}

// A kill while the asset is being replaced, with a side-car of an earlier save beside it, and the
// card taken out and put back before the service runs again (or while it runs, before the next
// embed there): every file is numbered anew, yet the side-car goes back beside the old asset, or
// goes for good once the signed one is in place.
TEST_F(MemoryCard, ACardPutBackAfterAKillKeepsEachSideCarWithItsVersion) {
  struct Case {
    Format format;
    const char* dest;
    const char* pause;
    bool replaced;
    bool back_before_the_start;
  };
  const Case kCases[] = {
      {Format::ExFat, "file", "asset-replaced", true, true},
      {Format::ExFat, "cloud", "side-car-aside", false, true},
      {Format::ExFat, "both", "asset-replaced", true, true},
      {Format::ExFat, "file", "asset-replaced", true, false},
      {Format::ExFat, "cloud", "side-car-aside", false, false},
      {Format::Fat, "file", "asset-replaced", true, true},
      {Format::Fat, "both", "side-car-aside", false, true},
      {Format::Ntfs, "cloud", "side-car-aside", false, true},
      {Format::Share, "file", "asset-replaced", true, true},
      {Format::Share, "cloud", "side-car-aside", false, true},
  };
  const char* const kNames[] = {"exFAT", "FAT", "NTFS", "a share"};
  // A disk that cannot be mounted here leaves out its own cases only.
  std::string left_out;
  for (const auto& c : kCases) {
    SCOPED_TRACE(std::string(kNames[static_cast<int>(c.format)]) + ", " + c.dest + ", killed at " +
                 c.pause +
                 (c.back_before_the_start ? ", put back before the start" : ", put back after"));
    pryv_test::MountedDisk card(c.format);
    if (!card.mounted()) {
      left_out += std::string(kNames[static_cast<int>(c.format)]) + ": " + card.why_not() + "; ";
      continue;
    }
    pryv_test::TempDir app_data;
    pryv_test::TempDir fifos;
    const auto folder = card / "DCIM";
    std::filesystem::create_directory(folder);
    const auto asset = folder / "photo.jpg";
    const Bytes before = c2pa::test::tiny_jpeg();
    const Bytes old_side_car = c2pa::test::fake_store(64);
    c2pa::test::write_file(asset, before);
    c2pa::test::write_file(c2pa::sidecar_path(asset), old_side_car);

    auto service = start(app_data.path());
    const auto fifo = pryv_test::set_pause(folder, c.pause, fifos.path());
    ASSERT_FALSE(fifo.empty());
    ASSERT_NO_THROW(pryv_test::kill_at_pause(*service, embed_request(asset, c.dest), fifo));
    std::filesystem::remove(folder / fifo.filename());

    put_back(card, service, app_data.path(), c.back_before_the_start);
    if (!c.back_before_the_start) {
      // The next embed there sweeps the folder first; the asset it signs is then always the one
      // the sweep left, so only the side-car tells.
      const auto other = folder / "other.jpg";
      c2pa::test::write_file(other, c2pa::test::tiny_jpeg());
      EXPECT_EQ(pryv_test::send(service->port(), embed_request(other, "file")).status, 200);
      std::filesystem::remove(other);
    }
    std::vector<std::filesystem::path> expected = {asset};
    if (c.replaced) {
      EXPECT_NE(read_file(asset), before);
    } else {
      EXPECT_EQ(read_file(asset), before);
      expected.push_back(c2pa::sidecar_path(asset));
      EXPECT_EQ(read_file(c2pa::sidecar_path(asset)), old_side_car);
    }
    auto present = pryv_test::files_in(folder);
    std::ranges::sort(present);
    std::ranges::sort(expected);
    EXPECT_EQ(present, expected);
    service.reset();
  }
  if (!left_out.empty()) GTEST_SKIP() << left_out;
}

}  // namespace
