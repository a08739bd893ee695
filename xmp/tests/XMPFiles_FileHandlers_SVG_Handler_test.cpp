// The SVG handler: which files it takes, the packet it finds in each of its forms, title and
// description read from and written back to their elements, rewrites that change nothing but the
// edited places (the result read back by exiftool as a black-box peer), gzip drawings that stay
// gzip with their header, and updates that cannot be made.
#include <gtest/gtest.h>
#include <zlib.h>

#include <optional>
#include <string>
#include <vector>

#include "XMPFiles/FileHandlers/SVG_Handler.hpp"
#include "XMPFiles/HandlerTable.hpp"
#include "XMPFiles/XMPFiles.hpp"
#include "exiftool_support.hpp"
#include "memory_io.hpp"
#include "xmp_files_support.hpp"
#include "zlib_test_support.hpp"

namespace {

using namespace xmp_test;

// Feeds hand-written drawings, plain or gzipped, to the SVG handler and compares the text that
// comes out with an expected text. Expected drawings carry the mark "{packet}", which is replaced
// by the packet read back from the updated file, so the comparison fixes what surrounds the packet
// without predicting its bytes. Gzip results are inflated first, and their header fields can be
// checked separately. Updates go through files in the fixture's directory, or through a MemoryIO
// with a limited number of writes where a failure is wanted. exiftool serves as a second reader
// where it is installed.
class SVGHandlerTest : public FilesTest {};

// Declares SVG as the default namespace. The update test also uses this text as a prefix to pick
// out the drawings exiftool can read.
const std::string kOpen = "<svg xmlns=\"http://www.w3.org/2000/svg\">";

struct GzipFields {
  int text = 1;
  uLong time = 1700000000;
  int os = 3;
};

std::string Gzip(const std::string& text, const GzipFields& fields = {}) {
  gz_header header{};
  header.text = fields.text;
  header.time = fields.time;
  header.os = fields.os;
  // 31 is zlib's window size of 15 plus 16, which asks for the gzip format with its header instead
  // of the zlib one.
  return Compressed(text, 31, &header);
}

// The inflated text, and the header fields it was written with.
std::string Gunzip(const std::string& bytes, GzipFields* fields) {
  gz_header header{};
  // The header is filled in while the text is inflated, so its fields can be copied out only
  // afterwards.
  const std::string text = Inflated(bytes, 31, &header);
  *fields = {header.text, header.time, header.os};
  return text;
}

// Replaces each occurrence and goes on behind the inserted text, so a replacement that contains
// the searched text is not replaced again. The searched text must not be empty, or the loop would
// not end.
std::string Replaced(std::string text, const std::string& from, const std::string& to) {
  for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size())) {
    text.replace(at, from.size(), to);
  }
  return text;
}

// A packet in one of the forms the handler finds, naming itself in xmp:Label, with a dc:title
// when one is given.
std::string PacketOf(const char* label, XMP_OptionBits options, const char* title = nullptr) {
  TXMPMeta meta;
  meta.WriteProperty(kXMP_NS_XMP, "Label", label);
  if (title != nullptr) meta.WriteLocalizedText(kXMP_NS_DC, "title", "", "x-default", title);
  std::string packet;
  // Options of 0 give a packet between xpacket instructions. The omit flags strip that wrapper
  // and, if asked, the x:xmpmeta element as well, leaving a bare rdf:RDF.
  meta.SerializePacket(&packet, kXMP_UseCompactFormat | options, 0);
  return packet;
}

// Strips blanks and line breaks at both ends: for " <a>\n" the first kept index is 1 and the last
// 3, so 3 characters remain. The text must hold something other than blanks, since substr throws
// when nothing is found.
std::string Trimmed(const std::string& text) {
  const size_t first = text.find_first_not_of(" \n");
  return text.substr(first, text.find_last_not_of(" \n") + 1 - first);
}

std::string Label(const TXMPMeta& meta) {
  std::string value;
  meta.ReadProperty(kXMP_NS_XMP, "Label", &value, nullptr);
  return value;
}

std::string TitleOf(const TXMPMeta& meta) {
  std::string value;
  meta.ReadLocalizedText(kXMP_NS_DC, "title", "", "x-default", nullptr, &value, nullptr);
  return value;
}

