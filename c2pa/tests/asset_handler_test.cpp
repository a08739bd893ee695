/*
 * Checks which handler or reader a file type leads to, and the file-level save, load and remove
 * functions built on that choice. The dispatch tests compare whole tables of type names, with
 * `which` turning a handler object into a comparable value. The file tests run in temporary
 * directories and follow one JPEG through copying, saving in place and removal, so their steps
 * depend on one another. The last test drives the handler for bare store files directly.
 */
#include "c2pa/asset_handler.hpp"

#include <gtest/gtest.h>

#include "asset_fixtures.hpp"
#include "asset_handlers/bmff_io.hpp"
#include "asset_handlers/c2pa_io.hpp"
#include "asset_handlers/jpeg_io.hpp"
#include "asset_handlers/png_io.hpp"
#include "asset_handlers/tiff_io.hpp"
#include "support/temp_dir.hpp"

namespace c2pa {
namespace {

using test::Bytes;

enum class Which { None, StoreFile, Jpeg, Png, Tiff, Bmff };

// Works for both the handler and the reader pointer by trying each concrete class in turn. None
// means either a null pointer or a class not listed here, so a new handler needs its own line
// before the tables can tell it from no handler.
template <class Base>
Which which(const std::unique_ptr<Base>& h) {
  if (!h) return Which::None;
  if (dynamic_cast<c2pa_io::StoreFileHandler*>(h.get())) return Which::StoreFile;
  if (dynamic_cast<jpeg_io::JpegHandler*>(h.get())) return Which::Jpeg;
  if (dynamic_cast<png_io::PngHandler*>(h.get())) return Which::Png;
  if (dynamic_cast<tiff_io::TiffHandler*>(h.get())) return Which::Tiff;
  if (dynamic_cast<bmff_io::BmffHandler*>(h.get())) return Which::Bmff;
  return Which::None;
}

TEST(AssetDispatch, TypeTables) {
  struct Case {
    const char* type;
    Which handler;
    Which reader;
  };
  // The two lookups differ on purpose in the media types of a bare store, which can be read but
  // have no handler for saving. Letter case is ignored, but spaces are not trimmed.
  const Case kCases[] = {
      {"c2pa", Which::StoreFile, Which::StoreFile},
      {"application/c2pa", Which::None, Which::StoreFile},
      {"application/x-c2pa-manifest-store", Which::None, Which::StoreFile},
      {"JPG", Which::Jpeg, Which::Jpeg},
      {"Jpeg", Which::Jpeg, Which::Jpeg},
      {"jpe", Which::None, Which::None},
      {"image/jpeg", Which::Jpeg, Which::Jpeg},
      {"PNG", Which::Png, Which::Png},
      {"image/png", Which::Png, Which::Png},
      {" png", Which::None, Which::None},
      {"png ", Which::None, Which::None},
      {"", Which::None, Which::None},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.type);
    EXPECT_EQ(which(handler_for_extension(c.type)), c.handler);
    EXPECT_EQ(which(reader_for_type(c.type)), c.reader);
  }
}

// Whatever the save flow accepts must be read back by the handler that wrote it: a type that
// is written but not read is signed and then never described, so tampering goes unseen.
TEST(AssetDispatch, EverySupportedTypeIsReadAsWritten) {
  struct Case {
    const char* type;
    Which handler;
  };
  const Case kCases[] = {
      {"jpg", Which::Jpeg},        {"jpeg", Which::Jpeg},
      {"image/jpeg", Which::Jpeg}, {"png", Which::Png},
      {"image/png", Which::Png},   {"tif", Which::Tiff},
      {"tiff", Which::Tiff},       {"dng", Which::Tiff},
      {"image/tiff", Which::Tiff}, {"image/dng", Which::Tiff},
      {"mp4", Which::Bmff},        {"m4a", Which::Bmff},
      {"MOV", Which::Bmff},        {"audio/mp4", Which::Bmff},
      {"video/mp4", Which::Bmff},  {"application/mp4", Which::Bmff},
      {"heic", Which::Bmff},       {"heif", Which::Bmff},
      {"avif", Which::Bmff},       {"image/heic", Which::Bmff},
      {"image/heif", Which::Bmff}, {"image/avif", Which::Bmff},
      {"c2pa", Which::StoreFile},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.type);
    EXPECT_EQ(which(handler_for_extension(c.type)), c.handler);
    EXPECT_EQ(which(reader_for_type(c.type)), c.handler);
  }
}

TEST(AssetDispatch, SupportedTypesAndBmff) {
  struct Case {
    const char* path;
    std::optional<std::string> type;
  };
  // The type is the lowercased last extension, and it has to be a supported one. A name such as
  // .c2pa is all stem to std::filesystem, and a path ending in a slash has no file name, so
  // neither has an extension.
  const Case kCases[] = {
      {"dir/Photo.JPG", "jpg"}, {"a.HEIC", "heic"},         {"a.tar.c2pa", "c2pa"},
      {".c2pa", std::nullopt},  {"a.jpe", std::nullopt},    {"noext", std::nullopt},
      {"..", std::nullopt},     {"dir.jpg/", std::nullopt}, {"a.", std::nullopt},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.path);
    EXPECT_EQ(supported_asset_type(c.path), c.type);
  }
  EXPECT_TRUE(is_bmff_type("mp4"));
  // Unlike the lookups above, this one is case-sensitive and expects a type already in lower case.
  EXPECT_FALSE(is_bmff_type("MP4"));
  EXPECT_TRUE(is_bmff_type("image/heif"));
  EXPECT_FALSE(is_bmff_type("jpg"));
}

