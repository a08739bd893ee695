/*
 * Tests how a C2PA store is embedded in a JPEG: split over APP11 segments, read back, replaced,
 * patched in place, located for hashing and removed. Inputs are built by parsing a tiny JPEG,
 * inserting segments or a trailer and encoding it again; the handler then works on files in
 * temporary directories, and results are compared byte for byte. Locating can change the file,
 * since a JPEG without a store gets a placeholder written into it. Other tests cover XMP packets,
 * malformed input and the memory used for a large file.
 */
#include "asset_handlers/jpeg_io.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>

#include "asset_fixtures.hpp"
#include "c2pa/endian.hpp"
#include "image/image.hpp"
#include "support/jpeg_trailer.hpp"
#include "support/temp_dir.hpp"

namespace c2pa::jpeg_io {
namespace {

using test::Bytes;

// Collects every APP11 segment, those of other applications included, as copies that outlive the
// parsed image.
std::vector<JpegSegment> app11_segments(const Bytes& file) {
  auto image = parse_jpeg(file);
  EXPECT_TRUE(image.has_value());
  std::vector<JpegSegment> out;
  for (auto& s : image->segments) {
    if (s.marker == kApp11) out.push_back(s);
  }
  return out;
}

JpegSegment app_segment(std::uint8_t marker, Bytes data) {
  return JpegSegment{.marker = marker, .data = std::move(data)};
}

// The tiny JPEG with extra segments after its first one, and optional bytes after its end.
Bytes jpeg_with(std::vector<JpegSegment> extra, Bytes trailer = {}) {
  // Inserting at index 1 puts the segments where a save places its store, directly behind the
  // first one.
  auto image = *parse_jpeg(test::tiny_jpeg());
  image.segments.insert(image.segments.begin() + 1, extra.begin(), extra.end());
  image.trailer = std::move(trailer);
  return *encode_jpeg(image);
}

// APP11 data of a one-segment store with instance number `en`.
Bytes store_segment_data(std::uint16_t en, const Bytes& store) {
  // The header has 8 bytes: the letters JP, a 16-bit instance number and a 32-bit sequence number,
  // both big-endian. The sequence number starts at 1, so a 40-byte store gives 48 bytes of segment
  // data.
  Bytes data = {'J', 'P'};
  endian::append_be<std::uint16_t>(data, en);
  endian::append_be<std::uint32_t>(data, 1);
  data.insert(data.end(), store.begin(), store.end());
  return data;
}

Bytes xmp_app1(std::string_view packet) {
  // An XMP segment begins with an identifier string that ends in a zero byte. That zero is added
  // explicitly, between the identifier and the packet.
  return pryv_test::cat(
      {test::text_bytes("http://ns.adobe.com/xap/1.0/"), Bytes{0}, test::text_bytes(packet)});
}

TEST(JpegStore, SegmentLayoutsRoundTripAndPixels) {
  struct Case {
    std::size_t store_size;
    std::vector<std::size_t> piece_sizes;
  };
  // A segment takes up to 64000 bytes of the store. The 128000 case checks that an exact multiple
  // does not end in an empty third segment, and 150000 leaves a rest of 22000.
  const Case kCases[] = {
      {100, {100}},
      {128000, {64000, 64000}},
      {150000, {64000, 64000, 22000}},
  };
  Bytes original = test::tiny_jpeg();
  auto pixels = image::decode(image::ImageFormat::Jpeg, original);
  ASSERT_TRUE(pixels.has_value());
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.store_size);
    pryv_test::TempDir dir;
    auto path = dir / "a.jpg";
    test::write_file(path, original);
    Bytes store = test::fake_store(c.store_size);
    JpegHandler handler;
    ASSERT_TRUE(handler.save_pryv_store(path, store).has_value());

    Bytes saved = test::read_file(path);
    auto segments = app11_segments(saved);
    ASSERT_EQ(segments.size(), c.piece_sizes.size());
    for (std::size_t i = 0; i < segments.size(); ++i) {
      const Bytes& d = segments[i].data;
      // After the first, each segment repeats the first 8 bytes of the store behind its own 8-byte
      // header. For the 150000-byte store the segments therefore hold 64008, 64016 and 22016 bytes
      // of data.
      std::size_t header = i == 0 ? 8 : 16;
      ASSERT_EQ(d.size(), header + c.piece_sizes[i]);
      // All pieces carry the same instance number, 0x0211, which marks them as parts of one store,
      // and the sequence number counts them from 1.
      EXPECT_EQ(Bytes(d.begin(), d.begin() + 4), (Bytes{'J', 'P', 0x02, 0x11}));
      EXPECT_EQ(endian::load_be<std::uint32_t>(std::span(d).subspan(4, 4)), i + 1);
      if (i > 0) {
        EXPECT_EQ(Bytes(d.begin() + 8, d.begin() + 16), Bytes(store.begin(), store.begin() + 8));
      }
    }
    // The store follows the first segment.
    EXPECT_EQ(parse_jpeg(saved)->segments[1].marker, kApp11);

