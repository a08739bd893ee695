/*
 * Runs the file object that New_XMPFiles_IO returns against real files in a temporary directory,
 * and checks both its results and the errors it raises. Several tests walk a table of cases: an
 * operation runs inside Outcome, which yields the error's id and message as text, or an empty
 * string when nothing was thrown. A Client supplies the notification record and logs the reports
 * made to it. Replacing a file whole follows a fixed path: derive a temp, write to it, then absorb
 * it, or drop it by discarding it or destroying the file object.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include "support/temp_dir.hpp"
#include "xmp_test_support.hpp"
#include "xmpcore/ProgressTracker.hpp"
#include "xmpcore/XMPFiles_IO.hpp"

namespace {

namespace fs = std::filesystem;
using pryv_test::read_text;
using pryv_test::TempDir;
using pryv_test::write_bytes;
using xmp_test::Outcome;

// Together with the condition text these form the expected message, e.g. "7 XMP_Enforce failed:
// (newOffset >= 0) in external/mosslane/source/XMPFiles_IO at line ". They must match the thrown
// text exactly, source path included.
constexpr char kEnforcePrefix[] = "7 XMP_Enforce failed: (";
constexpr char kEnforceSource[] = ") in external/mosslane/source/XMPFiles_IO at line ";

// An enforcement outcome without its line number.
std::string Enforced(const std::string& outcome) {
  // The marker is 9 characters long, so adding 9 keeps it and cuts just the number after it. An
  // outcome without the marker passes through unchanged, which lets table rows with ordinary
  // errors use the same comparison.
  const size_t line = outcome.find(" at line ");
  return line == std::string::npos ? outcome : outcome.substr(0, line + 9);
}

std::string EnforceText(const char* condition) {
  return std::string(kEnforcePrefix) + condition + kEnforceSource;
}

// A client of the notification record that remembers what it was offered.
struct Client {
  // Returned for each report: true lets a recoverable problem pass, false turns it into a thrown
  // error.
  bool answer = true;
  std::vector<std::string> seen;  // "<severity>|<id>|<message>|<path>"

  // The record keeps a raw pointer to this Client, so the Client must stay in place for as long as
  // a file object may report through the record.
  XMPFiles_ErrorCallbackInfo Record() {
    XMPFiles_ErrorCallbackInfo record;
    record.wrapperProc = [](XMPFiles_ErrorCallbackProc proc, void* context, XMP_StringPtr path,
                            XMP_ErrorSeverity severity, XMP_Int32 id, XMP_StringPtr message) {
      return proc(context, path, severity, id, message);
    };
    record.clientProc = [](void* context, XMP_StringPtr path, XMP_ErrorSeverity severity,
                           XMP_Int32 id, XMP_StringPtr message) {
      auto* client = static_cast<Client*>(context);
      client->seen.push_back(std::to_string(severity) + "|" + std::to_string(id) + "|" + message +
                             "|" + path);
      return client->answer;
    };
    record.context = this;
    // With limit 0 no report is held back for having reached a count, so seen lists them in full.
    record.limit = 0;
    return record;
  }
};

TEST(New_XMPFiles_IO, OpenOutcomesAndTheirReports) {
  TempDir dir;
  write_bytes(dir / "file", "0123456789");
  fs::create_directory(dir / "folder");
  const std::string file = (dir / "file").string();
  const std::string folder = (dir / "folder").string();
  const std::string missing = (dir / "missing").string();

  struct Case {
    const char* what;
    std::string path;
    bool readOnly;
    bool withClient;
    bool clientAnswer;
    std::string outcome;  // "length N", "null" or the error
    std::vector<std::string> seen;
  };
  // The answer matters just for the missing file: that report has severity 0, so true gives a null
  // result and false gives error 111. The folder is reported with severity 2 and raises error 117
  // although the client answers true. Without a record the missing file still gives null and the
  // folder still throws.
  const Case kCases[] = {
      {"a file", file, false, true, true, "length 10", {}},
      {"a missing file, no record", missing, true, false, true, "null", {}},
      {"a missing file, passed over",
       missing,
       false,
       true,
       true,
       "null",
       {"0|111|New_XMPFiles_IO, file does not exist|" + missing}},
      {"a missing file, refused",
       missing,
       true,
       true,
       false,
       "111 New_XMPFiles_IO, file does not exist",
       {"0|111|New_XMPFiles_IO, file does not exist|" + missing}},
      {"a folder, no record",
       folder,
       true,
       false,
       true,
       "117 New_XMPFiles_IO, path must be a file or not exist",
       {}},
      {"a folder",
       folder,
       true,
       true,
       true,
       "117 New_XMPFiles_IO, path must be a file or not exist",
       {"2|117|New_XMPFiles_IO, path must be a file or not exist|" + folder}},
      {"a device",
       "/dev/null",
       true,
       false,
       true,
       "117 New_XMPFiles_IO, path must be a file or not exist",
       {}},
      {"an empty path", "", true, false, true, "11 Host_IO::GetFileMode, GetWidePath failure", {}},
  };
  for (const Case& c : kCases) {
    // A new client per row keeps reports of earlier rows out of seen.
    Client client;
    client.answer = c.clientAnswer;
    XMPFiles_ErrorCallbackInfo record = client.Record();
    std::string result;
    const std::string error = Outcome([&] {
      auto io = New_XMPFiles_IO(c.path.c_str(), c.readOnly, c.withClient ? &record : nullptr);
      result = io ? "length " + std::to_string(io->CurrentLength()) : "null";
    });
    // If the open throws, result stays empty and the error text is compared instead; for the
    // ten-byte file error is empty and result is "length 10".
    EXPECT_EQ(error.empty() ? result : error, c.outcome) << c.what;
    EXPECT_EQ(client.seen, c.seen) << c.what;
  }
}

TEST(XMPFiles_IO, RefusalsAndLimits) {
  TempDir dir;
  write_bytes(dir / "file", std::string(100, 'x'));
  const std::string file = (dir / "file").string();
  char buffer[200];

  struct Case {
    const char* what;
    bool readOnly;
    std::function<void(XMP_IO&)> operation;
    std::string outcome;
  };
  // The rows share one file of 100 bytes, and the offsets sit right at its edges: -101 from the
  // end gives -1, 1 from the end gives 101, and truncating to 101 asks for one byte more than
  // there is.
  const Case kCases[] = {
      {"reading past the end", true,
       [&](XMP_IO& io) {
         // From offset 90 just 10 bytes remain, so a plain read of 100 returns 10 and leaves the
         // position at 100. The next row asks for the same bytes with the third argument true,
         // which turns the short read into an error.
         io.Seek(90, kXMP_SeekFromStart);
         EXPECT_EQ(io.Read(buffer, 100), 10u);
         EXPECT_EQ(io.Seek(0, kXMP_SeekFromCurrent), 100);
       },
       ""},
      {"reading all past the end", true,
       [&](XMP_IO& io) {
         io.Seek(90, kXMP_SeekFromStart);
         io.Read(buffer, 100, true);
       },
       "7 XMPFiles_IO::Read, not enough data"},
      {"seeking before the start", false, [](XMP_IO& io) { io.Seek(-101, kXMP_SeekFromEnd); },
       EnforceText("newOffset >= 0")},
      {"seeking beyond any offset", false,
       [](XMP_IO& io) {
         // Starting from 10 makes the sum with the largest XMP_Int64 unrepresentable. It has to be
         // refused by the same condition as a negative offset, not wrap around to some position.
         io.Seek(10, kXMP_SeekFromStart);
         io.Seek(std::numeric_limits<XMP_Int64>::max(), kXMP_SeekFromCurrent);
       },
       EnforceText("newOffset >= 0")},
      {"seeking past the end, read-only", true, [](XMP_IO& io) { io.Seek(1, kXMP_SeekFromEnd); },
       "7 XMPFiles_IO::Seek, read-only seek beyond EOF"},
      {"writing, read-only", true, [&](XMP_IO& io) { io.Write(buffer, 1); },
       "112 New_XMPFiles_IO, write not permitted on read only file"},
      {"truncating, read-only", true, [](XMP_IO& io) { io.Truncate(0); },
       "112 New_XMPFiles_IO, truncate not permitted on read only file"},
      {"truncating beyond the end", false, [](XMP_IO& io) { io.Truncate(101); },
       EnforceText("length <= this->currLength")},
      {"absorbing without a temp", false, [](XMP_IO& io) { io.AbsorbTemp(); },
       "9 XMPFiles_IO::AbsorbTemp, no temp to absorb"},
      {"deriving from read-only", true, [](XMP_IO& io) { io.DeriveTemp(); },
       "9 XMPFiles_IO::DeriveTemp, can't derive from read-only"},
  };
  for (const Case& c : kCases) {
    // Reopening for each row gives it a fresh position, whatever the row before did.
    auto io = New_XMPFiles_IO(file.c_str(), c.readOnly);
    EXPECT_EQ(Enforced(Outcome([&] { c.operation(*io); })), c.outcome) << c.what;
    // A refused operation must leave the length alone; the content check after the loop covers the
    // bytes, and also keeps the rows independent of their order.
    EXPECT_EQ(io->CurrentLength(), 100) << c.what;
  }
  EXPECT_EQ(read_text(file), std::string(100, 'x'));
}

TEST(XMPFiles_IO, OnlyWritesGrowTheFile) {
  TempDir dir;
  write_bytes(dir / "file", "0123456789");
  auto io = New_XMPFiles_IO((dir / "file").c_str(), false);
  char buffer[10];

  // A seek past the end positions without growing; a read there finds nothing.
  EXPECT_EQ(io->Seek(50, kXMP_SeekFromEnd), 60);
  EXPECT_EQ(io->CurrentLength(), 10);
  EXPECT_EQ(fs::file_size(dir / "file"), 10u);
  EXPECT_EQ(io->Read(buffer, 10), 0u);
  // The write lands at offset 60, so the length becomes 62 and the gap from 10 to 59 reads back as
  // 50 zero bytes.
  io->Write("xy", 2);
  EXPECT_EQ(io->CurrentLength(), 62);
  EXPECT_EQ(read_text(dir / "file"), "0123456789" + std::string(50, '\0') + "xy");

  io->Seek(20, kXMP_SeekFromStart);
  // Truncating to the present length is accepted and leaves the position at 20.
  io->Truncate(62);
  EXPECT_EQ(io->Seek(0, kXMP_SeekFromCurrent), 20);
  // Now the position 20 lies beyond the new end, so it is pulled back to 5.
  io->Truncate(5);
  EXPECT_EQ(io->CurrentLength(), 5);
  EXPECT_EQ(io->Seek(0, kXMP_SeekFromCurrent), 5);
  EXPECT_EQ(read_text(dir / "file"), "01234");
}

TEST(XMPFiles_IO, SafeUpdateReplacesTheFileWhole) {
  TempDir dir;
  const std::string file = (dir / "photo.jpg").string();
  write_bytes(file, "old content");
  // Read access for the group but not for others makes the mode distinctive, so the later check
  // shows that the new file takes over the old one's permissions.
  const auto mode = fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read;
  fs::permissions(file, mode);
  auto io = New_XMPFiles_IO(file.c_str(), false);

  XMP_IO* temp = io->DeriveTemp();
  // A second call hands back the existing temp; it does not start another.
  EXPECT_EQ(io->DeriveTemp(), temp);
  EXPECT_TRUE(fs::exists(file + "._00_"));
  temp->Write("new", 3);
  // Until the temp is absorbed, readers of the path still see the old content.
  EXPECT_EQ(read_text(file), "old content");
  io->AbsorbTemp();

  EXPECT_EQ(read_text(file), "new");
  EXPECT_EQ(fs::status(file).permissions(), mode);
  EXPECT_EQ(pryv_test::files_in(dir.path()).size(), 1u);
  EXPECT_EQ(io->CurrentLength(), 3);
  char buffer[3];
  // No seek is needed first: after absorbing, the position is 0. This read moves it to 3, which is
  // why the "!" that follows is appended.
  EXPECT_EQ(io->Read(buffer, 3, true), 3u);
  EXPECT_EQ(std::string(buffer, 3), "new");
  io->Write("!", 1);  // still open for update, now on the new file
  io.reset();
  EXPECT_EQ(read_text(file), "new!");
}

TEST(XMPFiles_IO, TempFilesNeverOutliveTheirUse) {
  TempDir dir;
  const std::string file = (dir / "a.txt").string();
  write_bytes(file, "original");

  struct Case {
    const char* what;
    std::function<void(XMP_IO&)> finish;
    std::string outcome;
  };
  // The last row has to stay last, because it leaves a folder where the other rows expect to open
  // a file.
  const Case kCases[] = {
      {"discarded", [](XMP_IO& io) { io.DiscardTemp(); }, ""},
      {"dropped with its file object", [](XMP_IO&) {}, ""},
      {"not absorbed because a folder took the file's name",
       [&](XMP_IO& io) {
         fs::remove(file);
         // A file cannot be renamed over a directory, so absorbing fails at its final step.
         fs::create_directories(dir / "a.txt" / "inside");
         io.AbsorbTemp();
       },
       "11 Host_IO::ReplaceFile, rename failure"},
  };
  for (const Case& c : kCases) {
    Client client;
    XMPFiles_ErrorCallbackInfo record = client.Record();
    auto io = New_XMPFiles_IO(file.c_str(), false, &record);
    io->DeriveTemp()->Write("new", 3);
    EXPECT_EQ(Outcome([&] { c.finish(*io); }), c.outcome) << c.what;
    // The file object goes before the check because the second row relies on its destruction to
    // remove the temp.
    io.reset();
    EXPECT_FALSE(fs::exists(file + "._00_")) << c.what;
    if (!c.outcome.empty()) {
      // substr(3) drops the leading "11 ", leaving the bare message. The failure must reach the
      // client once, with severity 2 and the path of the file, not of the temp.
      EXPECT_EQ(client.seen, std::vector<std::string>{"2|11|" + c.outcome.substr(3) + "|" + file});
    }
  }
}

TEST(XMPFiles_IO, FailedWritesLearnWhereTheFileStands) {
  // On Linux each write to /dev/full fails for lack of space. The object is built directly because
  // New_XMPFiles_IO refuses devices.
  const Host_IO::FileRef full = Host_IO::Open("/dev/full", false);
  XMPFiles_IO io(full, "/dev/full", false);
  EXPECT_EQ(Outcome([&] { io.Write("0123456789", 10); }), "113 Host_IO::Write, disk full");
  // None of the 10 bytes was stored, so neither length nor position may count them.
  EXPECT_EQ(io.CurrentLength(), 0);
  EXPECT_EQ(io.Seek(0, kXMP_SeekFromCurrent), 0);
}

TEST(XMPFiles_IO, WritesOfTheFileAndItsTempFeedTheTracker) {
  TempDir dir;
  write_bytes(dir / "file", "");
  std::vector<float> fractions;
  ProgressTracker::CallbackInfo info;
  info.clientProc = [](void* context, float, float fraction, float) {
    static_cast<std::vector<float>*>(context)->push_back(fraction);
    return true;
  };
  info.context = &fractions;
  // With no interval between reports, both tracked writes show up as separate fractions.
  info.interval = 0.0f;
  ProgressTracker tracker(info);

  auto io = New_XMPFiles_IO((dir / "file").c_str(), false, nullptr, &tracker);
  tracker.StartWork(40.0f);
  io->Write("0123456789", 10);
  // The temp takes over the tracker from its file: 10 of 40 units gives 0.25, and these 10 more
  // give 0.5. Both are exact as floats, so they can be compared for equality.
  io->DeriveTemp()->Write("0123456789", 10);
  // Once the tracker is detached, the last write must add no third fraction.
  io->SetProgressTracker(nullptr);
  io->Write("0123456789", 10);
  EXPECT_EQ(fractions, (std::vector<float>{0.25f, 0.5f}));
}

}  // namespace
