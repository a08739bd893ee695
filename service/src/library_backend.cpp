#include "pryv_service/backend.hpp"

namespace pryv_helper {

namespace {

// The embed flow is wired in when the remote-services client lands; until then it answers with
// this error.
class LibraryBackend final : public Backend {
 public:
  c2pa::Result<c2pa::Ingredient> ingredient_from_file(const std::filesystem::path& path,
                                                      c2pa::IngredientHooks& hooks) override {
    return c2pa::Ingredient::from_file(path, hooks);
  }

  void embed_signed_manifest(quelt_c2pa::ManifestJson, std::string, std::string, std::string,
                             std::uint8_t, EmbedCompletion done) override {
    done(c2pa::fail(c2pa::Error::Kind::UnsupportedType));
  }
};

}  // namespace

std::unique_ptr<Backend> make_library_backend() { return std::make_unique<LibraryBackend>(); }

}  // namespace pryv_helper
