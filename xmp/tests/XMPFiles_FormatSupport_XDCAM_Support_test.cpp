// The XDCAM camera XML: NonRealTimeMeta values imported into XMP row by row with the override
// rule, frame rates turned into duration scales, the MediaProfile title look-up, the write-back
// of title, creator and description into the document, the Access digest, and documents read
// from files (missing, malformed, with character references).
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "XMPFiles/FormatSupport/XDCAM_Support.hpp"
#include "xdcam_test_support.hpp"
#include "xmp_files_support.hpp"

namespace {

using namespace xmp_test;
using namespace XDCAM_Support;
using namespace xdcam_test;

// LastUpdate and lastUpdate differ only in case and carry different dates, so a mix-up of
// ModifyDate and MetadataDate would show. Of the two AudioRecPort codecs the first is the one
// expected in the XMP.
const std::string kFullBody =
    "<TargetMaterial umidRef=\"UMID-1\"/>\n"
    "<Title usAscii=\"Camera title\">Camera title</Title>\n"
    "<CreationDate value=\"2020-01-02T03:04:05Z\"/>\n"
    "<LastUpdate value=\"2020-02-02T00:00:00Z\"/>\n"
    "<lastUpdate value=\"2020-03-03T00:00:00Z\"/>\n"
    "<Description>A clip</Description>\n"
    "<Duration value=\"1234\"/>\n"
    "<VideoFormat><VideoLayout pixel=\"1920\" numOfVerticalLine=\"1080\" aspectRatio=\"16:9\"/>"
    "<VideoFrame formatFps=\"59.94i\" videoCodec=\"MPEG2HD\"/></VideoFormat>\n"
    "<AudioFormat><AudioRecPort audioCodec=\"LPCM16\"/><AudioRecPort audioCodec=\"Other\"/>"
    "</AudioFormat>\n"
    "<Device manufacturer=\"Maker\" modelName=\"PDW-1\" serialNo=\"42\"/>\n";

// One XMP property: a short label for the tables, and the namespace and path to read it by. A path
// ending in [1] takes the first item of an array.
struct Prop {
  const char* label;
  const char* ns;
  const char* path;
};

// Every property the import writes, by the label the cases use.
const Prop kImported[] = {
    {"identifier", kXMP_NS_DC, "identifier"},
    {"title", kXMP_NS_DC, "title[1]"},
    {"CreateDate", kXMP_NS_XMP, "CreateDate"},
    {"ModifyDate", kXMP_NS_XMP, "ModifyDate"},
    {"MetadataDate", kXMP_NS_XMP, "MetadataDate"},
    {"description", kXMP_NS_DC, "description[1]"},
    {"w", kXMP_NS_DM, "videoFrameSize/stDim:w"},
    {"h", kXMP_NS_DM, "videoFrameSize/stDim:h"},
    {"unit", kXMP_NS_DM, "videoFrameSize/stDim:unit"},
    {"aspect", kXMP_NS_DM, "videoPixelAspectRatio"},
    {"fps", kXMP_NS_DM, "videoFrameRate"},
    {"vcodec", kXMP_NS_DM, "videoCompressor"},
    {"acodec", kXMP_NS_DM, "audioCompressor"},
    {"duration", kXMP_NS_DM, "duration/xmpDM:value"},
    {"scale", kXMP_NS_DM, "duration/xmpDM:scale"},
    {"camera", kXMP_NS_DM, "cameraModel"},
    {"Model", kXMP_NS_TIFF, "Model"},
    {"Make", kXMP_NS_TIFF, "Make"},
    {"serial", kXMP_NS_EXIF_Aux, "SerialNumber"},
};

// The imported properties present in meta, as "label=value" joined by "; ".
std::string ImportedOf(const TXMPMeta& meta) {
  // The order is that of kImported, not of the document, so expected strings must follow the
  // table. Absent properties are skipped, but one that exists with no text still appears, as in
  // "description=".
  std::string out;
  for (const Prop& prop : kImported) {
    std::string value;
    if (!meta.ReadProperty(prop.ns, prop.path, &value, nullptr)) continue;
    if (!out.empty()) out += "; ";
    out += std::string(prop.label) + "=" + value;
  }
  return out;
}

class XDCAMSupportTest : public FilesTest {
 protected:
  // Every call overwrites the same doc.xml. The nodes belong to the returned parser, so it must be
  // kept alive for as long as a root taken from it is used.
  std::unique_ptr<XMLParserAdapter> Parse(const std::string& xml) {
    const auto path = WriteFile(dir / "doc.xml", xml);
    return ParseXMLFile(path.string());
  }
};

// ------------------------------------------------------------------------------------------------
// Frame rates

TEST(XDCAMFrameRate, ScalesByLeadingCharacters) {
  struct Case {
    const char* formatFps;
    const char* scale;
  };
  // The rate has to include its scan letter, so "25" and "59.94" give nothing, while characters
  // after the letter are ignored, as in "50pX". Interlaced rates count fields, two to a frame:
  // "50i" gives 1/25 where "50p" gives 1/50, and "59.94i" gives 1001/30000.
  const Case kCases[] = {
      {"25p", "1/25"},
      {"50i", "1/25"},
      {"50p", "1/50"},
      {"50pX", "1/50"},
      {"23.98p", "1001/24000"},
      {"29.97p", "1001/30000"},
      {"59.94i", "1001/30000"},
      {"59.94p", "1001/60000"},
      {"59.94p-x", "1001/60000"},
      {"24p", ""},
      {"59.94", ""},
      {"", ""},
      {"25", ""},
  };
  for (const Case& c : kCases) EXPECT_EQ(ConvertFrameRate(c.formatFps), c.scale) << c.formatFps;
}

// ------------------------------------------------------------------------------------------------
// NonRealTimeMeta import

TEST_F(XDCAMSupportTest, ImportFollowsTheRowsAndTheOverrideRule) {
  // digestFound is what permits existing XMP values to be replaced. xmpBefore is written before
  // the import, umid is the identifier handed back, and imported is the complete state afterwards,
  // including what was there before.
  struct Case {
    const char* name;
    std::string body;
    std::vector<std::pair<std::string, std::string>> xmpBefore;
    bool digestFound;
    bool result;
    const char* umid;
    const char* imported;
  };
  // Some values are derived: camera joins manufacturer and model, unit is not in the document, and
  // scale comes from the frame rate 59.94i.
  const std::string all =
      "identifier=UMID-1; title=Camera title; CreateDate=2020-01-02T03:04:05Z; "
      "ModifyDate=2020-02-02T00:00:00Z; MetadataDate=2020-03-03T00:00:00Z; description=A clip; "
      "w=1920; h=1080; unit=pixels; aspect=16:9; fps=59.94i; vcodec=MPEG2HD; acodec=LPCM16; "
      "duration=1234; scale=1001/30000; camera=Maker PDW-1; Model=PDW-1; Make=Maker; serial=42";
  // The result tells whether a row that counts was imported, not whether the XMP was touched: with
  // camera already set, Model, Make and serial are written and the result is still false. A
  // duration needs a known frame rate. With fps already "30p" the element's "50i" is not imported,
  // but it still sets the scale to 1/25.
  const Case kCases[] = {
      {"every row", kFullBody, {}, false, true, "UMID-1", all.c_str()},
      {"title kept without override",
       "<Title usAscii=\"Camera\"/>",
       {{"title", "Mine"}},
       false,
       false,
       "",
       "title=Mine"},
      {"title replaced with override",
       "<Title usAscii=\"Camera\"/>",
       {{"title", "Mine"}},
       true,
       true,
       "",
       "title=Camera"},
      {"identifier present: no UMID",
       "<TargetMaterial umidRef=\"UMID-9\"/>",
       {{"identifier", "Old"}},
       false,
       false,
       "",
       "identifier=Old"},
      {"target material with content ignored, title with text used",
       "<TargetMaterial umidRef=\"UMID-9\"><X/></TargetMaterial><Title usAscii=\"T\">Other</Title>",
       {},
       false,
       true,
       "",
       "title=T"},
      {"59.94p duration",
       "<Duration value=\"10\"/><VideoFormat><VideoFrame formatFps=\"59.94p\"/></VideoFormat>",
       {},
       false,
       true,
       "",
       "fps=59.94p; duration=10; scale=1001/60000"},
      {"24p gives no duration",
       "<Duration value=\"10\"/><VideoFormat><VideoFrame formatFps=\"24p\"/></VideoFormat>",
       {},
       false,
       true,
       "",
       "fps=24p"},
      {"frame rate without duration",
       "<VideoFormat><VideoFrame formatFps=\"25p\"/></VideoFormat>",
       {},
       false,
       true,
       "",
       "fps=25p"},
      {"duration without video format", "<Duration value=\"10\"/>", {}, false, false, "", ""},
      {"frame rate read although its row is skipped",
       "<Duration value=\"7\"/><VideoFormat><VideoFrame formatFps=\"50i\"/></VideoFormat>",
       {{"fps", "30p"}},
       false,
       true,
       "",
       "fps=30p; duration=7; scale=1/25"},
      {"video frame with content gives no frame rate",
       "<Duration value=\"7\"/><VideoFormat><VideoFrame formatFps=\"50i\"> </VideoFrame>"
       "</VideoFormat>",
       {},
       false,
       false,
       "",
       ""},
      {"half a frame size is nothing",
       "<VideoFormat><VideoLayout pixel=\"1920\"/></VideoFormat>",
       {},
       false,
       false,
       "",
       ""},
      {"manufacturer only",
       "<Device manufacturer=\"Maker\"/>",
       {},
       false,
       true,
       "",
       "camera=Maker; Make=Maker"},
      {"model only",
       "<Device modelName=\"PDW-1\"/>",
       {},
       false,
       true,
       "",
       "camera=PDW-1; Model=PDW-1"},
      {"make, model and serial alone do not count",
       "<Device manufacturer=\"M\" modelName=\"N\" serialNo=\"S\"/>",
       {{"camera", "Mine"}},
       false,
       false,
       "",
       "camera=Mine; Model=N; Make=M; serial=S"},
      {"empty description", "<Description/>", {}, false, true, "", "description="},
      {"description with element content ignored",
       "<Description>a<b/></Description>",
       {},
       false,
       false,
       "",
       ""},
  };

  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    TXMPMeta meta;
    for (const auto& [label, value] : c.xmpBefore) {
      // The title is a language alternative, so it is created through its x-default item; the
      // import then finds it as title[1]. The other labels are written directly by their path.
      if (label == "title") {
        meta.WriteLocalizedText(kXMP_NS_DC, "title", "", "x-default", value);
        continue;
      }
      for (const Prop& prop : kImported) {
        // A label that is not in kImported would write nothing and give no error, so a new case
        // must use the labels of that table.
        if (label == prop.label) meta.WriteProperty(prop.ns, prop.path, value);
      }
    }
    const auto parser = Parse(NonRealTimeMeta(c.body));
    // A failure here ends the whole test, not just this case, because the next line dereferences
    // the parser.
    ASSERT_NE(parser, nullptr);
    const XML_Node* root = RootElement(*parser);
    ASSERT_NE(root, nullptr);
    std::string umid;
    // umid starts empty for each case, so an empty expectation means that the import left it
    // alone, as when an identifier already existed.
    EXPECT_EQ(ImportNonRealTimeMeta(&meta, *root, kNRTNS, c.digestFound, &umid), c.result);
    EXPECT_EQ(umid, c.umid);
    EXPECT_EQ(ImportedOf(meta), c.imported);
  }
}

