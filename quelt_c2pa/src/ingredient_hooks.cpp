#include "quelt_c2pa/ingredient_hooks.hpp"

namespace quelt_c2pa {

// File hashing and thumbnail generation arrive with the remote-services client; until then the
// hooks answer nothing, which the library treats as "no hash" and "no thumbnail".
std::optional<std::string> IngredientFlags::hash_of(const std::filesystem::path&) { return {}; }

std::optional<c2pa::Thumbnail> IngredientFlags::thumbnail_of(const std::filesystem::path&) {
  return {};
}

}  // namespace quelt_c2pa
