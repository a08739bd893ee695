#include <memory>
#include <string>
#include <vector>

#include "c2pa/store.hpp"
#include "pryv_service/backend.hpp"
#include "quelt_c2pa/manifest_json.hpp"
#include "quelt_c2pa/services.hpp"
#include "redaction.hpp"

namespace pryv_helper {

namespace {

class LibraryBackend final : public Backend {
 public:
  // The services are configured once, at start; settings that cannot be read fail every embed
  // with the reason. A test deployment's CA also serves the fetch of the manifests it publishes,
  // and its hosts may be reached by that fetch even on loopback.
  LibraryBackend()
      : settings_(std::make_shared<const c2pa::Result<quelt_c2pa::ServiceSettings>>(
            quelt_c2pa::service_settings_from_environment())) {
    if (!*settings_) return;
    const quelt_c2pa::ServiceSettings& settings = **settings_;
    // Every request to the services carries it; what they answer may carry it back.
    client_id_ = redaction::hold_client_id(settings.client_id);
    if (settings.extra_ca_file) c2pa::trust_extra_ca_for_remote_manifests(*settings.extra_ca_file);
    std::vector<std::string> bases;
    for (const auto* environment : {&settings.production, &settings.staging}) {
      bases.insert(bases.end(),
                   {environment->signing, environment->storage, environment->download});
    }
    c2pa::allow_remote_manifest_hosts(bases);
  }

  c2pa::Result<c2pa::Ingredient> ingredient_from_file(const std::filesystem::path& path,
                                                      c2pa::IngredientHooks& hooks) override {
    return c2pa::Ingredient::from_file(path, hooks);
  }

  // The server's embed pool gives the flow its thread; the flow blocks it until done.
  void embed_signed_manifest(quelt_c2pa::ManifestJson manifest, std::string source,
                             std::string destination, std::string authorization, std::uint8_t flags,
                             std::stop_token stop, EmbedCompletion done) override {
    if (!*settings_) {
      done(c2pa::fail(settings_->error()));
      return;
    }
    done(quelt_c2pa::manifest_json::embed_signed_manifest(
        manifest, source, destination, authorization, flags, **settings_, std::move(stop)));
  }

 private:
  std::shared_ptr<const c2pa::Result<quelt_c2pa::ServiceSettings>> settings_;
  redaction::Held client_id_;
};

}  // namespace

std::unique_ptr<Backend> make_library_backend() { return std::make_unique<LibraryBackend>(); }

}  // namespace pryv_helper
