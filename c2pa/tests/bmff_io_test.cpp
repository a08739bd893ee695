/*
 * Exercises the reading of a box tree, the byte ranges that exclusion rules pick from it, and the
 * saving, patching, removing and reading of a manifest store in a C2PA uuid box. Boxes built by
 * hand pin exact sizes and offsets, while files made with ffmpeg and the HEIF and AVIF
 * command-line tools show that the content still decodes the same. A store put ahead of the media
 * moves that media, so chunk offsets and item locations must move by the same amount. Removing the
 * store must give back the original bytes.
 */
#include "asset_handlers/bmff_io.hpp"

#include <gtest/gtest.h>

#include <cstdio>

#include "asset_fixtures.hpp"
#include "c2pa/endian.hpp"
#include "support/bmff_boxes.hpp"
#include "support/temp_dir.hpp"

namespace c2pa::bmff_io {
namespace {

using pryv_test::box;
using pryv_test::Bytes;
using pryv_test::cat;
using pryv_test::full;
using pryv_test::large_box;

// Builds the payload by hand: 16 bytes of UUID, 4 of version and flags, the NUL-terminated purpose
// in 9, an 8-byte offset of zero, then the store. With the 8-byte box header that is 45 bytes on
// top of the store, a figure that later tests count on.
Bytes c2pa_uuid_payload(Bytes store) {
  Bytes out(kC2paUuid.begin(), kC2paUuid.end());
  Bytes rest = full(0, 0, Bytes{'m', 'a', 'n', 'i', 'f', 'e', 's', 't', 0, 0, 0, 0, 0, 0, 0, 0, 0});
  out.insert(out.end(), rest.begin(), rest.end());
  out.insert(out.end(), store.begin(), store.end());
  return out;
}

// The offset table has one entry, and the offset goes into its last byte alone, so it must stay
// below 256. The stco box takes 20 bytes and each of the four boxes round it adds 8, which makes a
// track 52 bytes long.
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
  // A file type box has no version and flags, so its version stays unset instead of reading as 0.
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
  // Raw headers are written out here because their size fields have to disagree with their
  // content. The largesize of 12, for instance, is less than the 16 bytes that such a header
  // itself takes.
  Bytes ftyp = box("ftyp", Bytes(8, 0));
  Bytes zero_sized = {0, 0, 0, 0, 'f', 'r', 'e', 'e'};
  Bytes too_small = {0, 0, 0, 4, 'f', 'r', 'e', 'e'};
  Bytes small_large = {0, 0, 0, 1, 'f', 'r', 'e', 'e', 0, 0, 0, 0, 0, 0, 0, 12};
  Bytes leaf_past_end = {0, 0, 0, 100, 'm', 'd', 'a', 't', 1, 2};
  Bytes container_past_end = cat({Bytes{0, 0, 0, 40, 'm', 'o', 'o', 'v'}, Bytes{0, 0, 0, 32, 'f'}});
  Bytes deep = box("free", {});
  // Each of these boxes has a correct size, so nothing but the depth of a hundred containers can
  // cause the refusal.
  for (int i = 0; i < 100; ++i) deep = box("moov", deep);
  // A leaf may claim more bytes than the file has and still counts as a box, but a container may
  // not, as its children have to be read. A box of size 0 stops the walk without being counted,
  // which leaves one top-level box although three were written.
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
  // The file type box takes 16 bytes, so the large box starts at 16 and is 20 bytes long. Its node
  // is recorded from byte 24 with size 12, which still ends at 36. Code that needs the true start
  // has to call box_start instead of using the offset.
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
  // The sum is the moov start, its header, the movie header box, the tracks before this one, and
  // the way down to the table: 124, 176 and 228 for the three tracks.
  auto stco = [](int track) { return Exclusion{64 + 8 + 20 + 52 * std::uint64_t(track) + 32, 20}; };
  ExclusionsMap all_stco{.xpath = "/moov/trak/mdia/minf/stbl/stco"};
  // Offsets in data and subset rules count from the box start, header included, so the UUID is
  // matched at 8. A subset length of 0 means up to the box end: {16, 0} on the 48-byte box at 16
  // gives {32, 32}, and {47, 0} gives its last byte, {63, 1}. Ranges keep the order of the rules
  // and are not merged, so a box named twice appears twice. A rule that matches nothing adds no
  // range and is not an error.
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
  // The three bytes fill the top of a 32-bit word, so {0, 0, 1} becomes 0x00000100. It therefore
  // selects a box whose flags are 256 and not one whose flags are 1. With exact set to false, the
  // word 0x01000000 selects a box without flags but not one with flags 5.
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
  // Two stray bytes make the tree unreadable, and this fails even with an empty list of rules, so
  // a malformed file is not mistaken for one without exclusions.
  MemoryStream stream(cat({box("ftyp", Bytes(8, 0)), Bytes{0, 0}}));
  auto malformed = bmff_exclusion_ranges(stream, {});
  ASSERT_FALSE(malformed.has_value());
  EXPECT_EQ(malformed.error().fmt(), "asset could not be parsed: Bad BMFF");

