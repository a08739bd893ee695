/*
 * Checks that a store can be put into TIFF, BigTIFF and DNG files, found, patched and removed
 * again without harm to what else they hold. Input comes from three sources: pages written by
 * libtiff, byte layouts assembled with Builder, and camera-like files from the test support code.
 * The round-trip tests record pixels_of and Dump before a save, then compare them after the save
 * and after the removal. Dump parses the bytes with its own code and prints what offsets lead to
 * instead of the offsets, so data may move but not change. Further tests pin the errors for
 * malformed input and check that a refused change leaves the file as it was.
 */
#include "asset_handlers/tiff_io.hpp"

#include <gtest/gtest.h>
#include <tiffio.h>

#include <algorithm>
#include <functional>
#include <map>
#include <sstream>

#include "asset_fixtures.hpp"
#include "support/bytes.hpp"
#include "support/camera_files.hpp"
#include "support/command.hpp"
#include "support/temp_dir.hpp"

namespace c2pa::tiff_io {
namespace {

using test::Bytes;

// ---- Files made with the TIFF library ------------------------------------------------------

struct Page {
  std::uint32_t width = 24;
  std::uint32_t height = 20;
  bool tiled = false;
  std::vector<Page> sub_pages;  // written as SubIFDs of this page
};

// Sets the tags, writes the pixels, closes the directory and then recurses into the sub-pages. The
// order matters to libtiff: the tags describe how the pixel data is to be stored, and the
// sub-pages must come straight after their parent's directory.
void write_page(TIFF* tif, const Page& page, int seed) {
  TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, page.width);
  TIFFSetField(tif, TIFFTAG_IMAGELENGTH, page.height);
  TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, 8);
  TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, 3);
  TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_RGB);
  TIFFSetField(tif, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
  TIFFSetField(tif, TIFFTAG_COMPRESSION, COMPRESSION_NONE);
  if (!page.sub_pages.empty()) {
    // Zeros only reserve the array. Once this directory is written, libtiff takes the next
    // none.size() directories as its SubIFDs and fills in their real offsets.
    std::vector<toff_t> none(page.sub_pages.size(), 0);
    TIFFSetField(tif, TIFFTAG_SUBIFD, static_cast<std::uint16_t>(none.size()), none.data());
  }
  auto sample = [&](std::uint32_t x, std::uint32_t y, int c) {
    // The value depends on position, channel and page, so swapped rows, tiles or pages show up as
    // different pixels. It wraps at 256: x 23, y 19, c 2, seed 0 gives 207 + 95 + 140 = 442,
    // stored as 186.
    return static_cast<std::uint8_t>(x * 9 + y * 5 + c * 70 + seed * 31);
  };
  if (page.tiled) {
    TIFFSetField(tif, TIFFTAG_TILEWIDTH, 16);
    TIFFSetField(tif, TIFFTAG_TILELENGTH, 16);
    // Tiles have a fixed size even at the page's edge. A page of 40 by 20 takes three columns and
    // two rows of tiles, and the columns 40 to 47 of the last ones are padding outside the image.
    std::vector<std::uint8_t> tile(16 * 16 * 3);
    for (std::uint32_t ty = 0; ty < page.height; ty += 16) {
      for (std::uint32_t tx = 0; tx < page.width; tx += 16) {
        for (std::uint32_t y = 0; y < 16; ++y)
          for (std::uint32_t x = 0; x < 16; ++x)
            for (int c = 0; c < 3; ++c) tile[(y * 16 + x) * 3 + c] = sample(tx + x, ty + y, c);
        TIFFWriteTile(tif, tile.data(), tx, ty, 0, 0);
      }
    }
  } else {
    // Seven rows do not divide the default height of 20, so such a page gets strips of 7, 7 and 6
    // rows. The offsets and byte counts are then real arrays, with a shorter last strip.
    TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, 7);
    std::vector<std::uint8_t> row(page.width * 3);
    for (std::uint32_t y = 0; y < page.height; ++y) {
      for (std::uint32_t x = 0; x < page.width; ++x)
        for (int c = 0; c < 3; ++c) row[x * 3 + c] = sample(x, y, c);
      TIFFWriteScanline(tif, row.data(), y, 0);
    }
  }
  // Ends this directory and starts an empty one, so the tags set above do not carry over to the
  // next page.
  TIFFWriteDirectory(tif);
  // The shifted seed keeps a sub-page's pixels different from its parent's, so that mixing the two
  // up cannot go unnoticed.
  for (const auto& sub : page.sub_pages) write_page(tif, sub, seed + 7);
}

// Writes the pages as one chain. The mode goes to libtiff as it is: "b" asks for big-endian and
// "8" for BigTIFF.
void write_tiff(const std::filesystem::path& path, const char* mode,
                const std::vector<Page>& pages) {
  TIFFSetWarningHandler(nullptr);
  TIFF* tif = TIFFOpen(path.c_str(), mode);
  // A failed ASSERT leaves only this function, not the calling test, which goes on with whatever
  // is at the path.
  ASSERT_NE(tif, nullptr);
  int seed = 0;
  for (const auto& page : pages) write_page(tif, page, seed++);
  TIFFClose(tif);
}

