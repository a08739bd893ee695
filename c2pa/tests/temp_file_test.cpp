// Working folders and files left by a process that was killed are told from live ones by their
// lock, and from the user's files by their exact names, a lock's content and a folder's mark.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <functional>
#include <optional>
#include <set>

#include "c2pa/utils/file_identity.hpp"
#include "c2pa/utils/temp_folder.hpp"
#include "support/killed_process.hpp"
#include "support/temp_dir.hpp"
#include "utils/stale_work.hpp"

namespace c2pa::utils {
namespace {

std::set<std::string> names_in(const std::filesystem::path& folder) {
  std::set<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(folder)) {
    names.insert(entry.path().filename().string());
  }
  return names;
}

// A working folder as a save killed at its work leaves it: its mark, the working copy, the XMP
// writer's rewrite of it and a staged file; held by nobody.
bool killed_save(const std::filesystem::path& folder) {
  return pryv_test::run_until_vanished([&] {
    auto made = TempFolder::create_beside(folder / "photo.jpg", "photo.jpg");
    if (!made) return;
    for (const char* name : {"photo.jpg", "photo.jpg._00_", ".pryv-helper-tmp-Stage1"}) {
      std::ofstream(made->path() / name) << "a working copy";
    }
    pryv_test::vanish();
  });
}

std::optional<std::string> only_working_folder(const std::filesystem::path& folder) {
  std::optional<std::string> found;
  for (const auto& name : names_in(folder)) {
    if (name.starts_with(kWorkingFolderPrefix)) found = name;
  }
  return found;
}

// A sweep removes what a killed save left by its exact form, and a working folder only when its
// mark proves it one and it holds nothing but what a save puts there: a name that only starts
// like ours is the user's, with all that is in it.
TEST(WorkingFiles, ASweepRemovesOnlyWhatIsProvablyAKilledSavesOwn) {
  struct Case {
    const char* name;
    std::function<void(const std::filesystem::path& dir)> make;  // one entry, left in `dir`
    bool removed;
  };
  auto file = [](const std::string& name, const std::string& content) {
    return [=](const std::filesystem::path& dir) { std::ofstream(dir / name) << content; };
  };
  const std::string lock = std::string(kAssetLockPrefix) + "1234";
  const Case kCases[] = {
      {"a working folder of a killed save",
       [](const std::filesystem::path& dir) { ASSERT_TRUE(killed_save(dir)); }, true},
      {"a working folder killed before its mark",
       [](const std::filesystem::path& dir) {
         std::filesystem::create_directory(dir / (std::string(kWorkingFolderPrefix) + "Empty1"));
       },
       true},
      {"a working folder of a killed save that the user put a file into",
       [](const std::filesystem::path& dir) {
         ASSERT_TRUE(killed_save(dir));
         std::ofstream(dir / *only_working_folder(dir) / "notes.txt") << "the user's";
       },
       false},
      {"the user's folder with a working folder's name",
       [](const std::filesystem::path& dir) {
         const auto folder = dir / (std::string(kWorkingFolderPrefix) + "photos");
         std::filesystem::create_directory(folder);
         std::ofstream(folder / "photo.jpg") << "the user's";
       },
       false},
      {"a working file", file(std::string(kWorkingFilePrefix) + "Stale2", "a staged copy"), true},
      {"the user's file named like a working file",
       file(std::string(kWorkingFilePrefix) + "notes.txt", "the user's"), false},
      {"an empty lock", file(lock, ""), true},
      {"a lock holding an embed's id", file(lock, asset_lock_content(new_owner_id())), true},
      {"the user's file with a lock's name", file(lock, "the user's"), false},
      {"the user's empty file named like a lock", file(std::string(kAssetLockPrefix) + "keep", ""),
       false},
      {"a link with a working file's name",
       [](const std::filesystem::path& dir) {
         std::filesystem::create_symlink("elsewhere",
                                         dir / (std::string(kWorkingFilePrefix) + "Link01"));
       },
       false},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    pryv_test::TempDir dir;
    c.make(dir.path());
    const std::set<std::string> before = names_in(dir.path());
    ASSERT_EQ(before.size(), 1u);
    const auto inside = std::filesystem::is_directory(dir / *before.begin())
                            ? names_in(dir / *before.begin())
                            : std::set<std::string>{};

    EXPECT_EQ(remove_stale_working_files(dir.path()), c.removed ? 1 : 0);
    EXPECT_EQ(names_in(dir.path()), c.removed ? std::set<std::string>{} : before);
    if (!c.removed && !inside.empty()) {
      EXPECT_EQ(names_in(dir / *before.begin()), inside);
    }
  }
}

// What a live save holds is never touched, however stale it looks; once let go it is.
TEST(WorkingFiles, ASweepLeavesWhatALiveSaveHolds) {
  pryv_test::TempDir dir;
  const std::string held_file = std::string(kWorkingFilePrefix) + "Held01";
  std::ofstream(dir / held_file) << "a copy a live save holds";
  const int held = ::open((dir / held_file).c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_EQ(::flock(held, LOCK_EX), 0);
  auto made = TempFolder::create_beside(dir / "photo.jpg", "photo.jpg");
  ASSERT_TRUE(made.has_value());
  std::optional<TempFolder> live(std::move(*made));
  std::ofstream(live->path() / "photo.jpg") << "a live working copy";
  const std::set<std::string> live_content = names_in(live->path());

  EXPECT_EQ(remove_stale_working_files(dir.path()), 0);
  EXPECT_EQ(names_in(dir.path()),
            (std::set<std::string>{held_file, live->path().filename().string()}));
  EXPECT_EQ(names_in(live->path()), live_content);
  ::close(held);

  // Let go, the held file is stale; the live folder goes with its owner.
  EXPECT_EQ(remove_stale_working_files(dir.path()), 1);
  const auto live_path = live->path();
  live.reset();
  EXPECT_FALSE(std::filesystem::exists(live_path));
  EXPECT_EQ(names_in(dir.path()), std::set<std::string>{});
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

// A share connected again, or a card put back, numbers its files afresh: the old asset may then
// carry the number the signed copy of a killed cloud save had. The old side-car that save set
// aside goes back beside the old asset, as for any save that never got to its rename.
TEST(WorkingFiles, AnOldAssetWithTheSignedCopysNumberGetsItsSideCarBack) {
  pryv_test::TempDir dir;
  const auto asset = dir / "photo.jpg";
  const auto side_car = dir / "photo.c2pa";
  std::ofstream(asset) << "the old asset";
  std::ofstream(side_car) << "its side-car";
  ASSERT_TRUE(pryv_test::run_until_vanished([&] {
    auto made = TempFolder::create_beside(asset, "photo.jpg");
    if (!made) return;
    std::ofstream(made->path() / "photo.jpg") << "the signed copy, a store longer";
    auto old_asset = FileIdentity::of(asset);
    auto signed_copy = entry_identity(made->path() / "photo.jpg");
    if (!old_asset || !*old_asset || !signed_copy) return;
    signed_copy->device = (*old_asset)->device;
    signed_copy->inode = (*old_asset)->inode;
    if (!write_side_car_note(made->path(), {asset, side_car, *old_asset, *signed_copy, {}},
                             false)) {
      return;
    }
    std::filesystem::rename(side_car, made->path() / kSetAsideName);
    pryv_test::vanish();
  }));
  ASSERT_FALSE(std::filesystem::exists(side_car));

  EXPECT_EQ(remove_stale_working_files(dir.path()), 1);
  EXPECT_EQ(names_in(dir.path()), (std::set<std::string>{"photo.c2pa", "photo.jpg"}));
  EXPECT_EQ(pryv_test::read_text(side_car), "its side-car");
}

}  // namespace
}  // namespace c2pa::utils
