/*
 * Exercises the in-memory tree of a 'moov' box: parsing it, finding boxes by path, editing them
 * and writing the bytes back. Each test builds its input with the box helpers, puts it in the
 * manager's fullSubtree and parses it. Edits change the tree and set a changed flag;
 * UpdateMemoryTree then brings fullSubtree up to date and clears the flag. The results are
 * compared as a printed tree shape, as box sizes and offsets, or as whole byte strings.
 */
#include <gtest/gtest.h>

#include <string>

#include "XMPFiles/FormatSupport/MOOV_Support.hpp"
#include "support/bmff_boxes.hpp"
#include "xmp_test_support.hpp"

namespace {

using pryv_test::box;
using pryv_test::Bytes;
using pryv_test::cat;
using pryv_test::full;
using pryv_test::hex;
using pryv_test::unhex;

// The array parameter accepts exactly four characters and the terminating NUL, so a literal of
// another length does not compile.
constexpr XMP_Uns32 Type(const char (&text)[5]) { return MakeFileFormat(text); }

// The bytes must be in fullSubtree before the parse, which takes its input from there.
void Load(MOOV_Manager* moov, const Bytes& bytes) {
  moov->fullSubtree = bytes;
  moov->ParseMemoryTree(ISOBaseMedia_Manager::kFileIsNormalISO);
}

// The types of the tree, depth first, as "moov(mvhd udta(cprt))".
std::string Shape(const ISOMedia_BoxNode& node) {
  std::string text(4, ' ');
  // The first character sits in the highest byte of boxType: for "moov", i = 0 shifts by 24 and
  // gives 'm', and i = 3 shifts by 0 and gives 'v'.
  for (int i = 0; i < 4; ++i) text[i] = static_cast<char>(node.boxType >> (24 - 8 * i));
  if (node.children.empty()) return text;
  text += "(";
  for (size_t i = 0; i < node.children.size(); ++i) {
    if (i != 0) text += " ";
    text += Shape(*node.children[i]);
  }
  return text + ")";
}

// The content is 100 bytes, 4 of version and flags plus 96 of filler, and the whole box is 108
// with its 8-byte header. The size and offset checks below rely on both numbers.
const Bytes kMvhd = box("mvhd", full(0, 0, Bytes(96, 0x11)));

TEST(MOOVManager, ParsesContainersAndFindsBoxesByPath) {
  MOOV_Manager moov;
  Load(&moov,
       box("moov",
           cat({kMvhd,
                box("udta", cat({box("meta", cat({unhex("00000000"), box("hdlr", Bytes(4, 1))})),
                                 box("cprt", Bytes(8, 2))})),
                box("meta", box("ilst", box("\xA9nam", Bytes(3, 3))))})));
  MOOV_Manager::BoxRef root = moov.FindBox("moov");
  ASSERT_NE(root, nullptr);
  EXPECT_EQ(Shape(*root), "moov(mvhd udta(meta(hdlr) cprt) meta(ilst(\xA9nam)))");

  struct Case {
    const char* path;
    bool found;
    XMP_Uns32 contentSize;
  };
  const Case kCases[] = {
      {"moov/mvhd", true, 100},
      {"moov/udta/cprt", true, 8},
      {"moov/udta/XMP_", false, 0},
      {"moov/trak/mdia", false, 0},
      // Inside 'udta' a 'meta' is a full box: its version and flags stay its content.
      {"moov/udta/meta", true, 4},
      {"moov/udta/meta/hdlr", true, 4},
      // Directly inside 'moov' it is a plain container.
      {"moov/meta", true, 0},
      {"moov/meta/ilst", true, 0},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.path);
    // A new record for each row, so that a path that is not found is checked against 0 and not
    // against the size left by the row before.
    ISOMedia_BoxRecord record;
    EXPECT_EQ(moov.FindBox(c.path, &record) != nullptr, c.found);
    EXPECT_EQ(record.contentSize, c.contentSize);
  }
  // Parsing and lookups alone must not mark the tree as changed.
  EXPECT_FALSE(moov.IsChanged());
}

TEST(MOOVManager, OnlyRealChangesMarkTheTree) {
  const Bytes original = box("moov", cat({kMvhd, box("udta", box("cprt", Bytes(8, 2)))}));
  struct Case {
    const char* what;
    // A plain function pointer is enough because the lambdas capture nothing. The temporary Bytes
    // in the SetBox rows live until the end of the full expression, so their data is valid for the
    // whole call.
    void (*edit)(MOOV_Manager*);
    bool changed;
    std::string shape;
  };
  const Case kCases[] = {
      {"the same bytes",
       [](MOOV_Manager* m) { m->SetBox("moov/udta/cprt", Bytes(8, 2).data(), 8); }, false,
       "moov(mvhd udta(cprt))"},
      {"other bytes of the same length",
       [](MOOV_Manager* m) { m->SetBox("moov/udta/cprt", Bytes(8, 9).data(), 8); }, true,
       "moov(mvhd udta(cprt))"},
      {"an added empty child",
       [](MOOV_Manager* m) { m->AddChild(m->FindBox("moov/udta"), Type("free"), nullptr, 0); },
       true, "moov(mvhd udta(cprt free))"},
      {"a child removed by index",
       [](MOOV_Manager* m) { m->RemoveChildAt(m->FindBox("moov/udta"), 0); }, true,
       "moov(mvhd udta)"},
      {"a missing child removed by type",
       [](MOOV_Manager* m) { m->RemoveChildOfType(m->FindBox("moov/udta"), Type("XMP_")); }, false,
       "moov(mvhd udta(cprt))"},
      {"a path created by SetBox",
       [](MOOV_Manager* m) { m->SetBox("moov/trak/udta/XMP_", "abc", 3); }, true,
       "moov(mvhd udta(cprt) trak(udta(XMP_)))"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.what);
    // Each row parses the original again, so edits do not add up from row to row.
    MOOV_Manager moov;
    Load(&moov, original);
    c.edit(&moov);
    EXPECT_EQ(moov.IsChanged(), c.changed);
    // The update must leave the flag clear in every row, including those where nothing had
    // changed, and the shape is read only afterwards.
    moov.UpdateMemoryTree();
    EXPECT_FALSE(moov.IsChanged());
    EXPECT_EQ(Shape(*moov.FindBox("moov")), c.shape);
  }
}