// The RGBA pixels of every page and sub-page, as the TIFF library decodes them.
std::vector<std::vector<std::uint32_t>> pixels_of(const std::filesystem::path& path) {
  TIFFSetWarningHandler(nullptr);
  TIFFSetErrorHandler(nullptr);
  std::vector<std::vector<std::uint32_t>> out;
  TIFF* tif = TIFFOpen(path.c_str(), "r");
  // An empty result means that the file could not be opened, which is different from a page that
  // opens but does not decode.
  if (tif == nullptr) return out;
  auto read_current = [&] {
    std::uint32_t w = 0, h = 0;
    TIFFGetField(tif, TIFFTAG_IMAGEWIDTH, &w);
    TIFFGetField(tif, TIFFTAG_IMAGELENGTH, &h);
    // Widening w first makes the product a size_t, so that it does not wrap at 32 bits.
    std::vector<std::uint32_t> px(std::size_t{w} * h);
    // A page that fails to decode still adds an empty entry, so the number and order of the images
    // stay comparable.
    if (!TIFFReadRGBAImage(tif, w, h, px.data(), 0)) px.clear();
    out.push_back(std::move(px));
  };
  // Counts along the main chain only, so that it can be handed to TIFFSetDirectory after a detour
  // through sub-directories.
  tdir_t page = 0;
  do {
    read_current();
    std::uint16_t n = 0;
    toff_t* subs = nullptr;
    if (TIFFGetField(tif, TIFFTAG_SUBIFD, &n, &subs)) {
      // libtiff owns the array behind subs and releases it when another directory is loaded, so
      // the offsets are copied before the first jump.
      std::vector<toff_t> offsets(subs, subs + n);
      for (toff_t offset : offsets) {
        TIFFSetSubDirectory(tif, offset);
        read_current();
      }
      // Goes back to the parent page. Without this, TIFFReadDirectory below would follow the next
      // link of the last sub-directory and miss the remaining pages.
      TIFFSetDirectory(tif, page);
    }
    ++page;
  } while (TIFFReadDirectory(tif));
  TIFFClose(tif);
  return out;
}

// ---- Hand-made files -----------------------------------------------------------------------

struct Entry {
  std::uint16_t tag;
  std::uint16_t type;
  std::uint32_t count;
  std::uint32_t field;  // the value field: an inline value or an offset
};

// A classic TIFF laid out piece by piece; children are appended before what points at them.
class Builder {
 public:
  // Starts the buffer with the eight-byte header, so that an index into bytes is also an absolute
  // file offset and the first piece lands at 8.
  explicit Builder(bool little) : little_(little) {
    bytes = {static_cast<std::uint8_t>(little ? 'I' : 'M'),
             static_cast<std::uint8_t>(little ? 'I' : 'M')};
    put(2, 42);
    // The first directory's offset is not known yet; finish fills it in.
    put(4, 0);
  }
  // Appends raw bytes and returns their offset for use in an entry. An odd length is padded to
  // keep the next piece on an even offset: five bytes at 8 end at 13, and the next piece starts at
  // 14.
  std::uint32_t blob(const Bytes& data) {
    auto at = static_cast<std::uint32_t>(bytes.size());
    bytes.insert(bytes.end(), data.begin(), data.end());
    if (bytes.size() % 2) bytes.push_back(0);
    return at;
  }
  // An inline value of a SHORT in its field, as the file holds it.
  std::uint32_t short_field(std::uint16_t v) const { return little_ ? v : std::uint32_t{v} << 16; }
  // Writes the entries in the order given, without sorting, so callers pass them in tag order. A
  // directory of n entries takes 2 + 12n + 4 bytes. A next of zero ends the chain.
  std::uint32_t dir(const std::vector<Entry>& entries, std::uint32_t next = 0) {
    auto at = static_cast<std::uint32_t>(bytes.size());
    put(2, entries.size());
    for (const auto& e : entries) {
      put(2, e.tag);
      put(2, e.type);
      put(4, e.count);
      put(4, e.field);
    }
    put(4, next);
    return at;
  }
  // Patches bytes 4 to 7 in a copy, so the builder itself keeps its zero placeholder. An offset of
  // 300 becomes 2C 01 00 00 in little-endian and 00 00 01 2C in big-endian.
  Bytes finish(std::uint32_t first) {
    Bytes out = bytes;
    for (int i = 0; i < 4; ++i) {
      out[4 + i] = static_cast<std::uint8_t>(little_ ? first >> (8 * i) : first >> (8 * (3 - i)));
    }
    return out;
  }
  Bytes bytes;

 private:
  // Appends the low width bytes of v in the file's byte order: lowest byte first for II, highest
  // first for MM.
  void put(int width, std::uint64_t v) {
    for (int i = 0; i < width; ++i) {
      bytes.push_back(static_cast<std::uint8_t>(v >> (little_ ? 8 * i : 8 * (width - 1 - i))));
    }
  }
  bool little_;
};

