// Embeds by the running binary into assets on the file systems of camera cards, mounted here
// through the same FUSE drivers a photographer's machine uses: their times are whole seconds and
// their change time is the modification time again, and a FAT driver may refuse every change
// of mode.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <nlohmann/json.hpp>

#include "asset_fixtures.hpp"
#include "c2pa/asset_handler.hpp"
#include "c2pa/status_tracker.hpp"
#include "c2pa/store.hpp"
#include "fakes/remote_services.hpp"
#include "support/http_client.hpp"
#include "support/mounted_disk.hpp"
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

  pryv_test::HttpResponse embed(const std::filesystem::path& asset, const std::string& dest) {
    return pryv_test::send(
        service_->port(),
        pryv_test::embed_request(asset, pryv_test::kFakeToken, pryv_test::kEditDefinition, dest));
  }

  // The service with a data folder of the test's, so that a second run finds the records of the
  // first.
  std::unique_ptr<ServiceProcess> start(const std::filesystem::path& app_data) {
    service_.reset();
    return std::make_unique<ServiceProcess>(
        ServiceProcess::Options{.env = {{"PRYV_SERVICES", (config_ / "services.json").string()},
                                        {"XDG_DATA_HOME", app_data.string()}}});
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
      return pryv_test::send(service->port(),
                             pryv_test::embed_request(asset, pryv_test::kFakeToken,
                                                      pryv_test::kEditDefinition, "file"));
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

    card.take_out();
    if (!c.back_before_the_start) service = start(app_data.path());
    card.put_in();
    ASSERT_TRUE(card.mounted());
    // Looked up first, another folder takes the inode number the asset's folder had.
    std::filesystem::create_directory(card / "MISC");
    if (c.back_before_the_start) {
      service = start(app_data.path());
    } else {
      EXPECT_EQ(embed_asset().status, 200);
    }
    EXPECT_EQ(pryv_test::files_in(folder), std::vector<std::filesystem::path>{asset});
    service.reset();
  }
}

}  // namespace
