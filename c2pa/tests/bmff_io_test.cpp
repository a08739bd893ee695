#include "asset_handlers/bmff_io.hpp"

#include <gtest/gtest.h>

#include "support/bmff_boxes.hpp"

namespace c2pa::bmff_io {
namespace {

using pryv_test::box;
using pryv_test::Bytes;
using pryv_test::cat;
using pryv_test::full;
using pryv_test::large_box;

Bytes c2pa_uuid_payload(Bytes store) {
  Bytes out(kC2paUuid.begin(), kC2paUuid.end());
  Bytes rest = full(0, 0, Bytes{'m', 'a', 'n', 'i', 'f', 'e', 's', 't', 0, 0, 0, 0, 0, 0, 0, 0, 0});
  out.insert(out.end(), rest.begin(), rest.end());
  out.insert(out.end(), store.begin(), store.end());
  return out;
}

Bytes track(std::uint32_t chunk_offset) {
  Bytes stco =
      box("stco",
          full(0, 0,
               cat({Bytes{0, 0, 0, 1}, Bytes{0, 0, 0, static_cast<std::uint8_t>(chunk_offset)}})));
  return box("trak", box("mdia", box("minf", box("stbl", stco))));
}

// ftyp, a C2PA uuid box, moov with three tracks, mdat.
Bytes sample_file() {
  return cat(
      {box("ftyp", Bytes{'i', 's', 'o', 'm', 0, 0, 0, 1}),
       box("uuid", c2pa_uuid_payload({1, 2, 3})),
       box("moov", cat({box("mvhd", full(1, 0, Bytes(8, 0))), track(10), track(20), track(30)})),
       box("mdat", Bytes(16, 0xAA))});
}

TEST(BmffTree, PathsKindsAndFullBoxHeaders) {
  MemoryStream stream(sample_file());
  auto tree = read_box_tree(stream);
  ASSERT_TRUE(tree.has_value()) << tree.error().fmt();
  EXPECT_EQ(tree->nodes_at("/moov/trak/mdia/minf/stbl/stco").size(), 3u);
  ASSERT_EQ(tree->nodes_at("/uuid").size(), 1u);
  const auto& uuid = tree->node(tree->nodes_at("/uuid")[0]);
  EXPECT_EQ(uuid.kind, BmffBoxKind::Uuid);
  EXPECT_EQ(uuid.extended_type, kC2paUuid);
  EXPECT_EQ(uuid.version, 0);
  const auto& mvhd = tree->node(tree->nodes_at("/moov/mvhd")[0]);
  EXPECT_EQ(mvhd.version, 1);
  EXPECT_FALSE(tree->node(tree->nodes_at("/ftyp")[0]).version.has_value());
  EXPECT_EQ(tree->node_path(tree->nodes_at("/moov/trak")[1]), "/moov/trak");
  EXPECT_EQ(tree->node_path(tree->root()), "/");
  EXPECT_EQ(bmff_box_type(0x75726C20), BmffBoxKind::Url);  // "url "
  EXPECT_EQ(bmff_box_type(0x61626364), BmffBoxKind::Other);
}

TEST(BmffTree, MalformedAndOddLayouts) {
  struct Case {
    const char* name;
    Bytes file;
    bool ok;
    std::size_t top_level_boxes;
  };
  Bytes ftyp = box("ftyp", Bytes(8, 0));
  Bytes zero_sized = {0, 0, 0, 0, 'f', 'r', 'e', 'e'};
  Bytes too_small = {0, 0, 0, 4, 'f', 'r', 'e', 'e'};
  Bytes small_large = {0, 0, 0, 1, 'f', 'r', 'e', 'e', 0, 0, 0, 0, 0, 0, 0, 12};
  Bytes leaf_past_end = {0, 0, 0, 100, 'm', 'd', 'a', 't', 1, 2};
  Bytes container_past_end = cat({Bytes{0, 0, 0, 40, 'm', 'o', 'o', 'v'}, Bytes{0, 0, 0, 32, 'f'}});
  Bytes deep = box("free", {});
  for (int i = 0; i < 100; ++i) deep = box("moov", deep);
  const Case cases[] = {
      {"empty", {}, true, 0},
      {"stray bytes after the last box", cat({ftyp, Bytes{1, 2, 3}}), false, 0},
      {"size 0 ends the tree", cat({ftyp, zero_sized, box("free", {})}), true, 1},
      {"size below the header", cat({ftyp, too_small}), false, 0},
      {"largesize below its header", small_large, false, 0},
      {"leaf running past the end", cat({ftyp, leaf_past_end}), true, 2},
      {"container whose children run past the end", container_past_end, false, 0},
      {"nesting too deep", deep, false, 0},
      {"64-bit size", cat({ftyp, large_box("free", Bytes(4, 0))}), true, 2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    MemoryStream stream(c.file);
    auto tree = read_box_tree(stream);
    ASSERT_EQ(tree.has_value(), c.ok);
    if (!c.ok) {
      EXPECT_EQ(tree.error().fmt(), "asset could not be parsed: Bad BMFF");
      continue;
    }
    EXPECT_EQ(tree->node(tree->root()).children.size(), c.top_level_boxes);
  }
}

TEST(BmffTree, LargeSizeNodesStartEightBytesIn) {
  MemoryStream stream(cat({box("ftyp", Bytes(8, 0)), large_box("free", Bytes(4, 0))}));
  auto tree = read_box_tree(stream);
  ASSERT_TRUE(tree.has_value());
  const auto& node = tree->node(tree->nodes_at("/free")[0]);
  EXPECT_EQ(node.offset, 24u);
  EXPECT_EQ(node.size, 12u);
  EXPECT_EQ(node.box_start(), 16u);
}

TEST(BmffExclusions, RangesInRecordNodeAndSubsetOrder) {
  Bytes file = sample_file();
  // The sample's boxes: ftyp at 0 (16 bytes), uuid at 16 (48), moov at 64 holding mvhd (20)
  // and three tracks of 52 bytes whose stco (20) lies 32 bytes in.
  std::vector<std::uint8_t> uuid_value(kC2paUuid.begin(), kC2paUuid.end());
  struct Case {
    const char* name;
    std::vector<ExclusionsMap> exclusions;
    std::vector<Exclusion> ranges;
  };
  auto stco = [](int track) { return Exclusion{64 + 8 + 20 + 52 * std::uint64_t(track) + 32, 20}; };
  ExclusionsMap all_stco{.xpath = "/moov/trak/mdia/minf/stbl/stco"};
  const Case cases[] = {
      {"none", {}, {}},
      {"the C2PA box by its UUID",
       {{.xpath = "/uuid", .data = std::vector<DataMap>{{8, uuid_value}}}},
       {{16, 48}}},
      {"a UUID that is not there",
       {{.xpath = "/uuid", .data = std::vector<DataMap>{{8, Bytes(16, 0)}}}},
       {}},
      {"every track's stco", {all_stco}, {stco(0), stco(1), stco(2)}},
      {"subset with open end",
       {{.xpath = "/uuid", .subset = std::vector<SubsetMap>{{16, 0}, {0, 4}}}},
       {{32, 32}, {16, 4}}},
      {"open-ended subset past the box",
       {{.xpath = "/uuid", .subset = std::vector<SubsetMap>{{100, 0}}}},
       {}},
      // Not the bytes of whatever follows the box.
      {"fixed-length subset past the box",
       {{.xpath = "/uuid", .subset = std::vector<SubsetMap>{{100, 8}}}},
       {}},
      {"subsets at the box end",
       {{.xpath = "/uuid", .subset = std::vector<SubsetMap>{{48, 4}, {48, 0}, {47, 0}}}},
       {{63, 1}}},
      {"length must match",
       {{.xpath = "/ftyp", .length = 15}, {.xpath = "/ftyp", .length = 16}},
       {{0, 16}}},
      {"no version passes", {{.xpath = "/ftyp", .version = 3}}, {{0, 16}}},
      {"version must match", {{.xpath = "/moov/mvhd", .version = 0}}, {}},
      {"same box twice", {{.xpath = "/ftyp"}, {.xpath = "/ftyp"}}, {{0, 16}, {0, 16}}},
      {"unknown path", {{.xpath = "/nope"}}, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    MemoryStream stream(file);
    auto ranges = bmff_exclusion_ranges(stream, c.exclusions);
    ASSERT_TRUE(ranges.has_value()) << ranges.error().fmt();
    EXPECT_EQ(*ranges, c.ranges);
  }
}

TEST(BmffExclusions, FlagsAreTestedAsTheHighBytesOfAWord) {
  struct Case {
    std::uint32_t box_flags;
    Bytes flags;
    std::optional<bool> exact;
    bool selected;
  };
  const Case cases[] = {
      {1, {0, 0, 1}, std::nullopt, false},
      {256, {0, 0, 1}, std::nullopt, true},
      {256, {0, 0, 1}, true, true},
      {0, {1, 0, 0}, false, true},
      {5, {1, 0, 0}, false, false},
      {0, {1, 2}, std::nullopt, true},  // fewer than three bytes count as 0
  };
  for (const auto& c : cases) {
    MemoryStream stream(box("stco", full(0, c.box_flags, Bytes(4, 0))));
    auto ranges =
        bmff_exclusion_ranges(stream, {{.xpath = "/stco", .flags = c.flags, .exact = c.exact}});
    ASSERT_TRUE(ranges.has_value());
    EXPECT_EQ(!ranges->empty(), c.selected) << c.box_flags;
  }
}

TEST(BmffExclusions, FailuresEndTheEvaluation) {
  MemoryStream stream(cat({box("ftyp", Bytes(8, 0)), Bytes{0, 0}}));
  auto malformed = bmff_exclusion_ranges(stream, {});
  ASSERT_FALSE(malformed.has_value());
  EXPECT_EQ(malformed.error().fmt(), "asset could not be parsed: Bad BMFF");

  MemoryStream short_data(box("ftyp", Bytes(8, 0)));
  auto past_end = bmff_exclusion_ranges(
      short_data, {{.xpath = "/ftyp", .data = std::vector<DataMap>{{12, Bytes(8, 0)}}}});
  ASSERT_FALSE(past_end.has_value());
  EXPECT_EQ(past_end.error().kind(), Error::Kind::IoError);
}

}  // namespace
}  // namespace c2pa::bmff_io
