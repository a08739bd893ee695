#include <memory>
#include <system_error>
#include <thread>

#include "c2pa/store.hpp"
#include "pryv_service/backend.hpp"
#include "quelt_c2pa/manifest_json.hpp"
#include "quelt_c2pa/services.hpp"

namespace pryv_helper {

namespace {

// One embed request, owned by the thread that runs it.
struct EmbedJob {
  quelt_c2pa::ManifestJson manifest;
  std::string source;
  std::string destination;
  std::string authorization;
  std::uint8_t flags;
  EmbedCompletion done;
};

class LibraryBackend final : public Backend {
 public:
  // The services are configured once, at start; settings that cannot be read fail every embed
  // with the reason. A test deployment's CA also serves the fetch of the manifests it publishes.
  LibraryBackend()
      : settings_(std::make_shared<const c2pa::Result<quelt_c2pa::ServiceSettings>>(
            quelt_c2pa::service_settings_from_environment())) {
    if (*settings_ && (*settings_)->extra_ca_file) {
      c2pa::trust_extra_ca_for_remote_manifests(*(*settings_)->extra_ca_file);
    }
  }

  c2pa::Result<c2pa::Ingredient> ingredient_from_file(const std::filesystem::path& path,
                                                      c2pa::IngredientHooks& hooks) override {
    return c2pa::Ingredient::from_file(path, hooks);
  }

  // The flow waits on the remote services and the disk; it gets a thread of its own so that the
  // worker that received the request stays free.
  void embed_signed_manifest(quelt_c2pa::ManifestJson manifest, std::string source,
                             std::string destination, std::string authorization, std::uint8_t flags,
                             EmbedCompletion done) override {
    auto job = std::make_shared<EmbedJob>(EmbedJob{std::move(manifest), std::move(source),
                                                   std::move(destination), std::move(authorization),
                                                   flags, std::move(done)});
    try {
      std::thread([job, settings = settings_] {
        if (!*settings) {
          job->done(c2pa::fail(settings->error()));
          return;
        }
        job->done(quelt_c2pa::manifest_json::embed_signed_manifest(
            job->manifest, job->source, job->destination, job->authorization, job->flags,
            **settings));
      }).detach();
    } catch (const std::system_error& error) {
      job->done(c2pa::fail(c2pa::Error::from_io(c2pa::IoError::from_error_code(error.code()))));
    }
  }

 private:
  std::shared_ptr<const c2pa::Result<quelt_c2pa::ServiceSettings>> settings_;
};

}  // namespace

std::unique_ptr<Backend> make_library_backend() { return std::make_unique<LibraryBackend>(); }

}  // namespace pryv_helper
