// The running binary on a file system that fills up under it: the error says so, the user's file
// stays as it was, and nothing the request made is left on that file system.
#include <gtest/gtest.h>
#include <sys/mount.h>
#include <unistd.h>

#include <nlohmann/json.hpp>

#include "asset_fixtures.hpp"
#include "fakes/remote_services.hpp"
#include "support/command.hpp"
#include "support/http_client.hpp"
#include "support/service_process.hpp"
#include "support/temp_dir.hpp"

namespace {

using c2pa::test::read_file;
using pryv_test::Bytes;
using pryv_test::ServiceProcess;

const std::string& kToken = pryv_test::kFakeToken;
const std::string& kDefinition = pryv_test::kEditDefinition;
const std::string kDiskFull = "No space left on device (os error 28)";

// A small tmpfs of the test's own; unmounted with what is on it when the object goes.
class SmallDisk {
 public:
  explicit SmallDisk(const std::string& size) {
    mounted_ = ::mount("tmpfs", dir_.path().c_str(), "tmpfs", 0, ("size=" + size).c_str()) == 0;
  }
  ~SmallDisk() {
    if (mounted_) ::umount2(dir_.path().c_str(), MNT_DETACH);
  }
  bool mounted() const { return mounted_; }
  std::filesystem::path operator/(const std::string& name) const { return dir_ / name; }
  const std::filesystem::path& path() const { return dir_.path(); }

 private:
  pryv_test::TempDir dir_;
  bool mounted_ = false;
};

pryv_test::HttpResponse embed(const std::filesystem::path& asset) {
  return pryv_test::send(56433, pryv_test::embed_request(asset, kToken, kDefinition));
}

class FullDisk : public ::testing::Test {
 protected:
  void SetUp() override {
    fake_.write_settings(config_ / "services.json", "full-disk-client");
    service_ = std::make_unique<ServiceProcess>(
        ServiceProcess::Options{.env = {{"PRYV_SERVICES", (config_ / "services.json").string()}}});
  }

  pryv_test::FakeRemoteServices fake_;
  pryv_test::TempDir config_;
  std::unique_ptr<ServiceProcess> service_;
};

TEST_F(FullDisk, AnEmbedThatFillsTheDiskSaysSoAndLeavesTheAssetAsItWas) {
  // A photo of noise, some 2 MB, by a real encoder; the disk holds it and one copy, not two: the
  // working copy fits, and the XMP writer's rewrite of it does not.
  pryv_test::TempDir made;
  const auto photo = made / "noise.jpg";
  pryv_test::command_output(
      "ffmpeg -v error -f lavfi -i 'nullsrc=s=1400x1400,geq=random(1)*255:"
      "random(2)*255:random(3)*255' -frames:v 1 -q:v 2 " +
      pryv_test::shell_quoted(photo.string()));
  const Bytes before = read_file(photo);
  ASSERT_GT(before.size(), 1'000'000u);
  SmallDisk disk(std::to_string(before.size() * 5 / 2 / 4096 * 4096));
  if (!disk.mounted()) GTEST_SKIP() << "cannot mount a tmpfs here (needs root)";
  const auto asset = disk / "noise.jpg";
  c2pa::test::write_file(asset, before);

  auto r = embed(asset);
  EXPECT_EQ(r.status, 403) << r.body;
  EXPECT_EQ(nlohmann::json::parse(r.body).at("error"), kDiskFull);
  EXPECT_EQ(read_file(asset), before);
  EXPECT_EQ(pryv_test::files_in(disk.path()), std::vector<std::filesystem::path>{asset});
}

TEST_F(FullDisk, ADescribeIntoAFullFolderLeavesNoCutFileThere) {
  pryv_test::TempDir dir;
  const auto asset = dir / "photo.jpg";
  c2pa::test::write_file(asset, c2pa::test::tiny_jpeg());
  ASSERT_EQ(embed(asset).status, 200);
  // Room for the thumbnail, not for the store that follows it.
  SmallDisk disk("8k");
  if (!disk.mounted()) GTEST_SKIP() << "cannot mount a tmpfs here (needs root)";

  auto r = pryv_test::get(56433, "/working_asset/v2?path=" + pryv_test::url_encode(asset.string()) +
                                     "&output_path=" + pryv_test::url_encode(disk.path().string()));
  EXPECT_EQ(r.status, 403) << r.body;
  EXPECT_EQ(nlohmann::json::parse(r.body).at("error"), kDiskFull);
  EXPECT_EQ(pryv_test::files_in(disk.path()), std::vector<std::filesystem::path>{});
}

}  // namespace
