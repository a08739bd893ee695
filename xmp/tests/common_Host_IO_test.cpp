/*
 * Runs the Host_IO file layer against real files and devices, from path modes and opens to write
 * probes, dates and folder listings. Each test builds its own TempDir, so the cases share no
 * files. Plain answers are compared directly, while calls that are meant to fail go through
 * Outcome, which yields the error number and message, or an empty string when nothing was thrown.
 * The open and probe tables run their rows beside a HeldOpen, so the way two opens of one file
 * exclude each other is checked too. The use of /dev/null, /dev/full and utimensat ties these
 * tests to a Linux-like host.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <ctime>
#include <filesystem>
#include <string>
#include <vector>

#include "support/temp_dir.hpp"
#include "xmp_test_support.hpp"
#include "xmpcore/Host_IO.hpp"

namespace {

namespace fs = std::filesystem;
using pryv_test::read_text;
using pryv_test::TempDir;
using pryv_test::write_bytes;
using xmp_test::Outcome;

// Another open of a file, held while a case runs.
enum class Held { kNone, kReading, kUpdating };

// Keeps a second open of the file alive for the scope it is declared in, here one pass of a table
// loop. With kNone the reference stays noFileRef, and the destructor hands that to Close, so Close
// has to accept it.
struct HeldOpen {
  HeldOpen(const std::string& path, Held held) {
    // The second argument of Open is the read-only flag: kReading opens for reading, kUpdating for
    // update.
    if (held != Held::kNone) ref = Host_IO::Open(path.c_str(), held == Held::kReading);
  }
  ~HeldOpen() { Host_IO::Close(ref); }
  Host_IO::FileRef ref = Host_IO::noFileRef;
};

// Slash and backslash both separate path parts, even though the host itself knows only the slash.
TEST(Host_IO, FileModesWithEitherSeparator) {
  TempDir dir;
  fs::create_directory(dir / "folder");
  write_bytes(dir / "folder" / "inner.txt", "x");
  const std::string folder = (dir / "folder").string();

  struct Case {
    std::string path;
    Host_IO::FileMode mode;
  };
  // A path that runs through a plain file, as inner.txt/below does, counts as not existing and is
  // no error. A separator at the end still names the folder itself.
  const Case kCases[] = {
      {folder + "/inner.txt", Host_IO::kFMode_IsFile},
      {folder + "\\inner.txt", Host_IO::kFMode_IsFile},
      {folder + "\\", Host_IO::kFMode_IsFolder},
      {folder + "/missing", Host_IO::kFMode_DoesNotExist},
      {folder + "/inner.txt/below", Host_IO::kFMode_DoesNotExist},
      {"/dev/null", Host_IO::kFMode_IsOther},
  };
  for (const Case& c : kCases) {
    EXPECT_EQ(Host_IO::GetFileMode(c.path.c_str()), c.mode) << c.path;
    // PathExists must agree with the mode in each row, so a device such as /dev/null exists
    // although it is neither file nor folder.
    EXPECT_EQ(Host_IO::PathExists(c.path.c_str()), c.mode != Host_IO::kFMode_DoesNotExist);
  }
  // The child is found whether or not the folder path already ends in a separator.
  EXPECT_EQ(Host_IO::ChildFileMode(folder.c_str(), "inner.txt"), Host_IO::kFMode_IsFile);
  EXPECT_EQ(Host_IO::ChildFileMode((folder + "/").c_str(), "inner.txt"), Host_IO::kFMode_IsFile);
  EXPECT_EQ(Host_IO::ChildFileMode(dir.path().c_str(), "folder"), Host_IO::kFMode_IsFolder);

  // The two calls treat an empty path differently: PathExists answers false, GetFileMode throws.
  EXPECT_FALSE(Host_IO::PathExists(""));
  EXPECT_EQ(Outcome([] { Host_IO::GetFileMode(""); }),
            "11 Host_IO::GetFileMode, GetWidePath failure");
}

// Open has three results: a usable reference, noFileRef for something that is missing, and an
// exception for the rest. Readers may share a file, but an update tolerates no other open and no
// other open tolerates it. Both opens come from this one process, so the conflict must be noticed
// per open and not merely per process.
TEST(Host_IO, OpenOutcomes) {
  TempDir dir;
  write_bytes(dir / "file", "content");
  fs::create_directory(dir / "folder");
  const std::string file = (dir / "file").string();

  struct Case {
    const char* what;
    std::string path;
    bool readOnly;
    Held held;
    std::string outcome;  // "open", "none" (no file, no error) or the error
  };
  const Case kCases[] = {
      {"a file, for update", file, false, Held::kNone, "open"},
      {"a file beside a reader", file, true, Held::kReading, "open"},
      {"a missing file", (dir / "missing").string(), true, Held::kNone, "none"},
      {"a missing folder on the path", (dir / "no" / "file").string(), false, Held::kNone, "none"},
      {"a folder", (dir / "folder").string(), true, Held::kNone, "112 Open, file permission error"},
      {"an empty path", "", true, Held::kNone, "11 Host_IO::Open, GetWidePath failure"},
      {"for update beside an update", file, false, Held::kUpdating, "11 Open, other failure"},
      {"for update beside a reader", file, false, Held::kReading, "11 Open, other failure"},
      {"for reading beside an update", file, true, Held::kUpdating, "11 Open, other failure"},
  };
  for (const Case& c : kCases) {
    // Opened before the call under test and closed at the end of the pass, so the next row starts
    // with the file free again.
    HeldOpen other(file, c.held);
    std::string opened;
    const std::string error = Outcome([&] {
      const Host_IO::FileRef ref = Host_IO::Open(c.path.c_str(), c.readOnly);
      // If Open throws, this line is not reached and the row is judged by the error text instead.
      opened = ref == Host_IO::noFileRef ? "none" : "open";
      Host_IO::Close(ref);
    });
    EXPECT_EQ(error.empty() ? opened : error, c.outcome) << c.what;
  }
}

// Create answers true for a file it made and false for one that was there, whose content must
// survive. A folder of that name is an error, since no file could take its place.
TEST(Host_IO, CreateNeverTouchesWhatIsThere) {
  TempDir dir;
  write_bytes(dir / "existing", "keep me");
  fs::create_directory(dir / "folder");

  EXPECT_TRUE(Host_IO::Create((dir / "new").c_str()));
  EXPECT_EQ(fs::file_size(dir / "new"), 0u);
  EXPECT_FALSE(Host_IO::Create((dir / "existing").c_str()));
  EXPECT_EQ(read_text(dir / "existing"), "keep me");
  EXPECT_EQ(Outcome([&] { Host_IO::Create((dir / "folder").c_str()); }),
            "9 Host_IO::Create, path exists but is not a file");
  EXPECT_EQ(Outcome([] { Host_IO::Create(""); }), "11 Host_IO::Create, cannot convert path");
}

// Temp names are the target's path plus a two-digit number from 00 to 99. UniqueTempPath only
// finds a free name, so CreateTemp straight after it arrives at the same one and makes the file.
TEST(Host_IO, TempFilesTakeTheFirstFreeNameAndNoMoreAccess) {
  TempDir dir;
  const std::string target = (dir / "x.jpg").string();
  write_bytes(target, "photo");
  // The target is narrowed to its owner so that the check below can tell copied permissions from
  // default ones. A temp file open to more users would expose the photo's content while it is
  // being rewritten.
  fs::permissions(target, fs::perms::owner_read | fs::perms::owner_write);
  for (const char* taken : {"._00_", "._01_", "._02_", "._03_", "._04_"}) {
    write_bytes(target + taken, "");
  }

  EXPECT_EQ(Host_IO::UniqueTempPath(target.c_str()), target + "._05_");
  EXPECT_EQ(Host_IO::CreateTemp(target.c_str()), target + "._05_");
  EXPECT_EQ(fs::file_size(target + "._05_"), 0u);
  EXPECT_EQ(fs::status(target + "._05_").permissions(),
            fs::perms::owner_read | fs::perms::owner_write);

  // Number 05 was taken by CreateTemp above, so filling 06 to 99 uses up the last of the hundred
  // names. The padding turns 6 into "._06_", the form the search looks for.
  for (int n = 6; n < 100; ++n) {
    write_bytes(target + "._" + (n < 10 ? "0" : "") + std::to_string(n) + "_", "");
  }
  // With no name left, UniqueTempPath reports it by an empty string and CreateTemp by an
  // exception.
  EXPECT_EQ(Host_IO::UniqueTempPath(target.c_str()), "");
  EXPECT_EQ(Outcome([&] { Host_IO::CreateTemp(target.c_str()); }),
            "9 Host_IO::CreateTemp, cannot create temp file path");
}

TEST(Host_IO, ReadWriteSeekAndLength) {
  TempDir dir;
  write_bytes(dir / "file", "0123456789");
  const Host_IO::FileRef ref = Host_IO::Open((dir / "file").c_str(), false);
  char buffer[100];

  // Asking for more than is left is a short read and not an error: 100 wanted, 10 delivered.
  EXPECT_EQ(Host_IO::Read(ref, buffer, 100), 10u);
  EXPECT_EQ(Host_IO::Read(ref, buffer, 100), 0u);  // at the end: no error
  // Seek returns the new offset, 10 + 50 = 60. Going past the end does not lengthen the file; only
  // the write that follows does, to 60 + 2 = 62, with zeros in the gap.
  EXPECT_EQ(Host_IO::Seek(ref, 50, kXMP_SeekFromEnd), 60);
  EXPECT_EQ(Host_IO::Length(ref), 10);
  Host_IO::Write(ref, "ab", 2);
  EXPECT_EQ(Host_IO::Length(ref), 62);
  EXPECT_EQ(read_text(dir / "file"), "0123456789" + std::string(50, '\0') + "ab");

  // SetEOF also moves the position to the new end, which the Seek by 0 reveals. Growing again from
  // 4 to 6 must give zeros and not the old bytes 4 and 5.
  Host_IO::SetEOF(ref, 4);
  EXPECT_EQ(Host_IO::Seek(ref, 0, kXMP_SeekFromCurrent), 4);
  Host_IO::SetEOF(ref, 6);
  EXPECT_EQ(read_text(dir / "file"), std::string("0123\0\0", 6));

  EXPECT_EQ(Outcome([&] { Host_IO::Seek(ref, 0, 3); }), "9 Invalid seek mode");
  EXPECT_EQ(Outcome([&] { Host_IO::Seek(ref, -1, kXMP_SeekFromStart); }),
            "11 Host_IO::Seek, SetFilePointerEx failure");
  // The count must be refused before a byte is moved, because the buffer holds only 100.
  EXPECT_EQ(Outcome([&] { Host_IO::Read(ref, buffer, -1); }), "7 Host_IO::Read, request too large");
  EXPECT_EQ(Outcome([&] { Host_IO::Write(ref, buffer, -1); }),
            "7 Host_IO::Write, request too large");
  Host_IO::Close(ref);

  // /dev/full opens like a file but fails each write for lack of space, so the disk-full error can
  // be tested without filling a disk.
  const Host_IO::FileRef full = Host_IO::Open("/dev/full", false);
  EXPECT_EQ(Outcome([&] { Host_IO::Write(full, "x", 1); }), "113 Host_IO::Write, disk full");
  Host_IO::Close(full);
}

// Rename refuses a target that exists, while ReplaceFile is the call that overwrites one.
TEST(Host_IO, RenameReplaceAndDelete) {
  TempDir dir;
  const std::string a = (dir / "a").string(), b = (dir / "b").string(), c = (dir / "c").string();
  write_bytes(a, "A");
  write_bytes(b, "B");

  EXPECT_EQ(Outcome([&] { Host_IO::Rename(a.c_str(), b.c_str()); }),
            "9 Host_IO::Rename, new path exists");
  // The joined text shows that the refused rename changed neither file.
  EXPECT_EQ(read_text(a) + read_text(b), "AB");
  Host_IO::Rename(a.c_str(), c.c_str());
  EXPECT_FALSE(fs::exists(a));
  EXPECT_EQ(read_text(c), "A");

  // The first path is the one replaced and the second supplies the content: b takes the "A" that c
  // got from a, and c is gone.
  Host_IO::ReplaceFile(b.c_str(), c.c_str());
  EXPECT_EQ(read_text(b), "A");
  EXPECT_FALSE(fs::exists(c));

  Host_IO::Delete(b.c_str());
  Host_IO::Delete(b.c_str());  // already gone: no error
  EXPECT_FALSE(fs::exists(b));
  fs::create_directory(dir / "folder");
  EXPECT_EQ(Outcome([&] { Host_IO::Delete((dir / "folder").c_str()); }),
            "11 Host_IO::Delete, DeleteFileW failure");
}

// Writable looks at the file itself when there is one. For a missing path checkCreation decides:
// without it the answer is true unseen, with it the file must really be creatable in that folder.
TEST(Host_IO, WritableProbesLeaveNothingBehind) {
  TempDir dir;
  write_bytes(dir / "file", "x");
  fs::create_directory(dir / "folder");
  const std::string file = (dir / "file").string();

  struct Case {
    const char* what;
    std::string path;
    bool checkCreation;
    Held held;
    std::string outcome;
  };
  // A reader does not make a file unwritable here, although an Open for update beside that reader
  // fails in OpenOutcomes.
  const Case kCases[] = {
      {"a file", file, false, Held::kNone, "true"},
      {"a file beside a reader", file, false, Held::kReading, "true"},
      {"a file under update", file, false, Held::kUpdating, "false"},
      {"a folder", (dir / "folder").string(), true, Held::kNone, "false"},
      {"missing, unchecked", (dir / "new").string(), false, Held::kNone, "true"},
      {"missing, creatable", (dir / "new").string(), true, Held::kNone, "true"},
      {"missing, in a missing folder", (dir / "no" / "new").string(), true, Held::kNone, "false"},
      {"an empty path", "", false, Held::kNone, "11 Host_IO::Writable, cannot convert path"},
  };
  for (const Case& c : kCases) {
    HeldOpen other(file, c.held);
    std::string answer;
    const std::string error = Outcome(
        [&] { answer = Host_IO::Writable(c.path.c_str(), c.checkCreation) ? "true" : "false"; });
    EXPECT_EQ(error.empty() ? answer : error, c.outcome) << c.what;
  }
  // Only the file and the folder made at the start may be left, so "new", found creatable above,
  // must not have stayed.
  EXPECT_EQ(pryv_test::files_in(dir.path()).size(), 2u);
}

// The date is set through timegm, which reads the fields as UTC, so the result does not depend on
// the time zone of the machine.
TEST(Host_IO, ModifyDateIsTheLastWriteInUTC) {
  TempDir dir;
  write_bytes(dir / "file", "x");
  std::tm when{};
  // The tm structure counts years from 1900 and months from 0, so month 2 comes back as 3, March.
  when.tm_year = 2021 - 1900;
  when.tm_mon = 2;
  when.tm_mday = 4;
  when.tm_hour = 5;
  when.tm_min = 6;
  when.tm_sec = 7;
  // utimensat takes the access time first and the modification time second; both are set alike.
  const struct timespec times[2] = {{timegm(&when), 0}, {timegm(&when), 0}};
  ASSERT_EQ(::utimensat(AT_FDCWD, (dir / "file").c_str(), times, 0), 0);

  DateTimeRecord date;
  ASSERT_TRUE(Host_IO::ModifyDate((dir / "file").c_str(), &date));
  EXPECT_EQ(std::vector<int>({date.year, date.month, date.day, date.hour, date.minute, date.second,
                              date.tzSign, date.tzHour, date.tzMinute, date.nanoSecond}),
            std::vector<int>({2021, 3, 4, 5, 6, 7, 0, 0, 0, 0}));
  EXPECT_TRUE(date.hasDate && date.hasTime && date.hasTimeZone);
  EXPECT_FALSE(Host_IO::ModifyDate((dir / "missing").c_str(), &date));
}

TEST(Host_IO, FolderListingsSkipDotNames) {
  TempDir dir;
  for (const char* name : {"a", "b.txt", ".hidden"}) write_bytes(dir / name, "");
  fs::create_directory(dir / "sub");

  // The folder reference is used up by NextChild, which returns false once no child is left and
  // takes a null name when only the answer matters.
  Host_IO::FolderRef folder = Host_IO::OpenFolder(dir.path().c_str());
  ASSERT_NE(folder, Host_IO::noFolderRef);
  std::vector<std::string> names;
  for (std::string name; Host_IO::NextChild(folder, &name);) names.push_back(name);
  EXPECT_FALSE(Host_IO::NextChild(folder, nullptr));
  Host_IO::CloseFolder(folder);
  // Directory order is up to the file system, so the names are sorted before they are compared.
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"a", "b.txt", "sub"}));

  // A missing folder gives noFolderRef without an error, and the other two folder calls must
  // accept that value. A path that names a file throws instead.
  EXPECT_EQ(Host_IO::OpenFolder((dir / "missing").c_str()), Host_IO::noFolderRef);
  EXPECT_FALSE(Host_IO::NextChild(Host_IO::noFolderRef, nullptr));
  Host_IO::CloseFolder(Host_IO::noFolderRef);
  EXPECT_EQ(Outcome([&] { Host_IO::OpenFolder((dir / "a").c_str()); }),
            "11 Host_IO::OpenFolder, path is not a folder");
}

}  // namespace
