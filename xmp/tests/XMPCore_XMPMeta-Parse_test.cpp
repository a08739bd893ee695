/*
 * Feeds XMP packets to ParsePacketText and compares the resulting tree with expected values, dumps
 * or error texts. A small fragment is wrapped into packet text, parsed into an XMPMeta, and read
 * back through ValueOf or DumpOf. The cases go from raw bytes (piecewise feeding, byte cleaning,
 * wide character forms) through locating the rdf:RDF element to the changes made to the finished
 * tree. The state to watch is xmlParser: it is set while a parse waits for more pieces, and null
 * once the parse has ended, failed or been cleared.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "xmp_parse_support.hpp"
#include "xmp_test_support.hpp"
#include "xmpcore/UnicodeConversions.hpp"
#include "xmpcore/XMLParserAdapter.hpp"
#include "xmpcore/XMPMeta.hpp"

namespace {

using xmp_test::DumpOf;
using xmp_test::kNS;
using xmp_test::Notifications;
using xmp_test::Outcome;
using xmp_test::PacketAround;
using xmp_test::Parse;

// Adds nothing to CoreTest; the separate type gives these tests their own suite name.
class ParsePacketTest : public xmp_test::CoreTest {};

// Copies the value by its reported length rather than up to a terminator. A missing property
// yields a marker text instead of an empty string, so that a test can tell it from a property that
// exists with an empty value, as the empty dc:subject case needs.
std::string ValueOf(const XMPMeta& meta, XMP_StringPtr ns, XMP_StringPtr path) {
  XMP_StringPtr value = nullptr;
  XMP_StringLen length = 0;
  if (!meta.ReadProperty(ns, path, &value, &length, nullptr)) return "<absent>";
  return std::string(value, length);
}

// Both arguments enter the XML unchanged, so callers must pass text that is already escaped. That
// is also what lets the tests put raw bytes and character references into a packet.
std::string Described(const std::string& props, const std::string& about = "") {
  return PacketAround("<rdf:Description rdf:about=\"" + about + "\">" + props +
                      "</rdf:Description>");
}

TEST_F(ParsePacketTest, PiecesGiveTheSameTreeAsTheWhole) {
  // A multi-byte character, a repaired byte and a control reference, so that piece boundaries
  // fall inside each of them for some piece size.
  const std::string packet =
      Described("<ns:a>caf\xC3\xA9 &#x1; \xE9 &#x41;</ns:a><dc:title>T</dc:title>");
  XMPMeta whole;
  Parse(whole, packet);
  // Of the three spaces after the first accented letter, the middle one replaces the reference to
  // control character 1 and the outer two were in the text. The lone byte E9 becomes the two bytes
  // C3 A9.
  EXPECT_EQ(ValueOf(whole, kNS, "a"), "caf\xC3\xA9   \xC3\xA9 A");

  for (size_t pieceSize = 1; pieceSize <= 20; ++pieceSize) {
    XMPMeta pieces;
    for (size_t pos = 0; pos < packet.size(); pos += pieceSize) {
      // substr stops at the end of the packet, so the last piece may be shorter than pieceSize.
      const std::string piece = packet.substr(pos, pieceSize);
      pieces.ParsePacketText(piece.data(), static_cast<XMP_StringLen>(piece.size()),
                             kXMP_ParseContinues);
    }
    // Each piece was passed with kXMP_ParseContinues, so even after the last byte the parser is
    // still waiting. The tree is complete only after a call without that option.
    EXPECT_NE(pieces.xmlParser, nullptr);
    // Null is accepted here because the length is zero. The call adds no text; it ends the parse,
    // which also releases the parser.
    pieces.ParsePacketText(nullptr, 0, 0);
    EXPECT_EQ(pieces.xmlParser, nullptr);
    EXPECT_EQ(DumpOf(pieces), DumpOf(whole)) << "pieces of " << pieceSize;
  }
}

TEST_F(ParsePacketTest, BytesOtherWritersGotWrongAreCleaned) {
  struct Case {
    const char* name;
    std::string raw;
    std::string value;
  };
  // Bytes that do not form valid UTF-8 are read one at a time as Windows-1252. In the cut
  // sequence, E2 82 is followed by z instead of a third byte, so E2 becomes U+00E2 and 82 becomes
  // U+201A, giving C3 A2 and E2 80 9A. Byte 81 has no character in that code page and becomes a
  // space, as control characters do, whereas a tab given as a reference is kept.
  const Case kCases[] = {
      {"Latin-1 letter", "\xE9", "\xC3\xA9"},
      {"Windows-1252 quote", "\x93", "\xE2\x80\x9C"},
      {"undefined byte", "\x81", " "},
      {"control byte", "a\x01z", "a z"},
      {"control reference", "a&#x1;z", "a z"},
      {"tab reference", "a&#x9;z", "a\tz"},
      {"letter reference", "&#x41;", "A"},
      {"long reference", "&#x041;", "A"},
      {"stray continuation", "a\x80z",
       "a\xE2\x82\xAC"
       "z"},
      {"cut sequence", "a\xE2\x82z", "a\xC3\xA2\xE2\x80\x9Az"},
  };
  for (const Case& c : kCases) {
    XMPMeta meta;
    Parse(meta, Described("<ns:v>" + c.raw + "</ns:v>"));
    EXPECT_EQ(ValueOf(meta, kNS, "v"), c.value) << c.name;
  }
}

// The packet in one of the wide forms, with U+1F600 among its characters so that UTF-16 needs a
// surrogate pair.
std::string Wide(const std::string& utf8, bool utf32, bool bigEndian) {
  std::string wide;
  if (utf32) {
    ConvertUTF8ToUTF32(utf8.data(), utf8.size(), &wide, bigEndian);
  } else {
    // The flag picks the byte order within each 16-bit unit; as with the UTF-32 call, the result
    // is held as plain bytes.
    ConvertUTF8ToUTF16(utf8.data(), utf8.size(), &wide, bigEndian);
  }
  return wide;
}

// The parser is never told which form it gets, so it must work out unit width and byte order from
// the bytes themselves.
TEST_F(ParsePacketTest, CharacterFormsAreDetected) {
  const std::string value = "\xC3\xA9t\xC3\xA9 \xF0\x9F\x98\x80";
  const std::string utf8 = Described("<ns:v>" + value + "</ns:v>");
  // A document may name its own form; the packet parser's conversion must not be undone by it.
  const std::string declared = "<?xml version=\"1.0\" encoding=\"UTF-32\"?>" + utf8;
  struct Case {
    const char* name;
    bool utf32;
    bool bigEndian;
    // Points at one of the two local strings above, which must therefore outlive the table.
    const std::string* text;
  };
  const Case kCases[] = {
      {"UTF-16 big-endian", false, true, &utf8},
      {"UTF-16 little-endian", false, false, &utf8},
      {"UTF-32 big-endian", true, true, &utf8},
      {"UTF-32 little-endian", true, false, &utf8},
      {"UTF-32 big-endian, declared", true, true, &declared},
      {"UTF-32 little-endian, declared", true, false, &declared},
  };
  for (const Case& c : kCases) {
    const std::string wide = Wide(*c.text, c.utf32, c.bigEndian);
    XMPMeta meta;
    Notifications notes;
    // The handler must be in place before parsing starts, or problems reported during the parse
    // would go unseen and the check for no notifications would prove nothing.
    notes.InstallOn(meta);
    Parse(meta, wide);
    EXPECT_EQ(ValueOf(meta, kNS, "v"), value) << c.name;
    EXPECT_TRUE(notes.seen.empty()) << c.name;

    // In pieces that cut units, and characters, at every place.
    for (size_t pieceSize : {1, 3, 5, 7, 17}) {
      // The piece sizes are odd, so the cuts drift through a unit: with size 3 they fall at bytes
      // 3, 6, 9 and 12, which is 3, 2, 1 and 0 bytes past the start of a 4-byte unit. The parser
      // has to carry the incomplete bytes over to the next call.
      XMPMeta pieces;
      for (size_t pos = 0; pos < wide.size(); pos += pieceSize) {
        const std::string piece = wide.substr(pos, pieceSize);
        pieces.ParsePacketText(piece.data(), static_cast<XMP_StringLen>(piece.size()),
                               kXMP_ParseContinues);
      }
      pieces.ParsePacketText(nullptr, 0, 0);
      EXPECT_EQ(DumpOf(pieces), DumpOf(meta)) << c.name << " in pieces of " << pieceSize;
    }
  }

  // Text whose first byte is not ASCII is taken for little-endian wide text and fails.
  XMPMeta meta;
  Notifications notes;
  notes.InstallOn(meta);
  Parse(meta, "\xC3\xA9" + utf8);
  // Only the first notification is compared, so further ones would not matter. Parse is called
  // without Outcome, since the failure is expected to arrive as a notification here.
  EXPECT_EQ(notes.seen.front(), "201 XML parsing failure");
}

TEST_F(ParsePacketTest, UTF32ThatIsNoTextIsMalformedXML) {
  const std::string packet = Wide(Described("<ns:v>x</ns:v>"), true, true);
  // The explicit length is needed because the text begins with zero bytes, where a plain C string
  // would end.
  const std::string surrogate("\x00\x00\xD8\x00", 4);
  // Finds the first x of the packet. In big-endian UTF-32 its nonzero byte is the last of four, so
  // the match starts on a unit boundary and exchanging four bytes leaves the following units
  // aligned.
  const size_t valueAt = packet.find(std::string("\x00\x00\x00x", 4));
  ASSERT_NE(valueAt, std::string::npos);
  struct Case {
    const char* name;
    std::string text;
  };
  // D800 is a lone surrogate, which UTF-32 may not contain, and 00110000 is the first value past
  // the Unicode range. The last case appends two bytes, half a unit, so the error can only be
  // known when the input ends.
  const Case kCases[] = {
      {"a surrogate", packet.substr(0, valueAt) + surrogate + packet.substr(valueAt + 4)},
      {"beyond U+10FFFF",
       packet.substr(0, valueAt) + std::string("\x00\x11\x00\x00", 4) + packet.substr(valueAt + 4)},
      {"a cut last unit", packet + std::string("\x00\x00", 2)},
  };
  for (const Case& c : kCases) {
    XMPMeta meta;
    Notifications notes;
    // With goOn false the failure is noted once and also reaches the caller as an error, which
    // Outcome turns into text.
    notes.goOn = false;
    notes.InstallOn(meta);
    EXPECT_EQ(Outcome([&] { Parse(meta, c.text); }), "201 XML parsing failure") << c.name;
    EXPECT_EQ(notes.seen, std::vector<std::string>{"201 XML parsing failure"}) << c.name;
    // A failed parse must not leave its parser behind, or a later call could be taken for its
    // continuation.
    EXPECT_EQ(meta.xmlParser, nullptr) << c.name;
  }
}

TEST_F(ParsePacketTest, EmptyAndNullInputs) {
  XMPMeta meta;
  // Gives the tree some content, so that the dump below shows the empty parse clearing it.
  meta.WriteProperty(kNS, "old", "1", 0);
  meta.ParsePacketText("", 0, 0);
  EXPECT_EQ(DumpOf(meta), "Dumping XMPMeta object \"\"  (0x0)\n");
  EXPECT_EQ(meta.xmlParser, nullptr);
  // Null is refused only together with a nonzero length; null with length zero is the normal way
  // to end a piecewise parse.
  EXPECT_EQ(Outcome([&] { meta.ParsePacketText(nullptr, 5, 0); }), "4 Null parse buffer");

  const std::string packet = Described("<ns:v>1</ns:v>");
  // The largest 32-bit length stands for text that ends at its zero byte, which is why c_str is
  // passed.
  meta.ParsePacketText(packet.c_str(), 0xFFFFFFFF, 0);
  EXPECT_EQ(ValueOf(meta, kNS, "v"), "1");

  // A pending parse is dropped by ClearTree.
  meta.ParsePacketText(packet.c_str(), 10, kXMP_ParseContinues);
  EXPECT_NE(meta.xmlParser, nullptr);
  meta.ClearTree();
  EXPECT_EQ(meta.xmlParser, nullptr);
}

TEST_F(ParsePacketTest, RDFIsFoundWhereTheOptionsAllow) {
  const std::string bare =
      "<rdf:RDF xmlns:rdf=\"http://www.w3.org/1999/02/22-rdf-syntax-ns#\""
      " xmlns:ns=\"http://ns.example.com/ns/\"><rdf:Description ns:v=\"1\"/></rdf:RDF>";
  struct Case {
    const char* name;
    std::string packet;
    XMP_OptionBits options;
    const char* value;
  };
  // With kXMP_RequireXMPMetaElement an rdf:RDF counts only inside x:xmpmeta. In the fourth case
  // the bare element holding 1 comes first but is passed over, and the later one holding 2 is
  // used. A document without any rdf:RDF simply leaves the property absent.
  const Case kCases[] = {
      {"bare rdf:RDF", bare, 0, "1"},
      {"bare rdf:RDF, x:xmpmeta required", bare, kXMP_RequireXMPMetaElement, "<absent>"},
      {"inside x:xmpmeta, required", Described("<ns:v>1</ns:v>"), kXMP_RequireXMPMetaElement, "1"},
      {"second rdf:RDF inside x:xmpmeta", "<root>" + bare + Described("<ns:v>2</ns:v>") + "</root>",
       kXMP_RequireXMPMetaElement, "2"},
      {"no rdf:RDF", "<root/>", 0, "<absent>"},
  };
  for (const Case& c : kCases) {
    XMPMeta meta;
    Parse(meta, c.packet, c.options);
    EXPECT_EQ(ValueOf(meta, kNS, "v"), c.value) << c.name;
  }
}

TEST_F(ParsePacketTest, TheTreeIsNormalisedAfterParsing) {
  struct Case {
    const char* name;
    std::string props;
    std::string about;
    XMP_StringPtr ns;
    XMP_StringPtr path;
    std::string value;
  };
  const Case kCases[] = {
      {"simple dc:title becomes alt-text", "<dc:title>T</dc:title>", "", kXMP_NS_DC,
       "title[?xml:lang=\"x-default\"]", "T"},
      {"empty dc:subject becomes an empty bag", "<dc:subject/>", "", kXMP_NS_DC, "subject", ""},
      {"simple dc:creator becomes a seq", "<dc:creator>C</dc:creator>", "", kXMP_NS_DC,
       "creator[1]", "C"},
      {"uuid name moves to InstanceID", "", "uuid:1234", kXMP_NS_XMP_MM, "InstanceID", "uuid:1234"},
      {"GUID name moves to InstanceID", "", "0123abcd-0000-4000-8000-00000000000f", kXMP_NS_XMP_MM,
       "InstanceID", "0123abcd-0000-4000-8000-00000000000f"},
      {"capital UUID stays", "", "UUID:1234", kXMP_NS_XMP_MM, "InstanceID", "<absent>"},
      {"capital GUID stays", "", "0123ABCD-0000-4000-8000-00000000000F", kXMP_NS_XMP_MM,
       "InstanceID", "<absent>"},
      {"alias without base moves", "<xmp:Author>A</xmp:Author>", "", kXMP_NS_DC, "creator[1]", "A"},
      {"alias with base is dropped",
       "<xmp:Author>A</xmp:Author><dc:creator><rdf:Seq><rdf:li>C</rdf:li></rdf:Seq></dc:creator>",
       "", kXMP_NS_DC, "creator[1]", "C"},
      {"simple alias moves", "<pdf:Creator>tool</pdf:Creator>", "", kXMP_NS_XMP, "CreatorTool",
       "tool"},
      {"time-only GPS stamp gets its date",
       "<exif:GPSTimeStamp>10:20:30Z</exif:GPSTimeStamp>"
       "<exif:DateTimeOriginal>2021-03-04T05:06:07</exif:DateTimeOriginal>",
       "", kXMP_NS_EXIF, "GPSTimeStamp", "2021-03-04T10:20:30Z"},
      {"simple user comment becomes alt-text", "<exif:UserComment>U</exif:UserComment>", "",
       kXMP_NS_EXIF, "UserComment[?xml:lang=\"x-default\"]", "U"},
      {"DM notice joins dc:rights",
       "<xmpDM:copyright>C</xmpDM:copyright><dc:rights><rdf:Alt><rdf:li "
       "xml:lang=\"x-default\">R</rdf:li></rdf:Alt></dc:rights>",
       "", kXMP_NS_DC, "rights[?xml:lang=\"x-default\"]", "R\n\nC"},
      {"DM notice replaces the old one",
       "<xmpDM:copyright>D</xmpDM:copyright><dc:rights><rdf:Alt><rdf:li "
       "xml:lang=\"x-default\">R&#xA;&#xA;C</rdf:li></rdf:Alt></dc:rights>",
       "", kXMP_NS_DC, "rights[?xml:lang=\"x-default\"]", "R\n\nD"},
      {"DM notice without rights", "<xmpDM:copyright>C</xmpDM:copyright>", "", kXMP_NS_DC,
       "rights[?xml:lang=\"x-default\"]", "\n\nC"},
      {"DM notice is removed", "<xmpDM:copyright>C</xmpDM:copyright>", "", kXMP_NS_DM, "copyright",
       "<absent>"},
      {"plain description array is repaired",
       "<dc:description><rdf:Bag><rdf:li>d</rdf:li><rdf:li/></rdf:Bag></dc:description>", "",
       kXMP_NS_DC, "description[?xml:lang=\"x-repair\"]", "d"},
  };
  XMPMeta::DeclareNamespace(kXMP_NS_PDF, "pdf", nullptr, nullptr);
  for (const Case& c : kCases) {
    const std::string packet =
        "<x:xmpmeta xmlns:x=\"adobe:ns:meta/\"><rdf:RDF "
        "xmlns:rdf=\"http://www.w3.org/1999/02/22-rdf-syntax-ns#\">"
        "<rdf:Description rdf:about=\"" +
        c.about +
        "\" xmlns:dc=\"http://purl.org/dc/elements/1.1/\" "
        "xmlns:xmp=\"http://ns.adobe.com/xap/1.0/\""
        " xmlns:pdf=\"http://ns.adobe.com/pdf/1.3/\" xmlns:exif=\"http://ns.adobe.com/exif/1.0/\""
        " xmlns:xmpDM=\"http://ns.adobe.com/xmp/1.0/DynamicMedia/\">" +
        c.props + "</rdf:Description></rdf:RDF></x:xmpmeta>";
    XMPMeta meta;
    Parse(meta, packet);
    // The dump is added to the failure text, because a wrong path usually means that the value
    // landed elsewhere in the tree.
    EXPECT_EQ(ValueOf(meta, c.ns, c.path), c.value) << c.name << "\n" << DumpOf(meta);
  }
}

// By default a differing alias is dropped in favour of its base, as the normalisation table shows.
// kXMP_StrictAliasCheck turns the same input, A against C, into an error.
TEST_F(ParsePacketTest, StrictAliasCheckRefusesAMismatch) {
  const std::string packet = Described(
      "<xmp:Author>A</xmp:Author><dc:creator><rdf:Seq><rdf:li>C</rdf:li></rdf:Seq></dc:creator>");
  XMPMeta meta;
  EXPECT_EQ(Outcome([&] { Parse(meta, packet, kXMP_StrictAliasCheck); }),
            "203 Mismatch between alias and base nodes");
  // The error arises after the XML itself was read, yet the parser must still be released.
  EXPECT_EQ(meta.xmlParser, nullptr);

  const std::string matching = Described(
      "<xmp:Author>C</xmp:Author><dc:creator><rdf:Seq><rdf:li>C</rdf:li></rdf:Seq></dc:creator>");
  // Reuses the object that just failed, so this also shows that it can parse again. An empty
  // outcome means no error.
  EXPECT_EQ(Outcome([&] { Parse(meta, matching, kXMP_StrictAliasCheck); }), "");
}

TEST_F(ParsePacketTest, OnlyNamespacesTheMetadataUsesAreRegistered) {
  const std::string packet = PacketAround(
      "<rdf:Description xmlns:used=\"http://used.example.com/\""
      " xmlns:unused=\"http://unused.example.com/\"><used:p>1</used:p></rdf:Description>");
  XMPMeta meta;
  Parse(meta, packet);
  // The lookups are static and ask the shared namespace registry, not this object. Null output
  // pointers are fine when only existence matters.
  EXPECT_TRUE(XMPMeta::GetNamespacePrefixOf("http://used.example.com/", nullptr, nullptr));
  EXPECT_FALSE(XMPMeta::GetNamespacePrefixOf("http://unused.example.com/", nullptr, nullptr));
  EXPECT_EQ(ValueOf(meta, "http://used.example.com/", "p"), "1");
}

}  // namespace
