#include "quelt_c2pa/manifest_json.hpp"

#include <optional>
#include <system_error>

#include "c2pa/ingredient.hpp"
#include "c2pa/log.hpp"
#include "c2pa/manifest.hpp"
#include "c2pa/store.hpp"
#include "c2pa/stream.hpp"
#include "c2pa/thumbnail.hpp"
#include "c2pa/utils/file_identity.hpp"
#include "c2pa/utils/temp_folder.hpp"
#include "c2pa/utils/work_stop.hpp"
#include "quelt_c2pa/manifest_service.hpp"
#include "quelt_c2pa/remote_signer.hpp"

namespace quelt_c2pa {

namespace {

// The product words as a caller's claim generator starts them, and the one word that the claim
// carries in their place; both are 16 bytes.
constexpr std::string_view kProductWords = "Quelt Tessivane ";
constexpr std::string_view kProductName = "Quelt_Tessivane/";
// The prefix of the manifest labels of the cloud placements.
constexpr std::string_view kManifestIdPrefix = "quelt";
constexpr std::string_view kInvalidPath = "invalid path";

// The steps of an embed, as the warning of a failed one names them.
constexpr std::string_view kStepSigner = "reading the authorization for the signing service";
constexpr std::string_view kStepService = "reading the authorization for the manifest service";
constexpr std::string_view kStepDefinition = "building the manifest from its definition";
constexpr std::string_view kStepName = "naming the asset";
constexpr std::string_view kStepWorkingFolder = "creating the working folder";
constexpr std::string_view kStepSign = "signing the manifest into the asset";
constexpr std::string_view kStepUpload = "publishing the manifest";
constexpr std::string_view kStepReplace = "replacing the asset with the signed copy";
// An embed fails with the error of one step; the answer carries only the error's text, so the
// log says which step it was and what lay under it.
class EmbedSteps {
 public:
  explicit EmbedSteps(const std::filesystem::path& destination) : destination_(destination) {}

  c2pa::Error failed(std::string_view step, c2pa::Error error) const {
    c2pa::log::get("quelt_c2pa::manifest_json")
        ->warn("Embedding a manifest into {} failed while {}: {}", destination_.string(), step,
               error.fmt_debug());
    return error;
  }

