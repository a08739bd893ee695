// Working folders and files left by a process that was killed are told from live ones by their
// lock alone, and from the user's files by their names.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <optional>
#include <set>

#include "c2pa/utils/temp_folder.hpp"
#include "support/temp_dir.hpp"

namespace c2pa::utils {
namespace {

std::set<std::string> names_in(const std::filesystem::path& folder) {
  std::set<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(folder)) {
    names.insert(entry.path().filename().string());
  }
  return names;
}

TEST(WorkingFiles, ASweepRemovesOnlyWorkingFilesThatNobodyHolds) {
  pryv_test::TempDir dir;
  const std::string stale_folder = std::string(kWorkingFolderPrefix) + "Stale1";
  const std::string stale_file = std::string(kWorkingFilePrefix) + "Stale2";
  const std::string held_file = std::string(kWorkingFilePrefix) + "Held01";
  const std::string stale_lock = std::string(kAssetLockPrefix) + "1234";
  const std::string link = std::string(kWorkingFilePrefix) + "Link01";
  // The user's own files, however close their names come.
  const std::set<std::string> users = {"photo.jpg", ".tmpAbCdEf", "c2pa_tempAbCdE",
                                       "pryv-helper-work-Abc", link};

  std::filesystem::create_directory(dir / stale_folder);
  std::ofstream(dir / stale_folder / "photo.jpg") << "a working copy";
  std::ofstream(dir / stale_file) << "a staged copy";
  std::ofstream(dir / held_file) << "a copy a live save holds";
  std::ofstream(dir / stale_lock) << "";
  for (const auto& name : users) {
    if (name != link) std::ofstream(dir / name) << "the user's";
  }
  std::filesystem::create_symlink(dir / "photo.jpg", dir / link);
  const int held = ::open((dir / held_file).c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_EQ(::flock(held, LOCK_EX), 0);
  auto made = TempFolder::create_beside(dir / "photo.jpg");
  ASSERT_TRUE(made.has_value());
  std::optional<TempFolder> live(std::move(*made));
  std::ofstream(live->path() / "photo.jpg") << "a live working copy";

  EXPECT_EQ(remove_stale_working_files(dir.path()), 2);
  EXPECT_TRUE(std::filesystem::exists(dir / stale_lock));
  EXPECT_EQ(remove_stale_working_files(dir.path(), true), 1);
  std::set<std::string> expected = users;
  expected.insert(held_file);
  expected.insert(live->path().filename().string());
  EXPECT_EQ(names_in(dir.path()), expected);
  EXPECT_EQ(names_in(live->path()), std::set<std::string>{"photo.jpg"});
  ::close(held);

  // Let go, the held file is stale too; the live folder goes with its owner.
  EXPECT_EQ(remove_stale_working_files(dir.path()), 1);
  const auto live_path = live->path();
  live.reset();
  EXPECT_FALSE(std::filesystem::exists(live_path));
  EXPECT_EQ(names_in(dir.path()), users);
}

// The user renamed the asset's folder while a save worked in it: the save fails on its way, and
// its working folder goes all the same, from where it is now.
TEST(WorkingFiles, AWorkingFolderGoesFromWhereARenameTookIt) {
  pryv_test::TempDir dir;
  std::filesystem::create_directory(dir / "trip");
  auto made = TempFolder::create_beside(dir / "trip" / "photo.jpg");
  ASSERT_TRUE(made.has_value());
  std::optional<TempFolder> live(std::move(*made));
  std::ofstream(live->path() / "photo.jpg") << "a working copy";
  std::filesystem::rename(dir / "trip", dir / "holiday");
  live.reset();
  EXPECT_EQ(names_in(dir / "holiday"), std::set<std::string>{});
}

}  // namespace
}  // namespace c2pa::utils