TEST_F(XDCAMSupportTest, ImportReplacesADurationStructWhole) {
  TXMPMeta meta;
  meta.WriteStructField(kXMP_NS_DM, "duration", kXMP_NS_DM, "value", "1");
  // A field that the import does not write. It would survive if the new value and scale were
  // merely set on the existing struct.
  meta.WriteStructField(kXMP_NS_DM, "duration", kXMP_NS_DM, "extra", "stale");
  const auto parser = Parse(NonRealTimeMeta(
      "<Duration value=\"99\"/><VideoFormat><VideoFrame formatFps=\"50p\"/></VideoFormat>"));
  std::string umid;
  // Override is on, since without it the existing duration would be kept.
  ASSERT_TRUE(ImportNonRealTimeMeta(&meta, *RootElement(*parser), kNRTNS, true, &umid));
  EXPECT_EQ(ImportedOf(meta), "fps=50p; duration=99; scale=1/50");
  EXPECT_FALSE(meta.HasStructField(kXMP_NS_DM, "duration", kXMP_NS_DM, "extra"));
}

// ------------------------------------------------------------------------------------------------
// MediaProfile title

TEST_F(XDCAMSupportTest, MediaproTitleComesFromTheClipsFirstMaterial) {
  // The order of the materials matters. U1 comes after a different umid and an element without
  // one, so both must be passed over. U2 appears twice, and the search ends at the first, which
  // has no title, so "Too late" must not be found.
  const std::string mediapro =
      "<?xml version=\"1.0\"?>\n<MediaProfile xmlns=\"http://xmlns.example.com/mediaProfile\">"
      "<Contents><Material umid=\"OTHER\" title=\"Not this\"/><Material title=\"No umid\"/>"
      "<Material umid=\"U1\" title=\"Clip one\"/>"
      "<Material umid=\"U2\"/><Material umid=\"U2\" title=\"Too late\"/></Contents>"
      "</MediaProfile>";
  const auto path = WriteFile(dir / "MEDIAPRO.XML", mediapro).string();
  // Holds a fitting Material under the wrong root element, so only the check of the root can turn
  // it away.
  const auto foreign = WriteFile(dir / "OTHER.XML",
                                 "<Other><Contents><Material umid=\"U1\" "
                                 "title=\"x\"/></Contents></Other>")
                           .string();
  struct Case {
    const char* name;
    std::string path;
    const char* umid;
    const char* titleBefore;
    bool digestFound;
    bool result;
    const char* titleAfter;
  };
  // Failures are quiet: a missing file, a foreign root, and an unknown or empty umid all give
  // false and leave the title as it was.
  const Case kCases[] = {
      {"found", path, "U1", nullptr, false, true, "Clip one"},
      {"first material has no title", path, "U2", nullptr, false, false, ""},
      {"title kept without override", path, "U1", "Mine", false, false, "Mine"},
      {"title replaced with override", path, "U1", "Mine", true, true, "Clip one"},
      {"unknown umid", path, "U3", nullptr, false, false, ""},
      {"empty umid", path, "", nullptr, false, false, ""},
      {"missing file", (dir / "NONE.XML").string(), "U1", nullptr, false, false, ""},
      {"not a media profile", foreign, "U1", nullptr, false, false, ""},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    TXMPMeta meta;
    // A null titleBefore leaves the XMP without a title, which differs from an empty one.
    if (c.titleBefore != nullptr) {
      meta.WriteLocalizedText(kXMP_NS_DC, "title", "", "x-default", c.titleBefore);
    }
    EXPECT_EQ(ReadMediaproClipTitle(&meta, c.umid, c.path, c.digestFound), c.result);
    std::string title;
    // The return value is not needed: when there is no title the string stays empty, and that is
    // what the cases without a title expect.
    meta.ReadLocalizedText(kXMP_NS_DC, "title", "", "x-default", nullptr, &title, nullptr);
    EXPECT_EQ(title, c.titleAfter);
  }
}

