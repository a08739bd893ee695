#include "pryv_service/backend.hpp"

namespace pryv_helper {

namespace {

// The C2PA layers are wired in as they land; until then both routes answer with this error.
class LibraryBackend final : public Backend {
 public:
  c2pa::Result<c2pa::Ingredient> ingredient_from_file(const std::filesystem::path&,
                                                      c2pa::IngredientHooks&) override {
    return c2pa::fail(c2pa::Error::Kind::UnsupportedType);
  }

  void embed_signed_manifest(quelt_c2pa::ManifestJson, std::string, std::string, std::string,
                             std::uint8_t, EmbedCompletion done) override {
    done(c2pa::fail(c2pa::Error::Kind::UnsupportedType));
  }
};

}  // namespace

std::unique_ptr<Backend> make_library_backend() { return std::make_unique<LibraryBackend>(); }

}  // namespace pryv_helper