    auto back = handler.read_pryv_store(path);
    ASSERT_TRUE(back.has_value()) << back.error().fmt();
    // Reading must drop the repeated 8 bytes of later segments, or the joined store would be too
    // long.
    EXPECT_EQ(*back, store);
    EXPECT_EQ(image::decode(image::ImageFormat::Jpeg, saved)->pixels, pixels->pixels);

    ASSERT_TRUE(handler.remove_pryv_store(path).has_value());
    // Removal undoes the save exactly, with no byte of the original file altered.
    EXPECT_EQ(test::read_file(path), original);
  }
}

TEST(JpegStore, ResavingReplacesEveryStoreAndKeepsTrailingBytes) {
  pryv_test::TempDir dir;
  auto path = dir / "a.jpg";
  Bytes trailer = test::text_bytes("bytes after the end-of-image marker");
  // Two stores of different instances, one of them buried after other segments.
  test::write_file(path,
                   jpeg_with({app_segment(kApp11, store_segment_data(1, test::fake_store(40))),
                              app_segment(0xE2, Bytes(30, 1)),
                              app_segment(kApp11, store_segment_data(7, test::fake_store(60)))},
                             trailer));
  JpegHandler handler;
  // Different instance numbers make these two separate stores and not pieces of one, so reading
  // refuses to choose.
  auto two = handler.read_pryv_store(path);
  ASSERT_FALSE(two.has_value());
  EXPECT_EQ(two.error().kind(), Error::Kind::TooManyManifestStores);

  // Saving still works on a file that reading refuses. The large store takes three segments and
  // the small one that follows takes one, so a segment left behind by either earlier state would
  // show in the count.
  ASSERT_TRUE(handler.save_pryv_store(path, test::fake_store(150000)).has_value());
  Bytes small = test::fake_store(100, 0x11);
  ASSERT_TRUE(handler.save_pryv_store(path, small).has_value());
  Bytes saved = test::read_file(path);
  EXPECT_EQ(app11_segments(saved).size(), 1u);
  EXPECT_EQ(*handler.read_pryv_store(path), small);
  auto image = parse_jpeg(saved);
  EXPECT_EQ(image->trailer, trailer);
  // Parsing and encoding the result gives the same bytes, so the comparisons through parse_jpeg
  // hide no loss.
  EXPECT_EQ(*encode_jpeg(*image), saved);
}

constexpr std::string_view kTrailerText = "caption kept by the archive";

// The tiny JPEG with the segments given and an AXS trailer after its end, its offsets right.
Bytes jpeg_with_afcp(const std::vector<JpegSegment>& extra, bool big_endian) {
  // The trailer's offsets count from the start of the file, so the file is built once without it
  // to learn where it will begin.
  const Bytes plain = jpeg_with(extra);
  return jpeg_with(extra, pryv_test::afcp_trailer(plain.size(), big_endian, kTrailerText));
}

TEST(JpegStore, ATrailerThatNamesItsBytesByOffsetsMovesWithThem) {
  for (const bool big_endian : {true, false}) {
    SCOPED_TRACE(big_endian ? "big-endian" : "little-endian");
    pryv_test::TempDir dir;
    const auto path = dir / "a.jpg";
    const Bytes original = jpeg_with_afcp({app_segment(kApp1, xmp_app1("<x/>"))}, big_endian);
    test::write_file(path, original);
    JpegHandler handler;
    // A store in two segments, then one in a single segment: the trailer moves on, then back.
    for (const std::size_t store_size : {70000, 100}) {
      ASSERT_TRUE(handler.save_pryv_store(path, test::fake_store(store_size)).has_value());
      const Bytes saved = test::read_file(path);
      // The expected trailer is generated for the place where it now begins, the file size less
      // its own length. Comparing with it checks the rewritten offsets and the unchanged caption
      // together.
      const Bytes trailer = parse_jpeg(saved)->trailer;
      EXPECT_EQ(trailer,
                pryv_test::afcp_trailer(saved.size() - trailer.size(), big_endian, kTrailerText))
          << store_size;
    }
    ASSERT_TRUE(handler.remove_pryv_store(path).has_value());
    // The offsets have to return to their first values too, or the file would differ from the
    // original.
    EXPECT_EQ(test::read_file(path), original);
  }

  // A footer whose offset names no header is no trailer known here: its bytes stay as they were.
  pryv_test::TempDir dir;
  const auto path = dir / "a.jpg";
  const Bytes plain = jpeg_with({});
  // One more than the true start, so the offset does not lead to the trailer's header. Rewriting
  // numbers in such bytes could damage data of another kind.
  Bytes unknown = pryv_test::afcp_trailer(plain.size() + 1, true, kTrailerText);
  test::write_file(path, jpeg_with({}, unknown));
  ASSERT_TRUE(JpegHandler().save_pryv_store(path, test::fake_store(100)).has_value());
  EXPECT_EQ(parse_jpeg(test::read_file(path))->trailer, unknown);
}