// ------------------------------------------------------------------------------------------------
// Write-back

TEST_F(XDCAMSupportTest, WriteBackAppendsMissingElementsIndented) {
  // None of the three elements that can be written back exists yet, so each has to be appended
  // behind Duration.
  const auto parser = Parse(NonRealTimeMeta("<Duration value=\"1\"/>\n"));
  XML_Node* root = RootElement(*parser);
  TXMPMeta meta;
  meta.WriteLocalizedText(kXMP_NS_DC, "title", "", "x-default", "New & <title>");
  meta.AddArrayItem(kXMP_NS_DC, "creator", kXMP_PropArrayOrdered, "Ann");
  // The second creator must not reach the document; only the first, Ann, is expected in the name
  // attribute.
  meta.AddArrayItem(kXMP_NS_DC, "creator", kXMP_PropArrayOrdered, "Bob");
  meta.WriteLocalizedText(kXMP_NS_DC, "description", "", "x-default", "Words");
  ASSERT_TRUE(WriteBackLegacyXML(root, meta, kNRTNS));

  std::string xml;
  parser->document.WriteXML(&xml);
  // Each added element gets two spaces before it and a line break with four spaces after it. The
  // two add up between neighbours, so Creator and Description start after six spaces, while Title
  // starts after two.
  EXPECT_EQ(xml,
            std::string("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<NonRealTimeMeta xmlns=\"") +
                kNRTNS +
                "\">\n<Duration value=\"1\"/>\n"
                "  <Title>New &amp; &lt;title&gt;</Title>\n    "
                "  <Creator name=\"Ann\"/>\n    "
                "  <Description>Words</Description>\n    "
                "</NonRealTimeMeta>");

  // What was written reads back as the same values, so a second write-back changes nothing.
  const auto reread = Parse(xml);
  // False means that nothing differed. It holds only if the escaped title is compared in its
  // decoded form.
  EXPECT_FALSE(WriteBackLegacyXML(RootElement(*reread), meta, kNRTNS));
  EXPECT_STREQ(RootElement(*reread)->FindChildElement(kNRTNS, "Title")->LeafText(),
               "New & <title>");
}

