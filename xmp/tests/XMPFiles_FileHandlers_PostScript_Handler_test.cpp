// The PostScript and EPS handler: which packet the hint comments name, the native values and
// comment positions the scan collects, their import into XMP, the date parser, and the layouts of
// the three kinds of update (overwrite, growth through a SubFileDecode filter, injection), with
// and without a safe update.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <string>
#include <utility>
#include <vector>

#include "XMPFiles/FileHandlers/PostScript_Handler.hpp"
#include "XMPFiles/XMPFiles.hpp"
#include "exiftool_support.hpp"
#include "xmp_files_support.hpp"

namespace {

using xmp_test::Outcome;
using xmp_test::PacketWith;
using Handler = PostScript_MetaHandler;

const std::string kPs = "%!PS-Quelt-3.0\n";
const std::string kEps = "%!PS-Quelt-3.0 EPSF-3.0\n%%BoundingBox: 0 0 612 792\n";

// The search goes on behind the text just put in, so a replacement that contains `from` is not
// replaced again: "aa" with "a" to "aa" gives "aaaa". `from` must not be empty, since an empty
// text is found at every place and the loop would not end.
std::string Replaced(std::string text, const std::string& from, const std::string& to) {
  for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size())) {
    text.replace(at, from.size(), to);
  }
  return text;
}

// The texts an update writes.
const std::string kMainFirst = "%QLT_ContainsXMP: MainFirst\n";
// Leaves one boolean on the PostScript stack for the two procedures and the ifelse that follow it
// in the texts below. It is true when currentdistillerparams is unknown, or when it is known and
// its CoreDistVersion is below 5000.
const std::string kConverterTest =
    "\n/currentdistillerparams where\n"
    "{pop currentdistillerparams /CoreDistVersion get 5000 lt} {true} ifelse\n";
// When the test leaves true, the pdfmark names are bound to cleartomark and the packet is skipped
// with flushfile. Otherwise they really make a metadata stream and put the packet into it. The
// packet is read through SubFileDecode up to the marker line, not by a byte count, so a later
// update can let it grow without touching this text.
const std::string kEpsPrePacket =
    kConverterTest +
    "{userdict /EPSHandler1_pdfmark /cleartomark load put\n"
    "userdict /EPSHandler1_ReadMetadata_pdfmark {flushfile cleartomark} bind put}\n"
    "{ userdict /EPSHandler1_pdfmark /pdfmark load put\n"
    "userdict /EPSHandler1_ReadMetadata_pdfmark {/PUT pdfmark} bind put } ifelse\n"
    "[/NamespacePush EPSHandler1_pdfmark\n"
    "[/_objdef {eps_metadata_stream} /type /stream /OBJ EPSHandler1_pdfmark\n"
    "[{eps_metadata_stream} 2 dict begin\n"
    "/Type /Metadata def /Subtype /XML def currentdict end /PUT EPSHandler1_pdfmark\n"
    "[{eps_metadata_stream}\n"
    "currentfile 0 (% &&end EPS XMP packet marker&&)\n"
    "/SubFileDecode filter EPSHandler1_ReadMetadata_pdfmark\n";
// The same with the PostScript names.
const std::string kPsPrePacket =
    Replaced(Replaced(Replaced(kEpsPrePacket, "EPSHandler1", "PSHandler1"), "eps_metadata_stream",
                      "ps_metadata_stream"),
             "EPS XMP", "PS XMP");
// It starts with the marker line on which the SubFileDecode filter above ends. The BDC opened here
// stays open over the drawing and is closed by the EMC in the trailer text, so an EPS injection
// has to write both.
const std::string kEpsPostPacket =
    "\n% &&end EPS XMP packet marker&&\n[/Document\n1 dict begin /Metadata {eps_metadata_stream} "
    "def\ncurrentdict end /BDC EPSHandler1_pdfmark\n[/NamespacePop EPSHandler1_pdfmark\n";
// Here the stream is attached to the document's Catalog. No marked content is opened, so the
// PostScript layouts have no trailer text.
const std::string kPsPostPacket =
    "\n% &&end PS XMP packet marker&&\n[{Catalog} {ps_metadata_stream} /Metadata "
    "PSHandler1_pdfmark\n[/NamespacePop PSHandler1_pdfmark\n";
// The test is run again to choose between cleartomark and pdfmark, and then EMC closes what the
// text behind the packet opened.
const std::string kEpsTrailer = kConverterTest +
                                "{userdict /EPSHandler1_pdfmark /cleartomark load put}\n"
                                "{ userdict /EPSHandler1_pdfmark /pdfmark load put} ifelse\n"
                                "[/EMC EPSHandler1_pdfmark\n";

// Packets are made once the engine has started.
const std::string& OldPacket() {
  // The static is made on the first call, inside a running test, and from then on the same bytes
  // are handed out. The layouts can therefore hold it and be compared byte by byte.
  static const std::string packet = PacketWith({{"which", "old"}});
  return packet;
}
const std::string& TightPacket() {
  // With a single byte of padding, any value more than one byte longer than "old" has to make the
  // packet grow or be refused.
  static const std::string packet = PacketWith({{"which", "old"}}, 1);
  return packet;
}

// The complete packet in the bytes that holds the text.
std::string PacketHolding(const std::string& bytes, const std::string& text) {
  // The first place that holds the text counts, so the text must not stand earlier in the file,
  // outside the packet. Without a hit the answer is empty, which the callers take as a failure.
  const size_t inside = bytes.find(text);
  if (inside == std::string::npos) return "";
  // Searches backwards from the text for the nearest packet start, then forwards for the end
  // instruction and its closing "?>". The 2 takes those two characters along.
  const size_t begin = bytes.rfind("<?xpacket begin", inside);
  const size_t end = bytes.find("?>", bytes.find("<?xpacket end", inside)) + 2;
  return bytes.substr(begin, end - begin);
}

// Low byte first, whatever the machine's own order: 32 becomes 20 00 00 00, and 0x12345678 becomes
// 78 56 34 12.
std::string Le32(XMP_Uns32 value) {
  std::string bytes;
  for (int i = 0; i < 4; ++i) bytes += static_cast<char>(value >> (8 * i));
  return bytes;
}

// A DOS EPS binary header for a PostScript section at 32, a TIFF preview behind it, and a
// checksum.
std::string DosHeader(XMP_Uns32 psLength, XMP_Uns32 tiffOffset, XMP_Uns32 tiffLength,
                      const std::string& checksum) {
  // Four magic bytes, six numbers of four bytes, two bytes of checksum and two zeros make 32, so
  // the PostScript section starts right behind the header, as the first number says. The two zero
  // numbers are the unused place and length of a metafile preview. The checksum passed in must be
  // two bytes long for this to hold.
  return std::string("\xC5\xD0\xD3\xC6") + Le32(32) + Le32(psLength) + Le32(0) + Le32(0) +
         Le32(tiffOffset) + Le32(tiffLength) + checksum + std::string(2, '\0');
}