// A data hash leaves out the store's place, so the final store can be written after hashing as
// long as its length stays the same. This needs every byte outside that place, and the place
// itself, to remain as they were.
TEST(JpegStore, SameLengthSaveKeepsEveryOtherByte) {
  pryv_test::TempDir dir;
  auto path = dir / "a.jpg";
  test::write_file(path, jpeg_with({app_segment(kApp1, xmp_app1("<x/>"))}));
  JpegHandler handler;
  // The file has no store yet, so this call writes a placeholder, which the save below then
  // replaces.
  auto placeholder = handler.object_locations(path);
  ASSERT_TRUE(placeholder.has_value());
  ASSERT_TRUE(handler.save_pryv_store(path, test::fake_store(70000, 1)).has_value());
  auto locations = *handler.object_locations(path);
  Bytes first = test::read_file(path);
  ASSERT_TRUE(handler.save_pryv_store(path, test::fake_store(70000, 2)).has_value());
  Bytes second = test::read_file(path);
  ASSERT_EQ(first.size(), second.size());
  EXPECT_EQ(*handler.object_locations(path), locations);
  // Marks the bytes of all store ranges, so the check works however many ranges the two segments
  // of this store are reported as.
  std::vector<bool> in_store(first.size(), false);
  for (const auto& l : locations) {
    if (l.kind != ObjectKind::ManifestStore) continue;
    for (std::uint64_t i = l.offset; i < l.offset + l.length; ++i) in_store[i] = true;
  }
  for (std::size_t i = 0; i < first.size(); ++i) {
    if (!in_store[i]) {
      ASSERT_EQ(first[i], second[i]) << "offset " << i;
    }
  }
}

// The file as `save_pryv_store` leaves it with `store` in it.
Bytes saved_with(const Bytes& file, const Bytes& store) {
  pryv_test::TempDir dir;
  test::write_file(dir / "a.jpg", file);
  EXPECT_TRUE(JpegHandler().save_pryv_store(dir / "a.jpg", store).has_value());
  return test::read_file(dir / "a.jpg");
}

TEST(JpegStore, PatchWritesWhatAFullSaveWritesOrNothing) {
  const Bytes with_xmp = jpeg_with({app_segment(kApp1, xmp_app1("<x/>"))});
  const Bytes one_piece = saved_with(with_xmp, test::fake_store(5000, 1));
  // This variant is still a readable JPEG, but a full save would write it one byte shorter, so
  // patching in place could not give the same file.
  Bytes filled = one_piece;
  // A fill byte before the store's marker: a full save drops it.
  filled.insert(
      filled.begin() + 2 + static_cast<std::ptrdiff_t>(parse_jpeg(filled)->segments[0].file_size()),
      0xFF);
  // The same store length in two segments of other sizes than a save makes.
  const Bytes other_split = [&] {
    // A save splits 100000 bytes into 64000 and 36000. Moving the last 1000 bytes over makes that
    // 63000 and 37000, while the joined store stays the same.
    auto image = *parse_jpeg(saved_with(with_xmp, test::fake_store(100000, 1)));
    Bytes& first = image.segments[1].data;
    Bytes& second = image.segments[2].data;
    // The moved bytes go in behind the 16 header bytes of a later segment, and they must be copied
    // before the first segment is cut.
    second.insert(second.begin() + 16, first.end() - 1000, first.end());
    first.resize(first.size() - 1000);
    return *encode_jpeg(image);
  }();
  const Bytes five = test::fake_store(5000, 2);
  // The last value tells whether a patch is expected. It is where the store already lies as a save
  // would write it: one store of the same length, directly after the first segment, split in the
  // usual way and without fill bytes. In the other cases a full save would move, drop or resize
  // something, so the patch has to decline.
  const test::PatchCase kCases[] = {
      {"one segment", one_piece, five, true},
      {"three segments and bytes after the end",
       saved_with(jpeg_with({}, test::text_bytes("trailer")), test::fake_store(150000, 1)),
       test::fake_store(150000, 2), true},
      {"a store of another length", one_piece, test::fake_store(5001, 2), false},
      {"no store", with_xmp, five, false},
      {"the store after another segment than the first",
       jpeg_with({app_segment(kApp1, xmp_app1("<x/>")),
                  app_segment(kApp11, store_segment_data(0x0211, test::fake_store(5000, 1)))}),
       five, false},
      {"two stores",
       jpeg_with({app_segment(kApp11, store_segment_data(0x0211, test::fake_store(5000, 1))),
                  app_segment(kApp11, store_segment_data(7, test::fake_store(60)))}),
       five, false},
      {"a fill byte before a marker", filled, five, false},
      {"the store split otherwise", other_split, test::fake_store(100000, 2), false},
      {"not a JPEG", test::tiny_png(), five, false},
  };
  JpegHandler handler;
  for (const auto& c : kCases) test::expect_patch_or_nothing(handler, "jpg", c);
}

