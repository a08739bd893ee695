/*
 * Tests how PngHandler finds, writes, patches and removes a manifest store held in a caBX chunk,
 * and how it reads XMP from iTXt chunks. Small builders assemble PNG bytes by hand, so results can
 * be compared byte for byte with the file expected. The tests mostly write a file into a temporary
 * directory, run handler calls on it and read it back. They also require that a failed call leaves
 * the file untouched, that planned locations match the written ones, and that large files do not
 * end up in memory.
 */
#include "asset_handlers/png_io.hpp"

#include <gtest/gtest.h>
#include <zlib.h>

#include <fstream>

#include "asset_fixtures.hpp"
#include "c2pa/endian.hpp"
#include "image/image.hpp"
#include "support/command.hpp"
#include "support/temp_dir.hpp"

namespace c2pa::png_io {
namespace {

using test::Bytes;

// Builds a chunk as length, type, data and CRC, with the numbers in big-endian order. The type
// must be four characters long, since nothing here checks it.
Bytes chunk(std::string_view type, const Bytes& data) {
  Bytes out;
  // The length counts the data alone. Length, type and CRC add 12 bytes, the constant used in the
  // size checks below.
  endian::append_be<std::uint32_t>(out, static_cast<std::uint32_t>(data.size()));
  out.insert(out.end(), type.begin(), type.end());
  out.insert(out.end(), data.begin(), data.end());
  // The CRC covers type and data but not the length, hence the skip of four bytes. It is computed
  // before the append changes the buffer.
  endian::append_be<std::uint32_t>(
      out, static_cast<std::uint32_t>(crc32(0, out.data() + 4, static_cast<uInt>(out.size() - 4))));
  return out;
}

// The tiny PNG with chunks inserted right after IHDR (signature 8 bytes, IHDR 25).
Bytes png_with(std::initializer_list<Bytes> chunks) {
  Bytes png = test::tiny_png();
  Bytes out(png.begin(), png.begin() + 33);
  // Chunks keep the order of the list, and an empty list gives the tiny PNG back unchanged.
  for (const auto& c : chunks) out.insert(out.end(), c.begin(), c.end());
  out.insert(out.end(), png.begin() + 33, png.end());
  return out;
}

// Lays out the iTXt fields: keyword and its null, compression flag, compression method 0, language
// and its null, an empty translated keyword and its null, then the text. Setting the flag does not
// compress the text, so it stays plain bytes.
Bytes itxt(std::string_view keyword, std::uint8_t compressed, std::string_view text) {
  return chunk(
      "iTXt", pryv_test::cat({test::text_bytes(keyword), Bytes{0, compressed, 0},
                              test::text_bytes("en"), Bytes{0}, Bytes{0}, test::text_bytes(text)}));
}

TEST(PngStore, PlaceholderSaveReadAndPixels) {
  pryv_test::TempDir dir;
  auto path = dir / "a.png";
  Bytes original = test::tiny_png();
  test::write_file(path, original);
  PngHandler handler;
  EXPECT_EQ(handler.read_pryv_store(path).error().kind(), Error::Kind::JumbfNotFound);

  // Asking for locations is not a pure read: with no store in the file, it writes an empty caBX
  // chunk as a placeholder, which the file comparison below confirms.
  auto locations = handler.object_locations(path);
  ASSERT_TRUE(locations.has_value()) << locations.error().fmt();
  std::uint64_t size = original.size() + 12;
  // The store range comes first, then the rest of the file. The empty chunk takes bytes 33 to 44,
  // so the tail starts at 45, and the three ranges cover the file without a gap.
  EXPECT_EQ(*locations, (std::vector<ObjectLocation>{{33, 12, ObjectKind::ManifestStore},
                                                     {0, 33, ObjectKind::Other},
                                                     {45, size - 45, ObjectKind::Other}}));
  EXPECT_EQ(test::read_file(path), png_with({chunk("caBX", {})}));

  Bytes store = test::fake_store(1000);
  // The save must replace the placeholder. Adding a second chunk would fail the byte comparison
  // that follows.
  ASSERT_TRUE(handler.save_pryv_store(path, store).has_value());
  EXPECT_EQ(test::read_file(path), png_with({chunk("caBX", store)}));
  EXPECT_EQ((*handler.object_locations(path))[0],
            (ObjectLocation{33, 1012, ObjectKind::ManifestStore}));
  EXPECT_EQ(*handler.read_pryv_store(path), store);
  EXPECT_EQ(image::decode(image::ImageFormat::Png, test::read_file(path))->pixels,
            image::decode(image::ImageFormat::Png, original)->pixels);

  // Removal takes the whole chunk out, so the file returns to its exact original bytes.
  ASSERT_TRUE(handler.remove_pryv_store(path).has_value());
  EXPECT_EQ(test::read_file(path), original);
}

TEST(PngStore, PatchWritesWhatAFullSaveWritesOrNothing) {
  const Bytes one = test::fake_store(1000, 1);
  const Bytes whole = png_with({chunk("caBX", one)});
  // Drops the last four bytes, the CRC of the final chunk, so that chunk is incomplete while the
  // store itself is whole.
  const Bytes truncated(whole.begin(), whole.end() - 4);
  const Bytes store = test::fake_store(1000, 2);
  // Patching is expected in the first row, where one store of equal length sits right after IHDR.
  // A 999-byte store in place of 1000 would shift all later bytes, so overwriting in place could
  // not match a full save.
  const test::PatchCase kCases[] = {
      {"the store after IHDR", whole, store, true},
      {"a store of another length", whole, test::fake_store(999, 2), false},
      {"no store", test::tiny_png(), store, false},
      {"the store after another chunk", png_with({itxt("note", 0, "x"), chunk("caBX", one)}), store,
       false},
      {"two stores", png_with({chunk("caBX", one), chunk("caBX", Bytes(10))}), store, false},
      {"a file cut short", truncated, store, false},
  };
  PngHandler handler;
  for (const auto& c : kCases) test::expect_patch_or_nothing(handler, "png", c);
}

TEST(PngStore, FailuresLeaveTheFileAsItWas) {
  struct Case {
    const char* name;
    Bytes content;
    std::string read_error;
    // An empty string means that the save must succeed.
    std::string save_error;
  };
  Bytes png = test::tiny_png();
  // Keeps the 8-byte signature and cuts bytes 8 to 32, the whole IHDR chunk.
  Bytes no_ihdr =
      pryv_test::cat({Bytes(png.begin(), png.begin() + 8), Bytes(png.begin() + 33, png.end())});
  Bytes runs_past_end = png_with({chunk("caBX", Bytes(8, 1))});
  // Offset 33 is the length field of the inserted chunk. It now claims 65536 bytes where 8 are
  // present, so the chunk reaches past the end of the file.
  endian::store_be<std::uint32_t>(std::span(runs_past_end).subspan(33, 4), 0x10000);
  // Reading and saving can differ on the same file. Without IHDR a read reports no store, but a
  // save fails. With two stores a read refuses to choose, while a save succeeds.
  const Case kCases[] = {
      {"not a PNG", test::text_bytes("GIF89a, not a PNG"), "asset could not be parsed: PNG invalid",
       "asset could not be parsed: PNG invalid"},
      {"no IHDR", no_ihdr, "no JUMBF data found", "embedding error"},
      {"two stores",
       png_with({chunk("caBX", test::fake_store(30)), chunk("caBX", test::fake_store(40))}),
       "more than one manifest store detected", ""},
      {"ends after a chunk other than IEND", Bytes(png.begin(), png.begin() + 33),
       "asset could not be parsed: PNG out of range",
       "asset could not be parsed: PNG out of range"},
      {"store running past the end", runs_past_end, "asset could not be parsed: PNG out of range",
       "asset could not be parsed: PNG out of range"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    // A new directory for each case makes the file count below exact: one file, the asset itself.
    pryv_test::TempDir dir;
    auto path = dir / "a.png";
    test::write_file(path, c.content);
    PngHandler handler;
    EXPECT_EQ(handler.read_pryv_store(path).error().fmt(), c.read_error);
    auto saved = handler.save_pryv_store(path, test::fake_store(50));
    if (c.save_error.empty()) {
      ASSERT_TRUE(saved.has_value());
      // The checks for an unchanged file apply to failed saves, so a case that saves successfully
      // ends here.
      continue;
    }
    EXPECT_EQ(saved.error().fmt(), c.save_error);
    EXPECT_EQ(handler.object_locations(path).error().fmt(), c.save_error);
    EXPECT_EQ(handler.planned_object_locations(path).error().fmt(), c.save_error);
    EXPECT_EQ(test::read_file(path), c.content);
    EXPECT_EQ(pryv_test::files_in(dir.path()).size(), 1u) << "no temporary file is left";
  }
  pryv_test::TempDir dir;
  PngHandler handler;
  // For a missing file the error depends on the call: a read gives IoError, while save and remove
  // give EmbeddingError.
  EXPECT_EQ(handler.read_pryv_store(dir / "missing.png").error().kind(), Error::Kind::IoError);
  EXPECT_EQ(handler.save_pryv_store(dir / "missing.png", Bytes(3)).error().kind(),
            Error::Kind::EmbeddingError);
  EXPECT_EQ(handler.remove_pryv_store(dir / "missing.png").error().kind(),
            Error::Kind::EmbeddingError);
}

TEST(PngStore, SavingOverTwoStoresLeavesOne) {
  pryv_test::TempDir dir;
  auto path = dir / "a.png";
  // The tEXt chunk between the stores shows that unrelated chunks survive when both old stores are
  // dropped.
  test::write_file(path,
                   png_with({chunk("caBX", test::fake_store(30)), chunk("tEXt", Bytes{'k', 0}),
                             chunk("caBX", test::fake_store(40))}));
  PngHandler handler;
  Bytes store = test::fake_store(77);
  ASSERT_TRUE(handler.save_pryv_store(path, store).has_value());
  EXPECT_EQ(test::read_file(path), png_with({chunk("caBX", store), chunk("tEXt", Bytes{'k', 0})}));
  EXPECT_EQ(*handler.read_pryv_store(path), store);
}

TEST(PngStore, XmpChunk) {
  struct Case {
    const char* name;
    Bytes file;
    std::optional<std::string> xmp;
  };
  const std::string kKey = "XML:com.quelt.xmp";
  Bytes declaring_4_gib = png_with({itxt(kKey, 0, "<x/>")});
  // Overwrites the length of the iTXt chunk at offset 33 with 4294967295. The reader must answer
  // with no XMP and not rely on the declared size.
  endian::store_be<std::uint32_t>(std::span(declaring_4_gib).subspan(33, 4), 0xFFFFFFFF);
  // The first uncompressed chunk with the exact keyword wins. Byte 0xFF cannot occur in UTF-8, so
  // it becomes U+FFFD, encoded as EF BF BD. The short chunk ends after the keyword's null, before
  // the compression flag.
  const Case kCases[] = {
      {"compressed passed over, later plain one found",
       png_with({itxt(kKey, 1, "zipped"), itxt(kKey, 0, "<first/>"), itxt(kKey, 0, "<second/>")}),
       "<first/>"},
      {"longer keyword does not match", png_with({itxt(kKey + "x", 0, "<no/>")}), std::nullopt},
      {"other keyword", png_with({itxt("Comment", 0, "<no/>")}), std::nullopt},
      {"no iTXt", test::tiny_png(), std::nullopt},
      {"invalid UTF-8 replaced", png_with({itxt(kKey, 0, "a\xFF")}), "a\xEF\xBF\xBD"},
      {"too short for its fields", png_with({chunk("iTXt", test::text_bytes(kKey + '\0'))}),
       std::nullopt},
      {"not a PNG", test::text_bytes("plain text"), std::nullopt},
      {"an XMP chunk that declares 4 GiB and holds a few bytes", declaring_4_gib, std::nullopt},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    MemoryStream stream(c.file);
    // Failure is not reported as an error here: input that is not a PNG gives the same empty
    // optional as a PNG without XMP.
    EXPECT_EQ(PngHandler().read_xmp(stream), c.xmp);
  }
}

// The plan of the save's first pass against the placeholder it replaces, for files from the tools
// that make them and for store chunks the save must take out.
TEST(PngStore, PlannedLocationsAreThoseOfTheWrittenPlaceholder) {
  pryv_test::TempDir tools;
  // Runs a command inside the tools directory and returns the file it made. Output is discarded,
  // so a failed tool shows up as an empty result. The check is EXPECT because ASSERT cannot be
  // used in a lambda that returns a value.
  const auto made = [&](const std::string& name, const std::string& command) {
    pryv_test::command_output("cd " + pryv_test::shell_quoted(tools.path().string()) + " && " +
                              command + " >/dev/null 2>&1");
    Bytes bytes = test::read_file(tools / name);
    EXPECT_FALSE(bytes.empty()) << command;
    return bytes;
  };
  const Bytes plain = made("plain.png", "convert -size 64x64 xc: +noise Random -depth 8 plain.png");
  // ImageMagick writes its image data in chunks of 32 KiB: this one has about thirty.
  const Bytes many_idats =
      made("big.png", "convert -size 560x560 xc: +noise Random -depth 8 big.png");
  // Reads plain.png, so it must run after the command that creates that file.
  const Bytes with_xmp = made("xmp.png", "exiftool -q -XMP-dc:Title=planned -o xmp.png plain.png");
  // Confirms that exiftool stored the title in an iTXt chunk; otherwise the XMP case would repeat
  // the plain one.
  ASSERT_FALSE(std::ranges::search(with_xmp, test::text_bytes("iTXt")).empty());
  const Bytes store = chunk("caBX", test::fake_store(300, 1));
  // IEND has no data and so takes 12 bytes. This works when nothing follows IEND.
  const auto before_iend = [&](const Bytes& png, const Bytes& inserted) {
    return pryv_test::cat(
        {Bytes(png.begin(), png.end() - 12), inserted, Bytes(png.end() - 12, png.end())});
  };
  pryv_test::TempDir signed_dir;
  test::write_file(signed_dir / "a.png", plain);
  PngHandler handler;
  ASSERT_TRUE(handler.save_pryv_store(signed_dir / "a.png", test::fake_store(300, 1)));
  // In these cases has_store is true for exactly one store, so it is false for the file with two.
  // inserted_only is true where there is no old store to take out.
  struct Case {
    const char* name;
    Bytes content;
    bool has_store;
    bool inserted_only;
  };
  const Case kCases[] = {
      {"from ImageMagick", plain, false, true},
      {"many image data chunks", many_idats, false, true},
      {"XMP from exiftool", with_xmp, false, true},
      {"bytes after IEND", pryv_test::cat({plain, Bytes(20, 0xAB)}), false, true},
      {"a store after IHDR", test::read_file(signed_dir / "a.png"), true, false},
      {"a store before IEND", before_iend(with_xmp, store), true, false},
      {"two stores, one before IHDR",
       before_iend(pryv_test::cat({Bytes(plain.begin(), plain.begin() + 8), store,
                                   Bytes(plain.begin() + 8, plain.end())}),
                   store),
       false, false},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    test::expect_planned_as_written(handler, "png", c.content, c.has_store, c.inserted_only);
  }
}

TEST(PngStore, ALargeFileIsRewrittenInBoundedMemory) {
  // A private chunk of 192 MiB (sparse zeros) between IHDR and the image data.
  const Bytes png = test::tiny_png();
  pryv_test::TempDir dir;
  const auto path = dir / "large.png";
  constexpr std::uint32_t kLarge = 192u << 20;
  {
    // The inner scope closes the stream, so the data is flushed before the file size is read.
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(png.data()), 33);
    Bytes head;
    endian::append_be<std::uint32_t>(head, kLarge);
    head.insert(head.end(), {'p', 'r', 'V', 't'});
    out.write(reinterpret_cast<const char*>(head.data()),
              static_cast<std::streamsize>(head.size()));
    // Skips over the chunk data without writing it. The write that follows extends the file, and
    // the gap reads as zeros.
    out.seekp(kLarge, std::ios::cur);
    out.write("\0\0\0\0", 4);
    out.write(reinterpret_cast<const char*>(png.data() + 33),
              static_cast<std::streamsize>(png.size() - 33));
  }
  const auto size = std::filesystem::file_size(path);
  const Bytes store = test::fake_store(1000);
  // Taken after the fixtures are built, so that growth from here on comes from the handler calls.
  const std::uint64_t before = test::peak_rss_kib();
  PngHandler handler;
  ASSERT_TRUE(handler.save_pryv_store(path, store));
  EXPECT_EQ(handler.read_pryv_store(path), store);
  EXPECT_EQ(std::filesystem::file_size(path), size + store.size() + 12);
  ASSERT_TRUE(handler.remove_pryv_store(path));
  EXPECT_EQ(std::filesystem::file_size(path), size);
  // The limit is 64 MiB above the start, a third of the large chunk, so holding that chunk in
  // memory whole would go well beyond it.
  EXPECT_LT(test::peak_rss_kib(), before + 64u * 1024) << "KiB at the peak";
}

}  // namespace
}  // namespace c2pa::png_io