// A page of one 12-byte strip, with a thumbnail in IFD1 and an Exif directory that points at
// an interoperability directory: everything a rewrite must carry and re-base.
Bytes carried_layout(bool little) {
  // Each piece is written before the one that refers to it. The offsets come out as thumbnail 8,
  // IFD1 24, interoperability value 54 and directory 62, Exif 80, strip 110, root 122.
  Builder b(little);
  std::uint32_t thumb = b.blob(test::text_bytes("thumbnail-bytes!"));
  // Tag 513 holds the thumbnail's offset and 514 its length, which has to match the 16 bytes of
  // the text above.
  std::uint32_t ifd1 = b.dir({{513, 4, 1, thumb}, {514, 4, 1, 16}});
  // The explicit length of 8 keeps the zero bytes, which would otherwise end the string. Eight
  // bytes do not fit the four-byte value field, so this value has to be stored outside the entry.
  std::uint32_t interop_value = b.blob(test::text_bytes(std::string_view("R98\0\0\0\0\0", 8)));
  std::uint32_t interop = b.dir({{1, 2, 8, interop_value}});
  // The two constants give the same four bytes in the file, 30 32 33 30, because dir writes the
  // field in the file's byte order while a value of type 7 is plain bytes.
  std::uint32_t exif =
      b.dir({{36864, 7, 4, little ? 0x30333230u : 0x30323330u}, {40965, 4, 1, interop}});
  std::uint32_t strip = b.blob(test::text_bytes("strip-pixels"));
  std::uint32_t root = b.dir({{256, 3, 1, b.short_field(4)},
                              {257, 3, 1, b.short_field(1)},
                              {273, 4, 1, strip},
                              {279, 4, 1, 12},
                              {34665, 4, 1, exif}},
                             ifd1);
  return b.finish(root);
}

// ---- An independent walk over every directory and datum a file reaches ---------------------

class Dump {
 public:
  explicit Dump(const Bytes& file) : f_(file) {
    little_ = f_[0] == 'I';
    // Version 43 marks BigTIFF. It widens the entry count, value counts, value fields and offsets
    // to eight bytes and moves the first directory's offset from byte 4 to byte 8.
    big_ = num(2, 2) == 43;
  }
  std::string all() {
    std::ostringstream out;
    chain(big_ ? num(8, 8) : num(4, 4), out, 0);
    return out.str();
  }

 private:
  std::uint64_t num(std::uint64_t at, int width) const {
    std::uint64_t v = 0;
    for (int i = 0; i < width; ++i) {
      // Bounds are checked with at, so an offset that leads outside the file throws and fails the
      // test instead of reading other memory.
      std::uint8_t byte = f_.at(at + (little_ ? width - 1 - i : i));
      v = (v << 8) | byte;
    }
    return v;
  }
  static int size_of(std::uint16_t type) {
    // Bytes per value for each TIFF field type. A type that is not listed throws, so the walk
    // cannot go on with a wrong size.
    static const std::map<int, int> sizes = {{1, 1},  {2, 1},  {3, 2},  {4, 4},  {5, 8},  {6, 1},
                                             {7, 1},  {8, 2},  {9, 4},  {10, 8}, {11, 4}, {12, 8},
                                             {13, 4}, {16, 8}, {17, 8}, {18, 8}};
    return sizes.at(type);
  }
  void chain(std::uint64_t at, std::ostringstream& out, int depth) {
    // An offset of zero ends the chain. The limit of 64 directories also ends one that links back
    // to itself.
    for (int page = 0; at != 0 && page < 64; ++page) at = directory(at, out, depth);
  }
  // Writes one directory with its values resolved; answers the next directory's offset.
  std::uint64_t directory(std::uint64_t at, std::ostringstream& out, int depth) {
    // The count and the value field of an entry have this same width, which is why the value field
    // stands at e + 4 + w: e + 8 in classic files and e + 12 in BigTIFF.
    int w = big_ ? 8 : 4;
    std::uint64_t n = num(at, big_ ? 8 : 2);
    std::uint64_t first = at + (big_ ? 8 : 2);
    std::map<std::uint16_t, std::pair<std::uint16_t, Bytes>> values;
    for (std::uint64_t i = 0; i < n; ++i) {
      std::uint64_t e = first + i * (big_ ? 20 : 12);
      auto tag = static_cast<std::uint16_t>(num(e, 2));
      auto type = static_cast<std::uint16_t>(num(e + 2, 2));
      std::uint64_t count = num(e + 4, big_ ? 8 : 4);
      std::uint64_t size = count * size_of(type);
      // A value that fits its field is stored there, and a larger one is reached through the
      // offset in the field. In a classic file two SHORTs take four bytes and are inline, while
      // three take six and are not.
      std::uint64_t where = size <= static_cast<std::uint64_t>(w) ? e + 4 + w : num(e + 4 + w, w);
      // The map sorts by tag, so the order of entries in the file does not affect the output. A
      // repeated tag keeps its last value.
      values[tag] = {type, Bytes(f_.begin() + where, f_.begin() + where + size)};
    }
    out << std::string(depth * 2, ' ') << "dir\n";
    for (const auto& [tag, tv] : values) {
      const auto& [type, v] = tv;
      // Leaving the store out lets a file with one be compared directly with the same file before
      // the save or after the removal.
      if (tag == kC2paTag) continue;
      out << std::string(depth * 2 + 2, ' ') << tag << ":" << type << " ";
      int width = size_of(type);
      // The values were copied in file order, so each element is put together here according to
      // the file's byte order.
      auto element = [&](std::size_t i) {
        std::uint64_t x = 0;
        for (int k = 0; k < width; ++k) x = (x << 8) | v[i * width + (little_ ? width - 1 - k : k)];
        return x;
      };
      // These tags lead to directories: SubIFDs, Exif, GPS and interoperability. Only an arrow and
      // the contents are printed, because the offset may change in a rewrite.
      bool pointer = tag == 330 || tag == 34665 || tag == 34853 || tag == 40965;
      if (pointer) {
        out << "->\n";
        for (std::size_t i = 0; i < v.size() / width; ++i) chain(element(i), out, depth + 2);
      } else if (tag == 273 || tag == 324 || tag == 513) {
        // Offsets are paired with their byte counts: 273 with 279, 324 with 325, and 513 with 514.
        // A missing partner throws. The counts may have another type than the offsets, hence their
        // own width cw.
        auto counts = values.at(tag == 273 ? 279 : tag == 324 ? 325 : 514);
        int cw = size_of(counts.first);
        for (std::size_t i = 0; i < v.size() / width; ++i) {
          std::uint64_t c = 0;
          for (int k = 0; k < cw; ++k) {
            c = (c << 8) | counts.second[i * cw + (little_ ? cw - 1 - k : k)];
          }
          // Prints the strip, tile or thumbnail bytes themselves, so moved data compares equal and
          // damaged data does not.
          out << pryv_test::hex(std::span(f_).subspan(element(i), c)) << ";";
        }
        out << "\n";
      } else {
        out << pryv_test::hex(v) << "\n";
      }
    }
    // The next directory's offset follows directly after the last entry.
    return num(first + n * (big_ ? 20 : 12), w);
  }
  // Only a reference is kept, so the file has to outlive the Dump. In
  // Dump(test::read_file(path)).all() the temporary lasts until the end of the full expression,
  // which is long enough.
  const Bytes& f_;
  bool little_;
  bool big_;
};