TEST_F(XDCAMSupportTest, WriteBackChangesOnlyWhatDiffers) {
  // Longer than the limit of 2047 bytes and pure ASCII, so the cut falls exactly at 2047.
  const std::string long3000(3000, 'd');
  // 2046 ASCII bytes, then a three-byte character that would straddle the limit.
  const std::string straddling = std::string(2046, 'e') + "\xE2\x82\xAC" + "tail";
  // An empty description leaves the property out of the XMP. For the creator, null means no item
  // and "" an item with empty text.
  struct Case {
    const char* name;
    std::string body;
    std::string description;  // empty: none in the XMP
    const char* creator;
    bool changed;
    std::string descriptionAfter;
    const char* creatorAfter;  // null: no name attribute
  };
  // The straddling text has its three-byte character at bytes 2047 to 2049. A cut at 2047 would
  // keep one byte of it, so the result ends at 2046. In the last case an empty creator counts as
  // equal to a missing name, so no attribute is added.
  const Case kCases[] = {
      {"equal values", "<Description>same</Description><Creator name=\"Ann\"/>", "same", "Ann",
       false, "same", "Ann"},
      {"long description cut", "<Description>old</Description>", long3000, nullptr, true,
       long3000.substr(0, 2047), nullptr},
      {"cut before a split character", "<Description/>", straddling, nullptr, true,
       straddling.substr(0, 2046), nullptr},
      {"creator name added", "<Creator/>", "", "Cy", true, "", "Cy"},
      {"creator name replaced", "<Creator name=\"Old\"/>", "", "Cy", true, "", "Cy"},
      {"empty creator on an element without a name", "<Creator/>", "", "", false, "", nullptr},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    const auto parser = Parse(NonRealTimeMeta(c.body));
    XML_Node* root = RootElement(*parser);
    TXMPMeta meta;
    if (!c.description.empty()) {
      meta.WriteLocalizedText(kXMP_NS_DC, "description", "", "x-default", c.description);
    }
    if (c.creator != nullptr) {
      meta.AddArrayItem(kXMP_NS_DC, "creator", kXMP_PropArrayOrdered, c.creator);
    }
    EXPECT_EQ(WriteBackLegacyXML(root, meta, kNRTNS), c.changed);
    // Cases without a Description element skip this check, so their descriptionAfter is not
    // compared.
    if (const XML_Node* description = root->FindChildElement(kNRTNS, "Description")) {
      EXPECT_EQ(description->LeafText(), c.descriptionAfter);
    }
    if (const XML_Node* creator = root->FindChildElement(kNRTNS, "Creator")) {
      const char* name = creator->AttributeValue("name");
      // Presence is compared first, and the texts only when both exist, so an unexpected or lost
      // attribute is reported by this line.
      EXPECT_EQ(name == nullptr, c.creatorAfter == nullptr);
      if (name != nullptr && c.creatorAfter != nullptr) {
        EXPECT_STREQ(name, c.creatorAfter);
      }
    }
  }
}

