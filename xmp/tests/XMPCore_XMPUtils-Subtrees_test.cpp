/*
 * Covers the utilities that work on whole arrays and subtrees: joining array items into one line
 * of text and splitting them again, dropping properties, copying subtrees, and merging a template
 * into a working object. Splitting undoes joining, so both tests use the same quoted text. Several
 * tests keep one object through many steps, and later expectations rest on what the earlier steps
 * left in it. Dropping and merging treat some properties as internal and leave them alone unless
 * an option says otherwise.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "xmp_test_support.hpp"
#include "xmpcore/XMPMeta.hpp"
#include "xmpcore/XMPUtils.hpp"

namespace {

using xmp_test::DumpOf;
using xmp_test::kNS;
using xmp_test::Outcome;

class SubtreesTest : public xmp_test::CoreTest {};

// Each mark is one character but two bytes in UTF-8, so a pair of them is a four-byte string that
// the quote check must read by character.
constexpr char kLeft[] = "\xC2\xAB";   // «
constexpr char kRight[] = "\xC2\xBB";  // »

// Collects the values of an array of simple items. Indexes start at 1, and a missing array has a
// count of 0, so it gives an empty list.
std::vector<std::string> Items(const XMPMeta& meta, XMP_StringPtr ns, XMP_StringPtr array) {
  std::vector<std::string> items;
  for (XMP_Index i = 1; i <= meta.ArrayItemCount(ns, array); ++i) {
    XMP_StringPtr value = nullptr;
    meta.ReadArrayItem(ns, array, i, &value, nullptr, nullptr);
    items.emplace_back(value);
  }
  return items;
}

// Joins the array ns:bag, which the tests below use throughout. Errors pass through to the caller,
// where Outcome catches them.
std::string Joined(const XMPMeta& meta, XMP_StringPtr separator, XMP_StringPtr quotes,
                   XMP_OptionBits options = 0) {
  std::string text;
  XMPUtils::JoinArrayItems(meta, kNS, "bag", separator, quotes, options, &text);
  return text;
}

TEST_F(SubtreesTest, JoiningQuotesWhatWouldSplitDifferently) {
  const std::string quoted = std::string(kLeft) + "d" + kRight;
  XMPMeta meta;
  for (const std::string& item : {std::string("a"), std::string("b;c"), quoted}) {
    meta.AddArrayItem(kNS, "bag", kXMP_PropValueIsArrayNode, item.c_str(), 0);
  }
  const std::string quotes = std::string(kLeft) + kRight;
  // The first item needs no quotes. The second holds a semicolon and is wrapped once. The third
  // already begins with a quote, so its own quotes are doubled and the whole is wrapped, which
  // gives three marks on each side of d.
  const std::string expected = std::string("a; ") + kLeft + "b;c" + kRight + "; " + kLeft + kLeft +
                               kLeft + "d" + kRight + kRight + kRight;
  EXPECT_EQ(Joined(meta, "; ", quotes.c_str()), expected);

  struct Case {
    std::string separator;
    std::string quotes;
    const char* outcome;
  };
  // A separator is one semicolon with nothing but spaces around it. The quotes are one character
  // used on both sides or a matching left and right pair; repeating the left mark, or giving it
  // alone, is a mismatch.
  const Case kCases[] = {
      {";;", "\"", "4 Separator can have only one semicolon"},
      {" ,", "\"", "4 Separator can have only spaces and one semicolon"},
      {"  ", "\"", "4 Separator must have one semicolon"},
      {"; ", std::string(kLeft) + kLeft, "4 Mismatched quote pair"},
      {"; ", kLeft, "4 Mismatched quote pair"},
      {"; ", "x", "4 Invalid quoting character"},
      {"; ", "\"x", "4 Invalid quoting character"},
      {"; ", "\"\"\"", "4 Quoting string too long"},
  };
  for (const Case& c : kCases) {
    EXPECT_EQ(Outcome([&] { Joined(meta, c.separator.c_str(), c.quotes.c_str()); }), c.outcome)
        << c.separator << " " << c.quotes;
  }

  // A comma also separates items on reading, so this item is quoted by default. The option
  // declares commas to be part of items and leaves it bare.
  meta.AddArrayItem(kNS, "bag", 0, "x, y", 0);
  EXPECT_TRUE(Joined(meta, ";", "\"").ends_with(";\"x, y\""));
  EXPECT_TRUE(Joined(meta, ";", "\"", kXMP_UtilCommasInItems).ends_with(";x, y"));
  // A struct has no single text value and cannot be joined. It comes last, so the simple items are
  // already in the output when the error is thrown, and a caller must not take that text for a
  // full result.
  meta.AddArrayItem(kNS, "bag", 0, nullptr, kXMP_PropValueIsStruct);
  std::string partial;
  EXPECT_EQ(Outcome([&] { XMPUtils::JoinArrayItems(meta, kNS, "bag", ";", "\"", 0, &partial); }),
            "4 Array items must be simple");
  EXPECT_TRUE(partial.ends_with("\"x, y\""));  // what was joined before the fault
}

TEST_F(SubtreesTest, SplittingReadsItemsBackAndKeepsOldOnes) {
  const std::string text = std::string("a; ") + kLeft + "b;c" + kRight + "; " + kLeft + kLeft +
                           kLeft + "d" + kRight + kRight + kRight;
  XMPMeta meta;
  // The text is the one the joining test expects, so this closes the round trip: outer quotes are
  // removed and doubled ones become single.
  XMPUtils::SplitArrayItems(&meta, kNS, "bag", 0, text.c_str());
  EXPECT_EQ(Items(meta, kNS, "bag"),
            (std::vector<std::string>{"a", "b;c", std::string(kLeft) + "d" + kRight}));

  struct Case {
    const char* text;
    XMP_OptionBits options;
    std::vector<std::string> items;
  };
  // One space belongs to the item, while two in a row separate: "one two  three" gives two items.
  // Empty text gives no items and is not an error.
  const Case kCases[] = {
      {"a, b", 0, {"a", "b"}},
      {"a, b", kXMP_UtilCommasInItems, {"a, b"}},
      {"one two  three", 0, {"one two", "three"}},
      {"\"q \"\"x\"\" r\"", 0, {"q \"x\" r"}},
      {"", 0, {}},
  };
  for (const Case& c : kCases) {
    XMPMeta split;
    XMPUtils::SplitArrayItems(&split, kNS, "bag", c.options, c.text);
    EXPECT_EQ(Items(split, kNS, "bag"), c.items) << c.text;
    EXPECT_EQ(split.ArrayItemCount(kNS, "bag"), static_cast<XMP_Index>(c.items.size()));
  }

  // The qualifier is attached to "a", the first item, to show whether that node survives the next
  // split.
  meta.WriteQualifier(kNS, "bag[1]", kNS, "q", "kept", 0);
  // The new list replaces the old one, but an item whose value is already present keeps its node.
  // "a" moves from place 1 to place 2 and brings its qualifier along, while the other old items
  // are gone.
  XMPUtils::SplitArrayItems(&meta, kNS, "bag", 0, "new; a");
  EXPECT_EQ(Items(meta, kNS, "bag"), (std::vector<std::string>{"new", "a"}));
  EXPECT_TRUE(meta.HasProperty(kNS, "bag[2]/?ns:q"));

  EXPECT_EQ(Outcome([&] { XMPUtils::SplitArrayItems(&meta, kNS, "bag", 0x2, "x"); }),
            "103 Options can only provide array form");
  // The array exists as an unordered one, and a split does not convert it. Passing 0, as above,
  // accepts the form that is there.
  EXPECT_EQ(
      Outcome([&] { XMPUtils::SplitArrayItems(&meta, kNS, "bag", kXMP_PropArrayOrdered, "x"); }),
      "102 Mismatch of specified and existing array form");
  meta.WriteProperty(kNS, "simple", "v", 0);
  EXPECT_EQ(Outcome([&] { XMPUtils::SplitArrayItems(&meta, kNS, "simple", 0, "x"); }),
            "102 Named property must be non-alternate array");
}

TEST_F(SubtreesTest, DroppingKeepsWhatTheToolkitMaintains) {
  XMPMeta meta;
  meta.WriteProperty(kXMP_NS_XMP, "CreatorTool", "tool", 0);
  meta.WriteProperty(kXMP_NS_XMP, "ModifyDate", "2020", 0);
  meta.WriteProperty(kXMP_NS_XMP, "Rating", "3", 0);
  meta.WriteProperty(kXMP_NS_DC, "format", "f", 0);
  meta.WriteLocalizedText(kXMP_NS_DC, "title", "", "x-default", "T", 0);
  meta.WriteProperty(kXMP_NS_DM, "album", "a", 0);
  meta.WriteProperty(kXMP_NS_DM, "duration", "1", 0);

  // A schema without a property name means the whole schema, less its internal properties.
  // CreatorTool and ModifyDate stay, and Rating goes.
  XMPUtils::DropProperties(&meta, kXMP_NS_XMP, nullptr, 0);
  EXPECT_TRUE(meta.HasProperty(kXMP_NS_XMP, "CreatorTool"));
  EXPECT_TRUE(meta.HasProperty(kXMP_NS_XMP, "ModifyDate"));
  EXPECT_FALSE(meta.HasProperty(kXMP_NS_XMP, "Rating"));

  XMPUtils::DropProperties(&meta, kXMP_NS_XMP, "Format", 0);  // an alias of dc:format
  EXPECT_TRUE(meta.HasProperty(kXMP_NS_DC, "format"));
  XMPUtils::DropProperties(&meta, kXMP_NS_DC, "title", 0);
  EXPECT_FALSE(meta.HasProperty(kXMP_NS_DC, "title"));

  // With neither schema nor name the drop covers the whole tree, still sparing internal properties
  // such as xmpDM:duration.
  XMPUtils::DropProperties(&meta, nullptr, nullptr, 0);
  EXPECT_TRUE(meta.HasProperty(kXMP_NS_DM, "duration"));
  EXPECT_FALSE(meta.HasProperty(kXMP_NS_DM, "album"));

  // The title was dropped above and must exist again for the alias step to have something to
  // remove.
  meta.WriteLocalizedText(kXMP_NS_DC, "title", "", "x-default", "T", 0);
  // The data is stored under dc and not under this namespace. The option makes the drop follow the
  // namespace's aliases to the properties they stand for.
  XMPUtils::DropProperties(&meta, kXMP_NS_Tessivane, nullptr, kXMP_UtilWithAliases);
  // tessivane:Title stands for the x-default item.
  EXPECT_FALSE(meta.HasProperty(kXMP_NS_DC, "title[?xml:lang=\"x-default\"]"));

  // This option includes the internal properties. The schema nodes go too, so the dump is back to
  // its bare header.
  XMPUtils::DropProperties(&meta, nullptr, nullptr, kXMP_UtilAllProperties);
  EXPECT_EQ(DumpOf(meta), "Dumping XMPMeta object \"\"  (0x0)\n");
  EXPECT_EQ(Outcome([&] { XMPUtils::DropProperties(&meta, "", "p", 0); }),
            "4 Property name requires schema namespace");
}

TEST_F(SubtreesTest, CopyingSubtreesBetweenObjects) {
  XMPMeta source;
  source.WriteStructField(kNS, "s", kXMP_NS_DC, "format", "f", 0);
  source.WriteStructField(kNS, "s", kNS, "n", "1", 0);

  XMPMeta whole;
  // "*" as a namespace stands for the whole tree. The fields of the struct become top-level
  // properties, each under the schema of its own namespace, so dc:format and ns:n end up in
  // different schemas.
  XMPUtils::CopySubtree(source, &whole, kNS, "s", "*", "", 0);
  EXPECT_TRUE(whole.HasProperty(kXMP_NS_DC, "format"));
  EXPECT_TRUE(whole.HasProperty(kNS, "n"));

  XMPMeta dest;
  // An empty destination namespace means the same one as the source, so the copy is found as
  // ns:copy.
  XMPUtils::CopySubtree(source, &dest, kNS, "s", "", "copy", 0);
  EXPECT_TRUE(dest.HasStructField(kNS, "copy", kNS, "n"));

  // A whole tree can be copied only into a struct that exists and is empty, so it is created
  // first. The top-level properties of the source then become its fields.
  dest.WriteProperty(kNS, "into", nullptr, kXMP_PropValueIsStruct);
  XMPUtils::CopySubtree(source, &dest, "*", "", kNS, "into", 0);
  EXPECT_TRUE(dest.HasProperty(kNS, "into/ns:s/ns:n"));

  struct Case {
    const char* name;
    XMPMeta* to;
    XMP_StringPtr sourceNS;
    XMP_StringPtr sourceRoot;
    XMP_StringPtr destNS;
    XMP_StringPtr destRoot;
    const char* outcome;
  };
  // These rows need the state left by the copies above: dest already has ns:copy, and ns:into is
  // filled. The rows expect errors, and the rule behind them is that a copy does not overwrite or
  // mix with existing content.
  const Case kCases[] = {
      {"onto itself", &source, "*", "", kNS, "x", "4 Can't duplicate tree onto itself"},
      {"whole to whole", &dest, "*", "", "*", "", "4 Use Clone for full tree to full tree"},
      {"missing source", &dest, kNS, "none", kNS, "x", "102 Can't find source subtree"},
      {"existing destination", &dest, kNS, "s", kNS, "copy",
       "102 Destination subtree must not exist"},
      {"into itself", &source, kNS, "s", kNS, "s/ns:inner",
       "102 Destination subtree is within the source subtree"},
      {"non-struct to whole", &dest, kNS, "s/ns:n", "*", "",
       "102 Source must be an existing struct"},
      {"struct to filled tree", &dest, kNS, "s", "*", "", "102 Destination tree must be empty"},
      {"whole to missing", &dest, "*", "", kNS, "none",
       "102 Destination must be an existing struct"},
      {"whole to filled", &dest, "*", "", kNS, "into", "102 Destination must be an empty struct"},
  };
  for (const Case& c : kCases) {
    EXPECT_EQ(Outcome([&] {
                XMPUtils::CopySubtree(source, c.to, c.sourceNS, c.sourceRoot, c.destNS, c.destRoot,
                                      0);
              }),
              c.outcome)
        << c.name;
  }
}

TEST_F(SubtreesTest, MergingATemplate) {
  XMPMeta templ;
  templ.WriteProperty(kNS, "simple", "new", 0);
  templ.AddArrayItem(kNS, "bag", kXMP_PropValueIsArrayNode, "b", 0);
  templ.AddArrayItem(kNS, "bag", 0, "c", 0);
  templ.WriteLocalizedText(kNS, "alt", "", "x-default", "X", 0);
  templ.WriteProperty(kNS, "added", "1", 0);
  templ.WriteProperty(kXMP_NS_XMP, "CreatorTool", "internal", 0);

  // Builds a fresh working object per call, so that one merge does not affect the next.
  auto working = [] {
    auto meta = std::make_unique<XMPMeta>();
    meta->WriteProperty(kNS, "simple", "old", 0);
    meta->AddArrayItem(kNS, "bag", kXMP_PropValueIsArrayNode, "a", 0);
    meta->AddArrayItem(kNS, "bag", 0, "b", 0);
    // The alternative is put together by hand so that it holds a single French item and no
    // x-default.
    meta->WriteProperty(kNS, "alt", nullptr, kXMP_PropArrayAltText);
    meta->AddArrayItem(kNS, "alt", 0, "F", 0);
    meta->WriteQualifier(kNS, "alt[1]", kXMP_NS_XML, "lang", "fr", 0);
    meta->WriteProperty(kNS, "only", "1", 0);
    return meta;
  };

  auto added = working();
  // Adding fills gaps and leaves existing values alone. In the array only "c" is new, because "b"
  // matches an item already there. The x-default text goes in front of the French one, and
  // CreatorTool stays out because it is internal.
  XMPUtils::MergeTemplate(added.get(), templ, kXMP_MergeAddNew);
  std::string value = "<absent>";
  XMP_StringPtr text = nullptr;
  if (added->ReadProperty(kNS, "simple", &text, nullptr, nullptr)) value = text;
  EXPECT_EQ(value, "old");
  EXPECT_EQ(Items(*added, kNS, "bag"), (std::vector<std::string>{"a", "b", "c"}));
  EXPECT_EQ(Items(*added, kNS, "alt"), (std::vector<std::string>{"X", "F"}));
  EXPECT_TRUE(added->HasProperty(kNS, "added"));
  EXPECT_FALSE(added->HasProperty(kXMP_NS_XMP, "CreatorTool"));

  auto replaced = working();
  XMPUtils::MergeTemplate(
      replaced.get(), templ,
      kXMP_MergeReplaceExisting | kXMP_MergeClearUnnamed | kXMP_MergeInternalProps);
  replaced->ReadProperty(kNS, "simple", &text, nullptr, nullptr);
  EXPECT_STREQ(text, "new");
  EXPECT_EQ(Items(*replaced, kNS, "bag"), (std::vector<std::string>{"b", "c"}));
  EXPECT_FALSE(replaced->HasProperty(kNS, "only"));
  EXPECT_TRUE(replaced->HasProperty(kXMP_NS_XMP, "CreatorTool"));

  // An empty value in the template acts as a request to delete: with this option the working
  // property is removed and not set to an empty string.
  XMPMeta emptyValue;
  emptyValue.WriteProperty(kNS, "simple", "", 0);
  auto deleted = working();
  XMPUtils::MergeTemplate(deleted.get(), emptyValue, kXMP_MergeReplaceDeleteEmpty);
  EXPECT_FALSE(deleted->HasProperty(kNS, "simple"));
}

}  // namespace
