#include "quelt_c2pa/manifest_json.hpp"

#include "c2pa/stream.hpp"
#include "quelt_c2pa/json_model.hpp"

namespace quelt_c2pa {

namespace {

// The product words as a caller's claim generator starts them, and the one word that the claim
// carries in their place; both are 16 bytes.
constexpr std::string_view kProductWords = "Quelt Tessivane ";
constexpr std::string_view kProductName = "Quelt_Tessivane/";

c2pa::Result<std::vector<std::uint8_t>> read_whole_file(const std::string& path) {
  auto file = c2pa::FileStream::open(path);
  if (!file) return c2pa::fail(std::move(file.error()));
  return file->read_to_end();
}

}  // namespace

c2pa::Result<c2pa::Ingredient> IngredientJson::to_ingredient() const {
  c2pa::Ingredient ingredient(title, format, instance_id);
  if (document_id) ingredient.set_document_id(*document_id);
  if (provenance) ingredient.set_provenance(*provenance);
  if (validation_status) {
    for (const auto& status : *validation_status) ingredient.add_validation_status(status);
  }
  if (thumbnail) {
    auto image = read_whole_file(thumbnail->path);
    if (!image) return c2pa::fail(std::move(image.error()));
    ingredient.set_thumbnail(thumbnail->format, std::move(*image));
  }
  if (hash) ingredient.set_hash(*hash);
  if (is_parent.value_or(false)) ingredient.set_is_parent();
  if (active_manifest) ingredient.set_active_manifest(*active_manifest);
  if (manifest_path) {
    auto store = read_whole_file(*manifest_path);
    if (!store) return c2pa::fail(std::move(store.error()));
    ingredient.set_manifest_data(std::move(*store));
  }
  if (metadata) ingredient.set_metadata(*metadata);
  return ingredient;
}

namespace manifest_json {

std::string claim_generator_for(std::string_view definition) {
  std::string generator(definition);
  if (generator.starts_with(kProductWords))
    generator.replace(0, kProductWords.size(), kProductName);
  return generator + " " + std::string(kClientName) + "/" + std::string(kClientVersion);
}

}  // namespace manifest_json

}  // namespace quelt_c2pa