class PostScriptHandlerTest : public xmp_test::FilesTest {
 protected:
  // Opens the file, named with the extension given, and answers its PostScript handler.
  Handler* Open(XMPFiles& files, const std::string& bytes, const char* extension = "ps",
                XMP_OptionBits flags = 0) {
    // Empties the directory first, so that a test which counts its files after an update sees only
    // the document and what the update left beside it. Files a test has put there itself are lost
    // too.
    for (const auto& old : pryv_test::files_in(dir.path())) std::filesystem::remove(old);
    path = xmp_test::WriteFile(dir / (std::string("doc.") + extension), bytes);
    if (!files.Open(nullptr, path.c_str(), kXMP_UnknownFile, flags)) return nullptr;
    // Null when the file cannot be opened, and also when another handler took it, so the callers'
    // check for null covers both. The handler belongs to `files` and must not be used after it.
    return dynamic_cast<Handler*>(files.handler.get());
  }

  // Opens the file anew from disk, so it sees what an update really wrote. The texts in brackets
  // tell a file that will not open from one without XMP, and neither can be taken for a value.
  std::string WhichInFile() {
    XMPFiles files;
    if (!files.Open(nullptr, path.c_str(), kXMP_UnknownFile, 0)) return "(not opened)";
    TXMPMeta meta;
    if (!files.GetXMP(&meta, nullptr, nullptr, nullptr)) return "(no XMP)";
    return xmp_test::ValueIn(meta, "which");
  }

  // The document the test works on, set by Open and read by WhichInFile and by the tests after an
  // update.
  std::filesystem::path path;
};

// Each file has the same two packets and differs only in its header. The first and last packet are
// noted whatever the hint says; the hint decides which of them packetInfo describes and whether it
// counts as the file's XMP.
TEST_F(PostScriptHandlerTest, OnlyAHintNamesThePacketThatIsTheFilesXmp) {
  const std::string first = PacketWith({{"which", "first"}});
  const std::string second = PacketWith({{"which", "second"}});
  const std::string packets = first + "\n" + second + "\n%%EOF\n";
  struct Case {
    const char* name;
    std::string header;
    XMP_Uns32 hint;
    bool containsXMP;
    const std::string* packet;  // the one packetInfo describes
  };
  // Without a usable hint packetInfo still describes the first packet, but containsXMP stays
  // false. A tab before the word and blanks or a carriage return after it are accepted, while a
  // further word makes the line no hint at all. With several hints the later one replaces the
  // earlier, also across the two spellings.
  const Case kCases[] = {
      {"no hint", "", Handler::kNoHint, false, &first},
      {"MainFirst", "%QLT_ContainsXMP: MainFirst\n", Handler::kMainFirst, true, &first},
      {"MainLast", "%QLT_ContainsXMP:\tMainLast  \r\n", Handler::kMainLast, true, &second},
      {"NoMain", "%QLT_ContainsXMP: NoMain\n", Handler::kNoMain, false, &first},
      {"more text after the word", "%QLT_ContainsXMP: MainFirst now\n", Handler::kNoHint, false,
       &first},
      {"the last hint of the header counts",
       "%QLT_ContainsXMP: MainFirst\n%%Title: t\n%QLT_ContainsXMP: MainLast\n", Handler::kMainLast,
       true, &second},
      {"the hint as other producers write it", "%ADO_ContainsXMP: MainLast\n", Handler::kMainLast,
       true, &second},
      {"either kind of hint, the last counting",
       "%QLT_ContainsXMP: MainLast\n%ADO_ContainsXMP: MainFirst\n", Handler::kMainFirst, true,
       &first},
  };
  for (const Case& c : kCases) {
    const std::string bytes = kPs + c.header + "%%EndComments\n" + packets;
    XMPFiles files;
    const Handler* h = Open(files, bytes);
    ASSERT_NE(h, nullptr) << c.name;
    EXPECT_EQ(h->hintKind, c.hint) << c.name;
    EXPECT_EQ(h->containsXMP, c.containsXMP) << c.name;
    // The positions are looked up in the bytes of this case, as headers of different lengths shift
    // both packets.
    EXPECT_EQ(h->packetInfo.offset, static_cast<XMP_Int64>(bytes.find(*c.packet))) << c.name;
    EXPECT_EQ(h->packetInfo.length, static_cast<XMP_Int32>(c.packet->size())) << c.name;
    EXPECT_EQ(h->firstPacket.offset, static_cast<XMP_Int64>(bytes.find(first))) << c.name;
    EXPECT_EQ(h->lastPacket.offset, static_cast<XMP_Int64>(bytes.find(second))) << c.name;
    // The packet text is compared only where a hint names one. In these files with two packets the
    // others have no packet to read.
    if (c.containsXMP) {
      EXPECT_EQ(h->xmpPacket, *c.packet) << c.name;
    }
  }
}