// The packet bytes as the file holds them, "" when none.
std::string PacketIn(const std::filesystem::path& path) {
  XMPFiles files;
  // The question mark keeps a file that cannot be opened apart from one without a packet.
  if (!files.Open(nullptr, path.c_str(), kXMP_UnknownFile, kXMPFiles_OpenForRead)) return "?";
  XMP_StringPtr text = nullptr;
  XMP_StringLen length = 0;
  if (!files.GetXMP(nullptr, &text, &length, nullptr)) return "";
  // The bytes are copied while the XMPFiles object that handed out the pointer still exists.
  return std::string(text, length);
}

TEST_F(SVGHandlerTest, DrawingsAreTakenByTheirRootWithinTheFirstBytes) {
  const std::string drawing = kOpen + "<g/></svg>";
  std::string noise;  // text that deflate cannot shrink
  // A fixed pseudo-random sequence, so each run sees the same letters. A random choice among 26
  // letters carries about 4.7 bits, so 3000 of them take some 1760 bytes even when deflated, and
  // the first 1 KiB of the gzip file cannot reach the root behind them. The upper bits are used
  // because the low bits of such a generator repeat quickly.
  for (XMP_Uns32 x = 1; noise.size() < 3000; x = x * 1103515245 + 12345) {
    noise += static_cast<char>('a' + (x >> 16) % 26);
  }
  struct Case {
    const char* name;
    std::string bytes;
    bool taken;
  };
  // The two comments around 8 KiB put the root at offset 8207, past the limit of 8192, and at
  // 7007, inside it. The noise case is the gzip counterpart, where the limit applies to the
  // compressed bytes.
  const Case kCases[] = {
      {"a drawing", drawing, true},
      {"a UTF-16 mark", "\xFF\xFE" + drawing, false},
      {"too short", "<sv", false},
      {"another root", "<html xmlns=\"http://www.w3.org/2000/svg\"/>", false},
      {"the root past 8 KiB", "<!--" + std::string(8200, '-') + "-->" + drawing, false},
      {"the root within 8 KiB", "<!--" + std::string(7000, ' ') + "-->" + drawing, true},
      {"gzip", Gzip(drawing), true},
      {"gzip, the root past what 1 KiB inflates to", Gzip("<!--" + noise + "-->" + drawing), false},
  };
  for (const Case& c : kCases) {
    MemoryIO file(c.bytes);
    EXPECT_EQ(SVG_CheckFormat(kXMP_SVGFile, "", &file, nullptr), c.taken) << c.name;
  }
  XMPFiles files;
  ASSERT_TRUE(files.Open(nullptr, WriteFile(dir / "a.svg", drawing).c_str(), kXMP_UnknownFile,
                         kXMPFiles_OpenForRead));
  EXPECT_EQ(files.format, kXMP_SVGFile);
}