TEST(JpegStore, LocationsAndPlaceholder) {
  pryv_test::TempDir dir;
  JpegHandler handler;
  Bytes plain = test::tiny_jpeg();
  // Taken from the file before it is changed, so expected offsets do not depend on the result
  // under test.
  auto first_segment_size = parse_jpeg(plain)->segments[0].file_size();

  auto path = dir / "plain.jpg";
  test::write_file(path, plain);
  auto locations = handler.object_locations(path);
  ASSERT_TRUE(locations.has_value()) << locations.error().fmt();
  ASSERT_GE(locations->size(), 2u);
  // The placeholder begins after the 2-byte start marker and the first segment. Its 62 bytes are
  // the marker with 2, the length field with 2 and 58 bytes of data.
  EXPECT_EQ((*locations)[1],
            (ObjectLocation{2 + first_segment_size, 62, ObjectKind::ManifestStore}));
  EXPECT_EQ(std::ranges::count((*locations), ObjectKind::ManifestStore, &ObjectLocation::kind), 1);
  auto placeholder = app11_segments(test::read_file(path));
  ASSERT_EQ(placeholder.size(), 1u);
  EXPECT_EQ(placeholder[0].data.size(), 58u);
  // Locating has written to the file, but the picture must still decode to the same pixels.
  EXPECT_EQ(image::decode(image::ImageFormat::Jpeg, test::read_file(path))->pixels,
            image::decode(image::ImageFormat::Jpeg, plain)->pixels);

  // Another application's APP11 is never a store and stays; the placeholder is added beside it,
  // or a save would have no store's place to leave out of its hash.
  Bytes foreign = {'J', 'P', 0x00, 0x01, 0, 0, 0, 1, 'o', 't', 'h', 'e', 'r', 0, 0, 0, 0, 0, 0, 0};
  auto other = dir / "other.jpg";
  Bytes with_foreign = jpeg_with({app_segment(kApp11, foreign)});
  test::write_file(other, with_foreign);
  // The segment has the JP header with sequence number 1, so the header alone must not be enough
  // to take it for a store.
  EXPECT_EQ(handler.read_pryv_store(other).error().kind(), Error::Kind::JumbfNotFound);
  auto other_locations = handler.object_locations(other);
  ASSERT_TRUE(other_locations.has_value());
  EXPECT_EQ((*other_locations)[1],
            (ObjectLocation{2 + first_segment_size, 62, ObjectKind::ManifestStore}));
  // The foreign segment is pushed back by the 62 bytes of the placeholder. Its own 24 bytes are 20
  // of data and 4 of marker and length.
  EXPECT_EQ((*other_locations)[2],
            (ObjectLocation{2 + first_segment_size + 62, 24, ObjectKind::Other}));
  EXPECT_EQ(
      std::ranges::count((*other_locations), ObjectKind::ManifestStore, &ObjectLocation::kind), 1);
  ASSERT_TRUE(handler.remove_pryv_store(other).has_value());
  // The placeholder goes and the foreign segment stays, so the file is again as it was before it
  // was located.
  EXPECT_EQ(test::read_file(other), with_foreign);
}