TEST_F(PostScriptHandlerTest, TheScanCollectsDscValuesAndDocInfoBlocks) {
  // Ends the comments with %%EndComments, so text a case adds behind it is body and no longer
  // header.
  const auto header = [](const std::string& comments) {
    return kPs + comments + "%%EndComments\n";
  };
  // Filler that puts the text after it across the window's first refill.
  const std::string filler = std::string(128 * 1024 - 40, 'x') + "\n";
  struct Case {
    const char* name;
    std::string bytes;
    const char* values;  // "slot=value;" for each slot whose flag is set
  };
  // A string value is unwrapped only when its first bracket closes at the very end: "((Ann) and
  // (Bob))" loses its outer pair, "(draft) report (v2)" stays whole. \041 is octal for "!", and in
  // "(Harbour\)" the last bracket is escaped, so the string does not end. Of repeated DSC comments
  // the first usable one counts, and an empty value or one with a high byte is passed over. Of
  // DOCINFO blocks the later wins, and the opening bracket and pdfmark on the same line are both
  // needed.
  const Case kCases[] = {
      {"DSC comments, the first of each counts",
       header("%%Creator: Tool 1\n%%CreationDate: (Jan 5 2023)\n%%For: Ann, Bob\n%%Title: A  \n"
              "%%Title: B\n"),
       "0=Tool 1;1=Jan 5 2023;2=Ann, Bob;3=A  ;"},
      {"values written as strings are their text",
       header("%%Title: (Harbour \\(at\\) dawn\\041)\n%%For: ((Ann) and (Bob))\n"
              "%%Creator: (draft) report (v2)\n"),
       "0=(draft) report (v2);2=(Ann) and (Bob);3=Harbour (at) dawn!;"},
      {"a string that does not end at the line end stays as it is",
       header("%%Title: (Harbour\\)\n%%For: (Ann\n"), "2=(Ann;3=(Harbour\\);"},
      {"a value with a high byte gives way to the next",
       header("%%Title: Caf\xE9\n%%Title: B\n%%Creator:\n%%Creator: C\n"), "0=C;3=B;"},
      {"comments after the header are not DSC values", header("") + "%%Title: late\n", ""},
      {"a DOCINFO block",
       header("") + "[ /Title (Report) /Author (Ann)\n/Keywords (a, b) /DOCINFO pdfmark\n",
       "7=Ann;8=Report;10=a, b;"},
      {"a name as a value", header("") + "[/Title /Report /DOCINFO pdfmark\n", "8=Report;"},
      {"a block without its bracket", header("") + "/Title (Report) /DOCINFO pdfmark\n", ""},
      {"pdfmark on the next line", header("") + "[ /Title (Report) /DOCINFO\npdfmark\n", ""},
      {"a value with a high byte", header("") + "[ /Title (Caf\xE9) /DOCINFO pdfmark\n", ""},
      {"the later block wins",
       header("") + "[ /Title (One) /DOCINFO pdfmark\n[ /Title (Two) /DOCINFO pdfmark\n", "8=Two;"},
      {"a block across the window's edge",
       header("") + filler + "[ /Title (Report) /Author (Ann) /DOCINFO pdfmark\n",
       "7=Ann;8=Report;"},
  };
  for (const Case& c : kCases) {
    XMPFiles files;
    // A trailer follows each case's bytes. Finding it below shows that a block, taken or refused,
    // did not end the scan.
    const Handler* h = Open(files, c.bytes + "%%Trailer\n%%EOF\n");
    ASSERT_NE(h, nullptr) << c.name;
    std::string values;
    for (int slot = 0; slot < Handler::kNativeSlotCount; ++slot) {
      // The slots before kDocInfoCreator hold DSC values and have their bits in dscFlags, the
      // others have theirs in docInfoFlags. A slot is listed because its bit is set, not because
      // its text is not empty.
      const XMP_Uns32 flags = slot < Handler::kDocInfoCreator ? h->dscFlags : h->docInfoFlags;
      if ((flags & Handler::NativeValueFlags[slot]) != 0) {
        values += std::to_string(slot) + "=" + h->nativeValues[slot] + ";";
      }
    }
    EXPECT_EQ(values, c.values) << c.name;
    // The body scan goes on after every block.
    EXPECT_GE(h->PositionOf(Handler::kTrailerComment).offset, 0) << c.name;
  }
}

// Later updates place their texts at these positions, so offset and length are both checked. The
// length is that of the comment without its line end.
TEST_F(PostScriptHandlerTest, TheScanNotesWhereTheStructuralCommentsAre) {
  // The %%EndSetup inside the embedded document must be passed over and the one behind
  // %%EndDocument noted. The second %%Page is there to show that the first one counts.
  const std::string body =
      "%%EndComments\n%%BeginProlog\n%%EndProlog\n%%BeginSetup\n"
      "%%BeginDocument: inner.eps\n%%EndSetup\n%%EndDocument\n%%EndSetup\n"
      "%%Page: 1 1\n%%Page: 2 2\n%%EndPageComments\n%%BeginPageSetup\n%%EndPageSetup\n"
      "%%Trailer\n%%EOF\n";
  const std::string plain = kEps + "%%Title: t\n" + body;
  const std::string tiff = "TIFF";
  // The header names no preview, yet bytes follow the PostScript section. They show that the end
  // of the section comes from its length in the header and not from the end of the file.
  const std::string dos =
      DosHeader(static_cast<XMP_Uns32>(plain.size()), 0, 0, "\x12\x34") + plain + tiff;
  // Here the header has no end comment and simply stops at the first line that is not a comment.
  const std::string noEnd = kEps + "%%Title: t\n/x 1 def\n%%EOF\n";
  using Kind = Handler::CommentKind;
  using Spot = std::pair<XMP_Int64, XMP_Int64>;
  // Turns a text into the position expected for it. `skip` moves the offset on from the start of
  // the text found, for comments that must be told from an earlier one of the same name.
  const auto at = [](const std::string& bytes, const char* text, XMP_Int64 length,
                     XMP_Int64 skip = 0) {
    return Spot(static_cast<XMP_Int64>(bytes.find(text)) + skip, length);
  };
  struct Case {
    const char* name;
    std::string bytes;
    std::vector<std::pair<Kind, Spot>> spots;  // {-1, 0}: not noted
  };
  // The %%EndSetup wanted is found through the %%EndDocument line before it, whose 14 bytes with
  // the line end are skipped. For %%EOF the offset expected is 5 further on, behind the comment. A
  // header that just stops gives its end with length 0, at "/x"; when header comments run to the
  // end of the file, no end is noted. In the DOS file offsets count from the start of the file, so
  // they include the 32 header bytes.
  const Case kCases[] = {
      {"every kind, the first of each, none inside an embedded document",
       plain,
       {{Handler::kEndOfComments, at(plain, "%%EndComments", 13)},
        {Handler::kBeginProlog, at(plain, "%%BeginProlog", 13)},
        {Handler::kEndProlog, at(plain, "%%EndProlog", 11)},
        {Handler::kBeginSetup, at(plain, "%%BeginSetup", 12)},
        {Handler::kEndSetup, at(plain, "%%EndDocument\n%%EndSetup", 10, 14)},
        {Handler::kPageComment, at(plain, "%%Page: 1 1", 11)},
        {Handler::kEndPageComments, at(plain, "%%EndPageComments", 17)},
        {Handler::kBeginPageSetup, at(plain, "%%BeginPageSetup", 16)},
        {Handler::kEndPageSetup, at(plain, "%%EndPageSetup", 14)},
        {Handler::kTrailerComment, at(plain, "%%Trailer", 9)},
        {Handler::kEofComment, at(plain, "%%EOF", 5, 5)},
        {Handler::kEndOfPostScript, {-1, 0}}}},
      {"a DOS EPS file is scanned from its PostScript section",
       dos,
       {{Handler::kEndOfComments, at(dos, "%%EndComments", 13)},
        {Handler::kEndOfPostScript, at(dos, "TIFF", 0)}}},
      {"a header without its end comment", noEnd, {{Handler::kEndOfComments, at(noEnd, "/x", 0)}}},
      {"header comments up to the end of the file",
       kEps + "%%Title: t\n%%Creator: c\n",
       {{Handler::kEndOfComments, {-1, 0}}, {Handler::kEofComment, {-1, 0}}}},
  };
  for (const Case& c : kCases) {
    XMPFiles files;
    const Handler* h = Open(files, c.bytes, "eps");
    ASSERT_NE(h, nullptr) << c.name;
    EXPECT_EQ(h->fileFormat, kXMP_EPSFile) << c.name;
    for (const auto& [kind, spot] : c.spots) {
      const Handler::CommentPosition& position = h->PositionOf(kind);
      // Offset and length are compared as a pair, and the kind is printed because one case checks
      // many of them.
      EXPECT_EQ(Spot(position.offset, position.length), spot) << c.name << ", kind " << kind;
    }
  }
}

