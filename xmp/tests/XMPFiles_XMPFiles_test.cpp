// The file object: what opening refuses and how it is reported, the fallback to packet scanning,
// the rules of PutXMP, and closing that writes only a changed file, in place or through a
// temporary copy that takes the file's place.
#include "XMPFiles/XMPFiles.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <string>
#include <vector>

#include "XMPFiles/HandlerTable.hpp"
#include "XMPFiles/XMPFileHandler.hpp"
#include "mpeg4_test_support.hpp"
#include "xmp_files_support.hpp"

namespace {

using xmp_test::FileNotes;
using xmp_test::kHead;
using xmp_test::kNS;
using xmp_test::kTail;
using xmp_test::Outcome;
using xmp_test::PacketWith;
using xmp_test::WriteFile;

// The tests share no files: each works in its own dir, inherited from the base class, and the
// closing test counts on finding only its own asset there.
class XMPFilesTest : public xmp_test::FilesTest {};

// Tells a replaced file from one rewritten in place: writing into a file keeps its inode number,
// while a new file renamed over the path brings its own. The number means something only while
// compared for the same path.
ino_t InodeOf(const std::filesystem::path& path) {
  struct stat info {};
  ::stat(path.c_str(), &info);
  return info.st_ino;
}

TEST_F(XMPFilesTest, OpeningReportsWhatItRefusesAndFallsBackToScanning) {
  WriteFile(dir / "photo.CR2", "raw bytes");
  WriteFile(dir / "data.bin", "no packet here");
  struct Case {
    const char* name;
    std::filesystem::path path;
    XMP_OptionBits flags;
    // Copied to notes.goOn, the client's answer when it is notified. The two missing.dat rows show
    // its effect: with true Open returns false, with false the same message comes back as a thrown
    // error.
    bool clientLetsPass;
    const char* outcome;  // "true", "false" or the error thrown
    // The full list expected in order, so a repeated notification fails the row too; an empty list
    // means the client must hear nothing.
    std::vector<std::string> notified;
  };
  // The OptimizeFileLayout row throws although its client lets errors pass, so that misuse of the
  // flags is not open to the client's choice as the refusals above it are.
  const Case kCases[] = {
      {"a missing path",
       dir / "missing.dat",
       OpenForUpdate,
       true,
       "false",
       {"111 XMPFiles: file does not exist"}},
      {"a folder", dir.path(), 0, true, "false", {"117 XMPFiles: path specified is not a file"}},
      {"a camera-raw extension in capitals",
       dir / "photo.CR2",
       OpenForUpdate,
       true,
       "false",
       {"118 XMPFiles: rejected file extension specified"}},
      {"no smart handler for the file",
       dir / "data.bin",
       kXMPFiles_RequireSmartHandler,
       true,
       "false",
       {"109 XMPFiles: No smart file handler available to handle file"}},
      {"a client that objects is told once",
       dir / "missing.dat",
       0,
       false,
       "111 XMPFiles: file does not exist",
       {"111 XMPFiles: file does not exist"}},
      {"layout optimisation needs an update",
       dir / "data.bin",
       OptimizeFileLayout,
       true,
       "4 OptimizeFileLayout requires OpenForUpdate",
       {"4 OptimizeFileLayout requires OpenForUpdate"}},
      {"an unknown file is scanned", dir / "data.bin", OpenForUpdate, true, "true", {}},
  };
  // Each row gets a fresh file object and fresh notes, so neither an open handler nor earlier
  // messages carry over.
  for (const Case& c : kCases) {
    XMPFiles files;
    FileNotes notes;
    notes.goOn = c.clientLetsPass;
    notes.InstallOn(files);
    bool opened = false;
    std::string outcome =
        Outcome([&] { opened = files.Open(nullptr, c.path.c_str(), kXMP_UnknownFile, c.flags); });
    // Outcome leaves the text empty when nothing was thrown, and only then does the returned bool
    // count. A missing path with a consenting client gives "" and opened == false, hence "false";
    // with an objecting client the text is already the 111 error and stays.
    if (outcome.empty()) outcome = opened ? "true" : "false";
    EXPECT_EQ(outcome, c.outcome) << c.name;
    EXPECT_EQ(notes.seen, c.notified) << c.name;
    // A handler must be present exactly when Open succeeded; a refusal or an exception may not
    // leave one behind.
    EXPECT_EQ(files.handler != nullptr, opened) << c.name;
  }

  XMPFiles quiet;  // without a client the refusal is skipped silently
  EXPECT_FALSE(quiet.Open(nullptr, (dir / "missing.dat").c_str(), kXMP_UnknownFile, 0));

  XMPFiles scanned;
  ASSERT_TRUE(scanned.Open(nullptr, (dir / "data.bin").c_str(), kXMP_UnknownFile, 0));
  EXPECT_EQ(scanned.format, kXMP_UnknownFile);
  EXPECT_EQ(scanned.ioRef, nullptr);  // a read-only open lets go of the file at once
  // The object still counts as open although its ioRef is already null, so a second Open is
  // refused until CloseFile.
  EXPECT_EQ(Outcome([&] { scanned.Open(nullptr, (dir / "data.bin").c_str(), 0, 0); }),
            "4 File already open");
  // Both outputs start with a known value. data.bin holds no packet, so GetXMP must return false
  // and leave the metadata and the pointer as they were.
  TXMPMeta untouched;
  untouched.WriteProperty(kNS, "p", "kept");
  XMP_StringPtr packet = "kept";
  EXPECT_FALSE(scanned.GetXMP(&untouched, &packet, nullptr, nullptr));
  EXPECT_EQ(xmp_test::ValueIn(untouched, "p"), "kept");
  EXPECT_STREQ(packet, "kept");
}

TEST_F(XMPFilesTest, CameraRawNamesAreNeverWrittenWhateverTheFileHolds) {
  // ffmpeg makes the movie and ImageMagick the TIFF; a missing tool skips the test instead of
  // failing it.
  if (!mpeg4_test::FfmpegAvailable() || std::system("convert -version > /dev/null 2>&1") != 0) {
    GTEST_SKIP() << "ffmpeg or ImageMagick missing";
  }
  // A Canon CR3 is a movie in ISO boxes and a Phase One IIQ a TIFF: by their bytes alone the
  // movie and TIFF handlers would take them for update.
  const auto movie = dir / "movie.mp4";
  mpeg4_test::MakeMovie(movie, "");
  const auto picture = dir / "picture.tif";
  ASSERT_EQ(std::system(("convert -size 8x8 xc:red " + xmp_test::Quoted(picture.string())).c_str()),
            0);
  struct Case {
    std::filesystem::path made;
    const char* rawName;
  };
  // One extension is in lower case and one in capitals, so the rejection has to ignore case.
  const Case kCases[] = {{movie, "IMG_0001.cr3"}, {picture, "CAPTURE.IIQ"}};
  TXMPMeta meta;
  meta.WriteProperty(kNS, "p", "written");
  for (const Case& c : kCases) {
    const auto raw = dir / c.rawName;
    std::filesystem::copy_file(c.made, raw);
    // The raw file is a byte copy, so this text also stands for the content of c.made and serves
    // both comparisons below.
    const std::string before = pryv_test::read_text(raw);
    XMPFiles files;
    FileNotes notes;
    notes.InstallOn(files);
    EXPECT_FALSE(files.Open(nullptr, raw.c_str(), kXMP_UnknownFile, OpenForUpdate)) << c.rawName;
    EXPECT_EQ(notes.seen,
              std::vector<std::string>{"118 XMPFiles: rejected file extension specified"})
        << c.rawName;
    // A refused Open leaves the object as if it had never been opened: PutXMP reports no open
    // file, and the CloseFile that follows must not touch the bytes either.
    EXPECT_EQ(Outcome([&] { files.PutXMP(meta); }), "3 XMPFiles::PutXMP - No open file");
    files.CloseFile();
    EXPECT_EQ(pryv_test::read_text(raw), before) << c.rawName;

    // Under its own name the same file takes the packet.
    XMPFiles made;
    // The counterpart that gives the refusal its meaning: identical bytes are accepted and changed
    // here, so only the name can have caused the rejection.
    ASSERT_TRUE(made.Open(nullptr, c.made.c_str(), kXMP_UnknownFile, OpenForUpdate)) << c.rawName;
    made.PutXMP(meta);
    made.CloseFile();
    EXPECT_NE(pryv_test::read_text(c.made), before) << c.rawName;
  }
}

TEST_F(XMPFilesTest, PutXMPNeedsAnOpenUpdatableFileAndRoomForThePacket) {
  const auto packed = WriteFile(dir / "packed.dat", kHead + PacketWith({{"p", "1"}}, 1) + kTail);
  const auto empty = WriteFile(dir / "empty.dat", kHead + kTail);
  TXMPMeta big;
  // 500 characters against the single one in packed.dat, far more than that packet can take.
  big.WriteProperty(kNS, "p", std::string(500, 'x'));
  struct Case {
    const char* name;
    const std::filesystem::path* path;  // null: nothing is opened
    XMP_OptionBits flags;
    const char* outcome;
  };
  // Two rows use packed.dat with the same oversized metadata. Opened read-only, it must fail with
  // the update error and not with 107, so the open mode is checked before the size.
  const Case kCases[] = {
      {"no open file", nullptr, 0, "3 XMPFiles::PutXMP - No open file"},
      {"opened read-only", &packed, 0, "3 XMPFiles::PutXMP - Not open for update"},
      {"no packet to replace", &empty, OpenForUpdate, "2 XMPFiles::PutXMP - Can't inject XMP"},
      {"a packet too big for the old one", &packed, OpenForUpdate,
       "107 Can't fit into specified packet size"},
  };
  for (const Case& c : kCases) {
    XMPFiles files;
    if (c.path != nullptr) {
      ASSERT_TRUE(files.Open(nullptr, c.path->c_str(), kXMP_UnknownFile, c.flags)) << c.name;
    }
    // The error has to come from PutXMP itself; the caller need not wait for CloseFile to learn
    // that the packet cannot be written.
    EXPECT_EQ(Outcome([&] { files.PutXMP(big); }), c.outcome) << c.name;
    files.CloseFile();
  }
  XMPFiles closed;
  // With every output null, the call still fails for want of an open file.
  EXPECT_EQ(Outcome([&] { closed.GetXMP(nullptr, nullptr, nullptr, nullptr); }),
            "3 XMPFiles::GetXMP - No open file");
  closed.CloseFile();  // closing nothing is no error
}

TEST_F(XMPFilesTest, ClosingWritesOnlyAChangedFileAndASafeUpdateReplacesIt) {
  const std::string original = kHead + PacketWith({{"p", "old"}}) + kTail;
  const auto path = WriteFile(dir / "asset.dat", original);
  const auto modified = std::filesystem::last_write_time(path);

  // Opened for update and read, but never given to PutXMP, so closing must leave both the bytes
  // and the modification time alone.
  XMPFiles unchanged;
  ASSERT_TRUE(unchanged.Open(nullptr, path.c_str(), kXMP_UnknownFile, OpenForUpdate));
  TXMPMeta meta;
  ASSERT_TRUE(unchanged.GetXMP(&meta, nullptr, nullptr, nullptr));
  unchanged.CloseFile();
  EXPECT_EQ(pryv_test::read_text(path), original);
  EXPECT_EQ(std::filesystem::last_write_time(path), modified);

  const ino_t before = InodeOf(path);
  XMPFiles safe;
  ASSERT_TRUE(safe.Open(nullptr, path.c_str(), kXMP_UnknownFile, OpenForUpdate));
  // meta still holds what was read from the file. "old" and "new" are equally long, so the new
  // packet needs no more room than the old one.
  meta.WriteProperty(kNS, "p", "new");
  safe.PutXMP(meta);
  PacketDescriptor info;
  XMP_StringLen length = 0;
  ASSERT_TRUE(safe.GetXMP(nullptr, nullptr, &length, &info));
  EXPECT_EQ(info.offset, -1);  // the packet as it will be written, not as it is in the file
  EXPECT_EQ(info.length, static_cast<XMP_Int32>(length));
  // The flag asks for the update through a temporary file, which is what changes the inode checked
  // below.
  safe.CloseFile(kXMPFiles_SafeUpdate);
  EXPECT_EQ(safe.handler, nullptr);
  EXPECT_TRUE(safe.filePath.empty());

  const std::string updated = pryv_test::read_text(path);
  // The packet is replaced within its own length, so the file neither grows nor shrinks.
  EXPECT_EQ(updated.size(), original.size());
  EXPECT_NE(updated.find("new"), std::string::npos);
  EXPECT_NE(InodeOf(path), before);
  EXPECT_EQ(pryv_test::files_in(dir.path()).size(), 1U);  // no temporary file is left
}

TEST_F(XMPFilesTest, AGivenHandlerOpensAndAnswersQueriesWithoutAnyCheck) {
  const auto path = WriteFile(dir / "photo.jpg", kHead + PacketWith({{"p", "1"}}) + kTail);
  const HandlerRecord& scanner = HandlerTable::ScannerRecord();

  XMPFiles files;
  // The file is named photo.jpg but holds no JPEG data; the given scanner record is used anyway
  // and finds the packet.
  ASSERT_TRUE(files.OpenWithHandler(&scanner, nullptr, path.c_str(), 0));
  TXMPMeta meta;
  ASSERT_TRUE(files.GetXMP(&meta, nullptr, nullptr, nullptr));
  EXPECT_EQ(xmp_test::ValueIn(meta, "p"), "1");
  files.CloseFile();
  // A missing file makes the call return false, with no exception, and leaves no handler set.
  EXPECT_FALSE(files.OpenWithHandler(&scanner, nullptr, (dir / "gone.jpg").c_str(), 0));
  EXPECT_EQ(files.handler, nullptr);

  std::vector<std::string> resources;
  // The queries are static: they need only a handler record and a path, not an open XMPFiles
  // object.
  EXPECT_TRUE(XMPFiles::GetAssociatedResources(&scanner, path.c_str(), &resources));
  EXPECT_EQ(resources, std::vector<std::string>{path.string()});
  DateTimeRecord modified;
  EXPECT_TRUE(XMPFiles::GetFileModDate(&scanner, path.c_str(), &modified));
  EXPECT_TRUE(modified.hasDate);
  bool writable = false;
  EXPECT_TRUE(XMPFiles::IsMetadataWritable(&scanner, path.c_str(), &writable));
  EXPECT_TRUE(writable);
  // The result pointer is mandatory here, and null is reported as a bad parameter.
  EXPECT_EQ(Outcome([&] { XMPFiles::IsMetadataWritable(&scanner, path.c_str(), nullptr); }),
            "4 Boolean parameter is required for IsMetadataWritable() API.");
  EXPECT_FALSE(XMPFiles::GetAssociatedResources(&scanner, dir.path().c_str(), &resources));
}

}  // namespace
