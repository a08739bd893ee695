// The legacy metadata of AVI files: INFO and Tdat items imported by their tables under either
// precedence, texts that are not UTF-8, the DISP title and the project link, the IDIT date and
// the Cr8r creator read and written back.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <tuple>
#include <vector>

#include "XMPFiles/FormatSupport/LegacyText.hpp"
#include "XMPFiles/FormatSupport/RIFF_Support.hpp"
#include "memory_io.hpp"
#include "riff_test_support.hpp"
#include "xmp_files_support.hpp"

namespace {

using namespace riff_test;
using namespace xmp_test;
using namespace RIFF_Support;

class RIFFSupportTest : public FilesTest {};

// A packet with the properties given as (namespace, name, value); "title" is the x-default title.
std::string PacketOf(const std::vector<std::tuple<const char*, const char*, const char*>>& props) {
  TXMPMeta meta;
  for (const auto& [ns, name, value] : props) {
    if (std::string(name) == "title") {
      // dc:title is a language alternative, so it needs the localized call. WriteProperty would
      // store it as a simple value.
      meta.WriteLocalizedText(kXMP_NS_DC, "title", "", "x-default", value);
    } else {
      meta.WriteProperty(ns, name, value);
    }
  }
  std::string packet;
  meta.SerializePacket(&packet, kXMP_UseCompactFormat, 2048);
  // A blank after the packet keeps its size even. The chunk that holds it then needs no pad byte.
  if (packet.size() % 2 != 0) packet += ' ';
  return packet;
}

std::string Value(const TXMPMeta& meta, const char* ns, const char* name) {
  std::string value;
  // The result of the read is ignored, so an absent property gives "" just like an empty one.
  // Where that difference matters, the tests ask HasProperty.
  meta.ReadProperty(ns, name, &value, nullptr);
  return value;
}

std::string Field(const TXMPMeta& meta, const char* ns, const char* structName, const char* fieldNS,
                  const char* field) {
  std::string value;
  meta.ReadStructField(ns, structName, fieldNS, field, &value, nullptr);
  return value;
}

// Sets SkipLocalText for the scope.
class LocalTextSkipped {
 public:
  // The old setting is saved in the initializer, before the body overwrites the global. The
  // destructor puts it back even when a failed ASSERT leaves the test early, so later cases do not
  // inherit it.
  explicit LocalTextSkipped(bool skip) : saved_(SkipLocalText) { SkipLocalText = skip; }
  ~LocalTextSkipped() { SkipLocalText = saved_; }