// Three sources can give the same property: DSC comments, DOCINFO blocks and the packet. The cases
// show their rank: DOCINFO goes before DSC, and what the packet already has is left alone.
TEST_F(PostScriptHandlerTest, NativeValuesFillOnlyWhatThePacketLacks) {
  TXMPMeta titled;
  titled.WriteProperty(xmp_test::kNS, "which", "packet");
  titled.WriteLocalizedText(kXMP_NS_DC, "title", "", "x-default", "Mine");
  std::string titledPacket;
  // The packet holds a title of its own besides the marker property, so a native title that
  // overrode it would show.
  titled.SerializePacket(&titledPacket, kXMP_UseCompactFormat, 0);
  const std::string dsc =
      "%%Creator: Tool\n%%CreationDate: Mon Jan 05 12:30:00 2023\n%%For: Ann, Bob\n%%Title: T\n";
  // Each of these values differs from its counterpart in the DSC comments, so the result tells
  // which source it came from.
  const std::string docInfo =
      "[ /Creator (Maker) /CreationDate (D:20240202101500+01'00') /ModDate (D:20240303) "
      "/Author (Cy) /Title (Doc) /Subject (About) /Keywords (k1 k2) /DOCINFO pdfmark\n";
  struct Case {
    const char* name;
    std::string bytes;
    const char* properties;
  };
  // Seconds of zero are left out of the date, and a DSC date without a zone becomes UTC. The
  // ModDate in the block leaves no "modified" entry. A single packet is used even when no hint
  // names it, so its title stays; of two such packets neither is read, and the title then comes
  // from the DSC comment.
  const Case kCases[] = {
      {"DSC values", kPs + dsc + "%%EndComments\n",
       "tool=Tool;created=2023-01-05T12:30Z;creator=Ann, Bob;title=T;"},
      {"DOCINFO values win over DSC values", kPs + dsc + "%%EndComments\n" + docInfo,
       "tool=Maker;created=2024-02-02T10:15+01:00;creator=Cy;title=Doc;description=About;"
       "subject=k1 k2;"},
      {"a date that cannot be read is not written",
       kPs + "%%CreationDate: whenever\n%%EndComments\n", ""},
      {"the packet's own title stays",
       kPs + "%QLT_ContainsXMP: MainFirst\n%%Title: T\n%%EndComments\n" + titledPacket,
       "title=Mine;which=packet;"},
      {"the only packet, which no hint names", kPs + "%%Title: T\n%%EndComments\n" + titledPacket,
       "title=Mine;which=packet;"},
      {"one of two packets no hint names is not read",
       kPs + "%%Title: T\n%%EndComments\n" + titledPacket + titledPacket, "title=T;"},
      {"nothing at all", kPs + "%%EndComments\n", ""},
  };
  for (const Case& c : kCases) {
    XMPFiles files;
    ASSERT_NE(Open(files, c.bytes), nullptr) << c.name;
    TXMPMeta meta;
    // GetXMP must answer true in every case, also for a file with neither a packet nor native
    // values.
    ASSERT_TRUE(files.GetXMP(&meta, nullptr, nullptr, nullptr)) << c.name;
    std::string properties;
    // A property that is not there adds nothing to the list, so the comparison below also catches
    // values that should not have been imported.
    const auto add = [&](const char* label, const char* ns, const char* path) {
      std::string value;
      if (meta.ReadProperty(ns, path, &value, nullptr)) properties += label + ("=" + value) + ";";
    };
    add("tool", kXMP_NS_XMP, "CreatorTool");
    add("created", kXMP_NS_XMP, "CreateDate");
    add("modified", kXMP_NS_XMP, "ModifyDate");
    add("creator", kXMP_NS_DC, "creator[1]");
    add("title", kXMP_NS_DC, "title[1]");
    add("description", kXMP_NS_DC, "description[1]");
    add("subject", kXMP_NS_DC, "subject[1]");
    add("which", xmp_test::kNS, "which");
    EXPECT_EQ(properties, c.properties) << c.name;
    // "Ann, Bob" must stay one creator. The value read above is only the first item, so a second
    // one would go unseen without this count.
    EXPECT_LE(meta.ArrayItemCount(kXMP_NS_DC, "creator"), 1) << c.name;
  }
}

// The parser is called directly, without a file. It answers "" for a text that gives no valid
// date, which is what keeps such a date out of the XMP.
TEST_F(PostScriptHandlerTest, DatesAreReadFromTheirManyForms) {
  struct Case {
    const char* text;
    const char* date;
  };
  // Numbers with slashes are read month first unless the first is above 12: 01/05/23 is 5 January,
  // 13/05/23 is 13 May. Two-digit years up to 40 fall in the 2000s and 41 in 1941. A day that does
  // not exist spoils the whole date, as 29 February 2023 does. A bad hour such as 25:00 only costs
  // the time, and a zone of +15:00 only the zone, which becomes Z.
  const Case kCases[] = {
      {"Mon Jan 05 12:30:00 2023", "2023-01-05T12:30Z"},
      {"(Thu, 05 Jan 2023 12:30:15 +0100)", "2023-01-05T12:30:15+01:00"},
      {"D:20230105123045", "2023-01-05T12:30:45Z"},
      {"D:20230105123045+05'30'", "2023-01-05T12:30:45+05:30"},
      {"D:20230105123045-08'00'", "2023-01-05T12:30:45-08:00"},
      {"01/05/23", "2023-01-05T00:00Z"},
      {"13/05/23", "2023-05-13T00:00Z"},
      {"2023-05-13", "2023-05-13T00:00Z"},
      {"2023.05.13", "2023-05-13T00:00Z"},
      {"5/13/41", "1941-05-13T00:00Z"},
      {"5/13/40", "2040-05-13T00:00Z"},
      {"Feb 29 2023", ""},
      {"Feb 29 2024", "2024-02-29T00:00Z"},
      {"05 Jan 2023", "2023-01-05T00:00Z"},
      {"5 January 23", "2023-01-05T00:00Z"},
      {"Jan 5, 23", "2023-01-05T00:00Z"},
      {"Jan 5, 2023 12:30 pm", "2023-01-05T12:30Z"},
      {"Jan 5, 2023 1:30 PM", "2023-01-05T13:30Z"},
      {"Jan 5 2023 10:00 +14:00", "2023-01-05T10:00+14:00"},
      {"Jan 5 2023 10:00 +05:30", "2023-01-05T10:00+05:30"},
      {"Jan 5 2023 10:00 +15:00", "2023-01-05T10:00Z"},
      {"Jan 5 2023 25:00", "2023-01-05T00:00Z"},
      {"whenever", ""},
      {"", ""},
  };
  for (const Case& c : kCases) EXPECT_EQ(Handler::ParseDate(c.text), c.date) << c.text;
}