TEST_F(SVGHandlerTest, ThePacketIsFoundInEachFormAndTheTitleElementWins) {
  const std::string wrapped = PacketOf("wrapped", 0, "packet title");
  // The element forms as they stand in the file, without the blanks around them.
  const std::string bare = Trimmed(PacketOf("bare", kXMP_OmitPacketWrapper, "packet title"));
  const std::string rdf =
      Trimmed(PacketOf("rdf", kXMP_OmitPacketWrapper | kXMP_OmitXMPMetaElement, "packet title"));
  // Renames the prefix in the tags and in its declaration. Both are needed, or the element would
  // use a prefix that is not declared and the drawing would not parse.
  const std::string otherPrefix =
      Replaced(Replaced(bare, "x:xmp", "meta:xmp"), "xmlns:x=", "xmlns:meta=");
  struct Case {
    const char* name;
    std::string bytes;
    std::string packet;  // the bytes found, "" for none; or the error thrown
    const char* label;
    const char* title;
  };
  // Reading fails in two ways: 201 for a file that cannot be parsed as it stands, and 108 for
  // well-formed XML with another root. The html root gives a different message depending on
  // whether a title element occurs in it. The packet, where there is one, is expected without the
  // blanks around it, and a title element overrides the packet's dc:title.
  const Case kCases[] = {
      {"between xpacket instructions", kOpen + "<metadata>\n" + wrapped + "\n</metadata><g/></svg>",
       wrapped, "wrapped", "packet title"},
      {"an x:xmpmeta element", kOpen + "<metadata>" + bare + "</metadata></svg>", bare, "bare",
       "packet title"},
      {"x:xmpmeta under a longer prefix", kOpen + "<metadata>" + otherPrefix + "</metadata></svg>",
       otherPrefix, "bare", "packet title"},
      {"a bare rdf:RDF element", kOpen + "<metadata> " + rdf + " </metadata></svg>", rdf, "rdf",
       "packet title"},
      {"the title element over the packet's",
       kOpen + "<title>drawn title</title><metadata>" + bare + "</metadata></svg>", bare, "bare",
       "drawn title"},
      {"no metadata, a title", kOpen + "<title>drawn title</title><g/></svg>", "", "",
       "drawn title"},
      {"metadata without a packet", kOpen + "<metadata><other/></metadata></svg>", "", "", ""},
      {"gzip", Gzip(kOpen + "<metadata>" + bare + "</metadata></svg>"), bare, "bare",
       "packet title"},
      {"a UTF-16 mark", "\xFE\xFF" + kOpen + "</svg>", "201 Invalid SVG file", "", ""},
      {"malformed", kOpen + "<metadata></svg>", "201 Invalid SVG file", "", ""},
      {"no registered element", "<html><p/></html>", "108 Not a valid SVG File", "", ""},
      {"another root", "<html><title>T</title></html>", "108 Not able to parse such SVG File", "",
       ""},
  };
  const HandlerRecord* record = HandlerTable::Get().LookupRecord(kXMP_SVGFile);
  ASSERT_NE(record, nullptr);
  for (const Case& c : kCases) {
    const auto path = WriteFile(dir / "read.svg", c.bytes);
    XMPFiles files;
    std::string packet;
    PacketDescriptor info;
    TXMPMeta meta;
    // Opened with the handler itself, so that files the format check refuses reach it too.
    const std::string failure = Outcome([&] {
      // A failed assertion here leaves only the lambda; the comparisons below still run on the
      // empty values.
      ASSERT_TRUE(files.OpenWithHandler(record, nullptr, path.c_str(), kXMPFiles_OpenForRead));
      XMP_StringPtr text = nullptr;
      XMP_StringLen length = 0;
      files.GetXMP(&meta, &text, &length, &info);
      // A drawing with a title element but no packet still yields metadata, so the text counts as
      // found only when the descriptor gives it a place in the file.
      if (info.offset >= 0) packet.assign(text, length);
    });
    if (!failure.empty()) {
      // For the failing cases the packet column holds the error text. If such a case does not
      // throw, the packet comparison below fails instead.
      EXPECT_EQ(failure, c.packet) << c.name;
      continue;
    }
    EXPECT_EQ(packet, c.packet) << c.name;
    // In a gzip file the packet does not appear among the raw bytes, so its offset is compared for
    // plain drawings only.
    if (!packet.empty() && c.bytes.find(packet) != std::string::npos) {
      EXPECT_EQ(info.offset, static_cast<XMP_Int64>(c.bytes.find(packet))) << c.name;
    }
    EXPECT_EQ(Label(meta), c.label) << c.name;
    EXPECT_EQ(TitleOf(meta), c.title) << c.name;
  }
}

