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

TEST(EmbedGuard, LocksAFileBesideTheAssetOpenForWritingAndRefusesASecondEmbed) {
  pryv_test::TempDir dir;
  const auto asset = dir / "photo.jpg";
  std::ofstream(asset) << "a photo";
  const auto lock_file =
      dir / (std::string(c2pa::utils::kAssetLockPrefix) + std::to_string(inode_of(asset)));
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
    EXPECT_EQ(c2pa::utils::remove_stale_working_files(dir.path(), true), 0);
    EXPECT_TRUE(std::filesystem::exists(lock_file));
  }
  EXPECT_EQ(names_in(dir.path()), (std::vector<std::string>{"photo.jpg", "records"}));
  EXPECT_EQ(names_in(dir / "records"), std::vector<std::string>{});
  // Once the first is done, the asset is free again.
  EXPECT_TRUE(EmbedGuard::take(asset, dir / "records").has_value());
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
         std::filesystem::create_directory(
             top / "trip/day1" / (std::string(c2pa::utils::kWorkingFolderPrefix) + "Other1"));
       },
       "elsewhere/day1", false},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    pryv_test::TempDir top;
    pryv_test::TempDir records;
    std::filesystem::create_directories(top / "trip/day1");
    std::ofstream(top / "trip/day1/photo.jpg") << "a photo";
    const std::string working = std::string(c2pa::utils::kWorkingFolderPrefix) + "Killed";
    {
      auto guard = EmbedGuard::take(top / "trip/day1/photo.jpg", records.path());
      ASSERT_TRUE(guard.has_value()) << guard.error().fmt();
      std::filesystem::create_directory(top / "trip/day1" / working);
      // Killed here: the record and what the embed made stay, though the guard goes.
      const auto record = pryv_test::files_in(records.path()).at(0);
      std::filesystem::copy_file(record, records / "kept");
    }
    for (const auto& entry : pryv_test::files_in(records.path())) {
      if (entry.filename() == "kept") std::filesystem::rename(entry, records / "killed.embed");
    }
    c.change(top.path());

    sweep_unfinished(records.path());
    EXPECT_EQ(names_in(records.path()), std::vector<std::string>{});
    const auto after = top / c.folder_after;
    EXPECT_EQ(std::filesystem::exists(after / working), !c.swept);
    EXPECT_TRUE(std::filesystem::exists(after / "photo.jpg"));
    if (!c.swept) {
      EXPECT_TRUE(std::filesystem::exists(
          top / "trip/day1" / (std::string(c2pa::utils::kWorkingFolderPrefix) + "Other1")));
    }
  }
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
