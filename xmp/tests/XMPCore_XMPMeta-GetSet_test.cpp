/*
 * Drives the reading, writing and removing calls of XMPMeta and compares the resulting tree with
 * the expected one. Most tests are tables: for each row a new object is filled with known content,
 * one call is made, and both its outcome and the content afterwards are checked, so a refused call
 * must also show what it left behind. The localized text tests share two helpers, one building the
 * array ns:alt from language and value pairs and the other turning it back into text. The
 * remaining tests cover qualifiers, removal and conversion between stored text and typed values.
 */
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "XMPCore/XMPCore_Impl.hpp"
#include "xmp_test_support.hpp"
#include "xmpcore/XMPMeta.hpp"

namespace {

using xmp_test::DumpOf;
using xmp_test::kNS;
using xmp_test::Outcome;

class GetSetTest : public xmp_test::CoreTest {};

using LangItems = std::vector<std::pair<std::string, std::string>>;  // language, value

// An alternative-text array ns:alt with the items in the given order; an empty language gives an
// item without a language qualifier.
void MakeAltText(XMPMeta* meta, const LangItems& items) {
  // Creating the array explicitly, before the loop, means that an empty list still leaves an
  // existing but empty alt-text array, a case the tables below distinguish from no array at all.
  meta->WriteProperty(kNS, "ns:alt", nullptr, kXMP_PropArrayAltText);
  for (size_t i = 0; i < items.size(); ++i) {
    meta->AddArrayItem(kNS, "ns:alt", 0, items[i].second.c_str(), 0);
    if (items[i].first.empty()) continue;
    // Item indexes in paths start at 1, so the vector's element 0 is ns:alt[1]. Adding a language
    // does not move the item, which lets tests place x-default anywhere but first.
    const std::string item = "ns:alt[" + std::to_string(i + 1) + "]";
    meta->WriteQualifier(kNS, item.c_str(), kXMP_NS_XML, "lang", items[i].first.c_str(), 0);
  }
}

// The items of ns:alt as "lang=value, ...".
std::string AltItems(const XMPMeta& meta) {
  std::string out;
  const XMP_Index count = meta.ArrayItemCount(kNS, "ns:alt");
  for (XMP_Index i = 1; i <= count; ++i) {
    const std::string item = "ns:alt[" + std::to_string(i) + "]";
    // Stays empty when the item has no language qualifier, so such an item prints as "=A".
    XMP_StringPtr lang = "";
    XMP_StringPtr value = nullptr;
    meta.ReadQualifier(kNS, item.c_str(), kXMP_NS_XML, "lang", &lang, nullptr, nullptr);
    meta.ReadProperty(kNS, item.c_str(), &value, nullptr, nullptr);
    if (i > 1) out += ", ";
    out += std::string(lang) + "=" + value;
  }
  return out;
}

std::string ValueOf(const XMPMeta& meta, XMP_StringPtr ns, XMP_StringPtr path) {
  XMP_StringPtr value = nullptr;
  // Gives a missing property a text of its own, so that it can't be confused with one whose value
  // is empty.
  if (!meta.ReadProperty(ns, path, &value, nullptr, nullptr)) return "(absent)";
  return value;
}

// ------------------------------------------------------------------------------------------------

TEST_F(GetSetTest, WriteProperty) {
  // An absent value is passed as a null pointer, which differs from an empty string: null asks for
  // a node without a value and is refused on a simple property unless a composite form is
  // requested.
  struct Case {
    const char* what;
    const char* path;
    std::optional<std::string> value;
    XMP_OptionBits options;
    std::string outcome;
    std::string after;  // the value at the path afterwards
  } const kCases[] = {
      {"replace a simple value", "ns:simple", "b", 0, "", "b"},
      {"null value on a simple value", "ns:simple", std::nullopt, 0,
       "102 Composite nodes can't have values", "a"},
      {"tab, line feed and carriage return stay", "ns:simple", "x\ty\nz\r", 0, "", "x\ty\nz\r"},
      {"other control bytes become blanks", "ns:simple", "x\x01y\x7Fz", 0, "", "x y z"},
      {"U+FFFE refused, old value kept", "ns:simple", "\xEF\xBF\xBE", 0,
       "205 U+FFFE and U+FFFF are not allowed in XML", "a"},
      {"U+FFFF refused on a new node, which stays empty", "ns:fresh", "\xEF\xBF\xBF", 0,
       "205 U+FFFE and U+FFFF are not allowed in XML", ""},
      {"malformed UTF-8", "ns:simple", "\xC3(", 0, "4 Invalid UTF-8 data byte", "a"},
      {"value on a struct", "ns:struct", "v", 0, "102 Composite nodes can't have values",
       "(struct)"},
      {"struct replaced by a value", "ns:struct", "v", kXMP_ReplaceExisting, "", "v"},
      {"array form asked of a struct", "ns:struct", std::nullopt, kXMP_PropValueIsArrayNode,
       "102 Requested and existing composite form mismatch", "(struct)"},
      {"same struct again empties it", "ns:struct", std::nullopt, kXMP_PropValueIsStruct, "",
       "(struct)"},
      {"index two past the end", "ns:array[3]", "v", 0, "102 Specified property does not exist",
       "(absent)"},
      {"index one past the end appends", "ns:array[2]", "v", 0, "", "v"},
      {"unknown option bit", "ns:simple", "v", 0x1, "103 Unrecognized option flags", "a"},
  };
  for (const auto& c : kCases) {
    // Each row starts from the same three properties: a simple "a", a struct with one field and an
    // ordered array with one item. With that single item, ns:array[2] is one past the end and
    // appends, while ns:array[3] is refused.
    XMPMeta meta;
    meta.WriteProperty(kNS, "ns:simple", "a", 0);
    meta.WriteProperty(kNS, "ns:struct/ns:field", "f", 0);
    meta.AddArrayItem(kNS, "ns:array", kXMP_PropArrayOrdered, "one", 0);

    const XMP_StringPtr value = c.value ? c.value->c_str() : nullptr;
    EXPECT_EQ(Outcome([&] { meta.WriteProperty(kNS, c.path, value, c.options); }), c.outcome)
        << c.what;
    XMP_OptionBits options = 0;
    XMP_StringPtr text = nullptr;
    // The three results must stay distinct. A value refused for U+FFFF leaves the new ns:fresh in
    // place with empty text, whereas a path that can't be followed, such as ns:array[3], leaves
    // "(absent)".
    std::string after = "(absent)";
    if (meta.ReadProperty(kNS, c.path, &text, nullptr, &options)) {
      after = (options & kXMP_PropValueIsStruct) ? "(struct)" : text;
    }
    EXPECT_EQ(after, c.after) << c.what;
    // The struct looks the same before and after in the comparison above, so this row needs a
    // further check that its field is gone. It is found by its description, which must match the
    // table text exactly.
    if (std::string(c.what) == "same struct again empties it") {
      EXPECT_FALSE(meta.HasProperty(kNS, "ns:struct/ns:field"));
    }
  }
}

TEST_F(GetSetTest, WriteArrayItem) {
  // The array holds 1, 2, 3. Without a placement flag an index replaces, -1 means the last item,
  // and 4, one past the end, appends. The insertion rows fit reading "after i" as "before i + 1":
  // after 0 puts x first, after 3 puts it last, and after 4 points beyond the place for a new item
  // and fails.
  struct Case {
    XMP_Index index;
    XMP_OptionBits where;
    std::string outcome;
    std::string items;
  } const kCases[] = {
      {-1, 0, "", "1, 2, x"},
      {3, kXMP_InsertAfterIndex, "", "1, 2, 3, x"},
      {4, kXMP_InsertAfterIndex, "104 Can't insert before or after implicit new item", "1, 2, 3"},
      {4, 0, "", "1, 2, 3, x"},
      {4, kXMP_InsertBeforeIndex, "", "1, 2, 3, x"},
      {5, 0, "104 Array index out of bounds", "1, 2, 3"},
      {0, 0, "104 Array index out of bounds", "1, 2, 3"},
      {0, kXMP_InsertAfterIndex, "", "x, 1, 2, 3"},
      {1, kXMP_InsertBeforeIndex, "", "x, 1, 2, 3"},
      {2, kXMP_InsertAfterIndex, "", "1, 2, x, 3"},
      {2, 0, "", "1, x, 3"},
  };
  for (const auto& c : kCases) {
    XMPMeta meta;
    for (const char* item : {"1", "2", "3"}) {
      meta.AddArrayItem(kNS, "ns:seq", kXMP_PropArrayOrdered, item, 0);
    }
    EXPECT_EQ(Outcome([&] { meta.WriteArrayItem(kNS, "ns:seq", c.index, "x", c.where); }),
              c.outcome)
        << c.index << " " << std::hex << c.where;
    // Read back after failures too, where the three items must be unchanged.
    std::string items;
    for (XMP_Index i = 1; i <= meta.ArrayItemCount(kNS, "ns:seq"); ++i) {
      XMP_StringPtr value = nullptr;
      meta.ReadArrayItem(kNS, "ns:seq", i, &value, nullptr, nullptr);
      items += (i > 1 ? ", " : "") + std::string(value);
    }
    EXPECT_EQ(items, c.items) << c.index << " " << std::hex << c.where;
  }

  XMPMeta meta;
  meta.WriteProperty(kNS, "ns:simple", "a", 0);
  // Unlike AddArrayItem, WriteArrayItem never creates the array: a missing one is an error,
  // whatever the index.
  EXPECT_EQ(Outcome([&] { meta.WriteArrayItem(kNS, "ns:none", 1, "x", 0); }),
            "102 Specified array does not exist");
  EXPECT_EQ(Outcome([&] { meta.WriteArrayItem(kNS, "ns:simple", 1, "x", 0); }),
            "102 The named property is not an array");
  // The property is not an array either, yet the error is about the index, so the index is checked
  // before the node's form.
  EXPECT_EQ(Outcome([&] { meta.ReadArrayItem(kNS, "ns:simple", 0, nullptr, nullptr, nullptr); }),
            "102 Array index must be larger than zero");
}

TEST_F(GetSetTest, AddArrayItem) {
  XMPMeta meta;
  // A new array needs its form stated, since 0 doesn't say whether it is ordered, alternative or
  // plain. A struct flag is no array form and is refused as well.
  EXPECT_EQ(Outcome([&] { meta.AddArrayItem(kNS, "ns:list", 0, "a", 0); }),
            "103 Explicit arrayOptions required to create new array");
  EXPECT_EQ(Outcome([&] { meta.AddArrayItem(kNS, "ns:list", kXMP_PropValueIsStruct, "a", 0); }),
            "103 Only array form flags allowed for arrayOptions");
  // Neither refused call may leave a schema node or an empty array behind.
  EXPECT_TRUE(meta.tree.children.empty());

  meta.AddArrayItem(kNS, "ns:list", kXMP_PropArrayOrdered, "a", 0);
  meta.AddArrayItem(kNS, "ns:bag", kXMP_PropValueIsArrayNode, "a", 0);
  meta.AddArrayItem(kNS, "ns:bag", kXMP_PropArrayAltText, "b", 0);  // the bag stays a bag
  meta.WriteProperty(kNS, "ns:simple", "s", 0);
  // The array form in the call applies to a new array only; it does not turn an existing simple
  // property into one.
  EXPECT_EQ(Outcome([&] { meta.AddArrayItem(kNS, "ns:simple", kXMP_PropArrayOrdered, "a", 0); }),
            "102 The named property is not an array");
  EXPECT_EQ(DumpOf(meta),
            "Dumping XMPMeta object \"\"  (0x0)\n"
            "\n"
            "   ns:  http://ns.example.com/ns/  (0x80000000 : schema)\n"
            "      ns:list  (0x600 : isOrdered isArray)\n"
            "         [1] = \"a\"\n"
            "      ns:bag  (0x200 : isArray)\n"
            "         [1] = \"a\"\n"
            "         [2] = \"b\"\n"
            "      ns:simple = \"s\"\n");
}

// ------------------------------------------------------------------------------------------------
// Localized text

TEST_F(GetSetTest, ChoosingALocalizedItem) {
  // The rows run through the order of preference: exact language, then generic language, then
  // x-default, then the first item. With several generic matches the first is chosen, but the kind
  // tells the caller that the choice was not unique. Generic "en" matches "en" and "en-US" but not
  // "eng", because the match must end at the tag's end or at a hyphen.
  struct Case {
    LangItems items;
    const char* generic;
    const char* specific;
    LangMatchKind kind;
    std::string chosen;  // language of the chosen item
  } const kCases[] = {
      {{}, "", "en", kXMP_CLT_NoValues, ""},
      {{{"x-default", "D"}, {"en-US", "US"}}, "en", "en-US", kXMP_CLT_SpecificMatch, "en-US"},
      {{{"x-default", "D"}, {"en-US", "US"}}, "en", "en-GB", kXMP_CLT_SingleGeneric, "en-US"},
      {{{"x-default", "D"}, {"en-US", "US"}, {"en-AU", "AU"}},
       "en",
       "en-GB",
       kXMP_CLT_MultipleGeneric,
       "en-US"},
      {{{"x-default", "D"}, {"en", "E"}}, "en", "en-GB", kXMP_CLT_SingleGeneric, "en"},
      {{{"x-default", "D"}, {"eng", "E"}}, "en", "en-GB", kXMP_CLT_XDefault, "x-default"},
      {{{"de", "A"}, {"x-default", "D"}}, "", "fr", kXMP_CLT_XDefault, "x-default"},
      {{{"de", "A"}, {"it", "I"}}, "", "fr", kXMP_CLT_FirstItem, "de"},
  };
  for (const auto& c : kCases) {
    XMPMeta meta;
    MakeAltText(&meta, c.items);
    XMP_ExpandedXPath path;
    ParseXPath(kNS, "ns:alt", &path);
    XMP_Node* chosen = nullptr;
    // LocateNode is called with false so that it only looks the array up and creates nothing. The
    // empty array gives NoValues and leaves the chosen item null, hence the test before its
    // language is read.
    EXPECT_EQ(
        ChooseLocalizedItem(LocateNode(&meta.tree, path, false), c.generic, c.specific, &chosen),
        c.kind)
        << c.generic << " " << c.specific;
    EXPECT_EQ(chosen ? *ItemLanguage(*chosen) : "", c.chosen) << c.generic << " " << c.specific;

    XMP_StringPtr lang = nullptr;
    XMP_StringPtr value = nullptr;
    // The public call must pick the same item as the internal one. It returns false for the empty
    // array, and the language pointer is used only when it returned true.
    const bool found = meta.ReadLocalizedText(kNS, "ns:alt", c.generic, c.specific, &lang, nullptr,
                                              &value, nullptr, nullptr);
    EXPECT_EQ(found ? std::string(lang) : "", c.chosen);
  }
}

TEST_F(GetSetTest, ReadLocalizedTextNormalisesAndChecksTheArray) {
  XMPMeta meta;
  MakeAltText(&meta, {{"x-default", "D"}, {"en-US", "US"}});
  XMP_StringPtr value = nullptr;
  // Both requested tags are normalised before the search, so "EN-us" finds the stored "en-US".
  ASSERT_TRUE(meta.ReadLocalizedText(kNS, "ns:alt", "EN", "EN-us", nullptr, nullptr, &value,
                                     nullptr, nullptr));
  EXPECT_STREQ(value, "US");
  // A missing array is simply "not found", while an array of the wrong form, as below, is an
  // error.
  EXPECT_FALSE(meta.ReadLocalizedText(kNS, "ns:none", "", "en", nullptr, nullptr, nullptr, nullptr,
                                      nullptr));

  meta.AddArrayItem(kNS, "ns:bag", kXMP_PropValueIsArrayNode, "a", 0);
  EXPECT_EQ(Outcome([&] {
              meta.ReadLocalizedText(kNS, "ns:bag", "", "en", nullptr, nullptr, nullptr, nullptr,
                                     nullptr);
            }),
            "102 Localized text array is not alt-text");
  // Adding an item without a language is accepted; the fault is reported on reading. The request
  // is for "fr", which no item has, so the search gets as far as the new third item.
  meta.AddArrayItem(kNS, "ns:alt", 0, "no language", 0);
  EXPECT_EQ(Outcome([&] {
              meta.ReadLocalizedText(kNS, "ns:alt", "", "fr", nullptr, nullptr, nullptr, nullptr,
                                     nullptr);
            }),
            "102 Alt-text array item has no language qualifier");
}

// Before and after hold the whole array in order, since the position of x-default matters as much
// as the texts.
struct LocalizedWrite {
  const char* what;
  std::optional<LangItems> before;  // nullopt: no array yet
  const char* generic;
  const char* specific;
  std::string outcome;
  std::string after;
};

// Every row writes "N". The default follows the written item when both had the same text:
// x-default=A, en=A becomes N twice, but with en=Z the default keeps A. Writing x-default likewise
// updates items equal to its old text. One generic match is rewritten in place, so en-GB changes
// en-US and adds no item, while several matches lead to a new item. A default is added for a new
// array or a single item, but not when "fr" joins de and it.
const LocalizedWrite kLocalizedWrites[] = {
    {"new array for a language", std::nullopt, "", "en-US", "", "x-default=N, en-US=N"},
    {"new array for the default", std::nullopt, "", "x-default", "", "x-default=N"},
    {"empty array, default only", LangItems{}, "", "x-default", "", "x-default=N"},
    {"default follows an equal item", LangItems{{"x-default", "A"}, {"en", "A"}}, "", "en", "",
     "x-default=N, en=N"},
    {"default keeps its own text", LangItems{{"x-default", "A"}, {"en", "Z"}}, "", "en", "",
     "x-default=A, en=N"},
    {"writing the default updates its copies",
     LangItems{{"x-default", "A"}, {"de", "A"}, {"fr", "F"}}, "", "x-default", "",
     "x-default=N, de=N, fr=F"},
    {"only the default: it takes the value too", LangItems{{"x-default", "A"}}, "", "de", "",
     "x-default=N, de=N"},
    {"default moved first, then a new language", LangItems{{"de", "A"}, {"x-default", "D"}}, "",
     "fr", "", "x-default=D, de=A, fr=N"},
    {"a single item gets a default", LangItems{{"de", "A"}}, "", "de", "", "x-default=N, de=N"},
    {"several generic matches: a new item",
     LangItems{{"x-default", "A"}, {"en-US", "A"}, {"en-AU", "C"}}, "en", "en-GB", "",
     "x-default=A, en-US=A, en-AU=C, en-GB=N"},
    {"single generic match is rewritten", LangItems{{"x-default", "A"}, {"en-US", "A"}}, "en",
     "en-GB", "", "x-default=N, en-US=N"},
    {"no match and no default: a new item", LangItems{{"de", "A"}, {"it", "I"}}, "", "fr", "",
     "de=A, it=I, fr=N"},
    {"no match, no default, default asked", LangItems{{"de", "A"}, {"it", "I"}}, "", "x-default",
     "", "x-default=N, de=A, it=I"},
    {"language qualifier not first", LangItems{{"", "A"}, {"x-default", "D"}}, "", "fr",
     "102 Language qualifier must be first", "=A, x-default=D"},
};

TEST_F(GetSetTest, WriteLocalizedText) {
  for (const LocalizedWrite& c : kLocalizedWrites) {
    XMPMeta meta;
    if (c.before) MakeAltText(&meta, *c.before);
    EXPECT_EQ(
        Outcome([&] { meta.WriteLocalizedText(kNS, "ns:alt", c.generic, c.specific, "N", 0); }),
        c.outcome)
        << c.what;
    // For the row that fails, this shows that the items kept their order and texts.
    EXPECT_EQ(AltItems(meta), c.after) << c.what;
    XMP_OptionBits options = 0;
    meta.ReadProperty(kNS, "ns:alt", nullptr, nullptr, &options);
    // 0x1E00 is the full alt-text form. It must hold for arrays the call created itself as well as
    // for those that MakeAltText prepared.
    EXPECT_EQ(options, 0x1E00u) << c.what;
  }
}

TEST_F(GetSetTest, WriteLocalizedTextNeedsAnAltTextArray) {
  XMPMeta meta;
  meta.AddArrayItem(kNS, "ns:bag", kXMP_PropValueIsArrayNode, "a", 0);
  EXPECT_EQ(Outcome([&] { meta.WriteLocalizedText(kNS, "ns:bag", "", "en", "N", 0); }),
            "102 Localized text array is not alt-text");
  // Written as an alternative array without the alt-text flag. Having no items, it has none that
  // could lack a language, and the call accepts it, unlike the bag above.
  meta.WriteProperty(kNS, "ns:alt", nullptr, kXMP_PropArrayAlternatives);
  meta.WriteLocalizedText(kNS, "ns:alt", "", "en", "N", 0);  // an empty alternative array
  EXPECT_EQ(AltItems(meta), "x-default=N, en=N");
  meta.WriteProperty(kNS, "ns:simple", "s", 0);
  EXPECT_EQ(Outcome([&] { meta.WriteLocalizedText(kNS, "ns:simple", "", "en", "N", 0); }),
            "102 Localized text array is not alt-text");
}

TEST_F(GetSetTest, RemoveLocalizedText) {
  // Removing a language and removing the default affect each other. Taking x-default=A away also
  // removes the first other item with text A, here fr, but leaves the later it=A. Removing a
  // language takes the default along if their texts are equal. Only an exact language counts:
  // en-GB does not remove en-US, although a read would fall back to it.
  struct Case {
    const char* what;
    LangItems before;
    const char* generic;
    const char* specific;
    std::string after;
  } const kCases[] = {
      {"default and its first twin",
       {{"x-default", "A"}, {"de", "B"}, {"fr", "A"}, {"it", "A"}},
       "",
       "x-default",
       "de=B, it=A"},
      {"default not first", {{"de", "A"}, {"x-default", "A"}}, "", "x-default", ""},
      {"language whose text differs from the default",
       {{"x-default", "A"}, {"de", "B"}},
       "",
       "de",
       "x-default=A"},
      {"language with the default's text", {{"x-default", "A"}, {"de", "A"}}, "", "de", ""},
      {"generic match only removes nothing",
       {{"x-default", "A"}, {"en-US", "B"}},
       "en",
       "en-GB",
       "x-default=A, en-US=B"},
  };
  for (const auto& c : kCases) {
    XMPMeta meta;
    MakeAltText(&meta, c.before);
    meta.RemoveLocalizedText(kNS, "ns:alt", c.generic, c.specific);
    EXPECT_EQ(AltItems(meta), c.after) << c.what;
    EXPECT_TRUE(meta.HasProperty(kNS, "ns:alt")) << c.what;  // the array stays
  }
  XMPMeta meta;
  meta.RemoveLocalizedText(kNS, "ns:alt", "", "de");  // absent: nothing happens
}

// Two-item arrays keep both texts when the default is moved first.
TEST_F(GetSetTest, NormalizeLangArrayKeepsEachItemsText) {
  XMPMeta meta;
  MakeAltText(&meta, {{"de", "Hallo"}, {"x-default", "Hello"}});
  // The first child of the root is the ns schema and its first child is ns:alt, the only property.
  // The pointer is borrowed from the tree, so it is valid only as long as meta keeps the node.
  XMP_Node* alt = meta.tree.children[0]->children[0].get();
  NormalizeLangArray(alt);
  EXPECT_EQ(AltItems(meta), "x-default=Hello, de=Hallo");

  XMPMeta parsed;
  MakeAltText(&parsed, {{"de", "Hallo"}, {"x-default", "Hello"}});
  XMP_Node* array = parsed.tree.children[0]->children[0].get();
  // Takes the alt-text flag away but keeps the alternative form. DetectAltText must then recognise
  // the array by its items' languages, restore 0x1E00 and move x-default to the front.
  array->options = kXMP_PropValueIsArrayNode | kXMP_PropArrayOrdered | kXMP_PropArrayAlternatives;
  DetectAltText(array);
  EXPECT_EQ(array->options, 0x1E00u);
  EXPECT_EQ(AltItems(parsed), "x-default=Hello, de=Hallo");

  XMPMeta broken;
  MakeAltText(&broken, {{"", "no language"}, {"x-default", "D"}});
  XMP_Node* brokenAlt = broken.tree.children[0]->children[0].get();
  // With the alt-text flag set, an item without a language is an error, whereas DetectAltText
  // below treats the same items as a sign of an ordinary alternative array.
  EXPECT_EQ(Outcome([&] { NormalizeLangArray(brokenAlt); }),
            "203 AltText array items must have an xml:lang qualifier");
  // MakeAltText set this flag, so it has to be cleared first; otherwise the final check could not
  // tell whether DetectAltText had left the array alone.
  brokenAlt->options &= ~kXMP_PropArrayAltText;
  DetectAltText(brokenAlt);  // not every item has a language: left alone
  EXPECT_EQ(brokenAlt->options & kXMP_PropArrayAltText, 0u);
}

// ------------------------------------------------------------------------------------------------
// Qualifiers, removal and typed values

TEST_F(GetSetTest, QualifiersAndRemoval) {
  XMPMeta meta;
  // A qualifier needs an existing property and does not create one.
  EXPECT_EQ(Outcome([&] { meta.WriteQualifier(kNS, "ns:p", kNS, "q", "v", 0); }),
            "102 Specified property does not exist");
  meta.WriteProperty(kNS, "ns:p", "v", 0);
  meta.WriteQualifier(kNS, "ns:p", kXMP_NS_XML, "lang", "EN-gb", 0);
  EXPECT_EQ(ValueOf(meta, kNS, "ns:p/@xml:lang"), "en-GB");

  meta.RemoveQualifier(kNS, "ns:p", kXMP_NS_XML, "lang");
  XMP_OptionBits options = 0;
  meta.ReadProperty(kNS, "ns:p", nullptr, nullptr, &options);
  EXPECT_EQ(options, 0u);  // has-lang and has-qualifiers went with it

  // Writing the first field creates ns:s as a struct, so no separate call is needed for it.
  meta.WriteStructField(kNS, "ns:s", kNS, "f", "1", 0);
  meta.WriteStructField(kNS, "ns:s", kNS, "g", "2", 0);
  EXPECT_TRUE(meta.HasStructField(kNS, "ns:s", kNS, "g"));
  meta.RemoveStructField(kNS, "ns:s", kNS, "g");
  EXPECT_FALSE(meta.HasStructField(kNS, "ns:s", kNS, "g"));
  meta.AddArrayItem(kNS, "ns:a", kXMP_PropArrayOrdered, "x", 0);
  // Removing the only item leaves an empty array, not a missing property.
  meta.RemoveArrayItem(kNS, "ns:a", 1);
  EXPECT_FALSE(meta.HasArrayItem(kNS, "ns:a", 1));
  EXPECT_TRUE(meta.HasProperty(kNS, "ns:a"));

  // Removing something that does not exist is accepted without an error.
  meta.RemoveProperty(kNS, "ns:missing");
  meta.RemoveProperty(kNS, "ns:p");
  meta.RemoveProperty(kNS, "ns:s");
  // The schema node must survive here because ns:a, though empty, is still in it.
  EXPECT_FALSE(meta.tree.children.empty());
  meta.RemoveProperty(kNS, "ns:a");  // the last property takes its schema along
  EXPECT_TRUE(meta.tree.children.empty());
}

TEST_F(GetSetTest, TypedValues) {
  XMPMeta meta;
  // The blanks around the number are ignored on reading, but a trailing letter, as in "12a", makes
  // the text invalid.
  meta.WriteProperty(kNS, "ns:int", " 12 ", 0);
  meta.WriteProperty(kNS, "ns:big", "3000000000", 0);
  meta.WriteProperty(kNS, "ns:bad", "12a", 0);
  meta.WriteProperty(kNS, "ns:bool", "TRUE", 0);
  meta.WriteProperty(kNS, "ns:date", "2003-12-31T23:59:59.25-08:00", 0);
  meta.WriteProperty(kNS, "ns:s/ns:f", "1", 0);

  XMP_Int32 i32 = 0;
  XMP_Int64 i64 = 0;
  bool flag = false;
  DateTimeRecord date;
  EXPECT_TRUE(meta.ReadProperty_Int(kNS, "ns:int", &i32, nullptr));
  EXPECT_EQ(i32, 12);
  // 3000000000 is above the 32-bit limit of 2147483647, so this read must report an overflow and
  // not return a wrapped number. The 64-bit read below returns the same text in full.
  EXPECT_EQ(Outcome([&] { meta.ReadProperty_Int(kNS, "ns:big", &i32, nullptr); }),
            "5 Overflow condition");
  EXPECT_TRUE(meta.ReadProperty_Int64(kNS, "ns:big", &i64, nullptr));
  EXPECT_EQ(i64, 3000000000LL);
  EXPECT_EQ(Outcome([&] { meta.ReadProperty_Int64(kNS, "ns:bad", &i64, nullptr); }),
            "4 Invalid integer string");
  // A struct has no text to convert, so its form is checked before any parsing.
  EXPECT_EQ(Outcome([&] { meta.ReadProperty_Int(kNS, "ns:s", &i32, nullptr); }),
            "102 Property must be simple");
  EXPECT_TRUE(meta.ReadProperty_Bool(kNS, "ns:bool", &flag, nullptr));
  EXPECT_TRUE(flag);
  // A missing property returns false without an error, unlike text that can't be converted.
  EXPECT_FALSE(meta.ReadProperty_Bool(kNS, "ns:none", &flag, nullptr));
  ASSERT_TRUE(meta.ReadProperty_Date(kNS, "ns:date", &date, nullptr));
  // The fraction .25 of a second is 250,000,000 nanoseconds. The sign of the zone is kept apart
  // from its hours and minutes, and -1 stands for the minus in "-08:00".
  EXPECT_EQ(date.nanoSecond, 250000000);
  EXPECT_EQ(date.tzSign, -1);

  // Seconds and time zone are not set, and the text written below leaves both out instead of
  // adding zeros or a zone.
  DateTimeRecord written{.year = 2020, .month = 5, .day = 1, .hour = 10, .minute = 30};
  meta.WriteProperty_Date(kNS, "ns:w", written, 0);
  EXPECT_EQ(ValueOf(meta, kNS, "ns:w"), "2020-05-01T10:30");
  // The typed writers below reuse ns:w, each replacing the previous text. The text is the fixed
  // form of each type: "False" with a capital, and six decimals for a floating-point number, so
  // 1.5 becomes 1.500000.
  meta.WriteProperty_Bool(kNS, "ns:w", false, 0);
  EXPECT_EQ(ValueOf(meta, kNS, "ns:w"), "False");
  meta.WriteProperty_Int(kNS, "ns:w", -5, 0);
  EXPECT_EQ(ValueOf(meta, kNS, "ns:w"), "-5");
  meta.WriteProperty_Int64(kNS, "ns:w", 9000000000LL, 0);
  EXPECT_EQ(ValueOf(meta, kNS, "ns:w"), "9000000000");
  meta.WriteProperty_Float(kNS, "ns:w", 1.5, 0);
  EXPECT_EQ(ValueOf(meta, kNS, "ns:w"), "1.500000");
}

}  // namespace