// The plan of the save's first pass against the placeholder it replaces, for coded data the scan
// must step over with care.
TEST(JpegStore, PlannedLocationsAreThoseOfTheWrittenPlaceholder) {
  Bytes foreign = {'J', 'P', 0x00, 0x01, 0, 0, 0, 1, 'o', 't', 'h', 'e', 'r', 0, 0, 0, 0, 0, 0, 0};
  // Coded data full of the byte sequences the scan must step over: stuffed zeros, restart
  // markers, fill bytes, and a run of 0xFF longer than a read window.
  Bytes coded;
  for (int i = 0; i < 5000; ++i) {
    // Nine bytes per round: a stuffed zero after 0xFF, the restart marker 0xFFD3, and a doubled
    // 0xFF followed by zero. A scan that takes one of them for the end of the coded data would
    // split the file at the wrong place. The 5000 rounds make 45000 bytes.
    coded.insert(coded.end(), {0x12, 0xFF, 0x00, 0xFF, 0xD3, 0xFF, 0xFF, 0x00, 0x7F});
  }
  coded.insert(coded.end(), 70000, 0xFF);
  // The zero makes the end of the 0xFF run a stuffed byte. Without it the run would combine with
  // whatever coded byte comes next and might form a marker.
  coded.push_back(0x00);
  auto image = *parse_jpeg(test::tiny_jpeg());
  // 0xDA is the start-of-scan marker, the segment that coded data follows.
  auto scan = std::ranges::find(image.segments, std::uint8_t{0xDA}, &JpegSegment::marker);
  ASSERT_NE(scan, image.segments.end());
  scan->entropy.insert(scan->entropy.begin(), coded.begin(), coded.end());
  const Bytes long_scan = *encode_jpeg(image);
  const Bytes signed_one =
      jpeg_with({app_segment(kApp11, store_segment_data(1, test::fake_store(300, 1)))});
  // Fill bytes before a marker, which the save drops.
  Bytes filled = test::tiny_jpeg();
  // Lies between the start marker and the first segment's marker, where a fill byte is allowed.
  filled.insert(filled.begin() + 2, 0xFF);
  struct Case {
    const char* name;
    Bytes content;
    // Whether the placeholder is the sole change to the file. It is not where fill bytes are
    // dropped, an old store is replaced or a trailer's offsets are rewritten.
    bool inserted_only;
  };
  const Case kCases[] = {
      {"plain", test::tiny_jpeg(), true},
      {"XMP and a foreign APP11, trailer",
       jpeg_with({app_segment(kApp1, xmp_app1("<x/>")), app_segment(kApp11, foreign)},
                 Bytes(33, 0xFF)),
       true},
      {"long coded data", long_scan, true},
      {"fill bytes", filled, false},
      {"a store already", signed_one, false},
      // The store moves the trailer's offsets: they change with it.
      {"a trailer that names its bytes by offsets", jpeg_with_afcp({}, true), false},
  };
  JpegHandler handler;
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    // The comparison with signed_one tells the helper which case already has a store.
    test::expect_planned_as_written(handler, "jpg", c.content, c.content == signed_one,
                                    c.inserted_only);
  }
}

TEST(JpegStore, ReadAndLocateFailures) {
  struct Case {
    const char* name;
    Bytes content;
    std::string read_error;
    // Empty where locating succeeds. That is the JPEG without a store: reading has nothing to
    // return, but locating can add a placeholder.
    std::string locate_error;
  };
  Bytes whole = test::tiny_jpeg();
  Bytes truncated(whole.begin(), whole.end() - 2);  // no end-of-image marker
  // Reading and locating report the same PNG differently, so each has its own expected text. The
  // truncated JPEG fails in both, since a file without its end marker is not accepted.
  const Case kCases[] = {
      {"a PNG named .jpg", test::tiny_png(), "asset could not be parsed: Unknown image format",
       "type is unsupported"},
      {"not an image", test::text_bytes("hello world"), "type is unsupported",
       "type is unsupported"},
      {"truncated JPEG", truncated, "asset could not be parsed: Could not parse input JPEG",
       "asset could not be parsed: Could not parse input JPEG"},
      {"JPEG without a store", test::tiny_jpeg(), "no JUMBF data found", ""},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    pryv_test::TempDir dir;
    auto path = dir / "a.jpg";
    test::write_file(path, c.content);
    JpegHandler handler;
    EXPECT_EQ(handler.read_pryv_store(path).error().fmt(), c.read_error);
    auto located = handler.object_locations(path);
    if (c.locate_error.empty()) {
      EXPECT_TRUE(located.has_value());
    } else {
      EXPECT_EQ(located.error().fmt(), c.locate_error);
      // Locating may write a placeholder, so a failure must be found before anything in the file
      // is changed.
      EXPECT_EQ(test::read_file(path), c.content);
    }
  }
  JpegHandler handler;
  pryv_test::TempDir dir;
  // A file that cannot be opened gives an I/O error, while one that opens but is not a JPEG gives
  // an embedding error, for saving as well as removing.
  EXPECT_EQ(handler.save_pryv_store(dir / "missing.jpg", Bytes(10)).error().kind(),
            Error::Kind::IoError);
  test::write_file(dir / "bad.jpg", test::text_bytes("hello world"));
  EXPECT_EQ(handler.save_pryv_store(dir / "bad.jpg", Bytes(10)).error().kind(),
            Error::Kind::EmbeddingError);
  EXPECT_EQ(handler.remove_pryv_store(dir / "bad.jpg").error().kind(), Error::Kind::EmbeddingError);
}