TEST_F(SVGHandlerTest, AnUpdateEditsOnlyTheTitleTheDescriptionAndThePacket) {
  // This packet keeps its wrapper and is expected to be overwritten at its own length. The next
  // one has no wrapper.
  const std::string roomy = PacketOf("old", 0);
  const std::string tight = PacketOf("old", kXMP_OmitPacketWrapper);
  struct Case {
    const char* name;
    std::string bytes;
    // Without a value the property is not touched, which differs from the empty string.
    std::optional<std::string> title;  // "" removes dc:title
    std::optional<std::string> desc;
    std::string expected;  // "{packet}" stands for the packet written
    bool gzip = false;
    XMP_OptionBits closeFlags = 0;
  };
  // New elements go before the root's first child element, behind the blanks that precede it, in
  // the order title, desc, metadata, each followed by a line break. A root holding only text gets
  // them before its end tag. Elements already there are edited where they stand, even when the
  // title comes after the packet. A removed title takes the blanks behind it along, and a metadata
  // element without a packet loses its old content. New elements take the prefix the drawing uses
  // for SVG, as in s:title.
  const Case kCases[] = {
      {"nothing present", kOpen + "\n  <g/>\n</svg>", "T", "D",
       kOpen + "\n  <title>T</title>\n<desc>D</desc>\n<metadata>{packet}</metadata>\n<g/>\n</svg>"},
      {"a root holding only text", kOpen + "text</svg>", "T", std::nullopt,
       kOpen + "text<title>T</title>\n<metadata>{packet}</metadata>\n</svg>"},
      {"a prefixed SVG namespace", "<s:svg xmlns:s=\"http://www.w3.org/2000/svg\"><s:g/></s:svg>",
       "T", std::nullopt,
       "<s:svg xmlns:s=\"http://www.w3.org/2000/svg\"><s:title>T</s:title>\n"
       "<s:metadata>{packet}</s:metadata>\n<s:g/></s:svg>"},
      {"an emptied title", kOpen + "<title>Old</title>\n  <g/></svg>", "", std::nullopt,
       kOpen + "<metadata>{packet}</metadata>\n<g/></svg>"},
      {"an escaped title", kOpen + "<title>Old</title><g/></svg>", "a<b&c>", std::nullopt,
       kOpen + "<title>a&lt;b&amp;c&gt;</title><metadata>{packet}</metadata>\n<g/></svg>"},
      {"a description after an unchanged title", kOpen + "<title>T</title>\n<g/></svg>",
       std::nullopt, "D",
       kOpen + "<title>T</title>\n<desc>D</desc>\n<metadata>{packet}</metadata>\n<g/></svg>"},
      {"a title after the packet",
       kOpen + "<metadata>" + Trimmed(tight) + "</metadata><title>Old</title></svg>", "New",
       std::nullopt, kOpen + "<metadata>{packet}</metadata><title>New</title></svg>"},
      {"a metadata element without a packet", kOpen + "<metadata><other/></metadata>\n<g/></svg>",
       std::nullopt, std::nullopt, kOpen + "<metadata>{packet}</metadata>\n<g/></svg>"},
      {"the same length", kOpen + "<metadata>" + roomy + "</metadata></svg>", std::nullopt,
       std::nullopt, kOpen + "<metadata>{packet}</metadata></svg>"},
      {"gzip, the same length", kOpen + "<metadata>" + roomy + "</metadata></svg>", std::nullopt,
       std::nullopt, kOpen + "<metadata>{packet}</metadata></svg>", true},
      {"gzip, rewritten", kOpen + "<g/></svg>", "T", std::nullopt,
       kOpen + "<title>T</title>\n<metadata>{packet}</metadata>\n<g/></svg>", true},
      {"gzip, rewritten in a safe update", kOpen + "<g/></svg>", "T", std::nullopt,
       kOpen + "<title>T</title>\n<metadata>{packet}</metadata>\n<g/></svg>", true,
       kXMPFiles_SafeUpdate},
  };
  // Time and system differ from the defaults of GzipFields, so an update that wrote a fresh header
  // instead of keeping the old one would be noticed.
  const GzipFields fields{1, 1234567890, 11};
  std::vector<std::string> peerFiles;  // read back by exiftool at the end, in one run
  std::string peerLabels;
  for (const Case& c : kCases) {
    // Each case gets a file of its own, because exiftool reads them together after the loop.
    const auto path =
        WriteFile(dir / (std::string(c.name) + ".svg"), c.gzip ? Gzip(c.bytes, fields) : c.bytes);
    const auto edit = [&](TXMPMeta& meta) {
      meta.WriteProperty(kXMP_NS_XMP, "Label", "new");
      if (c.title.has_value()) {
        if (c.title->empty()) {
          meta.RemoveProperty(kXMP_NS_DC, "title");
        } else {
          meta.WriteLocalizedText(kXMP_NS_DC, "title", "", "x-default", *c.title);
        }
      }
      if (c.desc.has_value()) {
        meta.WriteLocalizedText(kXMP_NS_DC, "description", "", "x-default", *c.desc);
      }
    };
    ASSERT_EQ(UpdateXMPAt(path, edit, c.closeFlags), "") << c.name;
    std::string written = pryv_test::read_text(path);
    if (c.gzip) {
      GzipFields kept;
      // The comparison is made on the inflated text, as the compressed bytes may differ for the
      // same drawing.
      written = Gunzip(written, &kept);
      EXPECT_EQ(kept.text, fields.text) << c.name;
      EXPECT_EQ(kept.time, fields.time) << c.name;
      EXPECT_EQ(kept.os, fields.os) << c.name;
    }
    const std::string packet = PacketIn(path);
    // This fixes everything around the packet. What the packet says is checked through its label
    // by exiftool below.
    EXPECT_EQ(written, Replaced(c.expected, "{packet}", packet)) << c.name;
    if (c.bytes.find(roomy) != std::string::npos) {
      EXPECT_EQ(packet.size(), roomy.size()) << c.name;  // written in place
    }
    // exiftool finds XMP only in plain drawings in the default SVG namespace.
    if (!c.gzip && c.bytes.starts_with(kOpen)) {
      peerFiles.push_back(path.string());
      peerLabels += "new\n";
    }
  }
  // The skip stands behind the loop, so the handler's own output is checked even without exiftool.
  if (!ExiftoolAvailable()) GTEST_SKIP() << "exiftool missing";
  EXPECT_EQ(LabelsReadByExiftool(peerFiles), peerLabels);
}

