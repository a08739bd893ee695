/*
 * Validates a store from its active claim outward: first that claim against the asset, then the
 * claims its ingredient assertions refer to, and last the number of parents. Findings go to the
 * caller's log, and what push_failure returns decides whether checking goes on, so one pass can
 * gather several failures. Errors that leave nothing to check, such as an assertion that does not
 * parse, are returned directly.
 */
#include <algorithm>

#include "c2pa/assertions/ingredient.hpp"
#include "c2pa/jumbf/labels.hpp"
#include "c2pa/store.hpp"
#include "c2pa/utils/hash_utils.hpp"

namespace c2pa {

namespace {

constexpr std::string_view kVerifyStore = "verify_store";
constexpr std::string_view kIngredientChecks = "ingredient_checks";

// The default argument is evaluated where entry is called, so each record carries the place of the
// check that failed, not of this helper.
StatusLogEntry entry(std::string_view label, std::string_view description,
                     std::string_view function = kIngredientChecks,
                     std::source_location where = std::source_location::current()) {
  return StatusLogEntry::make(label, description, function, where);
}

// Other writers give an ingredient's manifest the digest of its whole box contents rather than
// of its claim; both name the same manifest, so either is accepted on reading.
bool matches_manifest_box(const Claim& claim, std::string_view alg,
                          std::span<const std::uint8_t> expected) {
  if (!claim.loaded_manifest_payload) return false;
  auto hash = utils::hash_bytes_with_exclusions(alg, *claim.loaded_manifest_payload);
  return hash && std::ranges::equal(*hash, expected);
}

Result<void> check_ingredients(const Store& store, const Claim& active,
                               const std::filesystem::path& asset, StatusLog& log) {
  const auto ingredients = active.ingredient_assertions();
  std::size_t parents = 0;
  for (const ClaimAssertion* assertion : ingredients) {
    auto ingredient = IngredientAssertion::from_assertion(assertion->assertion);
    if (!ingredient) return fail(std::move(ingredient.error()));
    // Skipped before the parent count: a parent that names no manifest does not count as one
    // below.
    if (!ingredient->c2pa_manifest) continue;
    const HashedUri& reference = *ingredient->c2pa_manifest;
    // A URL that yields no label is looked up whole.
    const std::string label = jumbf::manifest_label_from_uri(reference.url).value_or(reference.url);
    // A parent counts whether or not its manifest is at hand.
    if (ingredient->relationship == IngredientRelationship::ParentOf) ++parents;

    const Claim* claim = store.claim_by_label(label);
    if (!claim) {
      auto logged = log.push_failure(
          entry(reference.url, "ingredient not found"), status_codes::kClaimMissing,
          Error(Error::Kind::ClaimVerification, "ingredient: " + label + " is missing"));
      // An error returned here ends the check; otherwise the next ingredient follows, as there is
      // no claim to hash.
      if (!logged) return logged;
      continue;
    }
    auto bytes = claim->cbor_bytes();
    if (!bytes) return fail(std::move(bytes.error()));
    // The reference's own algorithm wins; without one, the ingredient claim's is used.
    const std::string_view alg =
        reference.alg ? std::string_view(*reference.alg) : claim->hash_alg();
    auto hash = utils::hash_bytes_with_exclusions(alg, *bytes);
    // A digest that cannot be computed counts as a mismatch. The box contents are hashed only once
    // the claim's bytes have failed to match.
    if ((!hash || !std::ranges::equal(*hash, reference.hash)) &&
        !matches_manifest_box(*claim, alg, reference.hash)) {
      auto logged = log.push_failure(
          entry(reference.url, "ingredient hash incorrect"), "ingredient.hashedURI.mismatch",
          Error(Error::Kind::HashMismatch, "ingredient hash does not match found ingredient"));
      if (!logged) return logged;
    }
    // Reached even after a logged mismatch, so the claim's own failures are recorded too.
    if (auto verified = claim->verify_claim(asset, false, log); !verified) return verified;
  }

  const std::string manifest = jumbf::manifest_uri(active.label);
  if (active.update_manifest) {
    // Both counts are needed: a parent plus one other ingredient gives parents 1 but size 2, and
    // fails. A sole parent without a manifest gives parents 0, and fails as well.
    if (parents == 1 && ingredients.size() == 1) return {};
    constexpr std::string_view kOneParent = "update manifest must have one parent";
    return log.push_failure(entry(manifest, kOneParent), "manifest.update.wrongParents",
                            Error(Error::Kind::ClaimVerification, std::string(kOneParent)));
  }
  // Other manifests may have no parent or one.
  if (parents >= 2) {
    return log.push_failure(
        entry(manifest, "too many ingredient parents"), "manifest.multipleParents",
        Error(Error::Kind::ClaimVerification, "ingredient has more than one parent"));
  }
  return {};
}

}  // namespace

Result<void> Store::verify_store(const std::filesystem::path& asset, StatusLog& log) const {
  const Claim* active = active_claim();
  if (!active) {
    // The store has nothing to validate, whatever the log's mode.
    (void)log.push_failure(entry("Unknown", "could not find active manifest", kVerifyStore),
                           status_codes::kClaimMissing, Error::Kind::ProvenanceMissing);
    return fail(Error::Kind::ProvenanceMissing);
  }
  if (auto verified = active->verify_claim(asset, true, log); !verified) return verified;
  return check_ingredients(*this, *active, asset, log);
}

}  // namespace c2pa
