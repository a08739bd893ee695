// What the routes ask of the layers below them. The service reaches the C2PA library and the
// remote-services client only through this interface, so that tests can stand fakes in for them.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>

#include "c2pa/error.hpp"
#include "c2pa/ingredient.hpp"
#include "quelt_c2pa/json_model.hpp"
#include "quelt_c2pa/manifest_json.hpp"

namespace pryv_helper {

using quelt_c2pa::manifest_json::EmbedResult;
using EmbedCompletion = std::function<void(EmbedResult)>;

using quelt_c2pa::manifest_json::EmbedFlags;
using quelt_c2pa::manifest_json::kEmbedInCloud;
using quelt_c2pa::manifest_json::kEmbedIntoAsset;

class Backend {
 public:
  virtual ~Backend() = default;

  // Describes an asset as an ingredient: reads, validates, consults the hooks.
  virtual c2pa::Result<c2pa::Ingredient> ingredient_from_file(const std::filesystem::path& path,
                                                              c2pa::IngredientHooks& hooks) = 0;

  // Signs and embeds `manifest` into `destination`. `done` is called exactly once, on any thread;
  // the server calls this from a thread of its embed pool and holds that thread until then. Once
  // `stop` is requested (the client hung up) the flow ends at its next step.
  virtual void embed_signed_manifest(quelt_c2pa::ManifestJson manifest, std::string source,
                                     std::string destination, std::string authorization,
                                     std::uint8_t flags, std::stop_token stop,
                                     EmbedCompletion done) = 0;
};

// The backend of the real layers.
std::unique_ptr<Backend> make_library_backend();

}  // namespace pryv_helper
