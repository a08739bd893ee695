/*
 * Builds metadata trees through XMPMeta calls and checks them by reading values back or by
 * comparing a text dump of the whole tree. A tree holds schema nodes, then properties, then array
 * items or struct fields, with qualifiers beside them. Some tests edit these nodes directly to
 * reach an order or a state that the calls did not leave behind. Namespaces and aliases are
 * registered through static calls and not on an object, so a later step sees what an earlier one
 * registered. Failures are compared as "code message", and an empty outcome means that nothing was
 * thrown.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "xmp_test_support.hpp"
#include "xmpcore/XMPMeta.hpp"

namespace {

using xmp_test::DumpOf;
using xmp_test::kNS;
using xmp_test::Outcome;

class XMPMetaTest : public xmp_test::CoreTest {};

// The dump of an object without name or properties is just this header line. As soon as a schema
// exists, a blank line and the schema's own line follow it.
constexpr char kEmptyDump[] = "Dumping XMPMeta object \"\"  (0x0)\n";

TEST_F(XMPMetaTest, StandardNamespacesAreRegisteredWithoutCollisions) {
  EXPECT_TRUE(XMPMeta::InitializeCore());  // a second start only counts

  const char* const kPrefixes[] = {
      "xml",          "rdf",         "dc",        "xmp",         "pdf",
      "tessivane",    "album",       "exif",      "aux",         "exifEX",
      "tiff",         "png",         "jpeg",      "jp2k",        "crs",
      "asf",          "wav",         "bmsp",      "creatorAtom", "xmpRights",
      "xmpMM",        "xmpBJ",       "xmpNote",   "xmpDM",       "xmpScript",
      "bext",         "AEScart",     "riffinfo",  "xmpT",        "xmpTPg",
      "xmpG",         "xmpGImg",     "stFnt",     "stDim",       "stEvt",
      "stRef",        "stVer",       "stJob",     "stMfs",       "xmpidq",
      "Iptc4xmpCore", "Iptc4xmpExt", "DICOM",     "plus",        "pdfaSchema",
      "pdfaProperty", "pdfaType",    "pdfaField", "pdfaid",      "pdfaExtension",
      "pdfx",         "pdfxid",      "x",         "iX",          "iXML",
  };
  // The round trip goes from prefix to URI and back. A prefix may be passed without its colon, but
  // the registry hands it back with one, hence the added ":" in the comparison.
  for (const char* prefix : kPrefixes) {
    XMP_StringPtr uri = nullptr;
    XMP_StringLen uriLen = 0;
    ASSERT_TRUE(XMPMeta::GetNamespaceURIOf(prefix, &uri, &uriLen)) << prefix;
    XMP_StringPtr back = nullptr;
    XMP_StringLen backLen = 0;
    ASSERT_TRUE(XMPMeta::GetNamespacePrefixOf(uri, &back, &backLen)) << prefix;
    EXPECT_EQ(std::string(back, backLen), std::string(prefix) + ":") << uri;
  }
  XMP_StringPtr uri = nullptr;
  XMP_StringLen uriLen = 0;
  // The lookup takes the prefix with its colon as well.
  ASSERT_TRUE(XMPMeta::GetNamespaceURIOf("x:", &uri, &uriLen));
  EXPECT_EQ(std::string(uri, uriLen), "adobe:ns:meta/");
}

TEST_F(XMPMetaTest, DeclareNamespaceMakesCollisionPrefixes) {
  XMP_StringPtr prefix = nullptr;
  XMP_StringLen length = 0;
  // The result tells whether the suggested prefix was granted. "dc" already belongs to the Dublin
  // Core URI, so the new URI gets a numbered variant, and callers must use the prefix handed back
  // and not the one they asked for.
  EXPECT_FALSE(XMPMeta::DeclareNamespace("http://other.example.com/dc/", "dc", &prefix, &length));
  EXPECT_EQ(std::string(prefix, length), "dc_1_:");
  EXPECT_TRUE(XMPMeta::DeclareNamespace(kXMP_NS_DC, "dc:", &prefix, &length));
  EXPECT_EQ(std::string(prefix, length), "dc:");

  XMPMeta meta;
  // The bare name "p" takes the prefix registered for its namespace, so the same property is found
  // below as dc_1_:p.
  meta.WriteProperty("http://other.example.com/dc/", "p", "v", 0);
  EXPECT_TRUE(meta.HasProperty("http://other.example.com/dc/", "dc_1_:p"));
}

TEST_F(XMPMetaTest, CloneReplacesTheTargetEntirely) {
  XMPMeta source;
  source.WriteObjectName("about");
  source.WriteProperty(kNS, "ns:a/ns:b", "v", 0);
  // The callback limit is set to 5 so that the copy can be seen to carry the error settings along
  // with the tree.
  source.InstallErrorCallback(nullptr, nullptr, nullptr, 5);
  XMPMeta target;
  target.WriteProperty(kXMP_NS_DC, "dc:format", "old", 0);

  // The options must be zero, and a null target is reported as an error instead of being ignored.
  EXPECT_EQ(Outcome([&] { source.Clone(&target, 1); }), "103 No options are defined yet");
  EXPECT_EQ(Outcome([&] { source.Clone(nullptr, 0); }), "4 Null clone pointer");
  source.Clone(&target, 0);
  EXPECT_EQ(DumpOf(target), DumpOf(source));
  EXPECT_FALSE(target.HasProperty(kXMP_NS_DC, "dc:format"));
  EXPECT_EQ(target.errorCallback.limit, 5u);

  source.WriteProperty(kNS, "ns:a/ns:b", "changed", 0);  // the copy is deep
  XMP_StringPtr value = nullptr;
  ASSERT_TRUE(target.ReadProperty(kNS, "ns:a/ns:b", &value, nullptr, nullptr));
  EXPECT_STREQ(value, "v");
}

TEST_F(XMPMetaTest, ArrayItemCount) {
  XMPMeta meta;
  // The first call passes the array form because the array does not exist yet. The next one passes
  // 0 and appends to what is there.
  meta.AddArrayItem(kXMP_NS_DC, "dc:subject", kXMP_PropValueIsArrayNode, "a", 0);
  meta.AddArrayItem(kXMP_NS_DC, "dc:subject", 0, "b", 0);
  meta.WriteProperty(kNS, "ns:s/ns:f", "v", 0);
  EXPECT_EQ(meta.ArrayItemCount(kXMP_NS_DC, "dc:subject"), 2);
  // A missing array counts as 0 items, while an existing property of another kind, here a struct,
  // is an error. Loops over the count can therefore skip an existence check.
  EXPECT_EQ(meta.ArrayItemCount(kXMP_NS_DC, "dc:missing"), 0);
  EXPECT_EQ(Outcome([&] { meta.ArrayItemCount(kNS, "ns:s"); }),
            "102 The named property is not an array");
}

TEST_F(XMPMetaTest, SortTreeOrdersSchemasPropertiesItemsAndQualifiers) {
  XMPMeta meta;
  meta.WriteProperty(kXMP_NS_XMP, "xmp:Rating", "3", 0);
  meta.WriteProperty(kXMP_NS_DC, "dc:type", "t", 0);
  meta.WriteProperty(kXMP_NS_DC, "dc:format", "f", 0);
  meta.WriteLocalizedText(kXMP_NS_DC, "dc:title", "", "x-default", "Hello", 0);
  meta.WriteLocalizedText(kXMP_NS_DC, "dc:title", "", "fr", "Bonjour", 0);
  meta.WriteLocalizedText(kXMP_NS_DC, "dc:title", "", "de", "Hallo", 0);
  // The indexes follow insertion order: xmp came first and dc second, and within dc the title
  // follows type and format. Adding a property before this point would shift them.
  XMP_Node* title = meta.tree.children[1]->children[2].get();
  std::swap(title->children[0], title->children[1]);  // fr, x-default, de

  meta.AddArrayItem(kXMP_NS_DC, "dc:subject", kXMP_PropValueIsArrayNode, "b", 0);
  // The struct item has no value to sort by. It is put between "b" and "a" so that its move to the
  // end shows.
  meta.AddArrayItem(kXMP_NS_DC, "dc:subject", 0, nullptr, kXMP_PropValueIsStruct);
  meta.AddArrayItem(kXMP_NS_DC, "dc:subject", 0, "a", 0);
  meta.AddArrayItem(kXMP_NS_DC, "dc:creator", kXMP_PropArrayOrdered, "z", 0);
  meta.AddArrayItem(kXMP_NS_DC, "dc:creator", 0, "y", 0);

  meta.WriteQualifier(kXMP_NS_DC, "dc:format", kNS, "q", "1", 0);
  meta.WriteQualifier(kXMP_NS_DC, "dc:format", kXMP_NS_RDF, "type", "2", 0);
  meta.WriteQualifier(kXMP_NS_DC, "dc:format", kXMP_NS_XML, "lang", "en", 0);
  // This is dc:format. Writing already puts xml:lang first and rdf:type second, whatever the order
  // of the calls, so the list must be reversed to give the sort something to do.
  auto& quals = meta.tree.children[1]->children[1]->qualifiers;
  std::reverse(quals.begin(), quals.end());  // ns:q, rdf:type, xml:lang

  // Schemas sort by prefix: dc comes before xmp although its URI is the later one. The unordered
  // dc:subject is sorted by value, the ordered dc:creator keeps z before y, and the language
  // alternative puts x-default first and then de and fr, even though it carries the ordered flag
  // too. In the dump x-default holds "Bonjour" and not the "Hello" first written to it.
  meta.SortTree();
  EXPECT_EQ(DumpOf(meta),
            "Dumping XMPMeta object \"\"  (0x0)\n"
            "\n"
            "   dc:  http://purl.org/dc/elements/1.1/  (0x80000000 : schema)\n"
            "      dc:creator  (0x600 : isOrdered isArray)\n"
            "         [1] = \"z\"\n"
            "         [2] = \"y\"\n"
            "      dc:format = \"f\"  (0xD0 : hasType hasLang hasQual)\n"
            "            ? xml:lang = \"en\"  (0x20 : isQual)\n"
            "            ? rdf:type = \"2\"  (0x20 : isQual)\n"
            "            ? ns:q = \"1\"  (0x20 : isQual)\n"
            "      dc:subject  (0x200 : isArray)\n"
            "         [1] = \"a\"\n"
            "         [2] = \"b\"\n"
            "         [3]  (0x100 : isStruct)\n"
            "      dc:title  (0x1E00 : isLangAlt isAlt isOrdered isArray)\n"
            "         [1] = \"Bonjour\"  (0x50 : hasLang hasQual)\n"
            "               ? xml:lang = \"x-default\"  (0x20 : isQual)\n"
            "         [2] = \"Hallo\"  (0x50 : hasLang hasQual)\n"
            "               ? xml:lang = \"de\"  (0x20 : isQual)\n"
            "         [3] = \"Bonjour\"  (0x50 : hasLang hasQual)\n"
            "               ? xml:lang = \"fr\"  (0x20 : isQual)\n"
            "      dc:type = \"t\"\n"
            "\n"
            "   xmp:  http://ns.adobe.com/xap/1.0/  (0x80000000 : schema)\n"
            "      xmp:Rating = \"3\"\n");
}

TEST_F(XMPMetaTest, DumpMarksBrokenInvariants) {
  XMPMeta meta;
  EXPECT_EQ(DumpOf(meta), kEmptyDump);

  // Two bytes outside ASCII, which the dump shows as hex in angle brackets.
  meta.WriteObjectName("\xC3\xA9");
  meta.AddArrayItem(kNS, "ns:bag", kXMP_PropValueIsArrayNode, "a", 0);
  // The node is changed directly to break two rules: an array item must not carry a property name,
  // and the language flag (0x40) needs an xml:lang qualifier behind it. The dump marks both on the
  // item's line and still prints the rest.
  XMP_Node* bag = meta.tree.children[0]->children[0].get();
  bag->children[0]->name = "ns:x";
  bag->children[0]->options |= kXMP_PropHasLangQualifier;
  EXPECT_EQ(DumpOf(meta),
            "Dumping XMPMeta object \"<C3 A9>\"  (0x0)\n"
            "\n"
            "   ns:  http://ns.example.com/ns/  (0x80000000 : schema)\n"
            "      ns:bag  (0x200 : isArray)\n"
            "** bad item name =>          [1] = \"a\"  (0x40 : hasLang)  ** bad lang flag **\n");
}

TEST_F(XMPMetaTest, ObjectNameMustBeUTF8) {
  XMPMeta meta;
  meta.WriteObjectName("good");
  // The byte 0x80 can only continue a UTF-8 sequence, so it is invalid after a plain letter. The
  // name is checked before it is stored, which is why "good" is still there afterwards.
  EXPECT_EQ(Outcome([&] { meta.WriteObjectName("bad\x80"); }), "4 Invalid UTF-8 sequence length");
  XMP_StringPtr name = nullptr;
  XMP_StringLen length = 0;
  meta.ReadObjectName(&name, &length);
  EXPECT_EQ(std::string(name, length), "good");
}

TEST_F(XMPMetaTest, AliasRegistration) {
  // The rows run in order against one alias table. Repeating a registration is fine if target and
  // form agree, and fails if either differs. ns:Creator is first tied to xmp:Authors and then to
  // dc:creator; the second call passes because both lead to the same property.
  struct Case {
    const char* aliasNS;
    const char* alias;
    const char* actualNS;
    const char* actual;
    XMP_OptionBits form;
    std::string outcome;
  } const kCases[] = {
      {kXMP_NS_PDF, "Title", kXMP_NS_DC, "title", kXMP_PropArrayAltText, ""},
      {kXMP_NS_PDF, "Title", kXMP_NS_DC, "title", 0, "4 Mismatch with existing alias array form"},
      {kXMP_NS_PDF, "Author", kXMP_NS_DC, "contributor", kXMP_PropArrayOrdered,
       "4 Mismatch with existing actual name"},
      {kNS, "ns:a/ns:b", kXMP_NS_DC, "title", 0,
       "102 Alias and actual property names must be simple"},
      {kNS, "Item", kXMP_NS_DC, "title", kXMP_PropValueIsStruct,
       "103 Only array form flags are allowed"},
      {kNS, "Item", kXMP_NS_XMP, "Author", kXMP_PropArrayOrdered,
       "4 Can't alias an array item to an array item"},
      {kNS, "Creator", kXMP_NS_XMP, "Authors", 0, ""},
      {kNS, "Creator", kXMP_NS_DC, "creator", 0, ""},
      {kXMP_NS_DC, "creator", kNS, "Other", 0, "4 Alias name is already an actual property"},
  };
  for (const Case& c : kCases) {
    EXPECT_EQ(Outcome([&] {
                XMPMeta::RegisterAliasEntry(c.aliasNS, c.alias, c.actualNS, c.actual, c.form);
              }),
              c.outcome)
        << c.alias << " -> " << c.actual;
  }

  // ns:Creator stands for dc:creator itself, through the alias xmp:Authors.
  XMPMeta meta;
  // Written under the actual name and read through the alias. The index is applied after the alias
  // is resolved, so ns:Creator[1] reads dc:creator[1].
  meta.AddArrayItem(kXMP_NS_DC, "dc:creator", kXMP_PropArrayOrdered, "Ann", 0);
  XMP_StringPtr value = nullptr;
  ASSERT_TRUE(meta.ReadProperty(kNS, "ns:Creator[1]", &value, nullptr, nullptr));
  EXPECT_STREQ(value, "Ann");
}

}  // namespace
