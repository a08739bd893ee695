// The MP3 handler: which files it takes, the ID3v2 frames of each version reconciled with XMP, the
// tag rewritten in its old place or ahead of the moved audio, the ID3v1 tag, malformed tags
// refused; files made by ffmpeg are still read by exiftool and decode to the same audio after an
// update.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "XMPFiles/FileHandlers/MP3_Handler.hpp"
#include "XMPFiles/XMPFiles.hpp"
#include "exiftool_support.hpp"
#include "memory_io.hpp"
#include "mp3_test_support.hpp"
#include "xmp_files_support.hpp"

namespace {

using namespace mp3_test;
using namespace xmp_test;

class MP3HandlerTest : public FilesTest {};

// The audio bytes put behind the tags; the update tests compare them with the end of the file to
// show that moving them changed nothing.
const std::string kAudio = Audio();

// The serialized text is also what the packet tests search for in the file, so it has to be put
// into the frame byte for byte.
std::string PacketWithLabel(const char* label, XMP_StringLen padding = 0) {
  TXMPMeta meta;
  meta.WriteProperty(kXMP_NS_XMP, "Label", label);
  std::string packet;
  meta.SerializePacket(&packet, kXMP_UseCompactFormat, padding);
  return packet;
}

// The file's XMP as the handler gives it; found tells whether it gave any.
TXMPMeta ReadXMP(const std::filesystem::path& path, bool* found = nullptr) {
  // The open is checked with EXPECT because gtest's ASSERT macros return without a value and
  // cannot be used in a function that returns one.
  XMPFiles files;
  TXMPMeta meta;
  EXPECT_TRUE(files.Open(nullptr, path.c_str(), kXMP_UnknownFile, kXMPFiles_OpenForRead));
  const bool gave = files.GetXMP(&meta, nullptr, nullptr, nullptr);
  if (found != nullptr) *found = gave;
  files.CloseFile();
  return meta;
}

// Title and rights are language alternatives, so their text is read from the x-default item; a
// plain read would not give it. A property that is absent leaves the result empty, and several
// tests compare with an empty string for that reason.
std::string Property(const TXMPMeta& meta, const char* ns, const char* name) {
  std::string value;
  if (std::string(name) == "title" || std::string(name) == "rights") {
    meta.ReadLocalizedText(ns, name, "", "x-default", nullptr, &value, nullptr);
  } else {
    meta.ReadProperty(ns, name, &value, nullptr);
  }
  return value;
}

std::string Label(const TXMPMeta& meta) { return Property(meta, kXMP_NS_XMP, "Label"); }

void SetLabel(TXMPMeta& meta, const std::string& label) {
  meta.WriteProperty(kXMP_NS_XMP, "Label", label);
}

// A refusal takes two forms here: the check returns false for a tag it does not take, but fails
// with an error for a footer or for set low flag bits. Audio without a tag is accepted only when
// the owner already names the format as MP3.
TEST_F(MP3HandlerTest, TheCheckTakesTagsItCanReadAndUntaggedFilesOnlyByName) {
  struct Case {
    const char* name;
    std::string bytes;
    XMP_FileFormat named;  // the format the object holds while the check runs
    std::string outcome;   // "true", "false" or the failure
  };
  // The four size bytes that complete a ten-byte ID3v2 header after the six bytes of magic,
  // version, revision and flags. No tag body follows in these cases, so the check has to decide
  // from the header.
  const std::string size = Synchsafe(100);
  const Case kCases[] = {
      {"nine bytes", std::string("ID3\x03\0\0\0\0\0", 9), kXMP_MP3File, "false"},
      {"audio without tag, named", kAudio, kXMP_MP3File, "true"},
      {"audio without tag, scanned", kAudio, kXMP_UnknownFile, "false"},
      {"version 2.3", std::string("ID3\x03\0\0", 6) + size, kXMP_UnknownFile, "true"},
      {"version 2.2", std::string("ID3\x02\0\0", 6) + size, kXMP_UnknownFile, "true"},
      {"version 2.5", std::string("ID3\x05\0\0", 6) + size, kXMP_MP3File, "false"},
      {"revision FF", std::string("ID3\x04\xFF\0", 6) + size, kXMP_MP3File, "false"},
      {"footer", std::string("ID3\x04\0\x10", 6) + size, kXMP_MP3File,
       "8 no support for MP3 with footer"},
      {"unsynchronised", std::string("ID3\x03\0\x80", 6) + size, kXMP_MP3File, "false"},
      {"low flag bits", std::string("ID3\x03\0\x01", 6) + size, kXMP_MP3File,
       "8 illegal header lower bits"},
      {"size not synchsafe", std::string("ID3\x03\0\0\0\0\x80\0", 10), kXMP_MP3File, "false"},
  };
  // The first case is one byte short of a full header. The last has 0x80 in its third size byte,
  // and a synchsafe size may not set the top bit of a byte.
  for (const Case& c : kCases) {
    MemoryIO file(c.bytes);
    XMPFiles owner;
    // The check sees the format through its owner, which is how the same untagged audio gives true
    // in one case and false in another.
    owner.format = c.named;
    bool taken = false;
    std::string outcome =
        Outcome([&] { taken = MP3_CheckFormat(kXMP_MP3File, "", &file, &owner); });
    // An empty outcome means the call did not fail, so the returned value stands in for it and one
    // string covers all three results.
    if (outcome.empty()) outcome = taken ? "true" : "false";
    EXPECT_EQ(outcome, c.outcome) << c.name;
  }
}

struct FrameIds {
  int version;
  std::vector<std::string> ids;  // in the order of the rows below
};

TEST_F(MP3HandlerTest, LegacyFramesOfEachVersionBecomeXMP) {
  struct Row {
    const char* ns;
    const char* name;
    // The raw frame body. Text frames start with an encoding byte: the title has 1 and a
    // little-endian byte-order mark before its UTF-16 text, while the rights address has no
    // encoding byte because URL frames carry none.
    std::string content;
    // The value in UTF-8 after conversion. For example, genre "(17)Live" becomes "Rock; Live", as
    // 17 is Rock in the ID3v1 genre list, and the UTF-16 unit E9 00 in the title becomes C3 A9.
    std::string value;
  };
  // The rows each version spells its own way; dates differ by version and are added below.
  const Row kRows[] = {
      {kXMP_NS_DM, "artist", Latin1Text("Artist"), "Artist"},
      {kXMP_NS_DM, "album", Latin1Text("Album"), "Album"},
      {kXMP_NS_DM, "trackNumber", Latin1Text("3/12"), "3/12"},
      {kXMP_NS_DM, "genre", Latin1Text("(17)Live"), "Rock; Live"},
      {kXMP_NS_DC, "title",
       std::string("\x01\xFF\xFE"
                   "T\0\xE9\0",
                   7),
       "T\xC3\xA9"},
      {kXMP_NS_DM, "logComment", Comment("A comment"), "A comment"},
      {kXMP_NS_DM, "partOfCompilation", Latin1Text("1"), "true"},
      {kXMP_NS_DM, "lyrics", Comment("Words"), "Words"},
      {kXMP_NS_DM, "composer", Latin1Text("Composer"), "Composer"},
      {kXMP_NS_DM, "discNumber", Latin1Text("1/2"), "1/2"},
      {kXMP_NS_DC, "rights", Latin1Text("(c) Someone"), "(c) Someone"},
      {kXMP_NS_DM, "engineer", Latin1Text("Engineer"), "Engineer"},
      {kXMP_NS_XMP_Rights, "WebStatement", "http://example.com/rights",
       "http://example.com/rights"},
  };
  // The ids are matched to kRows by position, so a row added there needs an id at the same place
  // in each of these lists, or the loop below reads past the end.
  const FrameIds kVersions[] = {
      {2,
       {"TP1", "TAL", "TRK", "TCO", "TT2", "COM", "TCP", "ULT", "TCM", "TPA", "TCR", "TP4", "WCP"}},
      {3,
       {"TPE1", "TALB", "TRCK", "TCON", "TIT2", "COMM", "TCMP", "USLT", "TCOM", "TPOS", "TCOP",
        "TPE4", "WCOP"}},
      {4,
       {"TPE1", "TALB", "TRCK", "TCON", "TIT2", "COMM", "TCMP", "USLT", "TCOM", "TPOS", "TCOP",
        "TPE4", "WCOP"}},
  };
  for (const FrameIds& v : kVersions) {
    std::string frames;
    for (size_t i = 0; i < std::size(kRows); ++i)
      frames += Frame(v.version, v.ids[i], kRows[i].content);
    // Version 2.4 keeps the date in one TDRC frame in ISO form. The older versions spread it over
    // three frames, and both ways must give the same CreateDate.
    if (v.version == 4) {
      frames += Frame(4, "TDRC", Latin1Text("2004-06-05T07:08"));
    } else {
      // The date frame holds day then month and the time frame hour then minute, so 2004, 0506 and
      // 0708 join to 2004-06-05T07:08.
      const bool old = v.version == 2;
      frames += Frame(v.version, old ? "TYE" : "TYER", Latin1Text("2004"));
      frames += Frame(v.version, old ? "TDA" : "TDAT", Latin1Text("0506"));
      frames += Frame(v.version, old ? "TIM" : "TIME", Latin1Text("0708"));
    }
    const auto path = WriteFile(dir / ("v" + std::to_string(v.version) + ".mp3"),
                                Tag(v.version, frames, 64) + kAudio);
    // Preset to false so that the check depends on what ReadXMP reports.
    bool found = false;
    const TXMPMeta meta = ReadXMP(path, &found);
    EXPECT_TRUE(found) << v.version;
    for (const Row& row : kRows) {
      EXPECT_EQ(Property(meta, row.ns, row.name), row.value) << v.version << " " << row.name;
    }
    EXPECT_EQ(Property(meta, kXMP_NS_XMP, "CreateDate"), "2004-06-05T07:08") << v.version;
  }
}

// The private frame is PRIV in versions 2.3 and 2.4 and PRV in 2.2, and its owner string decides
// whether it holds the packet. Legacy frames are still merged over the packet, which is why a
// compilation frame turns "false" into "true".
TEST_F(MP3HandlerTest, ThePacketComesFromThePrivateFrameOwnedXMP) {
  const std::string packet = PacketWithLabel("from the frame");
  struct Case {
    const char* name;
    int version;
    std::string frames;
    std::string label;
    std::string compilation;  // the packet alone says "false"
  };
  const Case kCases[] = {
      {"version 2.3", 3, Frame(3, "PRIV", XMPContent(packet)), "from the frame", "false"},
      {"version 2.2", 2, Frame(2, "PRV", XMPContent(packet)), "from the frame", "false"},
      {"with a compilation frame", 4,
       Frame(4, "PRIV", XMPContent(packet)) + Frame(4, "TCMP", Latin1Text("1")), "from the frame",
       "true"},
      {"another owner's private frame", 3, Frame(3, "PRIV", std::string("WM/X\0abcdefgh", 13)), "",
       ""},
  };
  for (const Case& c : kCases) {
    const auto path =
        WriteFile(dir / (std::string(c.name) + ".mp3"), Tag(c.version, c.frames, 10) + kAudio);
    XMPFiles files;
    ASSERT_TRUE(files.Open(nullptr, path.c_str(), kXMP_UnknownFile, kXMPFiles_OpenForRead))
        << c.name;
    TXMPMeta meta;
    XMP_StringPtr text = nullptr;
    XMP_StringLen length = 0;
    PacketDescriptor info;
    // True is expected for the foreign private frame as well, although it yields neither a label
    // nor a compilation value.
    EXPECT_TRUE(files.GetXMP(&meta, &text, &length, &info)) << c.name;
    EXPECT_EQ(Label(meta), c.label) << c.name;
    EXPECT_EQ(Property(meta, kXMP_NS_DM, "partOfCompilation"), c.compilation) << c.name;
    // An empty label marks the case without a packet, where there is no offset to compare.
    if (!c.label.empty()) {
      const std::string bytes = pryv_test::read_text(path);
      // The reported offset must point at the packet's first byte in the file, past the frame
      // header and the owner string.
      EXPECT_EQ(bytes.substr(static_cast<size_t>(info.offset), packet.size()), packet) << c.name;
    }
  }
}

TEST_F(MP3HandlerTest, OfTwoFramesOfOneIdTheLastWinsAndAloneSurvivesAnUpdate) {
  const std::string frames = Frame(3, "TIT2", Latin1Text("First")) +
                             Frame(3, "TALB", Latin1Text("Album")) +
                             Frame(3, "TIT2", Latin1Text("Second"));
  // 4096 bytes of padding leave room for the packet that the update adds.
  const auto path = WriteFile(dir / "two.mp3", Tag(3, frames, 4096) + kAudio);
  EXPECT_EQ(Property(ReadXMP(path), kXMP_NS_DC, "title"), "Second");

  ASSERT_EQ(UpdateXMPAt(path, [](TXMPMeta& meta) { SetLabel(meta, "x"); }), "");
  const TagLayout tag = FramesOf(pryv_test::read_text(path));
  // The first TIT2 is gone and the second keeps its place after TALB. The frame with the packet is
  // new and comes last.
  EXPECT_EQ(IdsOf(tag), "TALB TIT2 PRIV");
  // Text frames that the handler writes end in a zero byte, as the creation date test shows, so a
  // missing terminator proves that these are the old bytes.
  EXPECT_EQ(FindFrame(tag, "TIT2")->content, Latin1Text("Second"));  // unchanged: as read
}

TEST_F(MP3HandlerTest, FramesThatAreNotReconciledAreWrittenBackUnchanged) {
  // A comment in a language other than English. It must not be taken for logComment, nor be
  // overwritten when logComment is set.
  const std::string german = Comment("Kommentar", "deu");
  // The picture frame gets a non-zero flag below, so the update has to carry over the flags as
  // well as the content.
  const std::string picture = std::string("\0image/png\0\x03\0", 13) + "PNGDATA";
  const std::string otherPrivate = std::string("WM/Owner\0", 9) + "private";
  const std::string frames = Frame(3, "COMM", german) + Frame(3, "APIC", picture, 0x4000) +
                             Frame(3, "PRIV", otherPrivate) + Frame(3, "TSSE", Latin1Text("enc"));
  const auto path = WriteFile(dir / "kept.mp3", Tag(3, frames, 4096) + kAudio);
  const TXMPMeta before = ReadXMP(path);
  // Checked before the update, as the German comment is the only one in the file at this point.
  EXPECT_EQ(Property(before, kXMP_NS_DM, "logComment"), "");

  ASSERT_EQ(UpdateXMPAt(path,
                        [](TXMPMeta& meta) {
                          meta.WriteProperty(kXMP_NS_DM, "logComment", "English now");
                        }),
            "");
  const TagLayout tag = FramesOf(pryv_test::read_text(path));
  // The four old frames stay in their order. The English comment and the packet's frame are added
  // behind them, so the fixed indexes used below depend on this order.
  EXPECT_EQ(IdsOf(tag), "COMM APIC PRIV TSSE COMM PRIV");
  EXPECT_EQ(tag.frames[0].content, german);
  EXPECT_EQ(tag.frames[1].content, picture);
  EXPECT_EQ(tag.frames[1].flags, 0x4000);
  EXPECT_EQ(tag.frames[2].content, otherPrivate);
  // The layout is the encoding byte, the language, an empty description with its terminator, then
  // the text with its own: 1 + 3 + 1 + 11 + 1 = 17 bytes.
  EXPECT_EQ(tag.frames[4].content, std::string("\0eng\0English now\0", 17));
  EXPECT_EQ(Property(ReadXMP(path), kXMP_NS_DM, "logComment"), "English now");
}

// The old tag size is kept when the new frames fit and the padding left over is not excessive.
// Otherwise a new tag with 2048 bytes of padding is written and the audio follows it directly,
// whether the new tag is larger or smaller than the old one.
TEST_F(MP3HandlerTest, TheTagIsRewrittenInPlaceOrTheAudioMovesBehindALargerOne) {
  struct Case {
    const char* name;
    std::string head;  // what precedes the audio
    bool keepsSize;    // the tag keeps its old size
    size_t padding;    // of the new tag, when it is rewritten
    XMP_FileFormat format = kXMP_UnknownFile;
  };
  const std::string title = Frame(3, "TIT2", Latin1Text("Title"));
  // The packet does not fit into 16 bytes of padding, fits into 6000, and leaves too much of
  // 20000. The extended header counts as room in the old tag: the tag keeps its size although that
  // header is not written again.
  const Case kCases[] = {
      {"fits the old padding", Tag(3, title, 6000), true, 0},
      {"does not fit", Tag(3, title, 16), false, 2048},
      {"would leave more than 8182 bytes of padding", Tag(3, title, 20000), false, 2048},
      {"an extended header", Tag(3, BigEndian(6, 4) + std::string(6, '\0') + title, 6000, 0x40),
       true, 0},
      {"no tag at all", "", false, 2048},
  };
  for (const Case& c : kCases) {
    // The layout must be the same with a safe update, so both modes share one set of expectations.
    for (const bool safe : {false, true}) {
      const std::string name = std::string(c.name) + (safe ? ", safe" : "");
      const auto path = WriteFile(dir / (name + ".mp3"), c.head + kAudio);
      const auto edit = [](TXMPMeta& meta) { SetLabel(meta, "updated"); };
      ASSERT_EQ(UpdateXMPAt(path, edit, safe ? XMP_OptionBits{kXMPFiles_SafeUpdate} : 0), "")
          << name;

      const std::string bytes = pryv_test::read_text(path);
      const TagLayout tag = FramesOf(bytes);
      // The version byte follows "ID3" in the old tag and is kept; a file without a tag gets
      // version 2.3.
      EXPECT_EQ(tag.version, c.head.empty() ? 3 : c.head[3]) << name;
      EXPECT_EQ(tag.flags, 0) << name;  // no extended header is written
      if (c.keepsSize) {
        // The size compared here includes the ten-byte tag header, because the old head is the
        // complete tag. That also makes it the offset of the audio below.
        EXPECT_EQ(tag.size, c.head.size()) << name;
      } else {
        EXPECT_EQ(tag.padding, c.padding) << name;
      }
      // The audio follows the tag and ends the file: a label alone gives no ID3v1 tag.
      EXPECT_EQ(bytes.substr(tag.size), kAudio) << name;
      EXPECT_EQ(Label(ReadXMP(path)), "updated") << name;

      // A second update of the same size stays in place.
      ASSERT_EQ(UpdateXMPAt(path, [](TXMPMeta& meta) { SetLabel(meta, "UPDATED"); }), "") << name;
      // The label differs only in case, so the packet has the same length and fits into the
      // padding left by the first update. The file must not grow, nor the audio move.
      const std::string again = pryv_test::read_text(path);
      EXPECT_EQ(again.size(), bytes.size()) << name;
      EXPECT_EQ(again.substr(tag.size), bytes.substr(tag.size)) << name;
      EXPECT_EQ(Label(ReadXMP(path)), "UPDATED") << name;
    }
  }
}

// Version 2.4 writes the whole date to TDRC, while 2.3 and 2.2 write only the frames for the parts
// the date has. Date frames that do not belong to the new value are removed, such as the old TDAT
// when only a year is left.
TEST_F(MP3HandlerTest, TheCreationDateIsWrittenAsTheTagVersionKeepsDates) {
  struct Case {
    const char* name;
    int version;
    std::string frames;
    const char* date;  // xmp:CreateDate put back
    std::string ids;   // the frames after the update, the packet's left out
    std::vector<std::pair<std::string, std::string>> texts;
  };
  // 2010-11-12T13:14:15 becomes 2010, 1211 (day, then month) and 1314. The version 2.2 date has no
  // time, so no time frame is expected for it.
  const Case kCases[] = {
      {"2.4 drops TYER for TDRC",
       4,
       Frame(4, "TYER", Latin1Text("1999")),
       "2010-11-12T13:14:15",
       "TDRC",
       {{"TDRC", "2010-11-12T13:14:15"}}},
      {"2.3 splits the date",
       3,
       "",
       "2010-11-12T13:14:15",
       "TYER TDAT TIME",
       {{"TYER", "2010"}, {"TDAT", "1211"}, {"TIME", "1314"}}},
      {"2.3 keeps a year alone",
       3,
       Frame(3, "TDAT", Latin1Text("0101")),
       "2010",
       "TYER",
       {{"TYER", "2010"}}},
      {"2.2 uses its own ids", 2, "", "2010-11-12", "TYE TDA", {{"TYE", "2010"}, {"TDA", "1211"}}},
  };
  for (const Case& c : kCases) {
    const auto path =
        WriteFile(dir / (std::string(c.name) + ".mp3"), Tag(c.version, c.frames, 2048) + kAudio);
    ASSERT_EQ(
        UpdateXMPAt(path,
                    [&](TXMPMeta& meta) { meta.WriteProperty(kXMP_NS_XMP, "CreateDate", c.date); }),
        "")
        << c.name;
    TagLayout tag = FramesOf(pryv_test::read_text(path));
    // Dropped by position, which relies on the packet's frame being the last one. It has to go
    // before the ids are compared.
    tag.frames.pop_back();  // the packet
    EXPECT_EQ(IdsOf(tag), c.ids) << c.name;
    for (const auto& [id, text] : c.texts) {
      // The zero byte at the end distinguishes a frame written by the handler from one kept as it
      // was read.
      EXPECT_EQ(FindFrame(tag, id)->content, Latin1Text(text) + std::string(1, '\0')) << c.name;
    }
    // In version 2.3 the time frame ends at the minutes, yet the seconds come back, so reading
    // must keep the packet's finer date when the frames agree with it as far as they go.
    EXPECT_EQ(Property(ReadXMP(path), kXMP_NS_XMP, "CreateDate"), c.date) << c.name;
  }
}

// The encoding is chosen for each value: the accented letter alone would fit into ISO 8859-1, but
// the euro sign in the same title does not and moves the whole text to UTF-16.
TEST_F(MP3HandlerTest, TextFramesAreWrittenInISO88591UnlessTheValueNeedsUTF16) {
  const auto path = WriteFile(dir / "texts.mp3", Tag(3, "", 4096) + kAudio);
  ASSERT_EQ(UpdateXMPAt(path,
                        [](TXMPMeta& meta) {
                          meta.WriteLocalizedText(kXMP_NS_DC, "title", "", "x-default",
                                                  "Caf\xC3\xA9 \xE2\x82\xAC");
                          meta.WriteProperty(kXMP_NS_DM, "artist", "Plain");
                          meta.WriteProperty(kXMP_NS_DM, "genre", "Rock; Live");
                          meta.WriteProperty(kXMP_NS_XMP_Rights, "WebStatement",
                                             "http://example.com/\xE2\x82\xAC");
                        }),
            "");
  const TagLayout tag = FramesOf(pryv_test::read_text(path));
  // The encoding byte and byte-order mark take 3 bytes. Six characters and a terminator of two
  // bytes each bring the total to 17.
  EXPECT_EQ(FindFrame(tag, "TIT2")->content, std::string("\x01\xFF\xFE"
                                                         "C\0a\0f\0\xE9\0 \0\xAC\x20\0\0",
                                                         17));
  EXPECT_EQ(FindFrame(tag, "TPE1")->content, Latin1Text("Plain") + std::string(1, '\0'));
  // Writing reverses the genre mapping: Rock goes back to its number in parentheses and Live,
  // which has none, stays text.
  EXPECT_EQ(FindFrame(tag, "TCON")->content, Latin1Text("(17)Live") + std::string(1, '\0'));
  // A URL frame has no encoding byte and so no way to switch to UTF-16. The euro sign is replaced
  // by "(?)", which makes 19 + 3 + 1 = 23 bytes.
  EXPECT_EQ(FindFrame(tag, "WCOP")->content, std::string("http://example.com/(?)\0", 23));
  const TXMPMeta meta = ReadXMP(path);
  // The UTF-16 title and the numbered genre must both read back as the values that were set.
  EXPECT_EQ(Property(meta, kXMP_NS_DC, "title"), "Caf\xC3\xA9 \xE2\x82\xAC");
  EXPECT_EQ(Property(meta, kXMP_NS_DM, "genre"), "Rock; Live");
}

// The value is compared without regard to case. "TRUE" differs from the "true" that was read, so
// its frame is written anew with a terminator, whereas "true" leaves the old bytes alone. False
// and a removed property both drop the frame.
TEST_F(MP3HandlerTest, PartOfCompilationWritesTCMPOnlyWhenTrue) {
  struct Case {
    const char* value;  // null: removed
    bool hasFrame;
    std::string content;  // of the frame
  };
  const Case kCases[] = {{"TRUE", true, Latin1Text("1") + std::string(1, '\0')},
                         {"true", true, Latin1Text("1")},  // unchanged: as read
                         {"false", false, ""},
                         {nullptr, false, ""}};
  for (const Case& c : kCases) {
    // The same file is written afresh for each case, so an earlier update has no effect on the
    // next.
    const auto path = WriteFile(dir / "compilation.mp3",
                                Tag(3, Frame(3, "TCMP", Latin1Text("1")), 4096) + kAudio);
    ASSERT_EQ(UpdateXMPAt(path,
                          [&](TXMPMeta& meta) {
                            // A null value stands for removal and must be caught here, before it
                            // is passed on as a string.
                            if (c.value == nullptr) {
                              meta.RemoveProperty(kXMP_NS_DM, "partOfCompilation");
                            } else {
                              meta.WriteProperty(kXMP_NS_DM, "partOfCompilation", c.value);
                            }
                          }),
              "");
    const TagLayout tag = FramesOf(pryv_test::read_text(path));
    const TagFrame* frame = FindFrame(tag, "TCMP");
    EXPECT_EQ(frame != nullptr, c.hasFrame) << (c.value ? c.value : "removed");
    // Reached only for the two true cases, so c.value is not null when it is printed.
    if (frame != nullptr) {
      EXPECT_EQ(frame->content, c.content) << c.value;
    }
  }
}

// The fields of an ID3v1 tag whose values the caller left as read keep their bytes, even where
// the ID3v2 frames say otherwise.
TEST_F(MP3HandlerTest, TheID3v1TagIsReadOnlyWithoutID3v2FramesAndRewrittenForChangedValues) {
  // The tag has an artist, a year and a genre that no ID3v2 frame in the cases repeats, so their
  // survival shows that the old fields were kept.
  const std::string v1 = ID3v1({"Old title", "Old artist", "", "1999", "", 4, 17});
  struct Case {
    const char* name;
    std::string bytes;
    // Empty where ID3v2 frames exist, even though none of them is a title: a single frame is
    // enough for the ID3v1 tag to be ignored. A tag without frames is not.
    std::string title;  // as read
    V1 written;
  };
  // In the third case the album stays empty in the ID3v1 tag although TALB says "A", since the
  // caller changed only the title. The last case has no old tag to preserve, so the new one is
  // filled from the XMP and gets both the title and the album.
  const Case kCases[] = {
      {"only ID3v1", kAudio + v1, "Old title", {"New", "Old artist", "", "1999", "", 4, 17}},
      {"an empty ID3v2 tag",
       Tag(3, "", 100) + kAudio + v1,
       "Old title",
       {"New", "Old artist", "", "1999", "", 4, 17}},
      {"ID3v2 frames",
       Tag(3, Frame(3, "TALB", Latin1Text("A")), 100) + kAudio + v1,
       "",
       {"New", "Old artist", "", "1999", "", 4, 17}},
      {"ID3v2 frames, no ID3v1 tag",
       Tag(3, Frame(3, "TALB", Latin1Text("A")), 100) + kAudio,
       "",
       {"New", "", "A", "", "", 0, 0}},
  };
  for (const Case& c : kCases) {
    const auto path = WriteFile(dir / (std::string(c.name) + ".mp3"), c.bytes);
    EXPECT_EQ(Property(ReadXMP(path), kXMP_NS_DC, "title"), c.title) << c.name;
    ASSERT_EQ(UpdateXMPAt(path,
                          [](TXMPMeta& m) {
                            m.WriteLocalizedText(kXMP_NS_DC, "title", "", "x-default", "New");
                          }),
              "")
        << c.name;
    const std::string bytes = pryv_test::read_text(path);
    // An ID3v1 tag is the last 128 bytes of the file.
    EXPECT_EQ(bytes.substr(bytes.size() - 128), ID3v1(c.written)) << c.name;
    EXPECT_EQ(bytes.find("TAG"), bytes.size() - 128) << c.name;  // overwritten, not appended
  }
}

TEST_F(MP3HandlerTest, MalformedTagsAreRefusedWhenOpened) {
  struct Case {
    const char* name;
    std::string bytes;
    std::string outcome;
  };
  // Used twice in one tag below: each frame is valid alone, and only the second one makes the file
  // bad.
  const std::string packet = XMPContent(PacketWithLabel("x"));
  const std::string album = Frame(3, "TALB", Latin1Text("A"));
  // The frame that runs past the tag sits behind a declared size of 5, less than its own ten-byte
  // header, so the padding comes out negative. The two cases cut to 30 bytes share a tag that
  // promises 4000 bytes of padding: alone the file ends too early, and with audio appended the
  // audio is read as padding that is not zero.
  const Case kCases[] = {
      {"two XMP packets", Tag(3, Frame(3, "PRIV", packet) + Frame(3, "PRIV", packet), 10) + kAudio,
       "108 kXMPErr_BadFileFormat \"two XMP packets in one file\": this->framesMap[xmpID] == 0"},
      {"an extended header that is too small",
       Tag(4, Synchsafe(5) + std::string(20, '\0'), 0, 0x40) + kAudio,
       "108 kXMPErr_BadFileFormat \"extHeader size too small\": this->extHeaderSize >= 6"},
      {"a frame with unsupported flags", Tag(3, Frame(3, "TALB", Latin1Text("A"), 0x0080), 10),
       "108 kXMPErr_BadFileFormat \"invalid lower bits in frame flags\": (0 == (this->flags & "
       "0xEE))"},
      {"a frame that runs past the tag",
       Tag(3, album).substr(0, 6) + Synchsafe(5) + Frame(3, "TALB", Latin1Text("Album")) + kAudio,
       "108 kXMPErr_BadFileFormat \"illegal oldTagSize or padding value\": (this->oldPadding >= "
       "0)"},
      {"a tag cut short by the end of the file", Tag(3, album, 4000).substr(0, 30),
       "7 XMPFiles_IO::Read, not enough data"},
      {"padding that runs into the audio", Tag(3, album, 4000).substr(0, 30) + kAudio,
       "108 padding not nulled out"},
      {"a text in an unknown encoding",
       Tag(3,
           Frame(3, "TALB",
                 "\x07"
                 "A"),
           10) +
           kAudio,
       "108 unknown text encoding"},
  };
  for (const Case& c : kCases) {
    const auto path = WriteFile(dir / "bad.mp3", c.bytes);
    // Opening and reading are both inside, so a failure in either call becomes the outcome. The
    // format is named as MP3 here, unlike in the padding cases below.
    EXPECT_EQ(Outcome([&] {
                XMPFiles files;
                files.Open(nullptr, path.c_str(), kXMP_MP3File, kXMPFiles_OpenForRead);
                TXMPMeta meta;
                files.GetXMP(&meta, nullptr, nullptr, nullptr);
              }),
              c.outcome)
        << c.name;
  }

  // Which of the two padding messages depends on where the stray byte lies.
  struct Padding {
    size_t at;
    const char* outcome;
  };
  // The 23 bytes of padding are one block of 16 and a rest of 7. Offsets 15 and 16 are the two
  // sides of that border, and 22 is the last byte.
  const Padding kPaddings[] = {{4, "108 padding not nulled out"},
                               {15, "108 padding not nulled out"},
                               {16, "108 padding(2) not nulled out"},
                               {22, "108 padding(2) not nulled out"}};
  for (const Padding& p : kPaddings) {
    std::string padding(23, '\0');
    padding[p.at] = 1;
    // The padding is passed along with the frames because the helper takes its own padding only as
    // a count, which could not hold the stray byte.
    const std::string tag = Tag(3, Frame(3, "TALB", Latin1Text("A")) + padding, 0);
    const auto path = WriteFile(dir / "padding.mp3", tag + kAudio);
    // Only the open is tried, so the padding must be checked there and not when the XMP is read.
    EXPECT_EQ(Outcome([&] {
                XMPFiles files;
                files.Open(nullptr, path.c_str(), kXMP_UnknownFile, kXMPFiles_OpenForRead);
              }),
              p.outcome)
        << p.at;
  }
}

// A value that cannot be turned into a frame has to stop the update before the first write,
// because an in-place update has no copy to go back to.
TEST_F(MP3HandlerTest, UpdatesThatCannotBeMadeLeaveTheFileAsItWas) {
  const auto path =
      WriteFile(dir / "year.mp3", Tag(3, Frame(3, "TALB", Latin1Text("A")), 10) + kAudio);
  const std::string before = pryv_test::read_text(path);
  EXPECT_EQ(
      UpdateXMPAt(path,
                  [](TXMPMeta& meta) {
                    // Year 0 is accepted as a property value and fails only when the handler turns
                    // it into date frames.
                    meta.WriteProperty(kXMP_NS_XMP, "CreateDate", "0000-01-01");
                    // The long label exceeds the 10 bytes of padding, so the audio would have to
                    // move. Had that begun before the date failed, the file would differ.
                    SetLabel(meta, std::string(5000, 'l'));
                  }),
      "4 kXMPErr_BadParam \"Year is out of range\": dateTime.year <= 9999 && dateTime.year > 0");
  EXPECT_EQ(pryv_test::read_text(path), before);

  // No owner and no open file are needed, since both calls must refuse before they touch either.
  MP3_MetaHandler handler(nullptr);
  MemoryIO temp;
  EXPECT_EQ(Outcome([&] { handler.WriteTempFile(&temp); }),
            "8 MP3_MetaHandler::WriteTempFile: Not supported");
  EXPECT_EQ(Outcome([&] { handler.UpdateFile(true); }),
            "2 MP3_MetaHandler::UpdateFile: Safe update not supported");
}

TEST_F(MP3HandlerTest, FilesMadeByFfmpegAreReadByExiftoolAndDecodeAlikeAfterAnUpdate) {
  // The test depends on two external programs and is skipped, not failed, where one is missing.
  if (std::system("ffmpeg -version > /dev/null 2>&1") != 0 || !ExiftoolAvailable()) {
    GTEST_SKIP() << "ffmpeg or exiftool missing";
  }
  struct Case {
    const char* name;
    const char* ffmpeg;
  };
  // The three files start with a version 2.3 tag, a version 2.4 tag and no ID3v2 tag, so the
  // update both replaces tags and creates one.
  const Case kCases[] = {
      {"id3v2.3", "-id3v2_version 3 -metadata title=Hello -metadata artist=Someone"},
      {"id3v2.4", "-id3v2_version 4 -metadata title=Hello -metadata artist=Someone"},
      {"untagged", "-id3v2_version 0 -write_xing 0"},
  };
  std::vector<std::string> paths;
  for (const Case& c : kCases) {
    const auto path = dir / (std::string(c.name) + ".mp3");
    const std::string make = "ffmpeg -v error -y -f lavfi -i sine=duration=0.3 -c:a libmp3lame " +
                             std::string(c.ffmpeg) + " " + Quoted(path.string());
    ASSERT_EQ(std::system(make.c_str()), 0) << make;
    // The digest is taken over the decoded audio, so it does not depend on the tags. Error output
    // is joined to it, and a complaint from the decoder after the update would therefore make the
    // comparison fail.
    const std::string decode = "ffmpeg -v error -i " + Quoted(path.string()) + " -f md5 - 2>&1";
    // Has to be taken before the update, as the file is changed in place.
    const std::string audio = Output(decode);

    ASSERT_EQ(UpdateXMPAt(path,
                          [](TXMPMeta& meta) {
                            SetLabel(meta, "peer label");
                            meta.WriteLocalizedText(kXMP_NS_DC, "title", "", "x-default",
                                                    "T\xC3\xADtulo");
                          }),
              "")
        << c.name;
    EXPECT_EQ(Output(decode), audio) << c.name;
    paths.push_back(path.string());
    EXPECT_EQ(Output("exiftool -q -a -s3 -ID3:Title " + Quoted(path.string())),
              "T\xC3\xADtulo\nT\xC3\xADtulo\n")
        << c.name;  // ID3v2 and ID3v1 both
  }
  // One line for each file, in the order in which the paths were collected.
  EXPECT_EQ(LabelsReadByExiftool(paths), "peer label\npeer label\npeer label\n");
}

// The ID3v2 frames other than the one holding the packet, and the last 128 bytes, as raw bytes.
std::string NativeBytes(const std::string& bytes) {
  std::string native;
  for (const TagFrame& frame : FramesOf(bytes).frames) {
    // The length of 4 keeps the zero byte in the prefix, so an owner that merely begins with XMP
    // does not match. The packet's frame is left out because an update is meant to change it.
    if (frame.content.starts_with(std::string("XMP\0", 4))) continue;
    native += frame.id + ":" + frame.content + "|";
  }
  // Without an ID3v1 tag these bytes are the end of the audio, which must not change either. The
  // input has to be at least 128 bytes long, or the subtraction wraps around.
  return native + bytes.substr(bytes.size() - 128);
}

// Tags keep their bytes unless the caller changed their XMP: not at all with the packet-only
// flag, and not for values a reconciling update finds unchanged since it read them.
TEST_F(MP3HandlerTest, UpdatesLeaveTheTagsTheCallerDidNotChange) {
  if (std::system("ffmpeg -version > /dev/null 2>&1") != 0 || !ExiftoolAvailable()) {
    GTEST_SKIP() << "ffmpeg or exiftool missing";
  }
  struct Case {
    const char* name;
    const char* ffmpeg;
    const char* id3v1Title;  // written over the ID3v1 title, so that the two tags differ
  };
  // Genres stored by name matter here: a rewrite can turn a name into its number, as it does with
  // Rock in the text frame test, so unchanged bytes show that the frame was not written again.
  const Case kCases[] = {
      {"id3v2.3 and an ID3v1 tag of other values",
       "-id3v2_version 3 -write_id3v1 1 -metadata title=Hello -metadata genre=Hip-Hop "
       "-metadata track=7 -metadata date=2019",
       "Title"},
      {"id3v2.4 with a genre name", "-id3v2_version 4 -metadata genre=Rock -metadata artist=Me",
       nullptr},
      {"an ID3v1 tag alone", "-id3v2_version 0 -write_id3v1 1 -metadata title=Alone", nullptr},
  };
  for (const Case& c : kCases) {
    // Each mode gets a newly made file, so the second does not start from the result of the first.
    for (const bool packetOnly : {true, false}) {
      const auto path = dir / "tagged.mp3";
      const std::string make = "ffmpeg -v error -y -f lavfi -i sine=duration=0.2 -c:a libmp3lame " +
                               std::string(c.ffmpeg) + " " + Quoted(path.string());
      ASSERT_EQ(std::system(make.c_str()), 0) << make;
      if (c.id3v1Title != nullptr) {
        std::string bytes = pryv_test::read_text(path);
        // The title is the 30 bytes after the three-byte "TAG" mark, and 128 - 3 = 125 bytes from
        // the end. Only these are replaced, and the other fields stay as ffmpeg wrote them.
        bytes.replace(bytes.size() - 125, 30, ID3v1({.title = c.id3v1Title}).substr(3, 30));
        WriteFile(path, bytes);
      }
      // Both snapshots are taken after the title has been replaced, so that the conflicting tag is
      // the state to be preserved.
      const std::string tagsBefore = NativeTagsReadByExiftool(path.string());
      const std::string bytesBefore = NativeBytes(pryv_test::read_text(path));

      if (packetOnly) {
        // The packet-only update adds a provenance address, whereas the other branch goes through
        // normal reconciliation with a new label.
        ASSERT_EQ(AddProvenanceAt(path), "") << c.name;
      } else {
        ASSERT_EQ(UpdateXMPAt(path, [](TXMPMeta& meta) { SetLabel(meta, "x"); }), "") << c.name;
      }
      const std::string mode = packetOnly ? ", packet only" : ", reconciling";
      EXPECT_EQ(NativeTagsReadByExiftool(path.string()), tagsBefore) << c.name << mode;
      EXPECT_EQ(NativeBytes(pryv_test::read_text(path)), bytesBefore) << c.name << mode;
      // Both properties are requested in both modes, but just one was set, so the single line of
      // output also shows that the other is absent.
      EXPECT_EQ(
          Output("exiftool -q -s3 -XMP-dcterms:Provenance -XMP-xmp:Label " + Quoted(path.string())),
          packetOnly ? std::string(kAddress) + "\n" : "x\n")
          << c.name << mode;
    }
  }
}

}  // namespace
