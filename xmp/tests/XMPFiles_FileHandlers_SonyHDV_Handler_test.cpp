// The SonyHDV handler on recorder folders built by the tests: which paths select it, the clip's
// index entry imported into XMP with the digest deciding what it may replace, the index found
// under another name of the recording, the side-car written, and indexes that are missing or
// short.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "XMPFiles/FileHandlers/SonyHDV_Handler.hpp"
#include "XMPFiles/HandlerTable.hpp"
#include "XMPFiles/XMPFiles.hpp"
#include "sidecar_test_support.hpp"
#include "xmp_files_support.hpp"
#include "xmpcore/MD5.hpp"

namespace {

namespace fs = std::filesystem;
using namespace xmp_test;
using pryv_test::read_text;
using pryv_test::write_bytes;
using Paths = std::vector<std::string>;

// The name is 25 characters long, and its date and time are those of a default Entry: 2008-05-04
// and 14:30:12 against 8, 5, 4, 14, 30, 12. That match makes a default Entry the index entry of
// this clip, so changing either one means changing the other.
constexpr char kClip[] = "00_0001_2008-05-04_143012";

// One 16-byte index entry: tag, start date and time, timecode bytes, duration in frames.
struct Entry {
  const char* tag = "DT";
  int year = 8, month = 5, day = 4, hour = 14, minute = 30, second = 12;
  // Each byte holds two decimal digits, one per hex digit, so these four read back to front as
  // 01:56:34:12. The drop-frame flag is bit 0x40 of the first byte: 0x12 with the flag becomes
  // 0x52, and the frame number stays 12.
  std::string timecode = "\x12\x34\x56\x01";  // frames, seconds, minutes, hours
  // 0x0E10 is 3600 frames, the value expected for duration/xmpDM:value.
  XMP_Uns32 duration = 0x00000E10;
};

// Builds a 16-byte header (10 bytes of signature, rate, picture, four count digits) followed by 16
// bytes per entry. Passing count replaces the true number of entries, which lets a test announce
// more or fewer than the index holds.
std::string IndexBytes(XMP_Uns8 rate, XMP_Uns8 picture, const std::vector<Entry>& entries,
                       const char* count = nullptr) {
  // The explicit length keeps the two zero bytes after the eight letters; without it the string
  // would end at the first of them.
  std::string bytes("HDVINDEX\x00\x00", 10);
  bytes += static_cast<char>(rate);
  bytes += static_cast<char>(picture);
  char digits[5];
  std::snprintf(digits, sizeof(digits), "%04zu", entries.size());
  bytes += count != nullptr ? count : digits;
  for (const Entry& e : entries) {
    bytes += std::string(e.tag, 2);
    // Each value is stored as one plain binary byte, unlike the timecode: hour 14 becomes 0x0E,
    // and the year is counted from 2000.
    for (int v : {e.year, e.month, e.day, e.hour, e.minute, e.second}) {
      bytes += static_cast<char>(v);
    }
    bytes += e.timecode;
    // The duration is written with its high byte first, so 3600 becomes 00 00 0E 10. An entry then
    // adds up to 2 + 6 + 4 + 4 = 16 bytes.
    for (int shift = 24; shift >= 0; shift -= 8) bytes += static_cast<char>(e.duration >> shift);
  }
  return bytes;
}

class SonyHDVHandlerTest : public FilesTest {
 protected:
  SonyHDVHandlerTest() : root(dir / "tape"), hvr(root / "VIDEO" / "HVR") {
    fs::create_directories(hvr);
  }

  // Path of a clip directly below the root, where no such file exists. The handler must recognise
  // the clip from the folder layout and the name alone.
  std::string Logical(const std::string& clip = kClip) const { return (root / clip).string(); }
  fs::path InHVR(const std::string& name) const { return hvr / name; }
  void WriteIndex(const std::string& bytes, const std::string& name = std::string(kClip) + ".IDX") {
    write_bytes(InHVR(name), bytes);
  }