// ---- Tests ----------------------------------------------------------------------------------

TEST(TiffStore, RoundTripsKeepEveryPageAndPixel) {
  struct Case {
    const char* name;
    const char* mode;
    const char* file;
    std::vector<Page> pages;
  };
  const Case kCases[] = {
      {"little-endian strips", "w", "a.tif", {Page{}}},
      {"big-endian strips", "wb", "a.tif", {Page{}}},
      {"BigTIFF", "w8", "a.tiff", {Page{}}},
      {"big-endian BigTIFF tiles",
       "wb8",
       "a.tif",
       {Page{.width = 40, .height = 20, .tiled = true}}},
      {"three pages",
       "w",
       "a.tif",
       {Page{}, Page{.width = 32, .height = 32, .tiled = true}, Page{}}},
      {"DNG-like: preview with a tiled raw sub-directory",
       "w",
       "a.dng",
       {Page{.width = 8,
             .height = 6,
             .sub_pages = {Page{.width = 48, .height = 32, .tiled = true}}}}},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    pryv_test::TempDir dir;
    auto path = dir / c.file;
    write_tiff(path, c.mode, c.pages);
    auto pixels = pixels_of(path);
    // Catches a file that libtiff did not write or cannot open; comparing two empty results later
    // would prove nothing.
    ASSERT_FALSE(pixels.empty());
    Bytes original = test::read_file(path);
    std::string structure = Dump(original).all();
    TiffHandler handler;

    Bytes first = test::fake_store(1000);
    ASSERT_TRUE(handler.save_pryv_store(path, first).has_value());
    Bytes second = test::fake_store(3000, 9);
    auto saved = handler.save_pryv_store(path, second);
    ASSERT_TRUE(saved.has_value()) << saved.error().fmt();
    EXPECT_EQ(*handler.read_pryv_store(path), second);
    EXPECT_EQ(pixels_of(path), pixels);
    EXPECT_EQ(Dump(test::read_file(path)).all(), structure);
    auto locations = handler.object_locations(path);
    ASSERT_TRUE(locations.has_value());
    ASSERT_EQ(locations->size(), 1u);
    Bytes now = test::read_file(path);
    // The reported range must cover exactly the store's bytes in the file as it is now, without
    // any of the surrounding data.
    EXPECT_EQ(Bytes(now.begin() + (*locations)[0].offset,
                    now.begin() + (*locations)[0].offset + (*locations)[0].length),
              second);

    ASSERT_TRUE(handler.remove_pryv_store(path).has_value());
    EXPECT_EQ(handler.read_pryv_store(path).error().kind(), Error::Kind::JumbfNotFound);
    EXPECT_EQ(pixels_of(path), pixels);
    EXPECT_EQ(Dump(test::read_file(path)).all(), structure);
  }
}

