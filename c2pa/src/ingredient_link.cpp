// Linking an ingredient into a new claim: its store comes along, and the claim gains an
// ingredient assertion that points at the ingredient's manifest and thumbnail.
#include <algorithm>

#include "c2pa/assertions/ingredient.hpp"
#include "c2pa/assertions/thumbnail.hpp"
#include "c2pa/claim.hpp"
#include "c2pa/ingredient.hpp"
#include "c2pa/jumbf/labels.hpp"
#include "c2pa/status_tracker.hpp"
#include "c2pa/store.hpp"

namespace c2pa {

namespace {

// A reference into the ingredient's own manifest for the claim thumbnail it carries; none when
// its manifest has none.
std::optional<HashedUri> manifest_thumbnail(const Claim& ingredient_claim,
                                            std::string_view manifest_label) {
  auto reference = std::ranges::find_if(ingredient_claim.assertions, [](const HashedUri& uri) {
    return uri.url.find(kClaimThumbnail) != std::string::npos;
  });
  if (reference == ingredient_claim.assertions.end()) return std::nullopt;
  return HashedUri{jumbf::assertion_uri(manifest_label,
                                        jumbf::assertion_label_from_uri(reference->url).value_or("")),
                   reference->alg, reference->hash};
}

bool all_successes(const std::vector<ValidationStatus>& statuses) {
  return std::ranges::all_of(
      statuses, [](const ValidationStatus& status) { return is_success_code(status.code); });
}

}  // namespace

Result<HashedUri> Ingredient::link_into_claim(
    Claim& claim, std::optional<std::vector<std::string>> redactions) const {
  std::optional<HashedUri> manifest_link;
  std::optional<HashedUri> thumbnail_ref;
  if (manifest_data_) {
    if (!active_manifest_) return fail(Error::Kind::IngredientNotFound);
    const std::string& label = *active_manifest_;
    // Only the parent's assertions are redacted.
    std::optional<std::vector<std::string>> uris;
    if (is_parent() && redactions) {
      uris.emplace();
      for (const auto& redaction : *redactions) {
        uris->push_back(jumbf::assertion_uri(label, redaction));
      }
    }
    if (auto r = Store::from_ingredient_bytes(claim, label, *manifest_data_, std::move(uris)); !r) {
      return fail(std::move(r.error()));
    }
    const Claim* own = nullptr;
    if (auto recorded = claim.ingredient_claims.find(label);
        recorded != claim.ingredient_claims.end()) {
      auto found = std::ranges::find(recorded->second, label, &Claim::label);
      if (found != recorded->second.end()) own = &*found;
    }
    // Without its own claim among those of its store the ingredient is described unlinked.
    if (own) {
      if (validation_status_ && all_successes(*validation_status_)) {
        thumbnail_ref = manifest_thumbnail(*own, label);
      }
      manifest_link =
          HashedUri{jumbf::manifest_uri(label), std::string(own->hash_alg()), own->hash_of_bytes()};
    }
  }
  if (!thumbnail_ref && thumbnail_) {
    const auto& [format, image] = *thumbnail_;
    auto added = claim.add_thumbnail(
        assertions::Thumbnail::make(thumbnail_label_for_format(kIngredientThumbnail, format), image));
    if (!added) return fail(std::move(added.error()));
    thumbnail_ref = std::move(*added);
  }

  IngredientAssertion record = IngredientAssertion::make(title_, format_, instance_id_, document_id_);
  record.c2pa_manifest = std::move(manifest_link);
  record.relationship =
      is_parent() ? IngredientRelationship::ParentOf : IngredientRelationship::ComponentOf;
  record.thumbnail = std::move(thumbnail_ref);
  record.metadata = metadata_;
  record.validation_status = validation_status_;
  return claim.add_ingredient_assertion(record);
}

}  // namespace c2pa
