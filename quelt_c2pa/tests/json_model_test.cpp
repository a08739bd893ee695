#include "quelt_c2pa/json_model.hpp"

#include <gtest/gtest.h>

namespace quelt_c2pa {
namespace {

TEST(IngredientJson, WritesRequiredMembersAndANullThumbnail) {
  IngredientJson json{.title = "t", .format = "f", .instance_id = "i"};
  EXPECT_EQ(json.to_json(), R"({"title":"t","format":"f","instance_id":"i","thumbnail":null})");
}

TEST(IngredientJson, WritesMembersInFieldOrder) {
  IngredientJson json;
  json.hash = "h";
  json.validation_status = {{"c", "u", std::nullopt}, {"d", std::nullopt, "e"}};
  json.manifest_path = "m";
  json.active_manifest = "a";
  json.is_parent = false;
  json.thumbnail = ThumbnailJson::make("image/jpeg", "/x/y.jpg");
  json.provenance = "p";
  json.instance_id = "i";
  json.document_id = "d";
  json.format = "f";
  json.title = "t";
  EXPECT_EQ(json.to_json(),
            R"({"title":"t","format":"f","document_id":"d","instance_id":"i","provenance":"p",)"
            R"("thumbnail":{"format":"image/jpeg","path":"/x/y.jpg"},"is_parent":false,)"
            R"("active_manifest":"a","manifest_path":"m","validation_status":[{"code":"c",)"
            R"("url":"u"},{"code":"d","explanation":"e"}],"hash":"h"})");
}

TEST(IngredientJson, EscapesControlCharactersButNotSolidusOrNonAscii) {
  IngredientJson json{.title = "a\"\t\x01/\xC3\xA9\\", .format = "f", .instance_id = "i"};
  EXPECT_EQ(json.to_json(),
            "{\"title\":\"a\\\"\\t\\u0001/\xC3\xA9\\\\\",\"format\":\"f\",\"instance_id\":\"i\","
            "\"thumbnail\":null}");
}

TEST(ThumbnailExtension, MatchesWholeTextsOnly) {
  struct Case {
    std::string_view format;
    std::string_view extension;
  };
  const Case cases[] = {
      {"jpg", "jpg"},   {"jpeg", "jpg"},  {"image/jpeg", "jpg"}, {"png", "png"},
      {"image/png", "png"}, {"gif", "gif"}, {"image/gif", "gif"}, {"tvd", "tvd"},
      {"image/vnd.quelt.tessivane", "tvd"}, {"tiff", "tiff"}, {"image/tiff", "tiff"},
      {"svg", "svg"}, {"image/svg+xml", "svg"}, {"ico", "ico"},
      {"image/vnd.microsoft.icon", "ico"}, {"bmp", "bmp"}, {"image/bmp", "bmp"},
      {"webp", "webp"}, {"image/webp", "webp"}, {"JPG", "img"}, {"image/jpeg ", "img"},
      {"", "img"},
  };
  for (const auto& c : cases) EXPECT_EQ(thumbnail_extension(c.format), c.extension) << c.format;
}

}  // namespace
}  // namespace quelt_c2pa
