#include "c2pa/ingredient.hpp"

#include <gtest/gtest.h>

namespace c2pa {
namespace {

TEST(Ingredient, TitleAndFormatFromPath) {
  struct Case {
    std::string path;
    std::string title;
    std::string extension;
    std::string format;
  };
  const Case kCases[] = {
      {"shots/PHOTO.JPG", "PHOTO.JPG", "jpg", "image/jpeg"},
      {"/a/b/clip.MOV", "clip.MOV", "mov", "video/quicktime"},
      {"song.Mp3", "song.Mp3", "mp3", "audio/mpeg"},
      {"poster.ai", "poster.ai", "ai", "application/postscript"},
      {"scan.tif", "scan.tif", "tif", "application/octet-stream"},
      {"scan.tiff", "scan.tiff", "tiff", "image/tiff"},
      {"backup.tar.GZ", "backup.tar.GZ", "gz", "application/octet-stream"},
      {"dir/.jpg", ".jpg", "", "application/octet-stream"},
      {"README", "README", "", "application/octet-stream"},
      {"name.", "name.", "", "application/octet-stream"},
      {"folder/", "folder", "", "application/octet-stream"},
      {"folder/./", "folder", "", "application/octet-stream"},
      {"a/..", "", "", "application/octet-stream"},
      {"", "", "", "application/octet-stream"},
      {"\xFF.PNG", "\uFFFD.PNG", "png", "image/png"},
  };
  for (const auto& c : kCases) {
    auto got = title_and_format_from_path(c.path);
    EXPECT_EQ(got.title, c.title) << c.path;
    EXPECT_EQ(got.extension, c.extension) << c.path;
    EXPECT_EQ(got.format, c.format) << c.path;
  }
}

TEST(Ingredient, NewXmpIds) {
  const std::string id = new_xmp_id("i");
  ASSERT_EQ(id.size(), 8u + 36u);
  EXPECT_TRUE(id.starts_with("xmp:iid:"));
  EXPECT_EQ(id[8 + 14], '4');
  EXPECT_EQ(id.find_first_not_of("0123456789abcdef-", 8), std::string::npos);
  EXPECT_NE(new_xmp_id("i"), id);
}

TEST(Ingredient, ParentFlagAndStatusList) {
  Ingredient ingredient("t", "image/jpeg", "xmp:iid:1");
  EXPECT_FALSE(ingredient.is_parent());
  EXPECT_FALSE(ingredient.validation_status());
  ingredient.add_validation_status({"claim.missing", std::nullopt, std::nullopt});
  ASSERT_TRUE(ingredient.validation_status());
  EXPECT_EQ(ingredient.validation_status()->size(), 1u);
  EXPECT_TRUE(ingredient.set_is_parent().is_parent());
}

}  // namespace
}  // namespace c2pa