 private:
  const std::filesystem::path& destination_;
};

// The library writes the store of a remote placement beside the working copy; the manifest
// service publishes it instead. Whatever stands there goes, unless it is a folder.
void remove_side_car(const std::filesystem::path& asset) {
  const std::filesystem::path side_car = c2pa::sidecar_path(asset);
  std::error_code ignored;
  const auto status = std::filesystem::symlink_status(side_car, ignored);
  if (std::filesystem::exists(status) && status.type() != std::filesystem::file_type::directory) {
    std::filesystem::remove(side_car, ignored);
  }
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
    // Files named by a definition are held whole: a thumbnail no larger than one is made from,
    // a store no larger than a remote one.
    auto image = c2pa::read_regular_file(thumbnail->path, c2pa::kThumbnailMaxFileSize);
    if (!image) return c2pa::fail(std::move(image.error()));
    ingredient.set_thumbnail(thumbnail->format, std::move(*image));
  }
  if (hash) ingredient.set_hash(*hash);
  if (is_parent.value_or(false)) ingredient.set_is_parent();
  if (active_manifest) ingredient.set_active_manifest(*active_manifest);
  if (manifest_path) {
    auto store = c2pa::read_regular_file(*manifest_path, c2pa::kRemoteManifestLimit);
    if (!store) return c2pa::fail(std::move(store.error()));
    ingredient.set_manifest_data(std::move(*store));
  }
  if (metadata) ingredient.set_metadata(*metadata);
  return ingredient;
}

c2pa::Result<c2pa::Manifest> ManifestJson::to_manifest() const {
  c2pa::Manifest manifest(manifest_json::claim_generator_for(claim_generator));
  manifest.vendor = vendor;
  for (const auto& assertion : assertions) {
    const auto* data = std::get_if<nlohmann::json>(&assertion.data);
    if (data == nullptr) return c2pa::fail(c2pa::Error::Kind::UnsupportedType);
    manifest.add_json_assertion(assertion.label, *data);
  }
  for (const auto& entry : ingredients) {
    auto ingredient = entry.to_ingredient();
    if (!ingredient) return c2pa::fail(std::move(ingredient.error()));
    if (ingredient->is_parent()) {
      if (auto added = manifest.add_parent_ingredient(std::move(*ingredient)); !added) {
        return c2pa::fail(std::move(added.error()));
      }
    } else {
      manifest.add_component_ingredient(std::move(*ingredient));
    }
  }
  if (credentials) {
    for (const auto& credential : *credentials) manifest.add_credential(credential);
  }
  return manifest;
}

namespace manifest_json {

std::string claim_generator_for(std::string_view definition) {
  std::string generator(definition);
  if (generator.starts_with(kProductWords))
    generator.replace(0, kProductWords.size(), kProductName);
  return generator + " " + std::string(kClientName) + "/" + std::string(kClientVersion);
}

EmbedResult embed_signed_manifest(const ManifestJson& definition,
                                  const std::filesystem::path& source,
                                  const std::filesystem::path& destination,
                                  std::string_view authorization, std::uint8_t flags,
                                  const ServiceSettings& settings, std::stop_token stop) {
  const EmbedSteps steps(destination);
  // Checked between the steps: each may wait long on a service or the disk. The hashing and
  // copying loops inside them check it too, and end with the same text.
  auto canceled = [] { return c2pa::fail(c2pa::Error::other(std::string(kCanceled))); };
  if (stop.stop_requested()) return canceled();
  std::optional<c2pa::utils::WorkStopScope> work_stop(std::in_place, stop);
  // The claim thumbnail is the longest step before the claim is complete and needs the asset
  // alone: it is made while the signing service is asked for its box size.
  const auto thumbnail = c2pa::thumbnail_meanwhile(source);
  auto signer = remote_signer::signer_from_auth(authorization, settings);
  if (!signer) return c2pa::fail(steps.failed(kStepSigner, std::move(signer.error())));
  auto service = manifest_service::ManifestService::make(authorization, settings);
  if (!service) return c2pa::fail(steps.failed(kStepService, std::move(service.error())));
  if (stop.stop_requested()) return canceled();
  auto manifest = definition.to_manifest();
  if (!manifest) return c2pa::fail(steps.failed(kStepDefinition, std::move(manifest.error())));
  manifest->set_pending_thumbnail(thumbnail);
  if (stop.stop_requested()) return canceled();

  const std::string file_name = c2pa::title_and_format_from_path(destination).title;
  if (file_name.empty()) {
    return c2pa::fail(steps.failed(
        kStepName, c2pa::Error(c2pa::Error::Kind::BadParam, std::string(kInvalidPath))));
  }
  if (!manifest->title()) manifest->set_title(file_name);

  const bool cloud = (flags & kEmbedInCloud) != 0;
  // The cloud placements write a copy that replaces the asset only once the store is published;
  // the folder goes with whatever is left in it, however the embed ends.
  std::optional<c2pa::utils::TempFolder> folder;
  std::filesystem::path working = destination;
  std::optional<c2pa::utils::FileIdentity> read_as;
  if (cloud) {
    const std::string label = manifest_service::new_manifest_id(kManifestIdPrefix);
    manifest->set_label(label);
    std::string url = service->manifest_url(label);
    if ((flags & kEmbedIntoAsset) != 0) {
      manifest->set_embedded_and_remote_url_placement(std::move(url));
    } else {
      manifest->set_remote_url_placement(std::move(url));
    }
    auto identity = c2pa::utils::FileIdentity::of(destination);
    if (!identity) return c2pa::fail(steps.failed(kStepWorkingFolder, std::move(identity.error())));
    read_as = *identity;
    auto created = c2pa::utils::TempFolder::create_beside(c2pa::utils::resolved_target(destination),
                                                          file_name);
    if (!created) return c2pa::fail(steps.failed(kStepWorkingFolder, std::move(created.error())));
    folder.emplace(std::move(*created));
    working = folder->path() / file_name;
  }

  // In the file placement the save itself takes away a side-car left beside the asset by an
  // earlier save, once the signed asset is in place.
  auto store = manifest->embed_via_remote_signer(source, working, *signer);
  if (!store) return c2pa::fail(steps.failed(kStepSign, std::move(store.error())));
  if (!cloud) return std::nullopt;
  remove_side_car(working);
  // Past this point the store is public, and the asset is moved in whatever happens.
  if (stop.stop_requested()) return canceled();
  work_stop.reset();

  auto url = service->upload_manifest(std::move(*store));
  if (!url) return c2pa::fail(steps.failed(kStepUpload, std::move(url.error())));
  // The placement takes away a side-car left beside the asset by an earlier save, which would be
  // read before the address in the new asset's XMP; the working copy's own is gone already.
  if (auto moved = c2pa::Store::move_into_place(
          working, destination, manifest->placement().value_or(c2pa::ClaimPlacement{}), read_as);
      !moved) {
    return c2pa::fail(steps.failed(kStepReplace, std::move(moved.error())));
  }
  return std::move(*url);
}

}  // namespace manifest_json

}  // namespace quelt_c2pa