  // The file has 16 bytes and the rule wants 8 from byte 12, up to 20. Data that cannot be read is
  // an error, unlike a subset lying past its box, which just gives no range.
  MemoryStream short_data(box("ftyp", Bytes(8, 0)));
  auto past_end = bmff_exclusion_ranges(
      short_data, {{.xpath = "/ftyp", .data = std::vector<DataMap>{{12, Bytes(8, 0)}}}});
  ASSERT_FALSE(past_end.has_value());
  EXPECT_EQ(past_end.error().kind(), Error::Kind::IoError);
}

// ---- The C2PA box in media files -------------------------------------------------------------

std::string run(const std::string& command) {
  std::string out;
  FILE* pipe = ::popen(command.c_str(), "r");
  if (pipe == nullptr) return out;
  char buffer[4096];
  for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;) out.append(buffer, n);
  EXPECT_EQ(::pclose(pipe), 0) << command;
  return out;
}

// One checksum per decoded frame of every stream.
std::string frames(const std::filesystem::path& path) {
  return run("ffmpeg -v error -i '" + path.string() + "' -map 0 -f framemd5 -");
}

// The pattern wraps at 256, and two different seeds differ in each byte. A store of the same
// length but another seed can therefore not be confused with the one it replaces.
Bytes store_of(std::size_t n, std::uint8_t seed) {
  Bytes store(n);
  for (std::size_t i = 0; i < n; ++i) store[i] = static_cast<std::uint8_t>(seed + i * 13);
  return store;
}

// Uses the real box writer, so comparisons built on it trust the layout that the next test pins
// byte by byte.
Bytes c2pa_box(const Bytes& store) {
  Bytes out;
  write_c2pa_uuid_box(out, store);
  return out;
}

TEST(BmffStore, C2paBoxLayout) {
  Bytes out = c2pa_box({7, 8, 9});
  // The size 48 is 8 for the header, 16 for the UUID, 4 for version and flags, 9 for the purpose
  // with its NUL, 8 for the offset and 3 for the store.
  EXPECT_EQ(out,
            cat({Bytes{0, 0, 0, 48}, Bytes{'u', 'u', 'i', 'd'},
                 Bytes(kC2paUuid.begin(), kC2paUuid.end()), Bytes{0, 0, 0, 0},
                 Bytes{'m', 'a', 'n', 'i', 'f', 'e', 's', 't', 0}, Bytes(8, 0), Bytes{7, 8, 9}}));
  MemoryStream stream(cat({box("ftyp", Bytes(8, 0)), out}));
  EXPECT_EQ(BmffHandler("mp4").read_pryv_store_from(stream).value(), (Bytes{7, 8, 9}));
}