// Update layouts are written as the original file with markers where the update puts its texts:
// {H} the MainFirst hint, {P} the packet texts of the format around the new packet, {T} the EPS
// trailer text, {X}...{/X} an old packet the new one replaces, {-...-} text the update drops.
std::string Original(const std::string& layout) {
  // Only the markers go. The text between {- and -}, and the packet between {X} and {/X}, stay, as
  // they are part of the file before the update.
  std::string bytes = layout;
  for (const char* marker : {"{H}", "{P}", "{T}", "{X}", "{/X}", "{-", "-}"}) {
    bytes = Replaced(bytes, marker, "");
  }
  return bytes;
}

std::string Expected(const std::string& layout, const std::string& packet, bool eps) {
  std::string bytes = layout;
  // Each opening marker must have its closing one behind it, as the length to erase is reckoned
  // from there; the 2 covers the closing marker itself.
  for (size_t drop = bytes.find("{-"); drop != std::string::npos; drop = bytes.find("{-")) {
    bytes.erase(drop, bytes.find("-}", drop) + 2 - drop);
  }
  for (size_t old = bytes.find("{X}"); old != std::string::npos; old = bytes.find("{X}")) {
    // The old packet goes together with both its markers, 4 being the length of {/X}. The new
    // packet may be longer or shorter, which is how one layout serves overwriting and growth.
    bytes.replace(old, bytes.find("{/X}", old) + 4 - old, packet);
  }
  bytes = Replaced(bytes, "{H}", kMainFirst);
  bytes = Replaced(
      bytes, "{P}",
      eps ? kEpsPrePacket + packet + kEpsPostPacket : kPsPrePacket + packet + kPsPostPacket);
  return Replaced(bytes, "{T}", kEpsTrailer);
}

// The packet is taken from the updated file and put into the expected layout, so the comparison of
// bytes judges what surrounds it. That it holds the right value is checked separately, by reading
// the file again.
TEST_F(PostScriptHandlerTest, UpdatesOverwriteGrowOrInjectThePacket) {
  // Over 3000 characters, far more than one byte of padding can take. It starts with "new", which
  // the old packets do not hold.
  const std::string longValue = "new " + std::string(3000, 'n');
  struct Case {
    const char* name;
    const char* extension;
    std::string layout;
    std::string value;
    XMP_Uns32 hintAfter;
  };
  // "new" is as long as "old", so those packets are overwritten where they are. The long value
  // fits only because the text before the packet reads up to a marker. Files without a packet get
  // one: in an EPS before %%EndSetup, or behind the end of the header comments when there is no
  // setup; in the PostScript file behind %%EndProlog. The dropped NoMain hint goes with its whole
  // line end, \r\n included.
  const Case kCases[] = {
      {"a packet of the same length is overwritten", "ps",
       kPs + "%QLT_ContainsXMP: MainFirst\n%%EndComments\n{X}" + OldPacket() + "{/X}\n%%EOF\n",
       "new", Handler::kMainFirst},
      {"a packet read through SubFileDecode grows where it is", "ps",
       kPs +
           "%QLT_ContainsXMP: MainLast\n%%EndComments\n"
           "currentfile 0 (% &&end PS XMP packet marker&&)\n"
           "/SubFileDecode filter PSHandler1_ReadMetadata_pdfmark\n{X}" +
           TightPacket() + "{/X}\n% &&end PS XMP packet marker&&\n%%EOF\n",
       longValue, Handler::kMainLast},
      {"the only packet, which no hint names, is overwritten", "ps",
       kPs + "%%Creator: c\n%%EndComments\n{X}" + OldPacket() +
           "{/X}\n%%BeginPageSetup\n%%EndPageSetup\n%%EOF\n",
       "new", Handler::kNoHint},
      {"the only packet grows where it is read through SubFileDecode", "eps",
       kEps +
           "%%EndComments\ncurrentfile 0 (% &&end EPS XMP packet marker&&)\n"
           "/SubFileDecode filter EPSHandler1_ReadMetadata_pdfmark\n{X}" +
           TightPacket() + "{/X}\n% &&end EPS XMP packet marker&&\n%%EOF\n",
       longValue, Handler::kNoHint},
      {"EPS: hint before the end comment, packet before the setup's end, trailer text", "eps",
       kEps + "{H}%%EndComments\n%%BeginSetup\n{P}%%EndSetup\n%%Trailer{T}\n%%EOF\n", "new",
       Handler::kMainFirst},
      {"EPS without an end comment: hint and packet where the header ends", "eps",
       kEps + "%%Title: t\n{H}{P}/x 1 def\n%%EOF{T}\n", "new", Handler::kMainFirst},
      {"EPS: a NoMain hint gives way to the new hint", "eps",
       kEps + "{-%QLT_ContainsXMP: NoMain\r\n-}{H}%%EndComments{P}\n%%EOF{T}\n", "new",
       Handler::kMainFirst},
      {"a PostScript file without a packet", "ps",
       kPs + "{H}%%EndComments\n%%BeginProlog\n%%EndProlog{P}\nshowpage\n", "new",
       Handler::kMainFirst},
  };
  for (const Case& c : kCases) {
    // A safe update writes by another road but has to leave the same bytes, so both kinds are held
    // against one layout.
    for (const XMP_OptionBits closeFlags :
         {XMP_OptionBits{0}, XMP_OptionBits{kXMPFiles_SafeUpdate}}) {
      const std::string name = c.name + std::string(closeFlags != 0 ? ", safe update" : "");
      {
        XMPFiles files;
        ASSERT_NE(Open(files, Original(c.layout), c.extension, OpenForUpdate), nullptr) << name;
        TXMPMeta meta;
        // The answer is not looked at, because some layouts have no packet. The metadata then
        // stays as it is and gets only the new value.
        files.GetXMP(&meta, nullptr, nullptr, nullptr);
        meta.WriteProperty(xmp_test::kNS, "which", c.value);
        files.PutXMP(meta);
        files.CloseFile(closeFlags);
      }
      const std::string updated = pryv_test::read_text(path);
      const std::string packet = PacketHolding(updated, c.value);
      ASSERT_FALSE(packet.empty()) << name;
      // The first letter of the extension picks the EPS or the PostScript texts, as the two
      // formats get different ones around the packet.
      EXPECT_EQ(updated, Expected(c.layout, packet, c.extension[0] == 'e')) << name;
      EXPECT_EQ(WhichInFile(), c.value) << name;
      XMPFiles reread;
      // Open writes the updated bytes out again under the same name and scans them, so the hint
      // found is the one a later reader would see.
      const Handler* h = Open(reread, updated, c.extension);
      ASSERT_NE(h, nullptr) << name;
      EXPECT_EQ(h->hintKind, c.hintAfter) << name;
      EXPECT_EQ(pryv_test::files_in(dir.path()).size(), 1u) << name;
    }
  }
}