TEST_F(XDCAMSupportTest, SetLegacyChildElementFindsBeforeItAdds) {
  const auto parser = Parse(
      "<nrt:NonRealTimeMeta "
      "xmlns:nrt=\"urn:x-nrt\"><nrt:Title>t</nrt:Title></nrt:NonRealTimeMeta>");
  XML_Node* root = RootElement(*parser);
  // Title already exists, so the existing node comes back and the indent of 3 has no effect: no
  // element and no white space is added.
  XML_Node* title = SetLegacyChildElement(root, "Title", "urn:x-nrt", 3);
  EXPECT_STREQ(title->LeafText(), "t");
  EXPECT_EQ(root->children.size(), 1u);

  XML_Node* added = SetLegacyChildElement(root, "Creator", "urn:x-nrt", 2);
  // The new element takes the prefix the root uses in this document, so it is written in the same
  // namespace without a declaration of its own.
  EXPECT_EQ(added->name, root->name.substr(0, root->prefixLength) + "Creator");
  EXPECT_EQ(added->namespaceURI, "urn:x-nrt");
  // The one child has become four: Title, the white space before the new element, Creator, and the
  // line break after it. The count must hold before the children are indexed.
  ASSERT_EQ(root->children.size(), 4u);
  EXPECT_EQ(root->children[1]->value, "  ");
  EXPECT_EQ(root->children[3]->value, "\n  ");
  // Asking again returns the same node, so repeated calls do not pile up elements.
  EXPECT_EQ(SetLegacyChildElement(root, "Creator", "urn:x-nrt", 2), added);
}

