#include "quelt_c2pa/manifest_json.hpp"

#include <gtest/gtest.h>

#include "quelt_c2pa/json_model.hpp"
#include "support/temp_dir.hpp"

namespace quelt_c2pa {
namespace {

using manifest_json::claim_generator_for;

TEST(ClaimGenerator, ProductWordsBecomeOneNameAndTheClientSigns) {
  struct Case {
    const char* definition;
    const char* expected;
  };
  const Case kCases[] = {
      {"Quelt Tessivane 26.1 pryv-helper/0.5.3",
       "Quelt_Tessivane/26.1 pryv-helper/0.5.3 quelt_c2pa/0.2.1"},
      {"Quelt Tessivane ", "Quelt_Tessivane/ quelt_c2pa/0.2.1"},
      // Without the trailing blank, in another case, or not at the start: left as it is.
      {"Quelt Tessivane", "Quelt Tessivane quelt_c2pa/0.2.1"},
      {"quelt tessivane 26.1", "quelt tessivane 26.1 quelt_c2pa/0.2.1"},
      {"Other Quelt Tessivane 2", "Other Quelt Tessivane 2 quelt_c2pa/0.2.1"},
      {"", " quelt_c2pa/0.2.1"},
  };
  for (const auto& c : kCases) {
    EXPECT_EQ(claim_generator_for(c.definition), c.expected) << '"' << c.definition << '"';
  }
}

class ToIngredient : public ::testing::Test {
 protected:
  void SetUp() override {
    pryv_test::write_bytes(dir / "thumb.jpg", "thumbnail bytes");
    pryv_test::write_bytes(dir / "store.c2pa", std::string("store\0bytes", 11));
  }

  static IngredientJson minimal() {
    return {.title = "photo.jpg", .format = "image/jpeg", .instance_id = "xmp:iid:1"};
  }

  pryv_test::TempDir dir;
};

TEST_F(ToIngredient, CopiesEveryFieldAndReadsTheNamedFiles) {
  c2pa::Metadata metadata;
  metadata.date_time = "2024-01-02T03:04:05Z";
  IngredientJson entry = minimal();
  entry.document_id = "xmp:did:2";
  entry.provenance = "self#jumbf=/c2pa/urn:uuid:p";
  entry.thumbnail = ThumbnailJson{"image/jpeg", (dir / "thumb.jpg").string()};
  entry.is_parent = true;
  entry.active_manifest = "urn:uuid:a";
  entry.manifest_path = (dir / "store.c2pa").string();
  entry.validation_status = std::vector<c2pa::ValidationStatus>{
      {"claimSignature.mismatch", "self#jumbf=/c2pa/urn:uuid:a/c2pa.signature", "bad"},
      {"com.quelt.other", std::nullopt, std::nullopt}};
  entry.metadata = metadata;
  entry.hash = "abcd";

  auto ingredient = entry.to_ingredient();
  ASSERT_TRUE(ingredient) << ingredient.error().fmt();
  EXPECT_EQ(ingredient->title(), "photo.jpg");
  EXPECT_EQ(ingredient->format(), "image/jpeg");
  EXPECT_EQ(ingredient->instance_id(), "xmp:iid:1");
  EXPECT_EQ(ingredient->document_id(), "xmp:did:2");
  EXPECT_EQ(ingredient->provenance(), "self#jumbf=/c2pa/urn:uuid:p");
  ASSERT_TRUE(ingredient->thumbnail());
  EXPECT_EQ(ingredient->thumbnail()->first, "image/jpeg");
  EXPECT_EQ(
      std::string(ingredient->thumbnail()->second.begin(), ingredient->thumbnail()->second.end()),
      "thumbnail bytes");
  EXPECT_TRUE(ingredient->is_parent());
  EXPECT_EQ(ingredient->active_manifest(), "urn:uuid:a");
  ASSERT_TRUE(ingredient->manifest_data());
  EXPECT_EQ(std::string(ingredient->manifest_data()->begin(), ingredient->manifest_data()->end()),
            std::string("store\0bytes", 11));
  EXPECT_EQ(ingredient->validation_status(), entry.validation_status);
  EXPECT_EQ(ingredient->metadata(), metadata);
  EXPECT_EQ(ingredient->hash(), "abcd");
}

TEST_F(ToIngredient, AMinimalEntryIsAComponentWithNothingElse) {
  for (std::optional<bool> is_parent : {std::optional<bool>{}, std::optional<bool>{false}}) {
    IngredientJson entry = minimal();
    entry.is_parent = is_parent;
    auto ingredient = entry.to_ingredient();
    ASSERT_TRUE(ingredient);
    EXPECT_FALSE(ingredient->is_parent());
    EXPECT_FALSE(ingredient->document_id() || ingredient->provenance() || ingredient->hash() ||
                 ingredient->active_manifest() || ingredient->thumbnail() ||
                 ingredient->manifest_data() || ingredient->validation_status() ||
                 ingredient->metadata());
  }
}

TEST_F(ToIngredient, AFileThatCannotBeReadFailsTheEntry) {
  struct Case {
    const char* name;
    std::optional<std::string> thumbnail;
    std::optional<std::string> manifest;
  };
  const Case kCases[] = {
      {"missing thumbnail", (dir / "none.jpg").string(), std::nullopt},
      {"thumbnail that is a folder", dir.path().string(), std::nullopt},
      {"missing manifest store", std::nullopt, (dir / "none.c2pa").string()},
      {"good thumbnail, missing store", (dir / "thumb.jpg").string(), (dir / "none.c2pa").string()},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    IngredientJson entry = minimal();
    if (c.thumbnail) entry.thumbnail = ThumbnailJson{"jpg", *c.thumbnail};
    entry.manifest_path = c.manifest;
    auto ingredient = entry.to_ingredient();
    ASSERT_FALSE(ingredient);
    EXPECT_EQ(ingredient.error(), c2pa::Error::Kind::IoError) << ingredient.error().fmt_debug();
  }
}

}  // namespace
}  // namespace quelt_c2pa