TEST(AssetDispatch, FileLevelOperations) {
  pryv_test::TempDir dir;
  Bytes jpeg = test::tiny_jpeg();
  Bytes store = test::fake_store(300);
  std::filesystem::create_directory(dir / "d");
  test::write_file(dir / "d" / "Photo.JPG", jpeg);

  // No destination: a copy beside the source, named after its stem.
  ASSERT_TRUE(save_pryv_store_to_file(store, dir / "d" / "Photo.JPG", std::nullopt).has_value());
  EXPECT_EQ(test::read_file(dir / "d" / "Photo.JPG"), jpeg);
  EXPECT_EQ(*load_pryv_store_from_file(dir / "d" / "Photo-c2pa.jpg"), store);

  // The same file written two ways is not copied onto itself.
  auto doubled = std::filesystem::path(dir.path().string() + "/d//Photo.JPG");
  ASSERT_TRUE(save_pryv_store_to_file(store, dir / "d" / "Photo.JPG", doubled).has_value());
  EXPECT_EQ(*load_pryv_store_from_file(dir / "d" / "Photo.JPG"), store);

  // Letter case makes another file: the source is copied first.
  ASSERT_TRUE(remove_pryv_store_from_file(dir / "d" / "Photo.JPG").has_value());
  // This step needs a file system that tells letter case apart; otherwise both names would be one
  // file. The check on the source that follows also shows that the removal above gave back the
  // original JPEG bytes.
  ASSERT_TRUE(save_pryv_store_to_file(store, dir / "d" / "Photo.JPG", dir / "d" / "photo.jpg"));
  EXPECT_EQ(test::read_file(dir / "d" / "Photo.JPG"), jpeg);
  EXPECT_EQ(*load_pryv_store_from_file(dir / "d" / "photo.jpg"), store);

  struct Failure {
    const char* name;
    Result<void> result;
    Error::Kind kind;
  };
  test::write_file(dir / "a.heic", jpeg);
  // The calls run while this table is being built, so their traces on disk, including the copy
  // looked for after the loop, exist before the first check.
  const Failure kFailures[] = {
      {"no extension", save_pryv_store_to_file(store, dir / "noext", std::nullopt),
       Error::Kind::UnsupportedType},
      {"heic holding no boxes", save_pryv_store_to_file(store, dir / "a.heic", std::nullopt),
       Error::Kind::UnsupportedType},
      {"missing source", save_pryv_store_to_file(store, dir / "none.jpg", dir / "out.jpg"),
       Error::Kind::IoError},
      {"remove from a type without handler", remove_pryv_store_from_file(dir / "a.jpe"),
       Error::Kind::UnsupportedType},
  };
  for (const auto& f : kFailures) {
    SCOPED_TRACE(f.name);
    ASSERT_FALSE(f.result.has_value());
    EXPECT_EQ(f.result.error().kind(), f.kind);
  }
  // The copy made before the handler lookup stays.
  EXPECT_TRUE(std::filesystem::exists(dir / "a-c2pa.heic"));
  // Neither file exists, yet the errors differ: the type is looked up before the file is opened.
  EXPECT_EQ(load_pryv_store_from_file(dir / "image.jpe").error().kind(),
            Error::Kind::UnsupportedType);
  EXPECT_EQ(load_pryv_store_from_file(dir / "missing.png").error().kind(), Error::Kind::IoError);
  // The file was never created, so the answer for a bare store comes from its type alone.
  EXPECT_EQ(object_locations_of_file(dir / "x.c2pa").value(),
            (std::vector<ObjectLocation>{{0, 0, ObjectKind::ManifestStore}}));
}

TEST(StoreFile, WholeFileOperations) {
  pryv_test::TempDir dir;
  c2pa_io::StoreFileHandler handler;
  test::write_file(dir / "empty.c2pa", {});
  EXPECT_EQ(handler.read_pryv_store(dir / "empty.c2pa").value(), Bytes{});
  // Reading starts at the stream's current position, so a stream left at its end gives an empty
  // store.
  MemoryStream at_end(Bytes{1, 2, 3});
  ASSERT_TRUE(at_end.seek(0, Stream::Whence::End));
  EXPECT_EQ(handler.read_pryv_store_from(at_end).value(), Bytes{});

  Bytes store = test::fake_store(64);
  ASSERT_TRUE(handler.save_pryv_store(dir / "s.c2pa", store).has_value());
  EXPECT_EQ(test::read_file(dir / "s.c2pa"), store);
  // A one-byte store over one of 64 bytes shows that the old content is cut off, not just
  // overwritten at the front.
  ASSERT_TRUE(handler.save_pryv_store(dir / "s.c2pa", Bytes{9}).has_value());
  EXPECT_EQ(test::read_file(dir / "s.c2pa"), Bytes{9});

  EXPECT_EQ(handler.save_pryv_store(dir / "no" / "s.c2pa", store).error().fmt(),
            "bad parameter: C2PA write error");
  EXPECT_EQ(handler.read_pryv_store(dir / "none.c2pa").error().kind(), Error::Kind::IoError);
  // Removing a store file that is not there counts as success, whereas reading it is an error.
  EXPECT_TRUE(handler.remove_pryv_store(dir / "none.c2pa").has_value());
  // A null patcher means that in-place patching is not offered, so callers have to test for it.
  EXPECT_EQ(handler.patcher(), nullptr);
}

}  // namespace
}  // namespace c2pa