// The DOS header gives the place and length of both parts in numbers, so text put into the
// PostScript section makes three of them wrong or stale: the section's length, the preview's
// offset and the checksum.
TEST_F(PostScriptHandlerTest, InjectionIntoADosEpsFileMovesWhatFollowsThePostScript) {
  const std::string postScript = kEps + "%%EndComments\n%%BeginSetup\n%%EndSetup\n%%Trailer\n";
  const std::string tiff = "TIFF preview";
  const auto psLength = static_cast<XMP_Uns32>(postScript.size());
  const auto bytes =
      DosHeader(psLength, 32 + psLength, static_cast<XMP_Uns32>(tiff.size()), "\x12\x34") +
      postScript + tiff;
  {
    XMPFiles files;
    ASSERT_NE(Open(files, bytes, "eps", OpenForUpdate), nullptr);
    TXMPMeta meta;
    meta.WriteProperty(xmp_test::kNS, "which", "new");
    files.PutXMP(meta);
    files.CloseFile();
  }
  const std::string updated = pryv_test::read_text(path);
  const std::string packet = PacketHolding(updated, "new");
  // An injection into an EPS adds five texts: the hint, the text before the packet, the packet,
  // the text behind it and the trailer text. Their sum is how far the preview moves.
  const auto growth =
      static_cast<XMP_Uns32>(kMainFirst.size() + kEpsPrePacket.size() + packet.size() +
                             kEpsPostPacket.size() + kEpsTrailer.size());
  const std::string newPostScript = Expected(
      kEps + "{H}%%EndComments\n%%BeginSetup\n{P}%%EndSetup\n%%Trailer{T}\n", packet, true);
  // The preview's offset grows with the PostScript length, while its own length and bytes stay.
  // The checksum becomes FF FF, the value that tells readers of this format not to check it.
  EXPECT_EQ(updated, DosHeader(psLength + growth, 32 + psLength + growth,
                               static_cast<XMP_Uns32>(tiff.size()), "\xFF\xFF") +
                         newPostScript + tiff);
  EXPECT_EQ(WhichInFile(), "new");
}

// Each case is refused when the file is closed, with an error that says why. The document has to
// keep its bytes and nothing may be left beside it.
TEST_F(PostScriptHandlerTest, AnUpdateThatCannotBePlacedLeavesTheFileAsItWas) {
  const char* kNoRoom = "108 No room for the XMP packet beside the file's own";
  // A packet that would grow in place, but pushes a DOS EPS preview's offset past 32 bits.
  const std::string growable = kEps +
                               "%QLT_ContainsXMP: MainFirst\n%%EndComments\n"
                               "currentfile 0 (% &&end EPS XMP packet marker&&)\n"
                               "/SubFileDecode filter EPSHandler1_ReadMetadata_pdfmark\n" +
                               TightPacket() + "\n% &&end EPS XMP packet marker&&\n%%EOF\n";
  // 0xFFFFFFF0 is 16 below 2^32, so any growth of 16 bytes or more no longer fits the field. The
  // file holds no preview at that place; the number in the header is enough to bring about the
  // refusal.
  const std::string farPreview =
      DosHeader(static_cast<XMP_Uns32>(growable.size()), 0xFFFFFFF0, 1, "\x12\x34") + growable;
  struct Case {
    const char* name;
    const char* extension;
    std::string bytes;
    const char* failure;
  };
  // The first file has no packet, but also no place known for the hint and the new packet. The
  // next four have packets of their own that cannot take the new one, and these bar an injection,
  // whether a hint names them, disowns them or is not there. In the last the packet itself could
  // grow, and only the preview's offset stands in the way.
  const Case kCases[] = {
      {"no hint and no end of the header comments", "eps", kEps + "%%Title: t\n%%Creator: c\n",
       "108 %%EndComment Missing"},
      // A second packet is never written beside the file's own.
      {"the only packet, which no hint names, without room", "eps",
       kEps + "%%Title: t\n" + OldPacket() + "\n%%EOF\n", kNoRoom},
      {"the named packet without room", "ps",
       kPs + "%QLT_ContainsXMP: MainFirst\n%%EndComments\n" + TightPacket() +
           "\n%%Page: 1 1\n%%Trailer\n%%EOF\n",
       kNoRoom},
      {"a packet a NoMain hint disowns", "eps",
       kEps + "%QLT_ContainsXMP: NoMain\n%%EndComments\n" + OldPacket() + "\n%%EOF\n", kNoRoom},
      {"two packets no hint names", "ps",
       kPs + "%%EndComments\n" + OldPacket() + "\n" + OldPacket() + "\n%%EOF\n", kNoRoom},
      {"a preview offset that would overflow", "eps", farPreview,
       "108 DOS EPS header offset out of range"},
  };
  for (const Case& c : kCases) {
    for (const XMP_OptionBits closeFlags :
         {XMP_OptionBits{0}, XMP_OptionBits{kXMPFiles_SafeUpdate}}) {
      XMPFiles files;
      ASSERT_NE(Open(files, c.bytes, c.extension, OpenForUpdate), nullptr) << c.name;
      TXMPMeta meta;
      // 3004 characters exceed the padding of both the tight and the ordinary packet, so an
      // overwrite in place is out of the question.
      meta.WriteProperty(xmp_test::kNS, "which", "new " + std::string(3000, 'n'));
      files.PutXMP(meta);
      // Only the close stands inside Outcome: PutXMP is expected to succeed, and the refusal to
      // come when the update is written.
      EXPECT_EQ(Outcome([&] { files.CloseFile(closeFlags); }), c.failure) << c.name;
      EXPECT_EQ(pryv_test::read_text(path), c.bytes) << c.name;
      // A safe update may have begun a temporary file, which must be gone after the refusal.
      EXPECT_EQ(pryv_test::files_in(dir.path()).size(), 1u) << c.name;
    }
  }
}