  // Reads the digest straight from the side-car on disk, without going through the handler. The
  // preset "(none)" tells a missing field from a digest that is stored but empty.
  std::string StoredDigest() {
    const std::string side = read_text(InHVR(std::string(kClip) + ".XMP"));
    TXMPMeta meta(side.data(), static_cast<XMP_StringLen>(side.size()));
    std::string digest = "(none)";
    meta.ReadStructField(kXMP_NS_XMP, "NativeDigests", kXMP_NS_XMP, "SonyHDV", &digest, nullptr);
    return digest;
  }

  // Must stay declared before hvr, since members are initialised in declaration order and hvr is
  // built from root.
  fs::path root;
  fs::path hvr;
};

TEST_F(SonyHDVHandlerTest, SelectedByTheFolderLayoutAroundThePath) {
  write_bytes(InHVR(std::string(kClip) + ".M2T"), "video");
  write_bytes(root / "VIDEO" / "stray.M2T", "video");
  struct Case {
    const char* name;
    std::string path;
    bool selected;
  };
  const Case kCases[] = {
      {"a video file in VIDEO\\HVR", InHVR(std::string(kClip) + ".M2T").string(), true},
      {"a logical path with no file of the clip", Logical("00_0009_2010-01-01_000000"), true},
      {"a file directly in VIDEO", (root / "VIDEO" / "stray.M2T").string(), false},
  };
  for (const Case& c : kCases) {
    XMPFiles files;
    OpenOrFail(files, c.path, kXMPFiles_OpenForRead);
    // The cast gives null when another handler, or none, took the file; for the stray file it
    // matters only that this handler did not.
    auto* handler = dynamic_cast<SonyHDV_MetaHandler*>(files.handler.get());
    ASSERT_EQ(handler != nullptr, c.selected) << c.name;
    if (handler == nullptr) continue;
    EXPECT_EQ(files.format, kXMP_SonyHDVFile);
    EXPECT_EQ(handler->RootPath(), Backslashed(root.string())) << c.name;
    // The 25 characters after the last separator are the clip name, so ".M2T" is dropped from the
    // video's path and a logical path is taken whole.
    EXPECT_EQ(handler->ClipName(), c.path.substr(c.path.find_last_of("/\\") + 1, 25)) << c.name;
  }

  // Once VIDEO is gone the same logical path names nothing that can be opened.
  fs::remove_all(root / "VIDEO");
  XMPFiles files;
  EXPECT_FALSE(files.Open(nullptr, Logical().c_str(), kXMP_UnknownFile, kXMPFiles_OpenForRead));
}

TEST_F(SonyHDVHandlerTest, TheClipsIndexEntryIsImported) {
  // Returns a default entry with one edit applied, so each case shows just what differs from the
  // clip's normal entry.
  const auto with = [](auto edit) {
    Entry entry;
    edit(entry);
    return entry;
  };
  struct Case {
    const char* name;
    XMP_Uns8 rate;
    XMP_Uns8 picture;
    Entry entry;
    std::vector<Expected> expected;
  };
  const char* kTimeValue = "startTimecode/xmpDM:timeValue";
  const char* kTimeFormat = "startTimecode/xmpDM:timeFormat";
  const Case kCases[] = {
      {"29.97p, 1440 x 1080",
       0x84,
       0x01,
       Entry(),
       {{kXMP_NS_DM, "videoFrameSize/stDim:w", "1440"},
        {kXMP_NS_DM, "videoFrameSize/stDim:h", "1080"},
        {kXMP_NS_DM, "videoFrameSize/stDim:unit", "pixels"},
        {kXMP_NS_DM, "videoPixelAspectRatio", "4/3"},
        {kXMP_NS_DM, "startTimeScale", "30000"},
        {kXMP_NS_DM, "startTimeSampleSize", "1001"},
        {kXMP_NS_DM, "duration/xmpDM:value", "3600"},
        {kXMP_NS_DM, "duration/xmpDM:scale", "1001/30000"},
        {kXMP_NS_DM, kTimeValue, "01:56:34:12"},
        {kXMP_NS_DM, kTimeFormat, "2997NonDropTimecode"},
        {kXMP_NS_XMP, "CreateDate", "2008-05-04T14:30:12Z"},
        {kXMP_NS_DM, "videoFrameRate", "29.97p"}}},
      {"drop frame",
       0x84,
       0x01,
       with([](Entry& e) { e.timecode[0] = '\x52'; }),
       {{kXMP_NS_DM, kTimeValue, "01;56;34;12"}, {kXMP_NS_DM, kTimeFormat, "2997DropTimecode"}}},
      {"23.98p ignores the drop flag",
       0x81,
       0x01,
       with([](Entry& e) { e.timecode[0] = '\x52'; }),
       {{kXMP_NS_DM, kTimeValue, "01:56:34:12"},
        {kXMP_NS_DM, kTimeFormat, "23976NonDropTimecode"},
        {kXMP_NS_DM, "videoFrameRate", "23.98p"}}},
      {"50i",
       0x03,
       0x00,
       Entry(),
       {{kXMP_NS_DM, kTimeFormat, "25Timecode"},
        {kXMP_NS_DM, "duration/xmpDM:scale", "1/25"},
        {kXMP_NS_DM, "videoFrameRate", "50i"},
        {kXMP_NS_DM, "videoFrameSize", "(none)"}}},
      {"an unknown rate: date and picture only",
       0x85,
       0x40,
       Entry(),
       {{kXMP_NS_DM, "startTimeScale", "(none)"},
        {kXMP_NS_DM, "duration", "(none)"},
        {kXMP_NS_DM, "startTimecode", "(none)"},
        {kXMP_NS_DM, "videoFrameRate", "(none)"},
        {kXMP_NS_XMP, "CreateDate", "2008-05-04T14:30:12Z"},
        {kXMP_NS_DM, "videoPixelAspectRatio", "4/3"}}},
      {"no date tag",
       0x84,
       0x01,
       with([](Entry& e) { e.tag = "XT"; }),
       {{kXMP_NS_XMP, "CreateDate", "(none)"}, {kXMP_NS_DM, "videoFrameRate", "29.97p"}}},
  };
  for (const Case& c : kCases) {
    // An entry of another clip, recorded at 09:30:12, stands first in the index. Importing the
    // first entry instead of the matching one would give a duration of 1 and the wrong CreateDate.
    Entry other;
    other.hour = 9;
    other.duration = 1;
    WriteIndex(IndexBytes(c.rate, c.picture, {other, c.entry}));
    bool found = false;
    const TXMPMeta meta = ReadMetaAt(Logical(), &found);
    EXPECT_TRUE(found) << c.name;
    ExpectValues(meta, c.expected, c.name);
  }
}

// The names need to agree only in their leading part, here 00_0001_, and may differ in the time.
// The entry inside is still that of kClip, so the import works through the borrowed file.
TEST_F(SonyHDVHandlerTest, AnIndexOfTheSameRecordingStandsInForTheClipsOwn) {
  struct Case {
    const char* indexName;
    bool used;
  };
  const Case kCases[] = {
      {"00_0001_2008-05-04_150000.idx", true},
      {"00_0001_2008-05-04_150000.IDX", true},
      {"00_0002_2008-05-04_150000.IDX", false},
      {"00_0001_.ID", false},
  };
  for (const Case& c : kCases) {
    // The folder is emptied first, since a usable index left by an earlier case would be found in
    // place of the one under test.
    for (const auto& entry : fs::directory_iterator(hvr)) fs::remove(entry.path());
    WriteIndex(IndexBytes(0x84, 0x01, {Entry()}), c.indexName);
    std::string indexPath;
    EXPECT_EQ(SonyHDV_MetaHandler::FindIndexFile(&indexPath, root.string(), kClip), c.used)
        << c.indexName;
    if (c.used) {
      EXPECT_TRUE(indexPath.ends_with(c.indexName)) << indexPath;
    }
    EXPECT_EQ(Value(ReadMetaAt(Logical()), kXMP_NS_DM, "videoFrameRate"),
              c.used ? "29.97p" : "(none)")
        << c.indexName;
  }
}

TEST_F(SonyHDVHandlerTest, MissingShortAndForeignIndexesImportNothing) {
  const std::string full = IndexBytes(0x84, 0x01, {Entry()});
  Entry otherClip;
  // One second later than the clip, so the entry belongs to 143013 and must not match.
  otherClip.second = 13;
  struct Case {
    const char* name;
    std::string bytes;
  };
  // The cuts follow the layout: 12 bytes end just before the count digits, and 24 bytes are the
  // header plus half an entry. With "0002" the one entry held does not match, so the search runs
  // on into the end of the file. The cases with a count of zero or below do hold the clip's entry,
  // which must be ignored.
  const Case kCases[] = {
      {"a short header", full.substr(0, 12)},
      {"a short entry", full.substr(0, 24)},
      {"more entries announced than held", IndexBytes(0x84, 0x01, {otherClip}, "0002")},
      {"a count of zero", IndexBytes(0x84, 0x01, {Entry()}, "0000")},
      {"a count below zero", IndexBytes(0x84, 0x01, {Entry()}, "-001")},
      {"no entry of the clip", IndexBytes(0x84, 0x01, {otherClip})},
  };
  for (const Case& c : kCases) {
    WriteIndex(c.bytes);
    bool found = true;
    const TXMPMeta meta = ReadMetaAt(Logical(), &found);
    EXPECT_FALSE(found) << c.name;
    EXPECT_EQ(Value(meta, kXMP_NS_DM, "videoFrameRate"), "(none)") << c.name;
  }
  // A clip name of another length never matches.
  WriteIndex(full, "00_0001_2008-05-04_14301.IDX");
  // This name has 24 characters. An index of exactly that name exists with a complete entry, and
  // still nothing is imported.
  EXPECT_EQ(Value(ReadMetaAt(Logical("00_0001_2008-05-04_14301")), kXMP_NS_DM, "videoFrameRate"),
            "(none)");
}

// The side-car's packet is the clip's XMP whether or not the index knows the clip.
TEST_F(SonyHDVHandlerTest, ASidecarPacketIsKeptWhenTheIndexLacksTheClip) {
  Entry otherClip;
  otherClip.second = 13;
  // The index has only the entry of second 13, so the packet in the side-car is the sole reason
  // for found to be true.
  WriteIndex(IndexBytes(0x84, 0x01, {otherClip}));
  write_bytes(InHVR(std::string(kClip) + ".XMP"), LabelPacket("kept"));
  bool found = false;
  EXPECT_EQ(LabelOf(ReadMetaAt(Logical(), &found)), "kept");
  EXPECT_TRUE(found);
}

// The steps build on one another: the saves leave a side-car with a digest, the rewritten index
// makes that digest stale, and the final side-car has no digest at all while the rewritten index
// stays in place.
TEST_F(SonyHDVHandlerTest, TheStoredDigestDecidesWhatTheIndexReplaces) {
  WriteIndex(IndexBytes(0x84, 0x01, {Entry()}));
  write_bytes(InHVR("00_0001_2008-05-04_143012.M2T"), "video");
  const std::string video = read_text(InHVR("00_0001_2008-05-04_143012.M2T"));
  const std::string index = read_text(InHVR(std::string(kClip) + ".IDX"));

  // Saving twice without an index change stores the same digest; the index is never written.
  for (int save = 0; save < 2; ++save) {
    ASSERT_EQ(UpdateXMPAt(
                  Logical(),
                  [](TXMPMeta& meta) { meta.WriteProperty(kXMP_NS_DM, "videoFrameRate", "mine"); }),
              "");
  }
  const std::string digest = StoredDigest();
  // Header and matching entry make 16 + 16 = 32 bytes, which is the whole index here because it
  // holds a single entry.
  std::string bytes = index.substr(0, 32);
  EXPECT_EQ(digest, MD5HexDigest(bytes));
  EXPECT_EQ(read_text(InHVR(std::string(kClip) + ".IDX")), index);
  EXPECT_EQ(read_text(InHVR("00_0001_2008-05-04_143012.M2T")), video);
  const std::string sidecar = read_text(InHVR(std::string(kClip) + ".XMP"));
  EXPECT_EQ(sidecar.find("<?xpacket"), std::string::npos) << "side-cars carry no wrapper";
  EXPECT_EQ(Value(ReadMetaAt(Logical()), kXMP_NS_DM, "videoFrameRate"), "mine") << "digest matches";

  // The recorder rewrites the index: every value is replaced, even one the XMP has.
  WriteIndex(IndexBytes(0x83, 0x01, {Entry()}));
  EXPECT_EQ(Value(ReadMetaAt(Logical()), kXMP_NS_DM, "videoFrameRate"), "25p");

  // Without a digest a value the XMP has is kept; what it lacks is imported.
  TXMPMeta plain;
  plain.WriteProperty(kXMP_NS_DM, "videoFrameRate", "kept");
  std::string packet;
  plain.SerializePacket(&packet, kXMP_UseCompactFormat);
  write_bytes(InHVR(std::string(kClip) + ".XMP"), packet);
  const TXMPMeta read = ReadMetaAt(Logical());
  EXPECT_EQ(Value(read, kXMP_NS_DM, "videoFrameRate"), "kept");
  // This value comes from the index written with rate 0x83, while the frame rate beside it keeps
  // what the side-car says.
  EXPECT_EQ(Value(read, kXMP_NS_DM, "startTimeScale"), "25");
}

TEST_F(SonyHDVHandlerTest, ClipNamesOfAnotherLengthDigestNothing) {
  WriteIndex(IndexBytes(0x84, 0x01, {Entry()}), "00_0001_2008-05-04_14301.IDX");
  ASSERT_EQ(UpdateXMPAt(Logical("00_0001_2008-05-04_14301"),
                        [](TXMPMeta& meta) { meta.WriteProperty(kXMP_NS_XMP, "Label", "x"); }),
            "");
  const std::string side = read_text(InHVR("00_0001_2008-05-04_14301.XMP"));
  TXMPMeta meta(side.data(), static_cast<XMP_StringLen>(side.size()));
  std::string digest;
  ASSERT_TRUE(
      meta.ReadStructField(kXMP_NS_XMP, "NativeDigests", kXMP_NS_XMP, "SonyHDV", &digest, nullptr));
  // The index was found but no entry could match the 24-character name, so the digest is that of
  // zero bytes. Without an index the stored digest is empty instead, as the next test shows.
  EXPECT_EQ(digest, MD5HexDigest(""));
}

TEST_F(SonyHDVHandlerTest, TheSidecarIsCreatedOrReplacedThroughATemporaryFile) {
  for (const bool hadSidecar : {false, true}) {
    const fs::path sidecar = InHVR(std::string(kClip) + ".XMP");
    // Clears the side-car left by the first round; removing a file that does not exist is not an
    // error.
    fs::remove(sidecar);
    if (hadSidecar) write_bytes(sidecar, LabelPacket("old"));
    const ino_t before = InodeOf(sidecar);
    ASSERT_EQ(
        UpdateXMPAt(
            Logical(), [](TXMPMeta& meta) { meta.WriteProperty(kXMP_NS_XMP, "Label", "new"); },
            kXMPFiles_SafeUpdate),
        "");
    EXPECT_EQ(LabelIn(read_text(sidecar)), "new");
    if (hadSidecar) {
      // A different inode shows that a new file took the old one's place, where writing into the
      // old file would have kept its inode.
      EXPECT_NE(InodeOf(sidecar), before);
    }
    EXPECT_EQ(StoredDigest(), "") << "no index: an empty digest";
    EXPECT_EQ(pryv_test::files_in(hvr).size(), 1u) << "a temporary stayed";
  }
}

TEST_F(SonyHDVHandlerTest, ModificationDateOfIndexOrSidecar) {
  XMPFiles files;
  OpenOrFail(files, Logical(), kXMPFiles_OpenForRead);
  DateTimeRecord date;
  // Nothing in the folder belongs to the clip yet. The files are created after Open, so the
  // handler has to look for them at every call.
  EXPECT_FALSE(files.handler->GetFileModDate(&date));
  for (const char* name : {"00_0001_2008-05-04_150000.IDX", "00_0001_2008-05-04_143012.XMP"}) {
    write_bytes(InHVR(name), "x");
    EXPECT_TRUE(files.handler->GetFileModDate(&date)) << name;
    // Removed so that the next round rests on the side-car alone. The index of the first round
    // carries another time, so one of the same recording counts here too.
    fs::remove(InHVR(name));
  }
}

TEST_F(SonyHDVHandlerTest, AssociatedResourcesCoverTheWholeRecording) {
  for (const char* name : {"00_0001_2008-05-04_143012.M2T", "00_0001_2008-05-04_150000.M2T",
                           "00_0001_2008-05-04_143012.IDX", "00_0001_2008-05-04_143012.XMP",
                           "00_0002_2008-05-04_160000.M2T", "tracks.dat"}) {
    write_bytes(InHVR(name), "x");
  }
  Paths resources;
  ASSERT_TRUE(XMPFiles::GetAssociatedResources(HandlerTable::Get().LookupRecord(kXMP_SonyHDVFile),
                                               Logical().c_str(), &resources));
  const std::string h = Backslashed(hvr.string()) + "\\";
  ASSERT_GE(resources.size(), 1u);
  // The root folder leads the list, written with a trailing backslash.
  EXPECT_EQ(resources.front(), Backslashed(root.string()) + "\\");
  std::vector<std::string> rest(resources.begin() + 1, resources.end());
  // Directory iteration has no fixed order, so the two M2T files are sorted before comparing. The
  // order of the groups is still checked: videos, index, side-car, then tracks.dat. The video of
  // 00_0002 must be absent, as it belongs to another recording.
  std::sort(rest.begin(), rest.begin() + 2);  // the folder's own order within one suffix
  EXPECT_EQ(rest, (Paths{h + "00_0001_2008-05-04_143012.M2T", h + "00_0001_2008-05-04_150000.M2T",
                         h + "00_0001_2008-05-04_143012.IDX", h + "00_0001_2008-05-04_143012.XMP",
                         h + "tracks.dat"}));
}

TEST_F(SonyHDVHandlerTest, RefusedFiles) {
  const fs::path sidecar = InHVR(std::string(kClip) + ".XMP");
  write_bytes(sidecar, "");
  // Grows the empty file to 104,857,601 bytes, one more than 100 MB, without writing them out. The
  // size alone has to stop Open, before the content is parsed.
  fs::resize_file(sidecar, 100u * 1024 * 1024 + 1);
  XMPFiles files;
  EXPECT_EQ(Outcome([&] {
              files.Open(nullptr, Logical().c_str(), kXMP_UnknownFile, kXMPFiles_OpenForRead);
            }),
            "9 SonyHDV XMP is outrageously large");

  EXPECT_EQ(ClientIOOutcome(kXMP_SonyHDVFile), "9 SonyHDV cannot be used with client-managed I/O");
}

}  // namespace
