#include "quelt_c2pa/ingredient_hooks.hpp"

#include "blake3_tree.hpp"
#include "c2pa/thumbnail.hpp"
#include "quelt_c2pa/file_hash.hpp"

namespace quelt_c2pa {
namespace {

// The file hash of hash_file, made from the bytes the hard binding's check reads.
class Blake3Sink final : public c2pa::IngredientHooks::FileHashSink {
 public:
  void update(std::span<const std::uint8_t> bytes) override {
    intact_ = hasher_.update(bytes) && intact_;
  }
  std::optional<std::string> finish() override {
    if (!intact_) return std::nullopt;
    return hex_digest(hasher_.finalize());
  }

 private:
  // The SHA-2 digest this runs beside is several times slower than one BLAKE3 thread: more
  // threads would only start, wait and crowd the cores that other requests need.
  Blake3TreeHasher hasher_{2};
  bool intact_ = true;
};

}  // namespace

std::unique_ptr<c2pa::IngredientHooks::FileHashSink> IngredientFlags::hash_sink_of(
    const std::filesystem::path&) {
  if (!hash_) return nullptr;
  return std::make_unique<Blake3Sink>();
}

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
