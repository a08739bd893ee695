// What an embed holds while it runs, and what the next start finds of one that was killed.
#include "embed_guard.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <sstream>

#include "c2pa/utils/temp_folder.hpp"
#include "support/killed_process.hpp"
#include "support/log_capture.hpp"
#include "support/temp_dir.hpp"

namespace pryv_helper::embed_guard {
namespace {

std::vector<std::string> names_in(const std::filesystem::path& folder) {
  std::vector<std::string> names;
  for (const auto& path : pryv_test::files_in(folder)) names.push_back(path.filename().string());
  std::ranges::sort(names);
  return names;
}

struct HeldLock {
  std::uint64_t inode;
  std::string access;  // of the descriptor that holds it: "r", "w" or "rw"
};

// The flock locks this process holds, by the inode of their file, each with how the descriptor
// that holds it was opened: what a share's client turns into a byte-range lock on the server.
std::vector<HeldLock> flocks_held() {
  std::vector<HeldLock> held;
  for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fdinfo")) {
    std::ifstream info(entry.path());
    std::string line;
    std::optional<int> flags;
    while (std::getline(info, line)) {
      if (line.starts_with("flags:")) flags = std::stoi(line.substr(6), nullptr, 8);
      if (!line.starts_with("lock:") || line.find("FLOCK") == std::string::npos) continue;
      std::istringstream fields(line);
      std::string field, device_inode;
      while (fields >> field)
        device_inode = field.find(':') != std::string::npos ? field : device_inode;
      // "maj:min:inode" is the last such field; an open descriptor of each lock is enough.
      const auto last = device_inode.rfind(':');
      const int mode = flags.value_or(0) & O_ACCMODE;
      held.push_back({std::stoull(device_inode.substr(last + 1)), mode == O_RDONLY   ? "r"
                                                                  : mode == O_WRONLY ? "w"
                                                                                     : "rw"});
    }
  }
  return held;
}

std::uint64_t inode_of(const std::filesystem::path& path) {
  struct stat info {};
  ::stat(path.c_str(), &info);
  return info.st_ino;
}

// Where an embed of `asset` keeps its lock.
std::filesystem::path lock_of(const std::filesystem::path& asset) {
  return asset.parent_path() /
         (std::string(c2pa::utils::kAssetLockPrefix) + std::to_string(inode_of(asset)));
}

TEST(EmbedGuard, LocksAFileBesideTheAssetOpenForWritingAndRefusesASecondEmbed) {
  pryv_test::TempDir dir;
  const auto asset = dir / "photo.jpg";
  std::ofstream(asset) << "a photo";
  const auto lock_file = lock_of(asset);
  {
    auto guard = EmbedGuard::take(asset, dir / "records");
    ASSERT_TRUE(guard.has_value()) << guard.error().fmt();
    ASSERT_TRUE(std::filesystem::exists(lock_file));
    // Nothing locks the asset's own bytes, which an SMB server would keep every other reader
    // from; the lock is taken through a descriptor that NFS lets take an exclusive one.
    const auto held = flocks_held();
    bool lock_file_held = false;
    for (const auto& lock : held) {
      EXPECT_NE(lock.inode, inode_of(asset));
      if (lock.inode == inode_of(lock_file)) {
        lock_file_held = true;
        EXPECT_EQ(lock.access, "rw");
      }
    }
    EXPECT_TRUE(lock_file_held);

    auto second = EmbedGuard::take(asset, dir / "records");
    ASSERT_FALSE(second.has_value());
    EXPECT_EQ(second.error().fmt(), kAssetBusy);
    // A sweep of the folder leaves the held lock alone.
    EXPECT_EQ(c2pa::utils::remove_stale_working_files(dir.path()), 0);
    EXPECT_TRUE(std::filesystem::exists(lock_file));
  }
  EXPECT_EQ(names_in(dir.path()), (std::vector<std::string>{"photo.jpg", "records"}));
  EXPECT_EQ(names_in(dir / "records"), std::vector<std::string>{});
  // Once the first is done, the asset is free again.
  EXPECT_TRUE(EmbedGuard::take(asset, dir / "records").has_value());
}

// What a user may leave where an embed keeps its lock: a file of theirs stays, and the embed says
// why it cannot run; what a killed embed left is ours, and goes.
TEST(EmbedGuard, TheLockIsAFileOfTheEmbedsOwnAndGoesOnlyWhileItIsThatFile) {
  struct Case {
    const char* name;
    void (*make)(const std::filesystem::path& lock);
    bool taken;
  };
  const Case kCases[] = {
      {"nothing", [](const std::filesystem::path&) {}, true},
      {"an empty lock a killed embed left",
       [](const std::filesystem::path& lock) { std::ofstream(lock) << ""; }, true},
      {"the lock of a killed embed",
       [](const std::filesystem::path& lock) {
         std::ofstream(lock) << c2pa::utils::asset_lock_content(c2pa::utils::new_owner_id());
       },
       true},
      {"a file of the user's",
       [](const std::filesystem::path& lock) { std::ofstream(lock) << "the user's notes"; }, false},
      {"a folder of the user's",
       [](const std::filesystem::path& lock) {
         std::filesystem::create_directory(lock);
         std::ofstream(lock / "photo.jpg") << "the user's";
       },
       false},
      {"a link to a file of the user's",
       [](const std::filesystem::path& lock) {
         std::ofstream(lock.parent_path() / "notes.txt") << "";
         std::filesystem::create_symlink("notes.txt", lock);
       },
       false},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    pryv_test::TempDir dir;
    const auto asset = dir / "photo.jpg";
    std::ofstream(asset) << "a photo";
    const auto lock = lock_of(asset);
    c.make(lock);
    std::vector<std::string> before = names_in(dir.path());
    {
      auto guard = EmbedGuard::take(asset, dir / "records");
      ASSERT_EQ(guard.has_value(), c.taken) << (guard ? "" : guard.error().fmt());
      if (guard) {
        EXPECT_EQ(pryv_test::read_text(lock), c2pa::utils::asset_lock_content(guard->owner()));
      } else {
        EXPECT_EQ(guard.error().fmt(), std::string(kLockInTheWay) + lock.string());
      }
    }
    std::erase(before, lock.filename().string());
    if (!c.taken) before.push_back(lock.filename().string());
    before.push_back("records");
    std::ranges::sort(before);
    EXPECT_EQ(names_in(dir.path()), before);
  }
}

// A file of the user's put in the place of the lock while the embed runs is not the embed's to
// remove when it ends.
TEST(EmbedGuard, AFileThatTookTheLocksNameMeanwhileStays) {
  pryv_test::TempDir dir;
  const auto asset = dir / "photo.jpg";
  std::ofstream(asset) << "a photo";
  const auto lock = lock_of(asset);
  {
    auto guard = EmbedGuard::take(asset, dir / "records");
    ASSERT_TRUE(guard.has_value()) << guard.error().fmt();
    std::ofstream(dir / "notes.txt") << "the user's notes";
    std::filesystem::rename(dir / "notes.txt", lock);
  }
  EXPECT_EQ(pryv_test::read_text(lock), "the user's notes");
}

// An embed killed at its work in trip/day1: its record, its lock and its working folder with a
// working copy stay, held by nobody.
void killed_embed(const std::filesystem::path& top, const std::filesystem::path& records) {
  const auto asset = top / "trip/day1/photo.jpg";
  ASSERT_TRUE(pryv_test::run_until_vanished([&] {
    auto guard = EmbedGuard::take(asset, records);
    if (!guard) return;
    const c2pa::utils::OwnerScope owner(guard->owner());
    auto folder = c2pa::utils::TempFolder::create_beside(asset, asset.filename());
    if (!folder) return;
    std::ofstream(folder->path() / asset.filename()) << "a working copy";
    pryv_test::vanish();
  }));
}

// The user's files that have the exact names of ours, as a folder that holds nothing of a
// recorded embed may hold them.
const std::vector<std::string> kLookAlikes = {
    std::string(c2pa::utils::kAssetLockPrefix) + "7",
    std::string(c2pa::utils::kWorkingFilePrefix) + "Notes1"};

void make_look_alikes(const std::filesystem::path& folder) {
  for (const auto& name : kLookAlikes) std::ofstream(folder / name) << "";
}

// A record of an embed that was killed, found again at the next start, wherever renames in place
// took its folder; a folder that is another one under the recorded name is left alone.
TEST(EmbedGuard, TheNextStartFindsTheFolderOfAKilledEmbedAfterRenamesInPlace) {
  struct Case {
    const char* name;
    void (*change)(const std::filesystem::path& top);  // `top` holds "trip/day1/photo.jpg"
    const char* folder_after;                          // where the asset's folder is then
    bool swept;
  };
  const Case kCases[] = {
      {"left where it was", [](const std::filesystem::path&) {}, "trip/day1", true},
      {"the folder renamed",
       [](const std::filesystem::path& top) {
         std::filesystem::rename(top / "trip/day1", top / "trip/first day");
       },
       "trip/first day", true},
      {"the folder and the one above renamed",
       [](const std::filesystem::path& top) {
         std::filesystem::rename(top / "trip/day1", top / "trip/first day");
         std::filesystem::rename(top / "trip", top / "holiday");
       },
       "holiday/first day", true},
      {"another folder under its name, the recorded one moved away",
       [](const std::filesystem::path& top) {
         std::filesystem::create_directory(top / "elsewhere");
         std::filesystem::rename(top / "trip/day1", top / "elsewhere/day1");
         std::filesystem::create_directory(top / "trip/day1");
         make_look_alikes(top / "trip/day1");
       },
       "elsewhere/day1", false},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    pryv_test::TempDir top;
    pryv_test::TempDir records;
    std::filesystem::create_directories(top / "trip/day1");
    std::ofstream(top / "trip/day1/photo.jpg") << "a photo";
    killed_embed(top.path(), records.path());
    const std::vector<std::string> left = names_in(top / "trip/day1");
    ASSERT_EQ(left.size(), 3u);
    c.change(top.path());

    sweep_unfinished(records.path());
    EXPECT_EQ(names_in(records.path()), std::vector<std::string>{});
    const auto after = top / c.folder_after;
    EXPECT_EQ(names_in(after), c.swept ? std::vector<std::string>{"photo.jpg"} : left);
    if (!c.swept) {
      EXPECT_EQ(names_in(top / "trip/day1"), kLookAlikes);
    }
  }
}

// A record finds its folder only by what the embed left there: a folder made anew where the
// recorded one was, which a file system may give its inode number too, or the recorded one
// emptied of the embed's work, holds the user's files alone, however much they look like ours.
TEST(EmbedGuard, AFolderWithNothingOfTheRecordedEmbedIsLeftAlone) {
  struct Case {
    const char* name;
    void (*change)(const std::filesystem::path& folder);
  };
  const Case kCases[] = {
      {"removed and made again",
       [](const std::filesystem::path& folder) {
         std::filesystem::remove_all(folder);
         std::filesystem::create_directory(folder);
       }},
      {"emptied",
       [](const std::filesystem::path& folder) {
         for (const auto& entry : pryv_test::files_in(folder)) std::filesystem::remove_all(entry);
       }},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    pryv_test::TempDir top;
    pryv_test::TempDir records;
    const auto folder = top / "trip/day1";
    std::filesystem::create_directories(folder);
    std::ofstream(folder / "photo.jpg") << "a photo";
    killed_embed(top.path(), records.path());
    c.change(folder);
    make_look_alikes(folder);

    sweep_unfinished(records.path());
    EXPECT_EQ(names_in(records.path()), std::vector<std::string>{});
    EXPECT_EQ(names_in(folder), kLookAlikes);
  }
}

// Records of an older version name no embed's id: what is in their folder cannot be told from
// the user's, and stays.
TEST(EmbedGuard, ARecordOfAnOlderVersionLeadsToNoRemoval) {
  pryv_test::TempDir top;
  pryv_test::TempDir records;
  make_look_alikes(top.path());
  std::filesystem::create_directory(top /
                                    (std::string(c2pa::utils::kWorkingFolderPrefix) + "Old123"));
  std::string record = top.path().native();
  record.push_back('\0');
  std::ofstream(records / "old.embed") << record;

  sweep_unfinished(records.path());
  EXPECT_EQ(names_in(records.path()), std::vector<std::string>{});
  std::vector<std::string> expected = kLookAlikes;
  expected.push_back(std::string(c2pa::utils::kWorkingFolderPrefix) + "Old123");
  std::ranges::sort(expected);
  EXPECT_EQ(names_in(top.path()), expected);
}

TEST(EmbedGuard, WithoutARecordTheEmbedRunsAndTheLogSaysSoOnce) {
  auto log = pryv_test::captured_log();
  pryv_test::TempDir dir;
  const auto asset = dir / "photo.jpg";
  std::ofstream(asset) << "a photo";
  // The records' folder is a file.
  std::ofstream(dir / "Embeds") << "not a folder";
  for (int i = 0; i < 2; ++i) {
    auto guard = EmbedGuard::take(asset, dir / "Embeds");
    EXPECT_TRUE(guard.has_value()) << guard.error().fmt();
  }
  const auto lines = log->texts_of("pryv_helper::embed_guard");
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_TRUE(lines[0].starts_with("Embeds run without a record in " + (dir / "Embeds").string() +
                                   " (Not a directory (os error 20))"))
      << lines[0];
}

}  // namespace
}  // namespace pryv_helper::embed_guard