TEST(BmffStore, RoundTripsThroughMediaFilesAndFramesStay) {
  struct Case {
    const char* name;
    const char* args;
    const char* file;
  };
  const char* video = "-f lavfi -i testsrc=size=64x48:rate=10 -t 2 -c:v mpeg4 -g 5";
  // Each row makes ffmpeg lay the file out differently, because each layout keeps its positions
  // elsewhere: in chunk tables before or after the media, in fragments with base offsets, or in a
  // segment index.
  const Case kCases[] = {
      {"MP4, media ahead of the movie box", "", "a.mp4"},
      {"MP4, movie box first", "-movflags +faststart", "a.mp4"},
      {"QuickTime", "", "a.mov"},
      {"fragmented with base offsets and a random-access table",
       "-movflags frag_keyframe+empty_moov", "a.mp4"},
      {"fragmented with a segment index", "-movflags frag_keyframe+empty_moov+global_sidx",
       "a.mp4"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    pryv_test::TempDir dir;
    auto path = dir / c.file;
    run(std::string("ffmpeg -v error ") + video + " " + c.args + " -y '" + path.string() + "'");
    Bytes original = test::read_file(path);
    ASSERT_FALSE(original.empty());
    std::string expected = frames(path);
    ASSERT_FALSE(expected.empty());
    BmffHandler handler(std::filesystem::path(c.file).extension().string().substr(1));

    Bytes first = store_of(5000, 1);
    auto saved_first = handler.save_pryv_store(path, first);
    ASSERT_TRUE(saved_first.has_value()) << saved_first.error().fmt();
    Bytes saved = test::read_file(path);
    // The first four bytes of the file are the size of its first box, which gives the length of
    // the file type box. The store box has to follow it directly, 5045 bytes long for a store of
    // 5000.
    Bytes ftyp(original.begin(), original.begin() + endian::load_be<std::uint32_t>(original));
    EXPECT_EQ(Bytes(saved.begin(), saved.begin() + ftyp.size()), ftyp);
    EXPECT_EQ(Bytes(saved.begin() + ftyp.size(), saved.begin() + ftyp.size() + 5045),
              c2pa_box(first));
    EXPECT_EQ(handler.read_pryv_store(path).value(), first);
    // Equal checksums show that the stored positions moved along with the media; a stale one would
    // make the decoder read the wrong bytes.
    EXPECT_EQ(frames(path), expected);

    // A store of another length replaces the box where it lies.
    Bytes second = store_of(1234, 2);
    ASSERT_TRUE(save_pryv_store_to_file(second, path, path).has_value());
    EXPECT_EQ(handler.read_pryv_store(path).value(), second);
    EXPECT_EQ(frames(path), expected);

    // One of the same length is patched: nothing but the store changes.
    Bytes before = test::read_file(path);
    Bytes third = store_of(1234, 3);
    ASSERT_TRUE(save_pryv_store_to_file(third, path, path).has_value());
    Bytes after = test::read_file(path);
    ASSERT_EQ(after.size(), before.size());
    // The store itself starts 45 bytes into its box. The bytes on either side of it are compared
    // separately, so a patch that touched the box header or the media would show.
    std::size_t store_at = ftyp.size() + 45;
    EXPECT_EQ(Bytes(after.begin(), after.begin() + store_at),
              Bytes(before.begin(), before.begin() + store_at));
    EXPECT_EQ(Bytes(after.begin() + store_at + 1234, after.end()),
              Bytes(before.begin() + store_at + 1234, before.end()));

    ASSERT_TRUE(handler.remove_pryv_store(path).has_value());
    // Equality with the original covers the positions too: whatever the saves added to them has
    // been taken off again.
    EXPECT_EQ(test::read_file(path), original);
  }
  pryv_test::TempDir dir;
  auto audio = dir / "a.m4a";
  run("ffmpeg -v error -f lavfi -i sine=frequency=440:duration=1 -c:a aac -y '" + audio.string() +
      "'");
  Bytes original = test::read_file(audio);
  std::string expected = frames(audio);
  // Goes through the file-level functions, so the m4a extension has to lead to this handler as
  // well.
  ASSERT_TRUE(save_pryv_store_to_file(store_of(300, 4), audio, audio).has_value());
  EXPECT_EQ(frames(audio), expected);
  ASSERT_TRUE(remove_pryv_store_from_file(audio).has_value());
  EXPECT_EQ(test::read_file(audio), original);
}

// Older QuickTime movies, and some cameras', have no file type box: the store goes ahead of
// their first box, every chunk offset follows the media, and the movie plays the same.
TEST(BmffStore, MoviesWithoutAFileTypeBoxTakeTheStoreFirst) {
  struct Case {
    const char* name;
    const char* args;
    const char* file;
  };
  const Case kCases[] = {
      {"media ahead of the movie box", "", "a.mov"},
      {"movie box first", "-movflags +faststart", "a.mov"},
      {"an MP4 name on a QuickTime movie", "-f mov", "a.mp4"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    pryv_test::TempDir dir;
    const auto path = dir / c.file;
    run(std::string("ffmpeg -v error -f lavfi -i testsrc=size=64x48:rate=10:duration=2 ") +
        "-f lavfi -i sine=duration=2 -c:v mpeg4 -c:a aac " + c.args + " -y '" + path.string() +
        "'");
    Bytes original = test::read_file(path);
    ASSERT_GT(original.size(), 8u);
    ASSERT_EQ(Bytes(original.begin() + 4, original.begin() + 8), (Bytes{'f', 't', 'y', 'p'}));
    // Renaming the file type box to "free" takes the box away without changing a size, so the
    // offsets in the movie stay right. The expected frames are then read from this altered file,
    // not from the one ffmpeg wrote.
    std::ranges::copy(std::string_view("free"), original.begin() + 4);
    test::write_file(path, original);
    const std::string expected = frames(path);
    // Frame lines in framemd5 output start with the stream's index, so this looks for both the
    // picture, 0, and the sound, 1.
    ASSERT_NE(expected.find("0,"), std::string::npos);
    ASSERT_NE(expected.find("1,"), std::string::npos);
    BmffHandler handler(std::filesystem::path(c.file).extension().string().substr(1));

    // The three stores take the three routes in turn: a first insertion, a replacement of another
    // length, and one of equal length.
    for (const Bytes& store : {store_of(5000, 1), store_of(1234, 2), store_of(1234, 3)}) {
      auto saved = save_pryv_store_to_file(store, path, path);
      ASSERT_TRUE(saved.has_value()) << saved.error().fmt();
      const Bytes file = test::read_file(path);
      const Bytes box = c2pa_box(store);
      // Checked first because the next line copies the box's length from the front of the file and
      // must not run past its end.
      ASSERT_GE(file.size(), original.size() + box.size());
      EXPECT_EQ(Bytes(file.begin(), file.begin() + static_cast<std::ptrdiff_t>(box.size())), box);
      EXPECT_EQ(handler.read_pryv_store(path).value(), store);
      EXPECT_EQ(frames(path), expected);
    }
    ASSERT_TRUE(handler.remove_pryv_store(path).has_value());
    EXPECT_EQ(test::read_file(path), original);
  }

  // A still image is nothing without its file type box, and a file without one is a movie only
  // with a movie box.
  struct Refusal {
    const char* type;
    Bytes file;
  };
  const Bytes movie = box("moov", track(8));
  // The two image types have a movie box and are still refused, while the QuickTime file is
  // refused for having none. In each row the file must stay as it was.
  const Refusal kRefusals[] = {
      {"heic", cat({box("free", Bytes(8, 0)), movie})},
      {"avif", cat({box("free", Bytes(8, 0)), movie})},
      {"mov", cat({box("free", Bytes(8, 0)), box("mdat", Bytes(8, 1))})},
  };
  for (const auto& r : kRefusals) {
    SCOPED_TRACE(r.type);
    pryv_test::TempDir dir;
    const auto path = dir / (std::string("a.") + r.type);
    test::write_file(path, r.file);
    auto saved = BmffHandler(r.type).save_pryv_store(path, store_of(40, 1));
    ASSERT_FALSE(saved.has_value());
    EXPECT_EQ(saved.error().kind(), Error::Kind::UnsupportedType);
    EXPECT_EQ(test::read_file(path), r.file);
    // A single file in the directory shows that the refused save left no temporary file behind.
    EXPECT_EQ(pryv_test::files_in(dir.path()).size(), 1u);
  }
}

TEST(BmffStore, BoxesBehindTheMediaAndSecondBoxes) {
  pryv_test::TempDir dir;
  auto path = dir / "a.mp4";
  run("ffmpeg -v error -f lavfi -i testsrc=size=64x48:rate=10 -t 1 -c:v mpeg4 -y '" +
      path.string() + "'");
  Bytes original = test::read_file(path);
  std::string expected = frames(path);

  // A box at the end, written elsewhere: replacing it moves no media and no chunk offset.
  test::write_file(path, cat({original, c2pa_box(store_of(100, 5))}));
  Bytes store = store_of(900, 6);
  ASSERT_TRUE(BmffHandler("mp4").save_pryv_store(path, store).has_value());
  // The new box stands at the end, where the old one was, and the bytes before it are unchanged
  // although the store grew from 100 to 900 bytes.
  EXPECT_EQ(test::read_file(path), cat({original, c2pa_box(store)}));
  EXPECT_EQ(frames(path), expected);

  // Two stores: reading refuses, saving keeps one, in the first one's place.
  test::write_file(path, original);
  ASSERT_TRUE(BmffHandler("mp4").save_pryv_store(path, store_of(10, 7)).has_value());
  // The first box was put in by a save and the second is simply appended, so the file holds one
  // store ahead of the media and one behind it.
  test::write_file(path, cat({test::read_file(path), c2pa_box(store_of(20, 8))}));
  EXPECT_EQ(BmffHandler("mp4").read_pryv_store(path).error().kind(),
            Error::Kind::TooManyManifestStores);
  // The new store is as long as the first of the two, yet patching refuses it. Only a full save
  // can bring this file back to one store.
  EXPECT_EQ(BmffHandler("mp4").patch_pryv_store(path, store_of(10, 9)).error().fmt(),
            "asset could not be parsed: patch_pryv_store store size mismatch.");
  auto resaved = BmffHandler("mp4").save_pryv_store(path, store_of(10, 9));
  ASSERT_TRUE(resaved.has_value()) << resaved.error().fmt();
  auto fresh = dir / "b.mp4";
  test::write_file(fresh, original);
  ASSERT_TRUE(BmffHandler("mp4").save_pryv_store(fresh, store_of(10, 9)).has_value());
  // The result has to match a save into a file that never had a store. That covers both the
  // dropped second box and the offsets after two rounds of changes.
  EXPECT_EQ(test::read_file(path), test::read_file(fresh));
  EXPECT_EQ(frames(path), expected);
}

TEST(BmffStore, ReadingEdgeCases) {
  Bytes ftyp = box("ftyp", Bytes(8, 0));
  // Builds a C2PA uuid box with a purpose of choice. The offset and the rest are passed in
  // separately so that a row can leave them out.
  auto purpose_box = [](std::string_view purpose, Bytes offset, Bytes rest) {
    Bytes payload(kC2paUuid.begin(), kC2paUuid.end());
    payload.insert(payload.end(), 4, 0);
    payload.insert(payload.end(), purpose.begin(), purpose.end());
    payload.push_back(0);
    return box("uuid", cat({payload, offset, rest}));
  };
  Bytes other_uuid = box("uuid", Bytes(20, 0x11));
  // The purpose breaks off after one letter with no terminating NUL, and the offset field is
  // absent.
  Bytes short_box =
      box("uuid", cat({Bytes(kC2paUuid.begin(), kC2paUuid.end()), Bytes{0, 0, 0, 0, 'm'}}));
  struct Case {
    const char* name;
    Bytes file;
    // Holds the expected message, with two special values: "store" means that reading succeeds
    // with the single byte 3, and an empty string means a CBOR error whose wording is not checked.
    std::string error;
  };
  // Boxes with another UUID or an unrelated purpose are passed over, and the store behind them is
  // found. A merkle purpose is refused instead of skipped. A nonzero offset announces a map after
  // it, so the lone byte there is decoded as CBOR and fails.
  const Case kCases[] = {
      {"empty", {}, "no JUMBF data found"},
      {"no uuid box", ftyp, "no JUMBF data found"},
      {"two manifest boxes", cat({ftyp, c2pa_box({1}), c2pa_box({2})}),
       "more than one manifest store detected"},
      {"merkle purpose", cat({ftyp, purpose_box("merkle", Bytes(8, 0), {})}),
       "type is unsupported"},
      {"auxiliary offset with no map",
       cat({ftyp, purpose_box("manifest", Bytes{0, 0, 0, 0, 0, 0, 0, 1}, {0xFF})}), ""},
      {"other purpose then the store", cat({ftyp, purpose_box("other", {}, {}), c2pa_box({3})}),
       "store"},
      {"another uuid box first", cat({ftyp, other_uuid, c2pa_box({3})}), "store"},
      {"box too short for its fields", cat({ftyp, short_box}),
       "asset could not be parsed: Bad BMFF"},
      {"stray bytes", cat({ftyp, Bytes{1, 2, 3}}), "asset could not be parsed: Bad BMFF"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    MemoryStream stream(c.file);
    auto store = BmffHandler("mp4").read_pryv_store_from(stream);
    if (c.error == "store") {
      ASSERT_TRUE(store.has_value()) << store.error().fmt();
      EXPECT_EQ(*store, Bytes{3});
    } else if (c.error.empty()) {
      ASSERT_FALSE(store.has_value());
      EXPECT_EQ(store.error().kind(), Error::Kind::CborError);
    } else {
      ASSERT_FALSE(store.has_value());
      EXPECT_EQ(store.error().fmt(), c.error);
    }
  }
}

const std::string kPast4GiB =
    "The manifest store cannot be put into this file: an offset that the file keeps in 32 bits "
    "(a chunk offset of its media, say) would pass 4 GiB";

// A movie whose last chunk starts 4096 bytes short of 4 GiB, in a 32- or a 64-bit table.
Bytes movie_near_4_gib(std::string_view table, const Bytes& before = {}) {
  Bytes entries = {0, 0, 0, 1};
  if (table == "co64") endian::append_be<std::uint32_t>(entries, 0);
  endian::append_be<std::uint32_t>(entries, 0xFFFFF000);
  const Bytes moov = box(
      "moov", box("trak", box("mdia", box("minf", box("stbl", box(table, full(0, 0, entries)))))));
  return cat({box("ftyp", Bytes(8, 0)), before, moov, box("mdat", Bytes(16, 0xAA))});
}

// Whether a store fits is learnt from the file alone, with nothing written, and it is what saving
// it then gives.
TEST(BmffStore, AStoreTheFileCannotTakeIsFoundWithoutWritingAndAsTheSaveFindsIt) {
  // A box of 45 bytes more than its store moves the chunk from 0xFFFFF000 to its last place.
  constexpr std::uint64_t kFits = 0xFFF - 45;
  struct Case {
    const char* name;
    Bytes file;
    std::uint64_t store_length;
    bool fits;
  };
  // The largest store that fits is 4095 - 45 = 4050 bytes, which moves the chunk to 0xFFFFFFFF;
  // one byte more would need a 33rd bit. With an old store of 1000 bytes the growth alone counts,
  // so a new one may have 5095 bytes: its box of 5140 replaces one of 1045, again a move of 4095.
  const Case kCases[] = {
      {"a store that takes the chunk to the last place", movie_near_4_gib("stco"), kFits, true},
      {"a byte more", movie_near_4_gib("stco"), kFits + 1, false},
      {"a 64-bit table takes any", movie_near_4_gib("co64"), kFits + 1, true},
      {"a replaced store counts only what it grows by",
       movie_near_4_gib("stco", c2pa_box(Bytes(1000, 1))), kFits + 1045, true},
      {"and refuses beyond", movie_near_4_gib("stco", c2pa_box(Bytes(1000, 1))), kFits + 1046,
       false},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    pryv_test::TempDir dir;
    const auto path = dir / "movie.mp4";
    test::write_file(path, c.file);
    BmffHandler handler("mp4");
    auto checked = handler.check_store_fits(path, c.store_length);
    // Read between the check and the save, so a change made by the check cannot be hidden by the
    // save that follows.
    EXPECT_EQ(test::read_file(path), c.file);
    EXPECT_EQ(pryv_test::files_in(dir.path()).size(), 1u);
    auto saved = handler.save_pryv_store(path, Bytes(c.store_length, 2));
    EXPECT_EQ(checked.has_value(), c.fits);
    EXPECT_EQ(saved.has_value(), c.fits);
    if (!c.fits) {
      EXPECT_EQ(checked.error().fmt(), kPast4GiB);
      EXPECT_EQ(saved.error().fmt(), kPast4GiB);
    }
  }
}

TEST(BmffStore, SavesThatAreRefusedLeaveTheFile) {
  Bytes ftyp = box("ftyp", Bytes(8, 0));
  auto stco = [](std::uint32_t entry) {
    Bytes table = {0, 0, 0, 1};
    endian::append_be<std::uint32_t>(table, entry);
    return box("moov",
               box("trak", box("mdia", box("minf", box("stbl", box("stco", full(0, 0, table)))))));
  };
  struct Case {
    const char* name;
    Bytes file;
    // An empty save error means that the save must succeed; an empty patch error means that
    // patching is not tried for the row.
    std::string save_error;
    std::string patch_error;
  };
  // Both offset rows start at 0xFFFFFFF0, 16 bytes below the limit, and a store of 100 bytes needs
  // a box of 145. In the last row the old and new stores are equally long, so the save can go
  // through, but the patch is still refused because a foreign uuid box comes first.
  const Case kCases[] = {
      {"empty",
       {},
       "type is unsupported",
       "asset could not be parsed: patch_pryv_store found no manifest store to patch."},
      {"no ftyp", box("free", {}), "type is unsupported",
       "asset could not be parsed: patch_pryv_store found no manifest store to patch."},
      {"a chunk offset that would no longer fit", cat({ftyp, stco(0xFFFFFFF0)}), kPast4GiB, ""},
      {"an item location that would no longer fit",
       cat({ftyp,
            box("meta", full(0, 0,
                             box("iloc", full(0, 0,
                                              pryv_test::unhex("4440 0001 0001 0000 FFFFFFF0 "
                                                               "0001 00000000 00000004")))))}),
       kPast4GiB, ""},
      {"a non-C2PA uuid box first", cat({ftyp, box("uuid", Bytes(20, 1)), c2pa_box(Bytes(100, 1))}),
       "", "asset could not be parsed: patch_pryv_store store size mismatch."},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    pryv_test::TempDir dir;
    auto path = dir / "a.mp4";
    test::write_file(path, c.file);
    BmffHandler handler("mp4");
    auto saved = handler.save_pryv_store(path, Bytes(100, 2));
    if (c.save_error.empty()) {
      EXPECT_TRUE(saved.has_value());
      // The successful save has changed the file, so it is written afresh before the patch is
      // tried on it.
      test::write_file(path, c.file);
    } else {
      ASSERT_FALSE(saved.has_value());
      EXPECT_EQ(saved.error().fmt(), c.save_error);
      EXPECT_EQ(test::read_file(path), c.file);
      EXPECT_EQ(pryv_test::files_in(dir.path()).size(), 1u);
    }
    if (!c.patch_error.empty()) {
      EXPECT_EQ(handler.patch_pryv_store(path, Bytes(100, 2)).error().fmt(), c.patch_error);
      EXPECT_EQ(test::read_file(path), c.file);
    }
  }
  pryv_test::TempDir dir;
  test::write_file(dir / "empty.mp4", {});
  // With no store to take out, removal succeeds even on an empty file, and asking for locations
  // gives an empty list instead of an error.
  EXPECT_TRUE(BmffHandler("mp4").remove_pryv_store(dir / "empty.mp4").has_value());
  EXPECT_TRUE(BmffHandler("mp4").object_locations(dir / "empty.mp4").value().empty());
}

// ---- Still images: items located by offset ---------------------------------------------------

void put(Bytes& out, std::size_t width, std::uint64_t v) {
  for (std::size_t i = width; i-- > 0;) out.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}

// The field widths of one item location table.
struct ItemTable {
  const char* name;
  std::uint8_t version;
  // Widths are in bytes, and 0 means that the table lacks the field. The first two sizes share one
  // byte of the table, as do the last two, four bits each.
  std::size_t offset_size, length_size, base_size, index_size;
};

// ftyp, then `between`, then meta with its item locations, then mdat holding "first" and
// "second" parts of item 1. Item 2 lies in 'idat' and item 3 in another file: their numbers
// count elsewhere and never move.
Bytes still_image(const ItemTable& t, const Bytes& between) {
  const Bytes ftyp = box("ftyp", Bytes{'m', 'i', 'f', '1', 0, 0, 0, 0, 'm', 'i', 'f', '1'});
  const Bytes media = test::text_bytes("first-part|second-part");
  // Called twice: once with 0 to learn the size of the box, then with the real position. This
  // works because the field widths are fixed, so the size does not depend on the values.
  auto meta_at = [&](std::uint64_t data) {
    Bytes iloc;
    iloc.push_back(static_cast<std::uint8_t>(t.offset_size << 4 | t.length_size));
    iloc.push_back(static_cast<std::uint8_t>(t.base_size << 4 | t.index_size));
    const bool methods = t.version != 0;
    // Tables of version 0 have no construction method and so cannot place an item in 'idat'. Item
    // 2 is left out there and the count is 2 instead of 3. Counts and item numbers take 4 bytes
    // from version 2 on.
    put(iloc, t.version < 2 ? 2 : 4, methods ? 3 : 2);
    auto item = [&](std::uint32_t id, std::uint16_t method, std::uint16_t reference,
                    std::uint64_t base, std::vector<std::pair<std::uint64_t, std::uint64_t>> ex) {
      put(iloc, t.version < 2 ? 2 : 4, id);
      if (methods) put(iloc, 2, method);
      put(iloc, 2, reference);
      put(iloc, t.base_size, base);
      put(iloc, 2, ex.size());
      for (auto [offset, length] : ex) {
        put(iloc, t.index_size, 0);
        put(iloc, t.offset_size, offset);
        put(iloc, t.length_size, length);
      }
    };
    // With no offset field the base alone places the data; with no base, each offset does.
    if (t.offset_size == 0) {
      item(1, 0, 0, data, {{0, media.size()}});
    } else {
      std::uint64_t base = t.base_size == 0 ? 0 : data;
      // The extents are the 10 bytes of "first-part" and the 11 bytes of "second-part", which
      // starts at 11, after the separator. With a base field they count from the base, so a move
      // has to change the base or the offsets but not both.
      item(1, 0, 0, base, {{data - base, 10}, {data - base + 11, 11}});
    }
    if (methods) item(2, 1, 0, 0, {{t.offset_size == 0 ? 0 : 2, 2}});
    item(3, 0, 1, t.base_size == 0 ? 0 : 7, {{t.offset_size == 0 ? 0 : 7, 3}});
    return box("meta", full(0, 0,
                            cat({box("hdlr", full(0, 0, Bytes(20, 0))),
                                 box("idat", test::text_bytes("idat")),
                                 box("iloc", full(t.version, 0, iloc))})));
  };
  // The media starts after the file type box, the inserted bytes, the meta box and the 8-byte
  // header of the media box.
  const std::uint64_t data = ftyp.size() + between.size() + meta_at(0).size() + 8;
  return cat({ftyp, between, meta_at(data), box("mdat", media)});
}

TEST(BmffStore, ItemLocationsFollowTheirData) {
  // The rows vary where a position is kept: in the offsets, in a base with offsets relative to it,
  // or in the base alone. They also cover wider fields and a table without lengths.
  const ItemTable kTables[] = {
      {"offsets only", 0, 4, 4, 0, 0},
      {"base and relative offsets, with reference indexes", 1, 4, 4, 4, 4},
      {"a base only", 1, 0, 4, 8, 0},
      {"64-bit fields, 32-bit item count", 2, 8, 8, 8, 0},
      {"no lengths", 2, 4, 0, 0, 0},
  };
  for (const auto& t : kTables) {
    SCOPED_TRACE(t.name);
    pryv_test::TempDir dir;
    auto path = dir / "a.heic";
    const Bytes original = still_image(t, {});
    test::write_file(path, original);
    BmffHandler handler("heic");
    const Bytes store = store_of(300, 3);
    auto saved = handler.save_pryv_store(path, store);
    ASSERT_TRUE(saved.has_value()) << saved.error().fmt();
    // The whole file is compared, so the entries for items 2 and 3 are checked as well: they must
    // keep their numbers while item 1 moves.
    EXPECT_EQ(test::read_file(path), still_image(t, c2pa_box(store)));

    // A store of another length, in the same place, moves the data once more.
    const Bytes longer = store_of(1000, 4);
    ASSERT_TRUE(handler.save_pryv_store(path, longer).has_value());
    EXPECT_EQ(test::read_file(path), still_image(t, c2pa_box(longer)));
    ASSERT_TRUE(handler.remove_pryv_store(path).has_value());
    EXPECT_EQ(test::read_file(path), original);
  }

  // Offsets the table cannot hold, or an edit that would cut an item's data in two.
  struct Refusal {
    const char* name;
    Bytes file;
  };
  const Bytes ftyp = box("ftyp", Bytes(8, 0));
  auto meta = [](Bytes table) { return box("meta", full(0, 0, box("iloc", full(1, 0, table)))); };
  // The first table gives its offsets 2 bytes, a width the format does not have, and the second
  // ends before the extent count of its one item. A table that cannot be followed makes the save
  // fail, since its data would otherwise move without it.
  const Refusal kRefusals[] = {
      {"a field width of 2", cat({ftyp, meta({0x24, 0x00, 0, 0})})},
      {"a table cut short", cat({ftyp, meta({0x44, 0x00, 0, 1, 0, 1, 0, 0, 0, 0})})},
      {"an extent across a store box",
       [&] {
         const Bytes old_store = c2pa_box({1, 2, 3, 4, 5});
         Bytes table = {0x44, 0x00, 0, 1, 0, 1, 0, 0, 0, 0, 0, 1};
         // The extent starts at the content of the first media box and runs through the old store
         // box to the end of the second. A store box of another length would shift the second part
         // alone, and one offset with one length cannot describe that. The 20 bytes used for
         // measuring are the 12 already in the table plus these two fields.
         put(table, 4, ftyp.size() + meta(Bytes(20, 0)).size() + 8);
         put(table, 4, 8 + old_store.size() + 8 + 8);
         return cat(
             {ftyp, meta(table), box("mdat", Bytes(8, 1)), old_store, box("mdat", Bytes(8, 2))});
       }()},
  };
  for (const auto& r : kRefusals) {
    SCOPED_TRACE(r.name);
    pryv_test::TempDir dir;
    auto path = dir / "a.heic";
    test::write_file(path, r.file);
    auto saved = BmffHandler("heic").save_pryv_store(path, store_of(40, 1));
    ASSERT_FALSE(saved.has_value());
    EXPECT_EQ(test::read_file(path), r.file);
  }
}

TEST(BmffStore, PhonePhotosDecodeTheSameAfterEverySave) {
  struct Case {
    const char* name;
    const char* encode;  // from source.png into the file
    const char* decode;  // the file into decoded.y4m
    const char* file;
  };
  // Real encoders lay out the item tables here, which complements the hand-made ones above. The
  // test needs these command-line tools to be installed, along with ffmpeg.
  const Case kCases[] = {
      {"HEIF from libheif", "heif-enc -q 80 source.png -o a.heic", "heif-convert a.heic", "a.heic"},
      {"AVIF from libavif", "avifenc source.png a.avif", "avifdec a.avif", "a.avif"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    pryv_test::TempDir dir;
    const std::string in_dir = "cd '" + dir.path().string() + "' && ";
    run(in_dir + "ffmpeg -v error -f lavfi -i testsrc=size=64x48 -frames:v 1 source.png");
    run(in_dir + c.encode + " >/dev/null");
    const auto path = dir / c.file;
    auto pixels = [&] {
      // The last decoded picture is deleted first, so a decoder that fails leaves an empty result
      // instead of an old one that would compare equal.
      std::filesystem::remove(dir / "decoded.y4m");
      run(in_dir + c.decode + " decoded.y4m >/dev/null");
      return test::read_file(dir / "decoded.y4m");
    };
    const Bytes original = test::read_file(path);
    const Bytes expected = pixels();
    ASSERT_FALSE(expected.empty());
    BmffHandler handler(std::filesystem::path(c.file).extension().string().substr(1));

    // The first length is an insertion and the second a replacement by a shorter store, so the
    // image data moves forward and then back again.
    for (std::size_t length : {5000, 1234}) {
      const Bytes store = store_of(length, 1);
      auto saved = save_pryv_store_to_file(store, path, path);
      ASSERT_TRUE(saved.has_value()) << saved.error().fmt();
      EXPECT_EQ(handler.read_pryv_store(path).value(), store);
      EXPECT_EQ(pixels(), expected);
    }
    ASSERT_TRUE(remove_pryv_store_from_file(path).has_value());
    EXPECT_EQ(test::read_file(path), original);
  }
}

}  // namespace
}  // namespace c2pa::bmff_io
