/*
 * Turns path text such as dc:title[?xml:lang='x-default'] into a list of steps and then follows
 * such steps through a metadata tree, checking both stages separately. ParseXPath reports bad
 * syntax and namespace trouble by itself, while index range and node form come up when a property
 * call walks the tree. Further tests cover aliases, language tag spelling, option completion and
 * the helpers that compose path strings. Failures are compared as text, an error number followed
 * by its message, and empty text stands for success.
 */
#include <gtest/gtest.h>

#include <string>

#include "XMPCore/XMPCore_Impl.hpp"
#include "xmp_test_support.hpp"
#include "xmpcore/XMPMeta.hpp"
#include "xmpcore/XMPUtils.hpp"

namespace {

using xmp_test::DumpOf;
using xmp_test::kNS;
using xmp_test::Outcome;

class PathTest : public xmp_test::CoreTest {};

// The steps after the schema, each as "text|kind" with a trailing "A" for an alias.
std::string Steps(const XMP_ExpandedXPath& path) {
  // Indexed by the step kind's numeric value, so the letters must stay in the order of those
  // values: 1 gives F, 6 gives X. A step with kind 0 would show as a question mark.
  static constexpr char kKinds[] = "?FQILSX";
  std::string out;
  // Entry 0 holds the schema, which the Expansion test checks by itself, so the text starts at
  // entry 1.
  for (size_t i = 1; i < path.size(); ++i) {
    if (i > 1) out += ' ';
    out += path[i].text + '|' + kKinds[StepKind(path[i])];
    if (path[i].options & StepAliasFlag) out += 'A';
  }
  return out;
}

// One row is either a success or a failure: an empty outcome means the path must expand, and steps
// is compared only then.
struct ExpandCase {
  const char* schema;
  const char* path;
  std::string steps;    // when it expands
  std::string outcome;  // when it fails
};

const ExpandCase kExpandCases[] = {
    {kXMP_NS_DC, "dc:creator[2]", "dc:creator|F [2]|I", ""},
    {kXMP_NS_DC, "creator/*[2]", "dc:creator|F [2]|I", ""},
    {kXMP_NS_DC, "Title", "dc:Title|F", ""},
    {kXMP_NS_DC, "dc:creator[last()]", "dc:creator|F [last()]|L", ""},
    {kXMP_NS_DC, "dc:creator[0]", "dc:creator|F [0]|I", ""},
    {kXMP_NS_DC, "dc:title[@xml:lang='x-default']", "dc:title|F [?xml:lang='x-default']|S", ""},
    {kXMP_NS_DC, "dc:title[?xml:lang=\"x-default\"]", "dc:title|F [?xml:lang=\"x-default\"]|S", ""},
    {kXMP_NS_DC, "dc:title/@xml:lang", "dc:title|F ?xml:lang|Q", ""},
    {kXMP_NS_DC, "dc:title/?ns:q", "dc:title|F ?ns:q|Q", ""},
    {kXMP_NS_DC, "dc:a/ns:b[ns:f='it''s']/ns:c", "dc:a|F ns:b|F [ns:f='it''s']|X ns:c|F", ""},
    {kXMP_NS_XMP, "xmp:Author[1]", "xmp:Author|FA [1]|I", ""},

    {kXMP_NS_DC, "", "", "102 Empty initial XPath step"},
    {kXMP_NS_DC, "[1]", "", "102 Empty initial XPath step"},
    {"", "dc:creator", "", "101 Schema namespace URI is required"},
    {"http://unregistered.example.com/", "x:y", "", "101 Unregistered schema namespace URI"},
    {kXMP_NS_DC, "xmp:Title", "", "101 Schema namespace URI and prefix mismatch"},
    {kXMP_NS_DC, "?dc:x", "", "102 Top level name must not be a qualifier"},
    {kXMP_NS_DC, "@xml:lang", "", "102 Top level name must not be a qualifier"},
    {kXMP_NS_DC, "9x", "", "102 Bad XML name"},
    {kXMP_NS_DC, "dc:creator[la]", "", "102 Invalid non-numeric array index"},
    {kXMP_NS_DC, "dc:creator[1", "", "102 Missing ']' for integer array index"},
    {kXMP_NS_DC, "dc:creator[ns:x", "", "102 Missing ']' or '=' for array index"},
    {kXMP_NS_DC, "dc:creator[ns:x=v]", "", "102 Invalid quote in array selector"},
    {kXMP_NS_DC, "dc:creator[ns:x='v]", "", "102 No terminating quote for array selector"},
    {kXMP_NS_DC, "dc:creator[ns:x='v'x]", "", "102 Missing ']' for array index"},
    {kXMP_NS_DC, "dc:title/@rdf:type", "", "102 Only xml:lang allowed with '@'"},
    {kXMP_NS_DC, "dc:title[@rdf:type='x']", "", "102 Only xml:lang allowed with '@'"},
    {kXMP_NS_DC, "dc:creator*x", "", "102 Missing '[' after '*'"},
    {kXMP_NS_DC, "dc:creator//ns:x", "", "102 Empty XPath step"},
    {kXMP_NS_DC, "dc:creator/", "", "102 Empty XPath step"},
    {kXMP_NS_DC, "dc:creator/zz:x", "", "102 Unknown namespace prefix for qualified name"},
    {kXMP_NS_DC, "dc:creator/x", "", "102 Ill-formed qualified name"},
    {kXMP_NS_DC, "dc:creator/:x", "", "102 Ill-formed qualified name"},
    {kXMP_NS_DC, "dc:creator/ns:", "", "102 Empty XML name"},
    {kXMP_NS_DC, "dc:creator[ns:a:b='v']", "", "102 Bad XML name"},
};

TEST_F(PathTest, Expansion) {
  for (const ExpandCase& c : kExpandCases) {
    XMP_ExpandedXPath path;
    EXPECT_EQ(Outcome([&] { ParseXPath(c.schema, c.path, &path); }), c.outcome) << c.path;
    if (c.outcome.empty()) {
      EXPECT_EQ(Steps(path), c.steps) << c.path;
      // The schema entry keeps the URI that was passed in, for the alias row too: xmp:Author stays
      // under the XMP schema and its step merely carries the alias flag.
      EXPECT_EQ(path[0].text, c.schema);
      EXPECT_EQ(path[0].options, StepSchema);
    }
  }
}

TEST_F(PathTest, ArrayIndexChecksRunWhenTheStepIsFollowed) {
  XMPMeta meta;
  // The tree is empty, so the walk ends at the missing dc:creator and never judges the index.
  EXPECT_FALSE(meta.HasProperty(kXMP_NS_DC, "dc:creator[0]"));  // no array: no error
  meta.AddArrayItem(kXMP_NS_DC, "dc:creator", kXMP_PropArrayOrdered, "Ann", 0);

  // The array holds the one simple item "Ann". Index 2147483647 is the largest signed 32-bit value
  // and is just not found, while one more overflows. In the last row the first [1] reaches "Ann",
  // which is no array, so the second [1] fails.
  struct Case {
    const char* path;
    std::string outcome;
  } const kCases[] = {
      {"dc:creator[0]", "102 Array index must be larger than zero"},
      {"dc:creator[2147483648]", "102 Array index overflow"},
      {"dc:creator[2147483647]", ""},
      {"dc:creator/ns:x", "102 Named children only allowed for schemas and structs"},
      {"dc:creator[ns:f='v']", "102 Field selector must be used on array of struct"},
      {"dc:creator[1][1]", "102 Indexing applied to non-array"},
  };
  for (const auto& c : kCases) {
    EXPECT_EQ(Outcome([&] { meta.HasProperty(kXMP_NS_DC, c.path); }), c.outcome) << c.path;
  }
}

TEST_F(PathTest, CreatingWalksMakeStructsAndFailedWalksLeaveNothing) {
  XMPMeta meta;
  // Neither ns:a nor the schema exists yet. Because a field step follows it, ns:a is created as a
  // struct, shown as 0x100 in the dump.
  meta.WriteProperty(kNS, "ns:a/ns:b", "v", 0);
  EXPECT_EQ(DumpOf(meta),
            "Dumping XMPMeta object \"\"  (0x0)\n"
            "\n"
            "   ns:  http://ns.example.com/ns/  (0x80000000 : schema)\n"
            "      ns:a  (0x100 : isStruct)\n"
            "         ns:b = \"v\"\n");

  XMPMeta empty;
  // The final index is refused because ns:c does not exist as an array and a path alone gives it
  // no array form. The nodes made on the way must go again, up to the schema node, or the tree
  // would not be empty.
  EXPECT_EQ(Outcome([&] { empty.WriteProperty(kNS, "ns:a/ns:b/ns:c[1]", "v", 0); }),
            "102 Indexing applied to non-array");
  EXPECT_TRUE(empty.tree.children.empty());

  // A qualifier made on an existing node goes again, and with it the flags it set.
  XMPMeta simple;
  simple.WriteProperty(kXMP_NS_DC, "dc:format", "v", 0);
  // The dump prints option flags as well as nodes, so comparing it also catches a qualifier flag
  // left behind on dc:format.
  const std::string before = DumpOf(simple);
  EXPECT_EQ(Outcome([&] { simple.WriteProperty(kXMP_NS_DC, "dc:format/?ns:q/ns:x[1]", "v", 0); }),
            "102 Indexing applied to non-array");
  EXPECT_EQ(DumpOf(simple), before);
}

TEST_F(PathTest, SelectorsFindItems) {
  XMPMeta meta;
  // A null value with the struct option appends an empty struct. The later call for the same array
  // can pass 0 as array options because the array exists by then.
  meta.AddArrayItem(kNS, "ns:list", kXMP_PropArrayOrdered, nullptr, kXMP_PropValueIsStruct);
  meta.WriteProperty(kNS, "ns:list[1]/ns:f", "plain", 0);
  meta.AddArrayItem(kNS, "ns:list", 0, nullptr, kXMP_PropValueIsStruct);
  meta.WriteProperty(kNS, "ns:list[2]/ns:f", "it's", 0);
  meta.WriteProperty(kNS, "ns:list[2]/ns:g", "second", 0);

  XMP_StringPtr value = nullptr;
  // A doubled quote inside the selector stands for one quote, so the text compared is it's. That
  // matches item 2, whose ns:g is "second".
  ASSERT_TRUE(meta.ReadProperty(kNS, "ns:list[ns:f='it''s']/ns:g", &value, nullptr, nullptr));
  EXPECT_STREQ(value, "second");
  EXPECT_FALSE(meta.HasProperty(kNS, "ns:list[ns:f='none']"));
  // A selector without a match fails even on a write: it says which item to find, not where a new
  // one would go.
  EXPECT_EQ(Outcome([&] { meta.WriteProperty(kNS, "ns:list[ns:f='none']", "v", 0); }),
            "102 Specified property does not exist");

  meta.WriteProperty(kNS, "ns:alt", nullptr, kXMP_PropArrayAlternatives);
  meta.AddArrayItem(kNS, "ns:alt", 0, "rot", 0);
  meta.WriteQualifier(kNS, "ns:alt[1]", kNS, "tone", "warm", 0);
  // Stored as de-DE, since tags are normalised when written. The selectors below find it as
  // 'de-DE' and also as "DE-DE", so the language in a selector is normalised before comparing.
  meta.WriteQualifier(kNS, "ns:alt[1]", kXMP_NS_XML, "lang", "DE-de", 0);
  ASSERT_TRUE(meta.ReadProperty(kNS, "ns:alt[?ns:tone='warm']", &value, nullptr, nullptr));
  EXPECT_STREQ(value, "rot");
  ASSERT_TRUE(meta.ReadProperty(kNS, "ns:alt[@xml:lang='de-DE']", &value, nullptr, nullptr));
  EXPECT_STREQ(value, "rot");
  ASSERT_TRUE(meta.ReadProperty(kNS, "ns:alt[?xml:lang=\"DE-DE\"]", &value, nullptr, nullptr));
  EXPECT_FALSE(meta.HasProperty(kNS, "ns:alt[?ns:tone='cold']"));
}

TEST_F(PathTest, AliasesReachTheirActualProperties) {
  XMPMeta meta;
  // Each write lands in the Dublin Core schema in the form its target needs: xmp:Author becomes
  // item 1 of an ordered array, pdf:Title the x-default item of an alt-text array, and xmp:Format
  // a simple property.
  meta.WriteProperty(kXMP_NS_XMP, "xmp:Author", "Ann", 0);
  meta.WriteProperty(kXMP_NS_PDF, "pdf:Title", "A title", 0);
  meta.WriteProperty(kXMP_NS_XMP, "xmp:Format", "image/jpeg", 0);
  EXPECT_EQ(DumpOf(meta),
            "Dumping XMPMeta object \"\"  (0x0)\n"
            "\n"
            "   dc:  http://purl.org/dc/elements/1.1/  (0x80000000 : schema)\n"
            "      dc:creator  (0x600 : isOrdered isArray)\n"
            "         [1] = \"Ann\"\n"
            "      dc:title  (0x1E00 : isLangAlt isAlt isOrdered isArray)\n"
            "         [1] = \"A title\"  (0x50 : hasLang hasQual)\n"
            "               ? xml:lang = \"x-default\"  (0x20 : isQual)\n"
            "      dc:format = \"image/jpeg\"\n");

  XMP_StringPtr value = nullptr;
  ASSERT_TRUE(
      meta.ReadProperty(kXMP_NS_DC, "dc:title[?xml:lang='x-default']", &value, nullptr, nullptr));
  EXPECT_STREQ(value, "A title");
  // A second alias, given without a prefix, reads the same dc:creator item that was written
  // through xmp:Author.
  ASSERT_TRUE(meta.ReadProperty(kXMP_NS_TIFF, "Artist", &value, nullptr, nullptr));
  EXPECT_STREQ(value, "Ann");
}

// Letters become lower case, except that a second part of exactly two letters becomes upper case.
// In "zh-hant-tw" the two-letter part comes third, so it stays lower.
TEST(LanguageTags, Normalisation) {
  struct Case {
    std::string in;
    std::string out;
  } const kCases[] = {
      {"EN", "en"},
      {"en-gb", "en-GB"},
      {"EN-us", "en-US"},
      {"zh-hant-tw", "zh-hant-tw"},
      {"en-LATN-us", "en-latn-us"},
      {"X-DEFAULT", "x-default"},
      {"i-klingon", "i-klingon"},
      {"", ""},
  };
  for (const Case& c : kCases) {
    std::string tag = c.in;
    NormalizeLanguageTag(&tag);
    EXPECT_EQ(tag, c.out) << c.in;
  }
}

TEST(SetOptions, CompletionAndChecks) {
  // Completion adds the broader array forms that a form implies: alt-text becomes 0x1E00, which is
  // alt-text, alternative, ordered and array together, and ordered becomes 0x600. The completed
  // value is compared only when the call succeeds. Insertion flags are refused here, although
  // WriteArrayItem accepts them in its index placement argument.
  struct Case {
    XMP_OptionBits options;
    const char* value;
    XMP_OptionBits completed;
    std::string outcome;
  } const kCases[] = {
      {kXMP_PropArrayAltText, nullptr, 0x1E00, ""},
      {kXMP_PropArrayOrdered, nullptr, 0x600, ""},
      {kXMP_PropValueIsURIRef | kXMP_ReplaceExisting, "v", 0x20000002, ""},
      {0x1, "v", 0, "103 Unrecognized option flags"},
      {kXMP_InsertBeforeIndex, "v", 0, "103 Unrecognized option flags"},
      {kXMP_PropValueIsStruct | kXMP_PropArrayOrdered, nullptr, 0,
       "103 IsStruct and IsArray options are mutually exclusive"},
      {kXMP_PropValueIsStruct | kXMP_PropValueIsURIRef, nullptr, 0,
       "103 Structs and arrays can't have \"value\" options"},
      {kXMP_PropValueIsArrayNode, "v", 0, "103 Structs and arrays can't have string values"},
  };
  for (const Case& c : kCases) {
    XMP_OptionBits completed = 0;
    EXPECT_EQ(Outcome([&] { completed = CheckSetOptions(c.options, c.value); }), c.outcome)
        << std::hex << c.options;
    if (c.outcome.empty()) {
      EXPECT_EQ(completed, c.completed) << std::hex << c.options;
    }
  }
}

TEST_F(PathTest, PathComposers) {
  std::string path;
  // Index -1 stands for the last item and becomes last(), while -2 is refused. Index 0 passes,
  // since the range is checked when the path is followed, and the array name is copied as given,
  // without adding a prefix.
  XMPUtils::MakeArrayItemPath(kXMP_NS_DC, "dc:creator", -1, &path);
  EXPECT_EQ(path, "dc:creator[last()]");
  XMPUtils::MakeArrayItemPath(kXMP_NS_DC, "creator", 0, &path);
  EXPECT_EQ(path, "creator[0]");
  EXPECT_EQ(Outcome([&] { XMPUtils::MakeArrayItemPath(kXMP_NS_DC, "dc:creator", -2, &path); }),
            "4 Array index out of bounds");

  // Unlike the array name above, the field name gains the prefix of its namespace. It must amount
  // to a single step, so "a/ns:b" is refused.
  XMPUtils::MakeStructFieldPath(kNS, "ns:s[1]", kXMP_NS_XMP, "Label", &path);
  EXPECT_EQ(path, "ns:s[1]/xmp:Label");
  EXPECT_EQ(Outcome([&] { XMPUtils::MakeStructFieldPath(kNS, "ns:s", kNS, "a/ns:b", &path); }),
            "102 The fieldName must be simple");

  XMPUtils::MakeQualifierPath(kNS, "ns:p", kXMP_NS_XML, "lang", &path);
  EXPECT_EQ(path, "ns:p/?xml:lang");
  EXPECT_EQ(Outcome([&] { XMPUtils::MakeQualifierPath(kNS, "ns:p", kNS, "q[1]", &path); }),
            "102 The qualifier name must be simple");
}

}  // namespace