 private:
  bool saved_;
};

// The whole chunk, pad byte included, whose header is at the offset; "" for no offset.
std::string ChunkAt(const std::string& bytes, size_t at) {
  // Callers pass the result of find directly, so npos is an ordinary input that means the chunk is
  // absent.
  if (at == std::string::npos) return "";
  // The size field leaves out the 8 header bytes and the pad byte. Data of 26 bytes gives 34 with
  // no pad, while data of 19 bytes gives 27 and one pad byte, 28 in all.
  const size_t size = ReadLe32(bytes, at + 4) + 8;
  return bytes.substr(at, size + size % 2);
}

// The date takes 24 characters, then come a line feed and a NUL, which makes 26. The length is
// spelled out because the NUL would otherwise end the string one byte early.
const std::string kIDITText("Mon Mar 14 10:31:24 2011\n\0", 26);

TEST_F(RIFFSupportTest, DatesTextsAndNumbersConvert) {
  struct Date {
    DateTimeRecord date;
    const char* text;
  };
  // The records carry no weekday, so formatIDIT has to work it out from the date, here up to both
  // ends of the supported years. Days below 10 get a leading zero. The result stops at the line
  // feed, and the NUL of the chunk is not part of it.
  const Date kDates[] = {
      {{2011, 3, 14, 10, 31, 24}, "Mon Mar 14 10:31:24 2011\n"},
      {{2000, 2, 29, 23, 59, 59}, "Tue Feb 29 23:59:59 2000\n"},
      {{1800, 1, 1, 0, 0, 0}, "Wed Jan 01 00:00:00 1800\n"},
      {{3999, 12, 31, 1, 2, 3}, "Fri Dec 31 01:02:03 3999\n"},
  };
  for (const Date& d : kDates) EXPECT_EQ(formatIDIT(d.date), d.text);

  struct Number {
    const char* text;
    XMP_Int32 value;
  };
  // Leading blanks are skipped and the number ends at the first character that is no digit, so "
  // 12x" gives 12. Text without digits gives 0, which a caller cannot tell from a real zero.
  const Number kNumbers[] = {{" 12x", 12}, {"07", 7}, {"ab", 0}, {"  ", 0}, {"2011", 2011}};
  for (const Number& n : kNumbers)
    EXPECT_EQ(parseDecimal(n.text, strlen(n.text)), n.value) << n.text;

  struct Text {
    std::string raw;
    bool skip;
    std::string text;
    bool rawIsEmpty;
  };
  // A lone E9 is no UTF-8. It is converted from the local encoding, or dropped when local text is
  // skipped. In the dropped case rawIsEmpty stays false, so a caller can tell unusable text from
  // an item that is really empty. A NUL ends the text even when more bytes follow.
  const Text kTexts[] = {
      {"Caf\xC3\xA9", true, "Caf\xC3\xA9", false},
      {"Caf\xE9", false, "Caf\xC3\xA9", false},
      {"Caf\xE9", true, "", false},
      {std::string("abc\0def", 7), true, "abc", false},
      {std::string(1, '\0'), true, "", true},
  };
  for (const Text& t : kTexts) {
    LocalTextSkipped scope(t.skip);
    // The flag starts with the wrong answer, so a call that forgets to set it fails the check
    // below.
    bool rawIsEmpty = !t.rawIsEmpty;
    EXPECT_EQ(decodeText(t.raw, &rawIsEmpty), t.text) << t.raw;
    EXPECT_EQ(rawIsEmpty, t.rawIsEmpty) << t.raw;
  }
}

TEST_F(RIFFSupportTest, InfoAndTdatItemsAreImportedByTheirTables) {
  const std::string info =
      List("INFO", Item("IART", "Artist") + Item("ICMT", "Comment") + Item("ICOP", "(c) Me") +
                       Item("ICRD", "2011-03-14") + Item("IENG", "Engineer") +
                       Item("IGNR", "Jazz") + Item("INAM", "Take 1") + Item("ISFT", "Tool") +
                       Item("IMED", "Tape") + Item("ISRF", "Film") + Item("IPRD", "not mapped"));
  const std::string tdat = List("Tdat", Item("tc_O", "00:00:01:00") + Item("tc_A", "01:00:00:00") +
                                            Item("rn_O", "Reel 1") + Item("rn_A", "Reel 2"));
  MemoryIO io(Riff("AVI ", Header() + info + tdat + Media()));
  const TXMPMeta meta = ReadXMPIn(&io);
  struct Expected {
    const char* ns;
    const char* name;
    const char* value;
  };
  // These are the simple properties. The title, the rights, the type and the timecodes are checked
  // separately below, because they are stored as language alternatives, an array item and struct
  // fields.
  const Expected kValues[] = {
      {kXMP_NS_DM, "artist", "Artist"},
      {kXMP_NS_DM, "logComment", "Comment"},
      {kXMP_NS_XMP, "CreateDate", "2011-03-14"},
      {kXMP_NS_DM, "engineer", "Engineer"},
      {kXMP_NS_DM, "genre", "Jazz"},
      {kXMP_NS_XMP, "CreatorTool", "Tool"},
      {kXMP_NS_DC, "source", "Tape"},
      {kXMP_NS_DM, "tapeName", "Reel 1"},
      {kXMP_NS_DM, "altTapeName", "Reel 2"},
  };
  for (const Expected& e : kValues) EXPECT_EQ(Value(meta, e.ns, e.name), e.value) << e.name;
  EXPECT_EQ(Title(meta), "Take 1");
  std::string rights;
  meta.ReadLocalizedText(kXMP_NS_DC, "rights", "", "x-default", nullptr, &rights, nullptr);
  EXPECT_EQ(rights, "(c) Me");
  std::string type;
  // XMP array items count from 1, so this is the first entry.
  meta.ReadArrayItem(kXMP_NS_DC, "type", 1, &type, nullptr);
  EXPECT_EQ(type, "Film");
  EXPECT_EQ(Field(meta, kXMP_NS_DM, "startTimecode", kXMP_NS_DM, "timeValue"), "00:00:01:00");
  EXPECT_EQ(Field(meta, kXMP_NS_DM, "altTimecode", kXMP_NS_DM, "timeValue"), "01:00:00:00");
}

TEST_F(RIFFSupportTest, NativeValuesWinUnlessTheXMPCarriesTheLegacyDigest) {
  struct Case {
    const char* name;
    bool digest;
    std::string info;
    bool skipLocal;
    std::string title;
    std::string comment;
  };
  // An empty native item differs from an unusable one. The empty ICMT removes the comment of the
  // XMP, while the skipped INAM leaves the XMP title standing. Where there is no ICMT at all, the
  // XMP note survives too.
  const Case kCases[] = {
      {"native values win", false, Item("INAM", "Take 1") + Item("ICMT", ""), true, "Take 1", ""},
      {"the digest keeps the XMP", true, Item("INAM", "Take 1") + Item("ICMT", ""), true,
       "XMP title", "XMP note"},
      {"text that is not UTF-8, skipped", false, Item("INAM", "Caf\xE9"), true, "XMP title",
       "XMP note"},
      {"text that is not UTF-8, taken", false, Item("INAM", "Caf\xE9"), false, "Caf\xC3\xA9",
       "XMP note"},
  };
  for (const Case& c : kCases) {
    LocalTextSkipped scope(c.skipLocal);
    std::vector<std::tuple<const char*, const char*, const char*>> props = {
        {kXMP_NS_DC, "title", "XMP title"}, {kXMP_NS_DM, "logComment", "XMP note"}};
    // The digest text is not computed from the INFO items, and the XMP still wins, so in this test
    // its presence decides and not its value.
    if (c.digest) props.emplace_back(kXMP_NS_WAV, "NativeDigest", "ABCDEF");
    MemoryIO io(
        Riff("AVI ", Header() + List("INFO", c.info) + Media() + Chunk("_PMX", PacketOf(props))));
    const TXMPMeta meta = ReadXMPIn(&io);
    EXPECT_EQ(Title(meta), c.title) << c.name;
    EXPECT_EQ(Value(meta, kXMP_NS_DM, "logComment"), c.comment) << c.name;
    // The digest steers the import and is not handed on: it is gone from the result whichever side
    // won.
    EXPECT_FALSE(meta.HasProperty(kXMP_NS_WAV, "NativeDigest")) << c.name;
  }
}

TEST_F(RIFFSupportTest, TheDISPTitleAndTheProjectLinkAreRead) {
  // Builds a project link of 282 bytes with the magic number at 0, the type at 12 and the path at
  // 22. The zeros left behind the path terminate it. A path over 260 bytes would make the body
  // longer than 282, because replace then appends.
  const auto link = [](bool littleEndian, XMP_Uns32 type, const std::string& path) {
    std::string body(282, '\0');
    // The order of the four magic bytes tells the reader which way round the numbers of the chunk
    // are stored, so the type below has to follow the same choice.
    const std::string magic = littleEndian ? "\xFE\xCA\xEF\xBE" : "\xBE\xEF\xCA\xFE";
    body.replace(0, 4, magic);
    // The braces make a string of four characters, three zeros and the type. This big-endian form
    // works for types that fit in one byte.
    body.replace(12, 4, littleEndian ? Le32(type) : std::string{0, 0, 0, static_cast<char>(type)});
    body.replace(22, path.size(), path);
    return Chunk("ZqbK", body);
  };
  struct Case {
    const char* name;
    std::string chunks;
    std::string title;
    std::string posix, unc, type;
  };
  const Case kCases[] = {
      {"DISP over INAM", List("INFO", Item("INAM", "Info")) + Chunk("DISP", Le32(1) + "Disp"),
       "Disp", "", "", ""},
      {"an empty DISP removes no INFO title",
       List("INFO", Item("INAM", "Info")) + Chunk("DISP", Le32(1) + std::string(2, '\0')), "Info",
       "", "", ""},
      {"a POSIX project", link(true, 2, "/Users/me/p.prproj"), "", "/Users/me/p.prproj", "",
       "audio"},
      {"a UNC project written big-endian", link(false, 1, "\\\\?\\C:\\p.prproj"), "", "",
       "\\\\?\\C:\\p.prproj", "still"},
      {"a relative path and an unknown type", link(true, 9, "p.prproj"), "", "", "", ""},
  };
  for (const Case& c : kCases) {
    MemoryIO io(Riff("AVI ", Header() + c.chunks + Media()));
    const TXMPMeta meta = ReadXMPIn(&io);
    EXPECT_EQ(Title(meta), c.title) << c.name;
    EXPECT_EQ(Field(meta, kXMP_NS_CreatorAtom, "macAtom", kXMP_NS_CreatorAtom, "posixProjectPath"),
              c.posix)
        << c.name;
    EXPECT_EQ(
        Field(meta, kXMP_NS_CreatorAtom, "windowsAtom", kXMP_NS_CreatorAtom, "uncProjectPath"),
        c.unc)
        << c.name;
    EXPECT_EQ(Field(meta, kXMP_NS_DM, "projectRef", kXMP_NS_DM, "type"), c.type) << c.name;
  }
}

TEST_F(RIFFSupportTest, TheOriginalDateIsReadFromIDITAndWrittenBack) {
  struct Case {
    const char* name;
    std::string header;  // inside LIST:hdrl, behind avih
    const char* date;    // exif:DateTimeOriginal put back; null removes it
    std::string outcome;
    std::string idit;         // the IDIT chunk afterwards; "" when there is none
    std::string behind = "";  // what follows the header list
  };
  const std::string idit = Chunk("IDIT", kIDITText);
  const std::string foreign = Chunk("IDIT", "2011:03:14 10:31:24");
  // A new IDIT chunk needs 8 + 26 = 34 bytes inside the header list. The 64 bytes of junk behind
  // the list can supply them. Without junk the list cannot grow, because the media follows
  // directly, and the update is refused.
  const Case kCases[] = {
      {"unchanged", idit, "2011-03-14T10:31:24", "", idit},
      {"a new date", idit, "2012-02-29T01:02:03", "",
       Chunk("IDIT", std::string("Wed Feb 29 01:02:03 2012\n\0", 26))},
      {"a date where there was none, junk behind the header", "", "2000-02-29T23:59:59", "",
       Chunk("IDIT", std::string("Tue Feb 29 23:59:59 2000\n\0", 26)), Junk(64)},
      {"a date where there was none, no room for it", "", "2000-02-29T23:59:59",
       "8 Header list of AVI file has no room to change size", ""},
      {"the date removed", idit, nullptr, "", ""},
      {"a foreign IDIT without date stays", foreign, nullptr, "", foreign},
      {"a year before 1800", idit, "1799-12-31T00:00:00",
       "9 For IDIT block, XMP currently supports years in between 1800 and 3999 (Both "
       "inclusive).",
       idit},
  };
  for (const Case& c : kCases) {
    MemoryIO io(Riff("AVI ", Header(c.header) + c.behind + Media()));
    const std::string before = io.bytes;
    // The read is checked for the cases that start with the standard date. The other headers have
    // no IDIT or a foreign one.
    if (c.header == idit) {
      EXPECT_EQ(Value(ReadXMPIn(&io), kXMP_NS_EXIF, "DateTimeOriginal"), "2011-03-14T10:31:24")
          << c.name;
    }
    EXPECT_EQ(UpdateXMPIn(&io, kXMP_AVIFile,
                          [&](TXMPMeta& meta) {
                            if (c.date == nullptr) {
                              meta.RemoveProperty(kXMP_NS_EXIF, "DateTimeOriginal");
                            } else {
                              meta.WriteProperty(kXMP_NS_EXIF, "DateTimeOriginal", c.date);
                            }
                          }),
              c.outcome)
        << c.name;
    // When the file holds no IDIT, find gives npos and ChunkAt turns it into "", which matches the
    // empty expectation.
    EXPECT_EQ(ChunkAt(io.bytes, io.bytes.find("IDIT")), c.idit) << c.name;
    if (!c.outcome.empty()) {
      // A refused update must leave the file as it was, byte for byte, and not half written.
      EXPECT_EQ(io.bytes, before) << c.name;
    } else {
      // The header list keeps its place ahead of the media.
      EXPECT_EQ(io.bytes.find("LIST"), 12u) << c.name;
      // The media keeps its offset even when the header list grows or shrinks, so the difference
      // has to be settled between the two.
      EXPECT_EQ(io.bytes.find("movi"), before.find("movi")) << c.name;
    }
  }

  struct Bad {
    const char* name;
    std::string text;
    std::string outcome;
  };
  // Both texts keep the full 26 bytes, so they fail on their content and not on their size. The
  // line feed belongs at index 24, and the colons of the time at 13 and 16. The messages are
  // compared literally, including the path and number at their end.
  const Bad kBad[] = {
      {"no line feed", std::string("Mon Mar 14 10:31:24 2011 \0", 26),
       "7 XMP_Enforce failed: (valuePtr[ IDIT_SIZE - 2 ] == 0x0A) in "
       "external/mosslane/XMPFiles/source/FormatSupport/RIFF_Support at line 369"},
      {"no colons", std::string("Mon Mar 14 10-31-24 2011\n\0", 26),
       "7 XMP_Enforce failed: (valuePtr[ 13 ] == ':' && valuePtr[ 16 ] == ':') in "
       "external/mosslane/XMPFiles/source/FormatSupport/RIFF_Support at line 370"},
  };
  for (const Bad& b : kBad) {
    MemoryIO io(Riff("AVI ", Header(Chunk("IDIT", b.text)) + Media()));
    std::string failure;
    ReadXMPIn(&io, &failure);
    EXPECT_EQ(failure, b.outcome) << b.name;
  }

  // The file has media but no header list. The update fails although the callback changes nothing,
  // so the header is required by the update itself.
  MemoryIO headless(Riff("AVI ", Media()));
  EXPECT_EQ(UpdateXMPIn(&headless, kXMP_AVIFile, [](TXMPMeta&) {}),
            "108 Header of AVI file (hdlr chunk) must exists");
}

TEST_F(RIFFSupportTest, TheCreatorApplicationIsReadAndWrittenBackLittleEndian) {
  // Builds the same 84-byte body in either byte order. The numbers at 0, 4, 12 and 16 are swapped,
  // while the texts at 20, 36 and 52 are the same in both.
  const auto cr8r = [](bool littleEndian) {
    std::string body(84, '\0');
    const auto put32 = [&](size_t at, XMP_Uns32 value) {
      for (int i = 0; i < 4; ++i) {
        // Byte i takes bits from 8 * i upwards in little-endian order and from 8 * (3 - i) in
        // big-endian order. 0xBEEFCAFE is stored as FE CA EF BE or as BE EF CA FE.
        const int shift = littleEndian ? 8 * i : 8 * (3 - i);
        body[at + i] = static_cast<char>((value >> shift) & 0xFF);
      }
    };
    put32(0, 0xBEEFCAFE);
    // The second number is the size of the body itself, so it has to agree with the 84 bytes
    // allocated above.
    put32(4, 84);
    put32(12, 0x41424344);
    put32(16, 7);
    body.replace(20, 4, ".avi");
    body.replace(36, 2, "-x");
    body.replace(52, 8, "Old tool");
    return body;
  };
  struct Case {
    const char* name;
    std::string chunks;
    std::string tool;   // xmp:CreatorTool put back; "" removes the five creator properties
    std::string after;  // the Cr8r body afterwards; "" when there is none
  };
  // The expected body is little-endian even for the case that starts big-endian, since writing
  // does not keep the old byte order. The new name has as many characters as the old one, so
  // nothing of the old text is left behind it.
  std::string rewritten = cr8r(true);
  rewritten.replace(52, 8, std::string("New tool"));
  std::string made(84, '\0');
  // A chunk made from nothing holds the magic, its size 0x54 = 84 and a 1 at offset 8. A rewritten
  // chunk keeps the 0 it had there. The length 12 is needed because the literal contains NULs.
  made.replace(0, 12, std::string("\xFE\xCA\xEF\xBE\x54\0\0\0\x01\0\0\0", 12));
  made.replace(52, 4, "Tool");
  // The 86-byte chunk of the last case is treated as if there were none: its values are not read,
  // and the update replaces it with a fresh chunk instead of patching it.
  const Case kCases[] = {
      {"big-endian", Chunk("Cr8r", cr8r(false)), "New tool", rewritten},
      {"little-endian", Chunk("Cr8r", cr8r(true)), "New tool", rewritten},
      {"none before", "", "Tool", made},
      {"no creator left", Chunk("Cr8r", cr8r(true)), "", ""},
      {"a chunk of another size", Chunk("Cr8r", cr8r(true) + "xx"), "Tool", made},
  };
  for (const Case& c : kCases) {
    MemoryIO io(Riff("AVI ", Header() + c.chunks + Media()));
    const TXMPMeta before = ReadXMPIn(&io);
    // 92 is the 8-byte header plus a body of 84, which picks out the cases whose chunk is
    // readable. Numbers reach the XMP as decimal text, so 0x41424344 is expected as 1094861636.
    if (c.chunks.size() == 92) {
      EXPECT_EQ(
          Field(before, kXMP_NS_CreatorAtom, "macAtom", kXMP_NS_CreatorAtom, "applicationCode"),
          "1094861636")
          << c.name;
      EXPECT_EQ(Field(before, kXMP_NS_CreatorAtom, "macAtom", kXMP_NS_CreatorAtom,
                      "invocationAppleEvent"),
                "7")
          << c.name;
      EXPECT_EQ(Field(before, kXMP_NS_CreatorAtom, "windowsAtom", kXMP_NS_CreatorAtom, "extension"),
                ".avi")
          << c.name;
      EXPECT_EQ(Value(before, kXMP_NS_XMP, "CreatorTool"), "Old tool") << c.name;
    } else {
      EXPECT_FALSE(before.HasProperty(kXMP_NS_XMP, "CreatorTool")) << c.name;
    }
    ASSERT_EQ(UpdateXMPIn(&io, kXMP_AVIFile,
                          [&](TXMPMeta& meta) {
                            // The two atoms hold four of the five creator properties, so removing
                            // both and the tool leaves nothing to store. The chunk then disappears
                            // instead of staying behind with zeros.
                            if (c.tool.empty()) {
                              meta.RemoveProperty(kXMP_NS_CreatorAtom, "macAtom");
                              meta.RemoveProperty(kXMP_NS_CreatorAtom, "windowsAtom");
                              meta.RemoveProperty(kXMP_NS_XMP, "CreatorTool");
                            } else {
                              meta.WriteProperty(kXMP_NS_XMP, "CreatorTool", c.tool);
                            }
                          }),
              "")
        << c.name;
    EXPECT_EQ(ChunkAt(io.bytes, io.bytes.find("Cr8r")),
              c.after.empty() ? "" : Chunk("Cr8r", c.after))
        << c.name;
  }
}

}  // namespace
