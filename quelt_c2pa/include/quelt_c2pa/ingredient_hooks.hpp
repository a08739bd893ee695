#pragma once

#include "c2pa/ingredient.hpp"

namespace quelt_c2pa {

// The describe route's hooks: a thumbnail only when asked for, the file hash always.
class IngredientFlags final : public c2pa::IngredientHooks {
 public:
  IngredientFlags(bool thumbnail, bool hash) : thumbnail_(thumbnail), hash_(hash) {}

  bool thumbnail() const { return thumbnail_; }
  bool hash() const { return hash_; }

  // The library keeps its own title.
  std::optional<std::string> title_of(const std::filesystem::path&) override { return {}; }
  std::optional<std::string> hash_of(const std::filesystem::path& path) override;
  std::unique_ptr<FileHashSink> hash_sink_of(const std::filesystem::path& path) override;
  std::optional<c2pa::Thumbnail> thumbnail_of(const std::filesystem::path& path) override;

 private:
  bool thumbnail_;
  bool hash_;
};

}  // namespace quelt_c2pa