TEST(TiffStore, RewriteCarriesThumbnailAndNestedDirectories) {
  for (bool little : {true, false}) {
    SCOPED_TRACE(little ? "II" : "MM");
    pryv_test::TempDir dir;
    auto path = dir / "a.tif";
    Bytes original = carried_layout(little);
    test::write_file(path, original);
    std::string structure = Dump(original).all();
    TiffHandler handler;
    ASSERT_TRUE(handler.save_pryv_store(path, test::fake_store(200)).has_value());
    Bytes saved = test::read_file(path);
    // The output has no offsets in it, so equality shows that IFD1, the Exif and interoperability
    // directories, the thumbnail and the strip are still reached from the new root.
    EXPECT_EQ(Dump(saved).all(), structure);
    ASSERT_TRUE(handler.remove_pryv_store(path).has_value());
    EXPECT_EQ(Dump(test::read_file(path)).all(), structure);
  }
}

TEST(TiffStore, ObjectLocationsAndPatch) {
  pryv_test::TempDir dir;
  auto path = dir / "a.tif";
  write_tiff(path, "w", {Page{}});
  TiffHandler handler;
  // This file has no store yet. The checks below expect the call to write a placeholder of ten
  // zero bytes into the file itself, which the next read then finds.
  auto locations = handler.object_locations(path);
  ASSERT_TRUE(locations.has_value()) << locations.error().fmt();
  ASSERT_EQ(locations->size(), 1u);
  EXPECT_EQ((*locations)[0].length, 10u);
  EXPECT_EQ(*handler.read_pryv_store(path), Bytes(10, 0));

  Bytes store = test::fake_store(500);
  ASSERT_TRUE(handler.save_pryv_store(path, store).has_value());
  Bytes before = test::read_file(path);
  auto location = (*handler.object_locations(path))[0];
  Bytes same_length = test::fake_store(500, 3);
  ASSERT_TRUE(handler.patch_pryv_store(path, same_length).has_value());
  Bytes after = test::read_file(path);
  // Must hold before the loop, which uses the indices of after to read from before.
  ASSERT_EQ(after.size(), before.size());
  for (std::size_t i = 0; i < after.size(); ++i) {
    bool in_store = i >= location.offset && i < location.offset + location.length;
    if (!in_store) {
      ASSERT_EQ(after[i], before[i]) << i;
    }
  }
  EXPECT_EQ(*handler.read_pryv_store(path), same_length);

  // One byte more than the 500 in the file is refused, and the file stays as the previous patch
  // left it.
  EXPECT_EQ(handler.patch_pryv_store(path, test::fake_store(501)).error().fmt(),
            "asset could not be parsed: patch_pryv_store store size mismatch.");
  EXPECT_EQ(test::read_file(path), after);

  // Through the file-level save, a store of another length falls back to the rewrite.
  Bytes longer = test::fake_store(800);
  ASSERT_TRUE(save_pryv_store_to_file(longer, path, path).has_value());
  EXPECT_EQ(*load_pryv_store_from_file(path), longer);

  // Without a store there is nothing to patch, which is an error, whereas removing one succeeds
  // and leaves the bytes unchanged.
  write_tiff(dir / "plain.tif", "w", {Page{}});
  EXPECT_EQ(handler.patch_pryv_store(dir / "plain.tif", store).error().kind(),
            Error::Kind::JumbfNotFound);
  Bytes plain = test::read_file(dir / "plain.tif");
  ASSERT_TRUE(handler.remove_pryv_store(dir / "plain.tif").has_value());
  EXPECT_EQ(test::read_file(dir / "plain.tif"), plain);
}

// A new store's place follows from the rewrite that puts it in: the plan leaves the file alone
// and says so, while a file with a store is planned as it is.
TEST(TiffStore, PlannedLocationsWaitForTheRewriteOfAFileWithoutAStore) {
  pryv_test::TempDir dir;
  TiffHandler handler;
  const auto plain = dir / "plain.tif";
  write_tiff(plain, "w", {Page{}});
  const Bytes before = test::read_file(plain);
  auto planned = handler.planned_object_locations(plain);
  ASSERT_TRUE(planned.has_value()) << planned.error().fmt();
  EXPECT_TRUE(planned->deferred);
  EXPECT_TRUE(planned->locations.empty());
  EXPECT_EQ(test::read_file(plain), before);

  const auto stored = dir / "stored.tif";
  write_tiff(stored, "w", {Page{}});
  ASSERT_TRUE(handler.save_pryv_store(stored, test::fake_store(500)).has_value());
  planned = handler.planned_object_locations(stored);
  ASSERT_TRUE(planned.has_value()) << planned.error().fmt();
  EXPECT_FALSE(planned->deferred);
  EXPECT_FALSE(planned->length.has_value());
  EXPECT_EQ(planned->locations, *handler.object_locations(stored));

  const auto broken = dir / "broken.tif";
  // The header is valid but puts the first directory at 65535 in a file of eight bytes. This has
  // to give an error, not a deferred plan.
  test::write_file(broken, Bytes{'I', 'I', 42, 0, 0xFF, 0xFF, 0, 0});
  EXPECT_FALSE(handler.planned_object_locations(broken).has_value());
}