// ------------------------------------------------------------------------------------------------
// Digest

TEST_F(XDCAMSupportTest, DigestCoversTheAccessTexts) {
  struct Case {
    const char* name;
    std::string body;
    const char* digest;
  };
  // A missing Access gives an empty string, while an empty Access still gives a digest. The texts
  // are taken as Creator, CreationDate, LastUpdateDate whatever their order in the document, and
  // joined without a separator: c, a, b in the file give the same digest as a single "abc".
  const Case kCases[] = {
      {"no Access element", "<Title usAscii=\"x\"/>", ""},
      {"Access without values", "<Access/>", "D41D8CD98F00B204E9800998ECF8427E"},
      {"three values in order",
       "<Access><LastUpdateDate>c</LastUpdateDate><Creator>a</Creator>"
       "<CreationDate>b</CreationDate></Access>",
       "900150983CD24FB0D6963F7D28E17F72"},
      {"element content and empty elements add nothing",
       "<Access><Creator><x/>q</Creator><CreationDate/><LastUpdateDate>abc</LastUpdateDate>"
       "</Access>",
       "900150983CD24FB0D6963F7D28E17F72"},
      {"a text with a character reference is one text",
       "<Access><Creator>a&amp;b</Creator></Access>", "B96E7BDA9C9FEEE3259B177BD456B0A5"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    const auto parser = Parse(NonRealTimeMeta(c.body));
    EXPECT_EQ(ComputeLegacyDigest(RootElement(*parser), kNRTNS), c.digest);
  }
  // A document without a root can be passed on directly; it gives the same empty string as one
  // without Access.
  EXPECT_EQ(ComputeLegacyDigest(nullptr, kNRTNS), "");
}

// ------------------------------------------------------------------------------------------------
// Reading documents

TEST_F(XDCAMSupportTest, DocumentsReadFromFiles) {
  // A file that cannot be opened gives no parser at all, unlike an empty or malformed one, which
  // gives a parser with whatever could be read.
  EXPECT_TRUE(ParseXMLFile((dir / "missing.xml").string()) == nullptr);

  // A malformed document keeps what was parsed before the fault.
  const auto broken = Parse(NonRealTimeMeta("<Duration value=\"5\"/><Broken") + "<<");
  ASSERT_NE(broken, nullptr);
  const XML_Node* root = RootElement(*broken);
  ASSERT_NE(root, nullptr);
  EXPECT_TRUE(HasLocalName(*root, "NonRealTimeMeta"));
  EXPECT_NE(root->FindChildElement(kNRTNS, "Duration"), nullptr);

  // The root is the last top-level element; a document of text alone has none.
  const auto text = Parse("<?xml version=\"1.0\"?><!-- only a comment --><a/>");
  EXPECT_TRUE(HasLocalName(*RootElement(*text), "a"));
  // The local name has to match in full; "a" is not accepted for "ab".
  EXPECT_FALSE(HasLocalName(*RootElement(*text), "ab"));
  // An empty file still gives a parser, but one whose root is null, so callers must check both.
  const auto empty = Parse("");
  EXPECT_TRUE(RootElement(*empty) == nullptr);

  // Read in pieces: a document longer than one read keeps its text whole.
  const std::string big(200 * 1024, 'z');
  const auto large = Parse(NonRealTimeMeta("<Description>" + big + "&amp;</Description>"));
  EXPECT_EQ(RootElement(*large)->FindChildElement(kNRTNS, "Description")->LeafText(), big + "&");
}

}  // namespace
