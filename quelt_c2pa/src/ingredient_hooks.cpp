#include "quelt_c2pa/ingredient_hooks.hpp"

#include "c2pa/thumbnail.hpp"
#include "quelt_c2pa/file_hash.hpp"

namespace quelt_c2pa {

// A failure only means the ingredient goes without; the reason is of no use to the library.
std::optional<std::string> IngredientFlags::hash_of(const std::filesystem::path& path) {
  if (!hash_) return std::nullopt;
  auto hash = hash_file(path);
  if (!hash) return std::nullopt;
  return std::move(*hash);
}

std::optional<c2pa::Thumbnail> IngredientFlags::thumbnail_of(const std::filesystem::path& path) {
  if (!thumbnail_) return std::nullopt;
  auto thumbnail = c2pa::thumbnail_from_file(path);
  if (!thumbnail) return std::nullopt;
  return std::move(*thumbnail);
}

}  // namespace quelt_c2pa