TEST(TiffStructure, ReadingFailuresAndQuirks) {
  auto classic = [](std::vector<Entry> entries, std::vector<Bytes> blobs = {}) {
    Builder b(true);
    for (const auto& blob : blobs) b.blob(blob);
    return b.finish(b.dir(entries));
  };
  // A BigTIFF header has the version 43, an offset size of 8 and a reserved zero before the first
  // offset. This one and the next each break a single one of those fields.
  Bytes bigtiff_size4 =
      pryv_test::cat({test::text_bytes("II"), Bytes{43, 0, 4, 0, 0, 0}, Bytes(8, 0)});
  Bytes bigtiff_reserved =
      pryv_test::cat({test::text_bytes("II"), Bytes{43, 0, 8, 0, 1, 0}, Bytes(8, 0)});
  Bytes magic44 = pryv_test::cat({test::text_bytes("II"), Bytes{44, 0, 8, 0, 0, 0}});
  // Blobs start at offset 8.
  Bytes store = test::fake_store(40);
  struct Case {
    const char* name;
    Bytes file;
    // Empty means that the read succeeds and returns store; otherwise this is how the error text
    // begins.
    std::string store_error;
    std::optional<std::string> xmp;
  };
  // Entry values are offsets counted from the first blob at 8. In the repeated XMP case "<a/>" is
  // at 8 and "<b/>x" at 12; in the last case the 40-byte store fills 8 to 47, so the XMP is at 48.
  // The overlong directory claims 65535 entries and has none.
  const Case kCases[] = {
      {"not TIFF", test::text_bytes("XX*\0\0\0\0\0"),
       "asset could not be parsed: Could not parse input image", std::nullopt},
      {"BigTIFF offset size 4", bigtiff_size4,
       "asset could not be parsed: Could not parse input image", std::nullopt},
      {"BigTIFF reserved 1", bigtiff_reserved,
       "asset could not be parsed: Could not parse input image", std::nullopt},
      {"magic 44", magic44, "asset could not be parsed: Could not parse input image", std::nullopt},
      {"C2PA entry of type BYTE", classic({{kC2paTag, 1, 40, 8}}, {store}),
       "asset could not be parsed: Ifd entry for C2PA must be type UNDEFINED(7)", std::nullopt},
      {"C2PA entry past the end", classic({{kC2paTag, 7, 4000, 8}}, {store}),
       "asset could not be parsed: TIFF/DNG out of range", std::nullopt},
      {"Exif directory past the end", classic({{34665, 4, 1, 90000}}),
       "failed to fill whole buffer", std::nullopt},
      {"directory longer than the file",
       pryv_test::cat({test::text_bytes("II"), Bytes{42, 0, 8, 0, 0, 0, 0xFF, 0xFF}}),
       "failed to fill whole buffer", std::nullopt},
      {"XMP tag twice keeps the later",
       classic({{700, 1, 4, 8}, {700, 7, 5, 12}}, {test::text_bytes("<a/><b/>x")}),
       "no JUMBF data found", "<b/>x"},
      {"XMP not UTF-8", classic({{700, 7, 4, 8}}, {Bytes{0xFF, 0xFE, 0, 0}}), "no JUMBF data found",
       std::nullopt},
      {"store found",
       classic({{kC2paTag, 7, 40, 8}, {700, 7, 5, 48}}, {store, test::text_bytes("<x/>!")}), "",
       "<x/>!"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    MemoryStream stream(c.file);
    TiffHandler handler;
    auto read = handler.read_pryv_store_from(stream);
    if (c.store_error.empty()) {
      ASSERT_TRUE(read.has_value());
      EXPECT_EQ(*read, store);
    } else {
      ASSERT_FALSE(read.has_value());
      // Only the beginning is compared, so the error may carry further detail after it.
      EXPECT_EQ(read.error().fmt().substr(0, c.store_error.size()), c.store_error);
    }
    // Uses the same stream without rewinding it here, so read_xmp has to find its own way to the
    // start.
    EXPECT_EQ(handler.read_xmp(stream), c.xmp);
  }
}

TEST(TiffStructure, ByteOrdersAndSubDirectories) {
  // Builds the same layout in either byte order. Three sub-directories are written even when one
  // is referenced, so the offsets are the same for both counts: 8, 26 and 44, the array at 62, GPS
  // at 74 and the root at 92.
  auto build = [](bool little, std::uint32_t sub_count) {
    Builder b(little);
    std::vector<std::uint32_t> subs;
    for (std::uint32_t i = 0; i < 3; ++i) subs.push_back(b.dir({{254, 4, 1, i + 1}}));
    Bytes array;
    // blob copies bytes as they are, so the offsets must already be in the file's byte order.
    for (auto s : subs) {
      for (int k = 0; k < 4; ++k) {
        array.push_back(static_cast<std::uint8_t>(little ? s >> (8 * k) : s >> (8 * (3 - k))));
      }
    }
    std::uint32_t array_at = b.blob(array);
    std::uint32_t gps = b.dir({{0, 1, 4, 0x02020000}});
    // A single offset fits the value field and is stored there directly, while three take twelve
    // bytes and are reached through array_at.
    return b.finish(b.dir({{256, 3, 1, b.short_field(7)},
                           {kSubIfdsTag, 4, sub_count, sub_count == 1 ? subs[0] : array_at},
                           {kGpsIfdTag, 4, 1, gps}}));
  };
  for (std::uint32_t count : {1u, 3u}) {
    SCOPED_TRACE(count);
    MemoryStream ii(build(true, count));
    MemoryStream mm(build(false, count));
    auto a = tiff_structure(ii);
    auto b = tiff_structure(mm);
    ASSERT_TRUE(a.has_value() && b.has_value());
    // The sub-directories plus the GPS directory.
    ASSERT_EQ(a->tree.root_children.size(), count + 1);
    ASSERT_EQ(b->tree.root_children.size(), count + 1);
    for (std::size_t i = 0; i < a->tree.nodes.size(); ++i) {
      const auto& x = a->tree.nodes[i];
      const auto& y = b->tree.nodes[i];
      EXPECT_EQ(x.kind, y.kind);
      ASSERT_EQ(x.entries.size(), y.entries.size());
      for (const auto& [tag, e] : x.entries) {
        const TiffDirEntry* f = y.entry_for_tag(tag);
        ASSERT_NE(f, nullptr);
        EXPECT_EQ(e.type, f->type);
        EXPECT_EQ(e.count, f->count);
        // Only LONG values are compared. The field of the GPS entry has type BYTE but was written
        // as one 32-bit number, so its bytes differ between the two files.
        if (e.type == 4) {
          EXPECT_EQ(decode_value_offset(e.value_field, a->layout),
                    decode_value_offset(f->value_field, b->layout));
        }
      }
    }
    EXPECT_EQ(a->tree.nodes[a->tree.root_children.back()].kind, DirectoryKind::GpsIfd);
    // The first sub-directory was built with the value 1. In the little-endian file its low byte
    // comes first in the field.
    EXPECT_EQ(a->tree.nodes[a->tree.root_children[0]].entries.at(254).value_field[0], 1);
  }
}

TEST(TiffStore, RewritesThatAreRefusedLeaveTheFile) {
  auto with_strip = [](std::vector<Entry> extra, std::uint16_t offsets_type = 4) {
    Builder b(true);
    std::uint32_t strip = b.blob(test::text_bytes("pixels"));
    std::vector<Entry> entries = {
        {256, 3, 1, 2}, {257, 3, 1, 1}, {273, offsets_type, 1, strip}, {279, 4, 1, 6}};
    entries.insert(entries.end(), extra.begin(), extra.end());
    // dir keeps the order it is given, so the extra entries have to be sorted in among the basic
    // ones.
    std::ranges::sort(entries, {}, &Entry::tag);
    return b.finish(b.dir(entries));
  };
  Builder only_offsets(true);
  Bytes no_counts = only_offsets.finish(only_offsets.dir({{256, 3, 1, 2}, {273, 4, 1, 0}}));
  Builder tiles(true);
  Bytes short_tiles = tiles.finish(tiles.dir({{322, 3, 1, 16}, {324, 3, 1, 8}, {325, 4, 1, 4}}));
  Builder mismatch(true);
  std::uint32_t two = mismatch.blob(Bytes{8, 0, 0, 0, 9, 0, 0, 0});
  // Two strip offsets, 8 and 9, against a single byte count.
  Bytes counts_mismatch = mismatch.finish(mismatch.dir({{273, 4, 2, two}, {279, 4, 1, 1}}));
  struct Case {
    const char* name;
    Bytes file;
    std::string error;
  };
  const Case kCases[] = {
      {"type 14", with_strip({{300, 14, 1, 0}}), "type is unsupported"},
      {"strip offsets without byte counts", no_counts,
       "asset could not be parsed: TIFF layout cannot be carried"},
      {"SHORT tile offsets", short_tiles, "asset could not be parsed: invalid TIFF tile"},
      {"strip counts and offsets disagree", counts_mismatch,
       "asset could not be parsed: TIFF strip count does not match strip offset count"},
      {"a thumbnail without its length", with_strip({{513, 4, 1, 8}}),
       "asset could not be parsed: TIFF layout cannot be carried"},
      {"a chain that loops",
       [] {
         // The directory will start at the current size, 8, so passing that as its next offset
         // links it to itself.
         Builder b(true);
         std::uint32_t at = static_cast<std::uint32_t>(b.bytes.size());
         return b.finish(b.dir({{256, 3, 1, 2}}, at));
       }(),
       "asset could not be parsed: TIFF layout cannot be carried"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    pryv_test::TempDir dir;
    auto path = dir / "a.tif";
    test::write_file(path, c.file);
    auto saved = TiffHandler().save_pryv_store(path, test::fake_store(30));
    ASSERT_FALSE(saved.has_value());
    EXPECT_EQ(saved.error().fmt(), c.error);
    EXPECT_EQ(test::read_file(path), c.file);
    // Only the input may remain, so a temporary file left behind by the refused rewrite fails the
    // test.
    EXPECT_EQ(pryv_test::files_in(dir.path()).size(), 1u);
  }

  // SHORT strip offsets hold only while the new offsets stay small: a large Exif value, written
  // before the first directory's strip, pushes the strip past 65535.
  pryv_test::TempDir dir;
  test::write_file(dir / "short.tif", with_strip({}, 3));
  ASSERT_TRUE(TiffHandler().save_pryv_store(dir / "short.tif", test::fake_store(30)).has_value());
  // One page without children: the strip follows the header, then the values in tag order
  // (the store last, by its tag), then the first directory.
  Bytes layout = test::read_file(dir / "short.tif");
  // The six strip bytes fill 8 to 13 and the thirty store bytes 14 to 43, so the directory starts
  // at 44, the low byte of the header's offset.
  EXPECT_EQ(Bytes(layout.begin() + 8, layout.begin() + 14), test::text_bytes("pixels"));
  EXPECT_EQ(Bytes(layout.begin() + 14, layout.begin() + 44), test::fake_store(30));
  EXPECT_EQ(layout[4], 44);
  Builder b(true);
  std::uint32_t strip = b.blob(test::text_bytes("pixels"));
  std::uint32_t comment = b.blob(Bytes(70000, 1));
  std::uint32_t exif = b.dir({{37510, 7, 70000, comment}});
  // The strip starts at 8 here, which a SHORT can hold. After a rewrite with the 70000-byte value
  // in front of it, it could not.
  Bytes far = b.finish(b.dir({{256, 3, 1, 2},
                              {273, 3, 1, b.short_field(static_cast<std::uint16_t>(strip))},
                              {279, 4, 1, 6},
                              {34665, 4, 1, exif}}));
  test::write_file(dir / "far.tif", far);
  auto saved = TiffHandler().save_pryv_store(dir / "far.tif", test::fake_store(30));
  ASSERT_FALSE(saved.has_value());
  EXPECT_EQ(saved.error().fmt(), "asset could not be parsed: value out of range");
  EXPECT_EQ(test::read_file(dir / "far.tif"), far);
}

// ---- Files as cameras write them ---------------------------------------------------------

std::string maker_note(const std::filesystem::path& path) {
  // A second program reads the maker note. Such notes can contain offsets into the file, so this
  // text may change when data moves even though the note's own bytes do not.
  return pryv_test::command_output("exiftool -a -G1 -s -Canon:all " +
                                   pryv_test::shell_quoted(path.string()));
}

TEST(TiffStore, CameraFilesKeepEveryByteWhereTheCameraPutIt) {
  struct Case {
    const char* name;
    pryv_test::CameraFile kind;
    bool little;
    const char* file;
  };
  const Case kCases[] = {
      {"camera TIFF", pryv_test::CameraFile::Tiff, true, "a.tif"},
      {"camera TIFF, big-endian", pryv_test::CameraFile::Tiff, false, "a.tif"},
      {"DNG with private data", pryv_test::CameraFile::Dng, true, "a.dng"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    pryv_test::TempDir dir;
    const auto path = dir / c.file;
    const Bytes original = pryv_test::camera_picture(c.kind, c.little).file;
    test::write_file(path, original);
    const std::string note = maker_note(path);
    // Makes sure that exiftool ran and found the note; otherwise the later comparisons could match
    // two equally useless outputs.
    ASSERT_NE(note.find("Firmware Version 1.2.3"), std::string::npos) << note;
    const auto pixels = pixels_of(path);
    ASSERT_EQ(pixels.size(), 2u);

    // Everything but the header's first-directory offset stays, byte for byte.
    auto camera_bytes_kept = [&] {
      Bytes now = test::read_file(path);
      // Comes first because the ranges below reach up to original.size(). It also says that the
      // file stays longer than the original, even after the store is removed.
      ASSERT_GT(now.size(), original.size());
      EXPECT_EQ(Bytes(now.begin(), now.begin() + 4), Bytes(original.begin(), original.begin() + 4));
      EXPECT_EQ(Bytes(now.begin() + 8, now.begin() + static_cast<std::ptrdiff_t>(original.size())),
                Bytes(original.begin() + 8, original.end()));
      EXPECT_EQ(maker_note(path), note);
      EXPECT_EQ(pixels_of(path), pixels);
    };
    TiffHandler handler;
    const Bytes first = test::fake_store(300);
    auto saved = handler.save_pryv_store(path, first);
    ASSERT_TRUE(saved.has_value()) << saved.error().fmt();
    camera_bytes_kept();
    EXPECT_EQ(handler.read_pryv_store(path).value(), first);
    auto locations = handler.object_locations(path);
    ASSERT_TRUE(locations.has_value());
    ASSERT_EQ(locations->size(), 1u);
    // The store has to lie in the appended part, behind the camera's last byte.
    EXPECT_GE((*locations)[0].offset, original.size());

    // A later save replaces what the first one appended, rather than stacking on it.
    const Bytes second = test::fake_store(1000, 7);
    ASSERT_TRUE(save_pryv_store_to_file(second, path, path).has_value());
    camera_bytes_kept();
    EXPECT_EQ(handler.read_pryv_store(path).value(), second);
    const auto fresh = dir / (std::string("fresh-") + c.file);
    test::write_file(fresh, original);
    ASSERT_TRUE(handler.save_pryv_store(fresh, second).has_value());
    // Replacing the 300-byte store must give the same file, byte for byte, as saving the second
    // store into an untouched original.
    EXPECT_EQ(test::read_file(path), test::read_file(fresh));

    ASSERT_TRUE(handler.remove_pryv_store(path).has_value());
    camera_bytes_kept();
    EXPECT_EQ(handler.read_pryv_store(path).error().kind(), Error::Kind::JumbfNotFound);
  }
}

}  // namespace
}  // namespace c2pa::tiff_io
