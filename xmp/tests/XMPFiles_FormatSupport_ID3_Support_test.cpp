// ID3 tags: frame headers and sizes of versions 2.2 to 2.4 and the frames refused, the texts of
// frames in each encoding and layout, the genre conversions, and the ID3v1 tag read and written.
#include <gtest/gtest.h>

#include <string>

#include "XMPFiles/FormatSupport/ID3_Support.hpp"
#include "memory_io.hpp"
#include "mp3_test_support.hpp"
#include "xmp_files_support.hpp"
#include "xmpcore/EndianUtils.hpp"

namespace {

using namespace ID3Tags;
using namespace mp3_test;
using xmp_test::MemoryIO;
using xmp_test::Outcome;

class ID3SupportTest : public xmp_test::FilesTest {};

// The file layer may be started from a static initialiser of another file, before the statics of
// the ID3 support exist; its genre maps must be there all the same.
const bool kStartedEarly = XMPFiles::InitializeFiles(kXMPFiles_SkipLocalText);

// Reads the first four bytes of the text as one big-endian number, so it needs an identifier of at
// least four characters. It serves the tables, where identifiers are held as pointers.
XMP_Uns32 IdOf(const char* text) { return GetUns32BE(text); }

// Outcome texts begin with the error number, followed by the message with the failed condition.
// The mask 0x80808080 covers bit 7 of the four size bytes, which a synchsafe number keeps clear.
const char kNotSynchsafe[] =
    "9 kXMPErr_InternalFailure \"input not synchsafe\": (0 == (rawDataBE & 0x80808080))";
// The mask 0xEE leaves bits 0x10 and 0x01 free, so a frame with either of them is accepted, while
// 0x80, 0x40 and 0x02 lead to this error.
const char kBadFlags[] =
    "108 kXMPErr_BadFileFormat \"invalid lower bits in frame flags\": (0 == (this->flags & "
    "0xEE))";

TEST_F(ID3SupportTest, FrameHeadersOfEachVersionGiveTheContentOrAreRefused) {
  struct Case {
    const char* name;
    int version;
    std::string bytes;
    std::string outcome;  // "" when read
    XMP_Int64 consumed;
    XMP_Uns32 id;
    size_t contentSize;
  };
  // With 513 bytes there is enough content for the larger reading of the same size bytes, so the
  // 2.3 and 2.4 rows differ by the decoding alone.
  const std::string body(513, 'x');
  // The bytes 00 00 02 01 mean 2 * 128 + 1 = 257 in version 2.4, which has 7 bits per byte, and 2
  // * 256 + 1 = 513 in version 2.3. The consumed count adds the header, so 257 gives 267 with ten
  // header bytes and 263 with the six of version 2.2. A size of exactly 20 MiB is refused because
  // the limit is a strict comparison, and 80 00 00 00 is negative as a signed 32-bit number.
  const Case kCases[] = {
      {"2.4 size 00 00 02 01 is 257", 4, "TIT2" + std::string("\0\0\x02\x01\0\0", 6) + body, "",
       267, FrameID("TIT2"), 257},
      {"2.3 size 00 00 02 01 is 513", 3, "TIT2" + std::string("\0\0\x02\x01\0\0", 6) + body, "",
       523, FrameID("TIT2"), 513},
      {"2.2 three-byte id and size", 2, "TT2" + std::string("\0\x01\x01", 3) + body, "", 263,
       FrameID("TT2"), 257},
      {"2.4 size byte with bit 7", 4, "TIT2" + std::string("\0\0\x81\0\0\0", 6) + body,
       kNotSynchsafe, 0, 0, 0},
      {"2.4 grouping flag", 4, "TIT2" + std::string("\0\0\0\x01\0\x40", 6) + "x", kBadFlags, 0, 0,
       0},
      {"2.4 unsynchronised frame", 4, "TIT2" + std::string("\0\0\0\x01\0\x02", 6) + "x", kBadFlags,
       0, 0, 0},
      {"2.3 compression flag", 3, "TIT2" + std::string("\0\0\0\x01\0\x80", 6) + "x", kBadFlags, 0,
       0, 0},
      {"2.4 data length indicator is plain content", 4,
       "TIT2" + std::string("\0\0\0\x01\0\x01", 6) + "x", "", 11, FrameID("TIT2"), 1},
      {"2.3 negative size", 3, "TIT2" + std::string("\x80\0\0\0\0\0", 6),
       "108 kXMPErr_BadFileFormat \"negative frame size\": (this->contentSize >= 0)", 0, 0, 0},
      {"2.4 size of 20 MiB", 4, "TIT2" + Synchsafe(20 * 1024 * 1024) + std::string(2, '\0'),
       "108 kXMPErr_BadFileFormat \"single frame exceeds 20MB\": (this->contentSize < "
       "20*1024*1024)",
       0, 0, 0},
      {"content cut short by the end of the file", 3, "TIT2" + BigEndian(10, 4) + "\0\0abc",
       "7 MemoryIO::Read, not enough data", 0, 0, 0},
      {"padding", 3, std::string(20, '\0'), "", 0, 0, 0},
  };
  for (const Case& c : kCases) {
    // The six bytes in front make the frame start at a position other than zero, so a reader that
    // seeks from the start of the file would be noticed.
    MemoryIO file("PREFIX" + c.bytes);
    file.Seek(6, kXMP_SeekFromStart);
    ID3v2Frame frame;
    // Padding gives a result of 0, so the start value of -1 tells a real result from one that was
    // never assigned.
    XMP_Int64 consumed = -1;
    EXPECT_EQ(Outcome([&] { consumed = ReadFrame(&frame, &file, c.version); }), c.outcome)
        << c.name;
    // After a refused frame, neither its fields nor the file position are checked.
    if (!c.outcome.empty()) continue;
    EXPECT_EQ(consumed, c.consumed) << c.name;
    EXPECT_EQ(frame.id, c.id) << c.name;
    EXPECT_EQ(frame.content.size(), c.contentSize) << c.name;
    // Padding leaves the file where it was.
    EXPECT_EQ(file.Seek(0, kXMP_SeekFromCurrent), 6 + c.consumed) << c.name;
  }
}

// Checks the written bytes against literal ones before reading them back, since a writer and a
// reader with the same mistake would still agree with each other.
TEST_F(ID3SupportTest, WrittenFramesAreTheBytesOfEachVersionAndReadBack) {
  struct Case {
    int version;
    XMP_Uns32 id;
    XMP_Uns16 flags;
    std::string content;
    std::string bytes;
  };
  const std::string big(200, 'b');
  // A content of 200 bytes exceeds 7 bits, so the versions part here: 2.4 writes 01 48, which is
  // 128 + 72, while 2.3 writes C8. Version 2.2 has a three-byte size and no flags, so its row
  // keeps the flags at 0. An empty frame is still written as a header with size zero.
  const Case kCases[] = {
      {4, FrameID("TALB"), 0x0010, big, "TALB" + std::string("\0\0\x01\x48\0\x10", 6) + big},
      {3, FrameID("TALB"), 0x0000, big, "TALB" + std::string("\0\0\0\xC8\0\0", 6) + big},
      {2, FrameID("TAL"), 0, big, "TAL" + std::string("\0\0\xC8", 3) + big},
      {3, FrameID("TPE1"), 0, "", "TPE1" + std::string(6, '\0')},
  };
  for (const Case& c : kCases) {
    ID3v2Frame frame(c.id);
    frame.flags = c.flags;
    frame.content = c.content;
    MemoryIO file;
    WriteFrame(frame, &file, c.version);
    EXPECT_EQ(file.bytes, c.bytes) << c.version;

    // Writing leaves the position behind the frame, so it has to go back to the start before the
    // frame can be read.
    file.Seek(0, kXMP_SeekFromStart);
    ID3v2Frame back;
    ReadFrame(&back, &file, c.version);
    EXPECT_EQ(back.id, c.id) << c.version;
    EXPECT_EQ(back.flags, c.flags) << c.version;
    EXPECT_EQ(back.content, c.content) << c.version;
  }
}

TEST_F(ID3SupportTest, TagHeadersAreReadOrStandInForAMissingTag) {
  XMP_Uns8 header[kTagHeaderSize];
  // These bytes look like the start of audio and lack the ID3 marker. The function then returns
  // false but still fills the header, here with an empty version 2.3 one, so the caller can go on
  // with a usable header.
  MemoryIO plain("\xFF\xFB\x90\x64" + std::string(20, 'a'));
  EXPECT_FALSE(ReadTagHeader(header, &plain));
  EXPECT_EQ(std::string(reinterpret_cast<char*>(header), kTagHeaderSize),
            std::string("ID3\x03\0\0\0\0\0\0", 10));

  MemoryIO tagged(Tag(4, "", 100, 0x20));
  EXPECT_TRUE(ReadTagHeader(header, &tagged));
  // Byte 3 of the header is the major version and byte 5 holds the flags.
  EXPECT_EQ(header[3], 4);
  EXPECT_EQ(header[5], 0x20);

  // Major versions 2 to 4 are accepted, so 5 is the first one above the range.
  MemoryIO future(std::string("ID3\x05\0\0\0\0\0\0", 10));
  EXPECT_EQ(Outcome([&] { ReadTagHeader(header, &future); }),
            "108 kXMPErr_BadFileFormat \"Invalid ID3 major version\": ((2 <= major) && (major <= "
            "4))");

  // The size that is written is synchsafe and leaves out the header.
  MemoryIO out;
  // The size passed in includes the ten header bytes, so 0x1234 must remain. That is 36 * 128 +
  // 52, written as 00 00 24 34 from byte 6 on.
  WriteTagHeader(header, &out, 10 + 0x1234);
  EXPECT_EQ(out.bytes.substr(6), Synchsafe(0x1234));
  // Undoes the 7-bit packing: 02 01 in the low bytes is 2 * 128 + 1.
  EXPECT_EQ(FromSynchsafe(0x00000201), 257u);
}

// DecodeFrameText returns whether it takes the frame and gives its text as UTF-8. A comment it
// does not want is a false result, whereas an unknown encoding is an exception.
TEST_F(ID3SupportTest, FrameTextsAreDecodedFromEachEncodingAndLayout) {
  struct Case {
    const char* name;
    const char* id;
    std::string content;
    bool taken;
    std::string text;
  };
  // The first content byte names the encoding: 0 for ISO 8859-1, 1 for UTF-16 with a mark, 2 for
  // big-endian UTF-16 and 3 for UTF-8. COMM and USLT follow it with three language letters, a
  // descriptor, a terminator and the text. In the last row the descriptor D is 00 44 in UTF-16, so
  // a search for a single zero byte would end inside that letter; the terminator must be sought as
  // a whole two-byte unit.
  const Case kCases[] = {
      {"ISO 8859-1", "TIT2", std::string("\0Caf\xE9", 5), true, "Caf\xC3\xA9"},
      {"ISO 8859-1 with its terminator", "TIT2", std::string("\0Song\0", 6), true, "Song"},
      {"UTF-8 with a byte-order mark", "TIT2",
       "\x03\xEF\xBB\xBF"
       "Caf\xC3\xA9",
       true, "Caf\xC3\xA9"},
      {"UTF-16 little-endian", "TIT2",
       std::string("\x01\xFF\xFE"
                   "A\0\xE9\0\0\0",
                   9),
       true, "A\xC3\xA9"},
      {"UTF-16 big-endian with mark", "TIT2", std::string("\x01\xFE\xFF\0A\0\xE9", 7), true,
       "A\xC3\xA9"},
      {"UTF-16 without mark is big-endian", "TIT2", std::string("\x02\0A\x20\xAC", 5), true,
       "A\xE2\x82\xAC"},
      {"empty content", "TIT2", "", true, ""},
      {"WCOP has no encoding byte", "WCOP", "http://example.com/r", true, "http://example.com/r"},
      {"English comment", "COMM", std::string("\0engdesc\0The text", 17), true, "The text"},
      {"comment with two terminators", "COMM", std::string("\0eng\0\0Text", 10), true, "Text"},
      {"comment in another language", "COMM", std::string("\0deu\0Text", 9), false, ""},
      {"iTunes comment", "COMM", std::string("\0engiTunNORM\0 0000", 18), false, ""},
      {"six bytes ending 00 31", "COMM", std::string("\0eng\0\x31", 6), false, ""},
      {"lyrics", "USLT", std::string("\0eng\0la la", 10), true, "la la"},
      {"UTF-16 comment whose descriptor has zero bytes", "COMM",
       std::string("\x01"
                   "eng\xFE\xFF\0D\0\0\xFE\xFF\0T",
                   14),
       true, "T"},
  };
  for (const Case& c : kCases) {
    ID3v2Frame frame(IdOf(c.id));
    frame.content = c.content;
    // The old value makes the empty-content row meaningful: the function has to clear the text and
    // not just leave it alone.
    std::string text = "stale";
    EXPECT_EQ(DecodeFrameText(frame, 3, frame.id, &text), c.taken) << c.name;
    // For a refused frame the text is not checked, so callers must not rely on it after a false
    // result.
    if (c.taken) {
      EXPECT_EQ(text, c.text) << c.name;
    }
  }

  ID3v2Frame unknown(FrameID("TIT2"));
  // Encoding bytes go up to 3, so 4 is the first unknown one.
  unknown.content = std::string("\x04text", 5);
  std::string text;
  EXPECT_EQ(Outcome([&] { DecodeFrameText(unknown, 3, unknown.id, &text); }),
            "108 unknown text encoding");
}

// Encodes a value with the given switches, compares the content byte by byte and then decodes it
// again. The decoded text has its own column because ISO 8859-1 can lose characters.
TEST_F(ID3SupportTest, FrameTextsAreEncodedInTheLayoutAskedForAndDecodeBack) {
  struct Case {
    const char* name;
    const char* id;
    std::string value;
    bool isComment, isUTF16, isXMP, hasEncodingByte;
    std::string content;
    std::string decoded;
  };
  // The expected contents end with a terminator, one zero byte or two in UTF-16, which decoding
  // removes again. Two neighbouring characters without an ISO 8859-1 form become a single (?), so
  // the second row turns into a(?)b. The UTF-16 comment carries a byte-order mark twice, before
  // its empty descriptor and again before the text.
  const Case kCases[] = {
      {"ISO 8859-1", "TIT2", "Caf\xC3\xA9", false, false, false, true,
       std::string("\0Caf\xE9\0", 6), "Caf\xC3\xA9"},
      {"outside ISO 8859-1", "TIT2",
       "a\xE6\x97\xA5\xE6\x9C\xAC"
       "b",
       false, false, false, true, std::string("\0a(?)b\0", 7), "a(?)b"},
      {"UTF-16", "TIT2", "A\xE2\x82\xAC", false, true, false, true,
       std::string("\x01\xFF\xFE"
                   "A\0\xAC\x20\0\0",
                   9),
       "A\xE2\x82\xAC"},
      {"ISO 8859-1 comment", "COMM", "note", true, false, false, true,
       std::string("\0eng\0note\0", 10), "note"},
      {"UTF-16 comment", "COMM", "\xC3\xA9", true, true, false, true,
       std::string("\x01"
                   "eng\xFF\xFE\0\0\xFF\xFE\xE9\0\0\0",
                   14),
       "\xC3\xA9"},
      {"no encoding byte", "WCOP", "http://x", false, false, false, false,
       std::string("http://x\0", 9), "http://x"},
  };
  for (const Case& c : kCases) {
    ID3v2Frame frame(IdOf(c.id));
    frame.flags = 0x0001;  // a data length field no longer describes the new content
    EncodeFrameText(&frame, c.value, c.isComment, c.isUTF16, c.isXMP, c.hasEncodingByte);
    EXPECT_EQ(frame.content, c.content) << c.name;
    EXPECT_EQ(frame.flags, 0) << c.name;
    std::string text;
    EXPECT_TRUE(DecodeFrameText(frame, 3, frame.id, &text)) << c.name;
    EXPECT_EQ(text, c.decoded) << c.name;
  }

  ID3v2Frame xmp(FrameID("PRIV"));
  // The switches for UTF-16 and the encoding byte are on as well, yet the content must be what
  // XMPContent builds for a PRIV frame.
  EncodeFrameText(&xmp, "<x:xmpmeta/>", false, true, true, true);
  EXPECT_EQ(xmp.content, XMPContent("<x:xmpmeta/>"));

  EXPECT_EQ(Outcome([&] {
              // The value alone already reaches the limit of 20 MiB, and the comparison is strict,
              // so this is refused.
              EncodeFrameText(&xmp, std::string(20 * 1024 * 1024, 'x'), false, false, true, false);
            }),
            "9 kXMPErr_InternalFailure \"XMP Property exceeds 20MB in size\": ( "
            "this->contentSize < 20 * 1024 * 1024 )");
  // The size has to be checked before the content is replaced, or the frame would lose its old
  // packet.
  EXPECT_EQ(xmp.content, XMPContent("<x:xmpmeta/>"));  // unchanged by the failure
}

TEST_F(ID3SupportTest, GenresConvertBetweenXMPAndTCON) {
  struct Case {
    const char* xmp;
    const char* tcon;
  };
  // The part before the semicolon is trimmed and looked up, and the rest follows the code in
  // parentheses, so "Rock; Live" becomes (17)Live. An unknown first part stays text and is joined
  // to the rest by a space. The lookup respects case: "rock" finds no number and passes through
  // unchanged.
  const Case kToID3[] = {
      {"Rock", "(17)"},        {"Rock; Live", "(17)Live"},
      {"Remix", "(RX)"},       {"Polka Punk; x", "Polka Punk x"},
      {"  Blues ;  ", "(0)"},  {"; Live", "Live"},
      {"Dance Hall", "(125)"}, {"rock", "rock"},
      {"A capella", "(123)"},
  };
  for (const Case& c : kToID3) EXPECT_EQ(GenreToID3(c.xmp), c.tcon) << c.xmp;

  // The columns stay the same, so here the second one is the input. Blanks inside and around the
  // parentheses are dropped, and a missing closing one is tolerated, as in "(40". Empty
  // parentheses add nothing, and the unknown number in "(200)" is kept as it stands. Plain text
  // without a code is taken over after trimming.
  const Case kFromID3[] = {
      {"Rock", "(17)"},
      {"Rock; Live", "(17)Live"},
      {"Remix", "(RX)"},
      {"(200)", "(200)"},
      {"Dance Hall", "Dance Hall"},
      {"Cover", "(CR)"},
      {"", ""},
      {"Live", "()Live"},
      {"Psychadelic", "(67)"},
      {"Bebob; x", "( 85 ) x "},
      {"Trimmed", "  Trimmed "},
      {"AlternRock", "(40"},
  };
  for (const Case& c : kFromID3) EXPECT_EQ(GenreFromID3(c.tcon), c.xmp) << c.tcon;

  EXPECT_TRUE(kStartedEarly);
  // Genre numbers start at 0, and 125 for Dance Hall is the highest one in these tables, which
  // fits a count of 126.
  EXPECT_EQ(GenreCount(), 126u);
  std::string text = "  a b  ";
  // Blanks at both ends go, while the one between the letters stays.
  TrimSpaces(&text);
  EXPECT_EQ(text, "a b");
}

TEST_F(ID3SupportTest, AnID3v1TagIsImportedAtTheEndOfALongerFile) {
  struct Case {
    const char* name;
    std::string bytes;
    bool found;
    std::vector<std::pair<std::string, std::string>> values;  // property -> value; "" absent
  };
  const std::string audio = Audio(1);
  // The fields are title, artist, album, year, comment, track and genre number. The track shares
  // the end of the 30-byte comment field, so a comment that fills the field leaves no room for
  // one. Genre 255 has no name and is imported as the number itself. A file of exactly 128 bytes
  // is not searched for a tag, even though it consists of one, so something has to come before the
  // tag.
  const Case kCases[] = {
      {"ID3v1.1 with track",
       audio + ID3v1({"Caf\xE9", "Artist", "Album", "2004", "Comment", 7, 17}),
       true,
       {{"title", "Caf\xC3\xA9"},
        {"artist", "Artist"},
        {"album", "Album"},
        {"CreateDate", "2004"},
        {"logComment", "Comment"},
        {"trackNumber", "7"},
        {"genre", "Rock"}}},
      {"no genre",
       audio + ID3v1({"T", "", "", "", "", 0, 255}),
       true,
       {{"title", "T"}, {"artist", ""}, {"trackNumber", ""}, {"genre", "255"}}},
      {"a year of blanks is no date",
       audio + ID3v1({"T", "", "", "    ", "", 0, 125}),
       true,
       {{"CreateDate", ""}, {"genre", "Dance Hall"}}},
      {"a 30-byte comment has no track",
       audio + ID3v1({"", "", "", "", std::string(30, 'c'), 0, 0}),
       true,
       {{"logComment", std::string(30, 'c')}, {"trackNumber", ""}, {"genre", "Blues"}}},
      {"a 128-byte file", ID3v1({"T", "", "", "", "", 0, 1}), false, {{"title", ""}}},
      {"no tag", audio + audio, false, {{"genre", ""}}},
  };
  for (const Case& c : kCases) {
    MemoryIO file(c.bytes);
    TXMPMeta meta;
    EXPECT_EQ(ImportID3v1(&file, &meta), c.found) << c.name;
    for (const auto& [name, expected] : c.values) {
      // A fresh string for each property stays empty when the property is absent, which is how the
      // table expresses absence.
      std::string value;
      if (name == "title") {
        // The title is a localised text in the Dublin Core namespace and needs its own call; the
        // rest are simple properties.
        meta.ReadLocalizedText(kXMP_NS_DC, "title", "", "x-default", nullptr, &value, nullptr);
      } else {
        // CreateDate is the one simple property here outside the dynamic media namespace.
        meta.ReadProperty(name == "CreateDate" ? kXMP_NS_XMP : kXMP_NS_DM, name.c_str(), &value,
                          nullptr);
      }
      EXPECT_EQ(value, expected) << c.name << " " << name;
    }
  }
}

TEST_F(ID3SupportTest, AnID3v1TagIsWrittenFromXMPOverTheLastBytes) {
  struct Case {
    const char* name;
    std::vector<std::pair<std::string, std::string>> values;
    V1 tag;
  };
  // Texts are cut to 30 bytes, and the comment to 28 once there is a track, because the track
  // takes the last two bytes of that field. Just the year of the date is kept, and "Rock; Live"
  // gives 17 from its first part. A genre without a known name and a track such as "3/12" both end
  // up as 0.
  const Case kCases[] = {
      {"every field",
       {{"title", "Caf\xC3\xA9"},
        {"artist", "Artist"},
        {"album", "Album"},
        {"CreateDate", "2004-05-06T07:08:09Z"},
        {"logComment", "Comment"},
        {"trackNumber", "9"},
        {"genre", "Rock; Live"}},
       {"Caf\xE9", "Artist", "Album", "2004", "Comment", 9, 17}},
      {"long texts are cut",
       {{"title", std::string(40, 't')}, {"logComment", std::string(40, 'c')}},
       {std::string(30, 't'), "", "", "", std::string(30, 'c'), 0, 0}},
      {"a track cuts the comment",
       {{"logComment", std::string(40, 'c')}, {"trackNumber", "3"}},
       {"", "", "", "", std::string(28, 'c'), 3, 0}},
      {"unknown genre, numbered genre text, unconvertible track",
       {{"genre", "255"}, {"trackNumber", "3/12"}},
       {"", "", "", "", "", 0, 0}},
      {"characters outside ISO 8859-1",
       {{"artist", "\xE6\x97\xA5"}},
       {"", "(?)", "", "", "", 0, 0}},
      {"nothing", {}, {"", "", "", "", "", 0, 0}},
  };
  for (const Case& c : kCases) {
    TXMPMeta meta;
    for (const auto& [name, value] : c.values) {
      if (name == "title") {
        meta.WriteLocalizedText(kXMP_NS_DC, "title", "", "x-default", value, 0);
      } else {
        meta.WriteProperty(name == "CreateDate" ? kXMP_NS_XMP : kXMP_NS_DM, name.c_str(), value, 0);
      }
    }
    // The last 128 bytes start as filler, so a byte that the export fails to set, for example in
    // an unused field, would show up as 0x55.
    MemoryIO file(Audio(1) + std::string(128, '\x55'));
    ExportID3v1(&file, meta);
    // Cutting 128 bytes off the end must leave the audio exactly, which also proves that the tag
    // replaced the old bytes and was not appended.
    EXPECT_EQ(file.bytes.substr(0, file.bytes.size() - 128), Audio(1)) << c.name;
    EXPECT_EQ(file.bytes.substr(file.bytes.size() - 128), ID3v1(c.tag)) << c.name;
  }

  TXMPMeta badDate;
  // The text cannot be converted to a date, so the export has to fail.
  badDate.WriteProperty(kXMP_NS_XMP, "CreateDate", "not a date", 0);
  MemoryIO file(Audio(1) + ID3v1({"old", "", "", "", "", 0, 1}));
  const std::string before = file.bytes;
  EXPECT_NE(Outcome([&] { ExportID3v1(&file, badDate); }), "");
  // The values must be converted before the first write; otherwise the failure would leave a
  // half-replaced tag in the file.
  EXPECT_EQ(file.bytes, before);
}

}  // namespace