// A reader that shares no code with the handler has to find the packet by the texts around it. The
// option -s3 prints the bare value, so the output is the label and a line end.
TEST_F(PostScriptHandlerTest, ExiftoolReadsTheInjectedPacket) {
  if (!xmp_test::ExiftoolAvailable()) GTEST_SKIP() << "exiftool missing";
  {
    XMPFiles files;
    ASSERT_NE(Open(files, kEps + "%%EndComments\n%%BeginSetup\n%%EndSetup\n%%Trailer\n%%EOF\n",
                   "eps", OpenForUpdate),
              nullptr);
    TXMPMeta meta;
    meta.WriteProperty(kXMP_NS_XMP, "Label", "injected label");
    files.PutXMP(meta);
    files.CloseFile();
  }
  EXPECT_EQ(xmp_test::Output("exiftool -s3 -XMP-xmp:Label " + xmp_test::Quoted(path.string())),
            "injected label\n");
}

// Documents as a real producer writes them: Ghostscript's PostScript and EPS, with a title that
// exiftool adds to the header and, in one, a packet exiftool adds. They are recognised, their
// header is imported, a packet goes into the one without, grows in an update, and Ghostscript still
// renders every result.
TEST_F(PostScriptHandlerTest, DocumentsOfRealProducersAreReadInjectedAndUpdated) {
  const auto have = [](const char* command) {
    return std::system((std::string(command) + " > /dev/null 2>&1").c_str()) == 0;
  };
  if (!have("gs --version") || !xmp_test::ExiftoolAvailable()) {
    GTEST_SKIP() << "Ghostscript or exiftool missing";
  }
  const auto source = xmp_test::WriteFile(
      dir / "drawing.src", "%!\nnewpath 10 10 moveto 50 50 lineto stroke showpage\n");
  // The nullpage device runs the whole program and draws nothing. An error in the PostScript gives
  // an exit code other than 0, so a text injected at a wrong place that breaks the program shows
  // here.
  const auto renders = [&](const std::filesystem::path& file) {
    return std::system(("gs -q -dBATCH -dNOPAUSE -dSAFER -sDEVICE=nullpage " +
                        xmp_test::Quoted(file.string()) + " > /dev/null 2>&1")
                           .c_str()) == 0;
  };
  struct Case {
    const char* name;
    const char* device;
    XMP_FileFormat format;
    const char* exiftoolXmp;  // exiftool's arguments that add a packet, or ""
  };
  // The first two files come without a packet, so their first update injects one and their second
  // makes it grow. The third brings a packet from exiftool, which can only be overwritten within
  // its room.
  const Case kCases[] = {
      {"doc.eps", "eps2write", kXMP_EPSFile, ""},
      {"doc.ps", "ps2write", kXMP_PostScriptFile, ""},
      {"tagged.eps", "eps2write", kXMP_EPSFile, "-XMP-dc:Description='From exiftool'"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    const std::filesystem::path file = dir / c.name;
    const std::string quoted = xmp_test::Quoted(file.string());
    // The creation date is fixed so that its import can be compared.
    ASSERT_EQ(
        std::system(("SOURCE_DATE_EPOCH=1700000000 gs -q -dBATCH -dNOPAUSE -dSAFER -sDEVICE=" +
                     std::string(c.device) + " -sOutputFile=" + quoted + " " +
                     xmp_test::Quoted(source.string()))
                        .c_str()),
        0);
    // The title is written into the header comments, not into XMP, so that finding it in dc:title
    // shows the import of native values.
    ASSERT_EQ(std::system(("exiftool -q -overwrite_original -PostScript:Title='Harbour at dawn' " +
                           std::string(c.exiftoolXmp) + " " + quoted)
                              .c_str()),
              0);

    XMP_FileFormat format = kXMP_UnknownFile;
    const TXMPMeta read = xmp_test::ReadXMPAt(file, &format);
    EXPECT_EQ(format, c.format);
    std::string title, tool, created, description;
    read.ReadProperty(kXMP_NS_DC, "title[1]", &title, nullptr);
    read.ReadProperty(kXMP_NS_XMP, "CreatorTool", &tool, nullptr);
    read.ReadProperty(kXMP_NS_XMP, "CreateDate", &created, nullptr);
    read.ReadProperty(kXMP_NS_DC, "description[1]", &description, nullptr);
    EXPECT_EQ(title, "Harbour at dawn");
    // The comment goes on with the version, which depends on the program installed, so only the
    // start is compared.
    EXPECT_TRUE(tool.starts_with("GPL Ghostscript")) << tool;
    // 1700000000 seconds after the start of 1970 are 14 November 2023, 22:13:20 UTC, the time
    // given to Ghostscript above.
    EXPECT_EQ(created, "2023-11-14T22:13:20Z");
    EXPECT_EQ(description, *c.exiftoolXmp != 0 ? "From exiftool" : "");

    std::string labelBefore;
    // The order matters: the short label has to be in the file before the long one is tried, so
    // that growth is tested on an updated file and a refusal has an earlier label to keep.
    for (const std::string& label : {std::string("short"), std::string(5000, 'l')}) {
      // exiftool's packet is read by a byte count and cannot grow where it is, and no second
      // packet goes beside it: a larger one is refused, the file left as it was.
      const bool outgrowsExiftools = *c.exiftoolXmp != 0 && label.size() > 100;
      const std::string before = pryv_test::read_text(file);
      EXPECT_EQ(xmp_test::UpdateXMPAt(
                    file, [&](TXMPMeta& meta) { meta.WriteProperty(kXMP_NS_XMP, "Label", label); }),
                outgrowsExiftools ? "108 No room for the XMP packet beside the file's own" : "");
      // After a refusal both readers must still find the label of the round before.
      const std::string expected = outgrowsExiftools ? labelBefore : label;
      if (outgrowsExiftools) {
        EXPECT_EQ(pryv_test::read_text(file), before);
      }
      EXPECT_EQ(xmp_test::Output("exiftool -q -s3 -XMP-xmp:Label " + quoted), expected + "\n");
      std::string again;
      xmp_test::ReadXMPAt(file).ReadProperty(kXMP_NS_XMP, "Label", &again, nullptr);
      EXPECT_EQ(again, expected);
      // The file is rendered after each round, so an injection, a growth and a refusal all have to
      // leave a program that runs.
      EXPECT_TRUE(renders(file));
      labelBefore = expected;
    }
  }
}

// What exiftool reports of the file, one "[group] name: value" a line in sorted order (a packet
// written anew may list its properties in another), without the lines of the file on disk and of
// the toolkit that last wrote the packet.
std::string ExiftoolTags(const std::filesystem::path& file) {
  // Errors are joined to the output, so a warning of exiftool becomes a line that the caller can
  // look for. The -a option keeps tags that occur twice, which would show a second packet.
  const std::string all =
      xmp_test::Output("exiftool -a -G1 -s " + xmp_test::Quoted(file.string()) + " 2>&1");
  std::vector<std::string> lines;
  for (size_t start = 0; start < all.size();) {
    // A last line without a line end runs to the end of the text; `start` then lands beyond it and
    // the loop stops.
    const size_t end = std::min(all.find('\n', start), all.size());
    const std::string line = all.substr(start, end - start);
    if (!line.starts_with("[System]") && !line.starts_with("[File]") &&
        !line.starts_with("[ExifTool]") && line.find("XMPToolkit") == std::string::npos) {
      lines.push_back(line);
    }
    start = end + 1;
  }
  std::sort(lines.begin(), lines.end());
  std::string kept;
  for (const std::string& line : lines) kept += line + "\n";
  return kept;
}

// An EPS as image editors write it, its packet announced by no hint: that packet is the file's
// XMP, an update rewrites it where it is, and exiftool still finds one packet, in which only what
// the update changed has changed. An update the packet has no room for leaves the file as it was.
TEST_F(PostScriptHandlerTest, AnUnannouncedPacketIsTheOneUpdated) {
  if (std::system("gs --version > /dev/null 2>&1") != 0 || !xmp_test::ExiftoolAvailable()) {
    GTEST_SKIP() << "Ghostscript or exiftool missing";
  }
  // The document is made once. The cases then work on copies of its edited text, so each starts
  // from the same bytes.
  const auto made = dir / "made.eps";
  const std::string quoted = xmp_test::Quoted(made.string());
  ASSERT_EQ(std::system(("gs -q -dBATCH -dNOPAUSE -dSAFER -sDEVICE=eps2write -sOutputFile=" +
                         quoted + " -c 'newpath 0 0 moveto 9 9 lineto stroke showpage'")
                            .c_str()),
            0);
  ASSERT_EQ(std::system(("exiftool -q -overwrite_original -XMP-dc:Title=Harbour "
                         "-XMP-dc:Rights='(c) Ann' -XMP-dc:Creator=Ann -XMP-xmp:Label=old " +
                         quoted)
                            .c_str()),
            0);
  std::string editors = pryv_test::read_text(made);
  const std::string hint = "%ADO_ContainsXMP: MainFirst\n";
  // The check has to come before the erase, which would throw if the hint were not found.
  ASSERT_NE(editors.find(hint), std::string::npos);
  // With this line gone nothing in the header announces the packet that exiftool wrote, which is
  // the situation to be tested.
  editors.erase(editors.find(hint), hint.size());

  struct Case {
    const char* name;
    XMP_OptionBits flags;
    std::string label;
    const char* failure;
  };
  // Each label is tried with only the packet handled and with the native values imported as well.
  // "new" has the length of "old" and fits, while 5000 characters do not.
  const Case kCases[] = {
      {"the packet alone", OpenForUpdate | kXMPFiles_XMPOnly, "new", ""},
      {"with the native values", OpenForUpdate, "new", ""},
      {"the packet alone, too large", OpenForUpdate | kXMPFiles_XMPOnly, std::string(5000, 'l'),
       "108 No room for the XMP packet beside the file's own"},
      {"with the native values, too large", OpenForUpdate, std::string(5000, 'l'),
       "108 No room for the XMP packet beside the file's own"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    // The path is set directly and not through Open, which would empty the directory and give no
    // way to pass by the check for the handler's type.
    path = xmp_test::WriteFile(dir / "editor.eps", editors);
    const std::string before = ExiftoolTags(path);
    // Makes sure that exiftool prints the tags in the column layout the comparisons below rely on.
    ASSERT_NE(before.find("[XMP-dc]        Rights                          : (c) Ann"),
              std::string::npos)
        << before;
    {
      XMPFiles files;
      ASSERT_TRUE(files.Open(nullptr, path.c_str(), kXMP_UnknownFile, c.flags));
      TXMPMeta meta;
      ASSERT_TRUE(files.GetXMP(&meta, nullptr, nullptr, nullptr));
      std::string title;
      EXPECT_TRUE(meta.ReadProperty(kXMP_NS_DC, "title[1]", &title, nullptr));
      EXPECT_EQ(title, "Harbour");
      meta.WriteProperty(kXMP_NS_XMP, "Label", c.label);
      files.PutXMP(meta);
      // A packet that is too large is refused here and not in PutXMP, so the error is caught
      // around the close alone.
      EXPECT_EQ(Outcome([&] { files.CloseFile(); }), c.failure);
    }
    const std::string after = ExiftoolTags(path);
    EXPECT_EQ(after.find("Warning"), std::string::npos) << after;
    if (*c.failure != 0) {
      EXPECT_EQ(pryv_test::read_text(path), editors);
      continue;
    }
    // An equal size shows that the packet was rewritten within its own room and that nothing was
    // added, neither a hint nor a second packet.
    EXPECT_EQ(pryv_test::read_text(path).size(), editors.size());
    if (c.flags & kXMPFiles_XMPOnly) {
      // With the packet alone, the two reports may differ in the label line and in nothing else.
      // If the old line were not in the first report, the replacement would change nothing and the
      // comparison would fail.
      EXPECT_EQ(after, Replaced(before, "Label                           : old\n",
                                "Label                           : new\n"));
    } else {
      // With native values the import may add properties taken from the header, so the reports are
      // not compared whole. The new label and the untouched rights line are looked for instead.
      EXPECT_NE(after.find("[XMP-xmp]       Label                           : new"),
                std::string::npos)
          << after;
      EXPECT_NE(after.find("[XMP-dc]        Rights                          : (c) Ann"),
                std::string::npos)
          << after;
    }
  }
}

}  // namespace