TEST(MOOVManager, RecomposesWhatChangedAndKeepsTheRest) {
  MOOV_Manager moov;
  // The 'udta' ends with the short zero terminator that QuickTime writes; a recomposed tree
  // drops it. A 64-bit header is written back with 32 bits.
  Load(&moov, box("moov", cat({kMvhd, box("udta", cat({box("cprt", Bytes(8, 2)), Bytes(4, 0)})),
                               pryv_test::large_box("free", Bytes(4, 5))})));
  // The content grows from 8 to 11 bytes, so the sizes of the enclosing boxes must follow: 'cprt'
  // becomes 19 bytes and 'udta' 27.
  moov.SetNodeContent(moov.FindBox("moov/udta/cprt"), "longer text", 11);
  moov.UpdateMemoryTree();
  EXPECT_EQ(hex(moov.fullSubtree),
            hex(box("moov", cat({kMvhd,
                                 box("udta", box("cprt", Bytes{'l', 'o', 'n', 'g', 'e', 'r', ' ',
                                                               't', 'e', 'x', 't'})),
                                 box("free", Bytes(4, 5))}))));
  // Offsets now describe the new bytes.
  MOOV_Manager::BoxRef node = moov.FindBox("moov/udta/cprt");
  // The offset is that of the box header from the start of the tree: 8 for the 'moov' header, 108
  // for 'mvhd' and 8 for the 'udta' header, 124 in all.
  EXPECT_EQ(moov.OriginalOffset(node), 8u + 108u + 8u);
  EXPECT_EQ(moov.OriginalHeaderSize(node), 8u);
}

// Parsing, rewriting and destroying the tree must all cope with 20001 nested containers, one
// 'moov' and 20000 'udta', where one call frame per level could use up the stack.
TEST(MOOVManager, DeeplyNestedBoxesAreKeptWithoutExhaustingTheStack) {
  constexpr XMP_Uns32 kLevels = 20000;
  const Bytes cprt = box("cprt", Bytes(2, 7));
  Bytes original;
  for (XMP_Uns32 level = 0; level <= kLevels; ++level) {
    // Each box counts its own header, the headers of the levels below it and the 10-byte 'cprt'.
    // Level 0 gets 8 * 20001 + 10 = 160018, and the innermost container gets 18.
    const XMP_Uns32 size = 8 * (kLevels + 1 - level) + static_cast<XMP_Uns32>(cprt.size());
    original.insert(original.end(),
                    {static_cast<XMP_Uns8>(size >> 24), static_cast<XMP_Uns8>(size >> 16),
                     static_cast<XMP_Uns8>(size >> 8), static_cast<XMP_Uns8>(size)});
    const char* type = level == 0 ? "moov" : "udta";
    original.insert(original.end(), type, type + 4);
  }
  original.insert(original.end(), cprt.begin(), cprt.end());
  MOOV_Manager moov;
  Load(&moov, original);
  // Marks the tree as changed without an edit. Otherwise the update could leave the buffer alone,
  // and comparing it with the original would prove nothing about rewriting.
  moov.NoteBoxChange();
  moov.UpdateMemoryTree();
  EXPECT_EQ(moov.fullSubtree, original);
}

// The failed condition of an enforcement outcome, without where it stands.
template <typename Call>
std::string Condition(Call&& call) {
  // If " in " does not occur, find returns npos and the whole outcome is kept, so an unexpected
  // message still shows in the failure.
  const std::string outcome = xmp_test::Outcome(call);
  return outcome.substr(0, outcome.find(" in "));
}

TEST(MOOVManager, ContentLimits) {
  MOOV_Manager moov;
  Load(&moov, box("moov", kMvhd));
  // The size claims 100 MiB while the data is an empty literal, so the limit has to be checked
  // before the data is read. The bound is exclusive: exactly 100 * 1024 * 1024 is already refused.
  EXPECT_EQ(Condition([&] { moov.SetBox("moov/udta/XMP_", "", 100 * 1024 * 1024); }),
            "7 XMP_Enforce failed: (size < 100*1024*1024)");
  moov.fullSubtree = box("free", kMvhd);
  EXPECT_EQ(Condition([&] { moov.ParseMemoryTree(ISOBaseMedia_Manager::kFileIsNormalISO); }),
            "7 XMP_Enforce failed: (moovInfo.boxType == ISOMedia::k_moov)");
}

}  // namespace