TEST(JpegStore, XmpPackets) {
  struct Case {
    const char* name;
    std::vector<JpegSegment> segments;
    std::optional<std::string> xmp;
  };
  // A readable JPEG without a usable packet gives an empty string, not an absent value. A packet
  // that is not valid UTF-8 is left out by itself, and the one after it is still returned.
  const Case kCases[] = {
      {"two packets joined in order",
       {app_segment(kApp1, xmp_app1("<a/>")), app_segment(0xE2, Bytes(4, 0)),
        app_segment(kApp1, xmp_app1("<b/>"))},
       "<a/><b/>"},
      {"Exif only", {app_segment(kApp1, test::text_bytes(std::string("Exif\0\0MM", 8)))}, ""},
      {"no segment", {}, ""},
      {"not UTF-8",
       {app_segment(kApp1, pryv_test::cat({xmp_app1("<a/>"), Bytes{0xFF}})),
        app_segment(kApp1, xmp_app1("<b/>"))},
       "<b/>"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    MemoryStream stream(jpeg_with(c.segments));
    JpegHandler handler;
    EXPECT_EQ(handler.read_xmp(stream), c.xmp);
  }
  MemoryStream garbage(test::text_bytes("not a jpeg"));
  // An absent value is kept for input that is not a JPEG at all.
  EXPECT_EQ(JpegHandler().read_xmp(garbage), std::nullopt);
}

TEST(JpegStore, ALargeFileIsReadInBoundedMemory) {
  // A store and an XMP packet in front of 512 MiB of coded data (sparse zeros) and the end.
  const Bytes store = pryv_test::cat({Bytes(16, 1), test::text_bytes("c2pa"), Bytes(30, 2)});
  Bytes small = jpeg_with(
      {app_segment(kApp1, xmp_app1("<a/>")), app_segment(kApp11, store_segment_data(1, store))});
  pryv_test::TempDir dir;
  const auto path = dir / "large.jpg";
  {
    std::ofstream out(path, std::ios::binary);
    // Leaves off the last 2 bytes, the end-of-image marker, which is written again behind the gap.
    out.write(reinterpret_cast<const char*>(small.data()),
              static_cast<std::streamsize>(small.size() - 2));
    // Seeking past the end and then writing leaves a gap that reads as zeros, which a file system
    // with sparse files need not store. Zeros contain no 0xFF, so the scan has to pass all 512 MiB
    // before it meets a marker. The inner scope closes the file, so everything is written out
    // before the handler reads it.
    out.seekp(std::streamoff{512} << 20, std::ios::cur);
    out.write("\xFF\xD9", 2);
  }
  // The peak of a process never falls, so it is sampled before the reads and the test judges by
  // the increase.
  const std::uint64_t before = test::peak_rss_kib();
  JpegHandler handler;
  auto read = handler.read_pryv_store(path);
  ASSERT_TRUE(read.has_value()) << read.error().fmt();
  EXPECT_EQ(*read, store);
  auto file = FileStream::open(path);
  ASSERT_TRUE(file.has_value());
  EXPECT_EQ(handler.read_xmp(*file), "<a/>");
  // The margin is 64 MiB, an eighth of the coded data, so loading the whole file for either the
  // store or the XMP would exceed it.
  EXPECT_LT(test::peak_rss_kib(), before + 64u * 1024) << "KiB at the peak";
}

}  // namespace
}  // namespace c2pa::jpeg_io