// A client that wants the packet alone neither reads the title and description elements nor
// writes them: only the packet changes.
TEST_F(SVGHandlerTest, APacketOnlyWriteLeavesTheElementsAlone) {
  // Gives the packet a title that the drawings below either lack as an element or contradict, so
  // reconciling in either direction would show.
  const std::string titled = PacketOf("old", 0, "From the packet");
  struct Case {
    const char* name;
    std::string bytes;
    std::string expected;  // "{packet}" stands for the packet written
  };
  // In the first case a reconciling write would add a title element. In the second, a reconciling
  // read would replace the packet's title with "The element" and bring in the description.
  const Case kCases[] = {
      {"a packet title without a title element",
       kOpen + "<metadata>" + titled + "</metadata><g/></svg>",
       kOpen + "<metadata>{packet}</metadata><g/></svg>"},
      {"a title element other than the packet's",
       kOpen + "<title>The element</title><desc>D</desc><metadata>" + titled + "</metadata></svg>",
       kOpen + "<title>The element</title><desc>D</desc><metadata>{packet}</metadata></svg>"},
  };
  for (const Case& c : kCases) {
    const auto path = WriteFile(dir / "drawing.svg", c.bytes);
    // AddProvenanceAt stands for the client that wants the packet alone.
    ASSERT_EQ(AddProvenanceAt(path), "") << c.name;
    EXPECT_EQ(pryv_test::read_text(path), Replaced(c.expected, "{packet}", PacketIn(path)))
        << c.name;
    XMPFiles files;
    // Opened for the packet alone, the file must give the packet's title even where a title
    // element says otherwise.
    ASSERT_TRUE(files.Open(nullptr, path.c_str(), kXMP_UnknownFile, kXMPFiles_XMPOnly));
    TXMPMeta packetOnly;
    ASSERT_TRUE(files.GetXMP(&packetOnly, nullptr, nullptr, nullptr));
    EXPECT_EQ(TitleOf(packetOnly), "From the packet") << c.name;
    EXPECT_FALSE(packetOnly.HasProperty(kXMP_NS_DC, "description")) << c.name;
  }
}

// A reconciling update that changes nothing read from the drawing leaves all but the packet as it
// was: title and description elements keep their bytes, also those the import reads in part (the
// first run of their text) or not at all (no text).
TEST_F(SVGHandlerTest, AnUnrelatedUpdateChangesOnlyThePacket) {
  const std::string roomy = PacketOf("old", 0);
  const std::string tight = Trimmed(PacketOf("old", kXMP_OmitPacketWrapper));
  // The entity and the line break are places where the text can be split into runs. Writing back
  // only the first run would shorten the elements, and the exact comparison would show it.
  const std::string texts =
      "\n  <title>Harbour &amp; dock</title>\n  <desc>First line\nsecond line</desc>\n  ";
  const std::string rest = "\n  <rect width=\"5\" height=\"5\"/>\n</svg>\n";
  struct Case {
    const char* name;
    std::string bytes;
    std::string expected;  // "{packet}" stands for the packet written
    bool gzip = false;
  };
  // The same texts are kept while the packet is overwritten, replaced, added or held in a gzip
  // file. An added metadata element goes behind the description and its blanks, before the next
  // element. Empty title and desc elements must be neither removed nor filled nor spelled
  // differently: <title/> stays <title/>.
  const Case kCases[] = {
      {"the packet written in place", kOpen + texts + "<metadata>" + roomy + "</metadata>" + rest,
       kOpen + texts + "<metadata>{packet}</metadata>" + rest},
      {"the drawing rewritten", kOpen + texts + "<metadata>" + tight + "</metadata>" + rest,
       kOpen + texts + "<metadata>{packet}</metadata>" + rest},
      {"a metadata element added", kOpen + texts + "<g/>" + rest,
       kOpen + texts + "<metadata>{packet}</metadata>\n<g/>" + rest},
      {"empty elements",
       kOpen + "<title/>\n<desc></desc>\n<metadata>" + tight + "</metadata>" + rest,
       kOpen + "<title/>\n<desc></desc>\n<metadata>{packet}</metadata>" + rest},
      {"gzip", kOpen + texts + "<metadata>" + tight + "</metadata>" + rest,
       kOpen + texts + "<metadata>{packet}</metadata>" + rest, true},
  };
  // This test does not skip without exiftool; it merely leaves out the comparisons that need it.
  const bool peer = ExiftoolAvailable();
  for (const Case& c : kCases) {
    const auto path = WriteFile(dir / "drawing.svg", c.gzip ? Gzip(c.bytes) : c.bytes);
    // Taken before the update, so that exiftool's own view of the drawing can be compared with the
    // one afterwards.
    const std::string tagsBefore = peer ? NativeTagsReadByExiftool(path.string()) : "";
    ASSERT_EQ(
        UpdateXMPAt(path, [](TXMPMeta& meta) { meta.WriteProperty(kXMP_NS_XMP, "Label", "new"); }),
        "")
        << c.name;
    std::string written = pryv_test::read_text(path);
    GzipFields kept;
    if (c.gzip) written = Gunzip(written, &kept);
    EXPECT_EQ(written, Replaced(c.expected, "{packet}", PacketIn(path))) << c.name;
    EXPECT_EQ(Label(ReadXMPAt(path)), "new") << c.name;
    if (peer && !c.gzip) {
      EXPECT_EQ(NativeTagsReadByExiftool(path.string()), tagsBefore) << c.name;
      EXPECT_EQ(LabelsReadByExiftool({path.string()}), "new\n") << c.name;
    }
  }
}

// A gzip drawing of a quarter of a megabyte that inflates past a quarter of a gigabyte is a
// damaged file, not one to hold in memory, though drawings may reach 2 GiB.
TEST_F(SVGHandlerTest, ACompressionBombIsADamagedFile) {
  // 257 MiB is just 1 MiB more than a quarter of a gigabyte, so the limit is tried close to its
  // edge. The drawing handed in is itself a valid one.
  const std::string bomb = Bomb(257ull << 20, 31, kOpen + "<g/></svg>");
  // Makes sure the file is small on disk, so that its inflated size is what gets it refused.
  ASSERT_LT(bomb.size(), 1u << 20);
  const auto path = WriteFile(dir / "bomb.svg", bomb);
  XMPFiles files;
  EXPECT_TRUE(Outcome([&] {
                files.OpenWithHandler(HandlerTable::Get().LookupRecord(kXMP_SVGFile), nullptr,
                                      path.c_str(), kXMPFiles_OpenForRead);
              }).starts_with("7 XMP_Enforce failed"));
  // A failed open must leave no handler behind in the XMPFiles object.
  EXPECT_EQ(files.handler, nullptr);
}

TEST_F(SVGHandlerTest, AnUpdateThatCannotBeMadeLeavesTheFileAsItWas) {
  struct Case {
    const char* name;
    std::string bytes;
    int writeBudget;  // write calls that succeed; -1: all
    const char* failure;
  };
  // An empty root has no content into which elements could be put, and without a declaration of
  // the SVG URI there is no prefix to name them by. The plain write failure lets one write through
  // first, so the error comes when part of the output is already written; the gzip one fails at
  // once.
  const Case kCases[] = {
      {"an empty root", "<svg xmlns=\"http://www.w3.org/2000/svg\"/>", -1,
       "108 SVG_MetaHandler: No place for XMP in the root"},
      {"the SVG namespace undeclared", "<svg><g/></svg>", -1, "11 SVG URI not present in svg file"},
      {"a write fails", kOpen + "<g/></svg>", 1, "113 MemoryIO::Write, disk full"},
      {"a gzip write fails", Gzip(kOpen + "<g/></svg>"), 0, "113 MemoryIO::Write, disk full"},
  };
  for (const Case& c : kCases) {
    // A copy for each case, since MemoryIO takes a pointer to a counter it may change. A null
    // pointer means that writes are not limited.
    int budget = c.writeBudget;
    MemoryIO file(c.bytes, c.writeBudget < 0 ? nullptr : &budget);
    EXPECT_EQ(UpdateXMPIn(&file, kXMP_SVGFile,
                          [](TXMPMeta& meta) { meta.WriteProperty(kXMP_NS_XMP, "Label", "new"); }),
              c.failure)
        << c.name;
    // Whatever had been written before the failure, the original bytes must still be there and the
    // temporary file must be gone.
    EXPECT_EQ(file.bytes, c.bytes) << c.name;
    EXPECT_FALSE(file.HasTemp()) << c.name;
  }
}

}  // namespace
