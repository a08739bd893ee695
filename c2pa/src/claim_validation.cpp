/*
 * Checks one claim against its signature, its assertions and, for the provenance claim, the asset
 * itself. Claim::verify_claim tests the signature link, has the COSE signature verified over the
 * loaded claim bytes and hands the result to verify_internal, which judges it and then runs the
 * redaction, update manifest, reference and hard binding checks in that order. The helpers share
 * one StatusLog: a failure is pushed to it, and the value that comes back decides whether checking
 * stops or goes on to collect more findings. A few errors, such as a hard binding that cannot be
 * decoded, end the run without asking the log.
 */
#include <algorithm>

#include "c2pa/assertions/actions.hpp"
#include "c2pa/assertions/bmff_hash.hpp"
#include "c2pa/assertions/data_hash.hpp"
#include "c2pa/claim.hpp"
#include "c2pa/jumbf/labels.hpp"
#include "c2pa/status_tracker.hpp"
#include "crypto/cose_validator.hpp"

namespace c2pa {

namespace {

constexpr std::string_view kVerifyClaim = "verify_claim";
constexpr std::string_view kVerifyInternal = "verify_internal";

// The default argument for `where` is evaluated at the call, so a log item carries the position of
// the check that made it and not of this helper. Calling it through another wrapper would lose
// that position unless the wrapper passes `where` along.
StatusLogEntry entry(std::string_view label, std::string_view description,
                     std::string_view function = kVerifyInternal,
                     std::source_location where = std::source_location::current()) {
  return StatusLogEntry::make(label, description, function, where);
}

// The link must name this claim's own signature box, in the short form or the absolute one.
bool signature_link_is_own(const Claim& claim) {
  // A link without a manifest label is judged by its last segment alone. One that names another
  // manifest is refused here, even though its last segment may be the right one.
  if (auto manifest = jumbf::manifest_label_from_uri(claim.signature)) {
    if (*manifest != claim.label) return false;
  }
  return jumbf::last_uri_segment(claim.signature) == jumbf::kSignatureLabel;
}

// One URI can give two failures, self redaction and redaction of actions, when the log lets the
// run go on after the first.
Result<void> check_redactions(const Claim& claim, StatusLog& log) {
  if (!claim.redacted_assertions) return {};
  const std::string manifest = jumbf::manifest_uri(claim.label);
  for (const auto& uri : *claim.redacted_assertions) {
    auto named = jumbf::manifest_label_from_uri(uri);
    // A URI that names no manifest cannot be judged by the tests below, so this ends the check at
    // once and leaves no log item.
    if (!named) return fail(Error::Kind::AssertionInvalidRedaction);
    if (claim.label.find(*named) != std::string::npos) {
      auto logged = log.push_failure(entry(manifest, "claim contains self redaction"),
                                     "assertion.selfRedacted", Error::Kind::ClaimSelfRedact);
      if (!logged) return logged;
    }
    // The search is for a substring, so an actions label followed by a suffix is caught as well.
    if (uri.find(kActionsLabel) != std::string::npos) {
      auto logged =
          log.push_failure(entry(manifest, "redaction of action assertions disallowed"),
                           "assertion.action.redacted", Error::Kind::ClaimDisallowedRedaction);
      if (!logged) return logged;
    }
  }
  return {};
}

// Each reference ends in one of three ways: no such assertion, equal hashes, or different hashes.
// The match is logged too, so a log without failures still shows which references were compared.
Result<void> check_references(const Claim& claim, StatusLog& log) {
  for (const auto& reference : claim.assertions) {
    const auto [label, instance] = assertion_label_and_instance(reference.url);
    // Label and instance must both agree, because a claim can hold several assertions with the
    // same label. Inside the lambda `entry` is the assertion and hides the helper function of that
    // name.
    auto found = std::ranges::find_if(claim.claim_assertions, [&](const ClaimAssertion& entry) {
      return entry.instance == instance && entry.assertion.label() == label;
    });
    if (found == claim.claim_assertions.end()) {
      auto logged = log.push_failure(
          entry(reference.url, "cannot find matching assertion: " + reference.url),
          "assertion.missing", Error(Error::Kind::AssertionMissing, reference.url));
      if (!logged) return logged;
    } else if (std::ranges::equal(found->hash, reference.hash)) {
      log.push(entry(reference.url, "hashed uri matched: " + reference.url)
                   .with_code(status_codes::kAssertionHashedUriMatch));
    } else {
      auto logged = log.push_failure(
          entry(reference.url, "hash does not match assertion data: " + reference.url),
          "assertion.hashedURI.mismatch",
          Error(Error::Kind::HashMismatch, "Assertion hash failure: " + reference.url));
      if (!logged) return logged;
    }
  }
  return {};
}

// Keeps a failed comparison apart from a failed decoding: `verified` holds the first, while the
// second is the error of the Result that check_binding returns around this struct.
struct BindingOutcome {
  std::optional<std::string> name;
  Result<void> verified;
};

// What a hard binding says of the asset; nothing for a data hash of a remote asset, which
// cannot be checked here.
Result<std::optional<BindingOutcome>> check_binding(const ClaimAssertion& binding,
                                                    const std::filesystem::path& asset,
                                                    std::string_view alg) {
  // Whatever is not a data hash is decoded as a BMFF hash, so a new kind of hard binding needs its
  // own branch before that fallback.
  if (binding.assertion.base_label() == kDataHashLabel) {
    auto data_hash = DataHash::from_assertion(binding.assertion);
    if (!data_hash) return fail(std::move(data_hash.error()));
    if (data_hash->url) return std::nullopt;
    return BindingOutcome{data_hash->name, data_hash->verify_asset_hash(asset, alg)};
  }
  auto bmff_hash = BmffHash::from_assertion(binding.assertion);
  if (!bmff_hash) return fail(std::move(bmff_hash.error()));
  return BindingOutcome{bmff_hash->name, bmff_hash->verify_asset_hash(asset, alg)};
}

Result<void> check_hard_bindings(const Claim& claim, const std::filesystem::path& asset,
                                 StatusLog& log) {
  const std::string manifest = jumbf::manifest_uri(claim.label);
  const auto bindings = claim.hard_binding_assertions();
  // The rule turns round with the kind of manifest: an ordinary claim needs at least one hard
  // binding, an update manifest must have none. An ordinary claim with no binding fails here, an
  // update manifest with one fails in the next test.
  if (bindings.empty() && !claim.update_manifest) {
    auto logged =
        log.push_failure(entry(manifest, "claim missing data binding"),
                         "claim.hardBindings.missing", Error::Kind::ClaimMissingHardBinding);
    if (!logged) return logged;
  }
  if (!bindings.empty() && claim.update_manifest) {
    auto logged =
        log.push_failure(entry(manifest, "update manifests cannot contain data hash assertions"),
                         "manifest.update.invalid", Error::Kind::UpdateManifestInvalid);
    if (!logged) return logged;
  }
  // Bindings found in an update manifest are still compared with the asset if the log let the run
  // pass the failure above.
  for (const ClaimAssertion* binding : bindings) {
    auto outcome = check_binding(*binding, asset, claim.hash_alg());
    if (!outcome) return fail(std::move(outcome.error()));
    // The outer Result is good but the optional is empty: the binding was skipped, so neither a
    // match nor a mismatch is logged for it.
    if (!*outcome) continue;
    const auto& [name, verified] = **outcome;
    const std::string uri = jumbf::assertion_uri(claim.label, binding->box_label());
    // Both kinds of binding report with the data-hash codes.
    if (verified) {
      log.push(entry(uri, "data hash valid").with_code(status_codes::kAssertionDataHashMatch));
      continue;
    }
    const std::string why = verified.error().fmt();
    auto logged = log.push_failure(
        entry(uri, "asset hash error, name: " + name.value_or("unnamed") + ", error: " + why),
        status_codes::kAssertionDataHashMismatch,
        Error(Error::Kind::HashMismatch, "Asset hash failure: " + why));
    if (!logged) return logged;
  }
  return {};
}

Result<void> verify_internal(const Claim& claim, const std::filesystem::path& asset,
                             bool is_provenance, Result<crypto::SignatureCheck> signature,
                             StatusLog& log) {
  const std::string signature_uri = jumbf::signature_uri(claim.label);
  constexpr std::string_view kNotValid = "claim signature is not valid";
  // A check that ended in an error and one that ran but did not validate share one status code.
  // The first keeps its own error in the log item, the second has none and gets the general
  // CoseSignature kind.
  if (!signature) {
    auto item = entry(signature_uri, kNotValid)
                    .with_code("claimSignature.mismatch")
                    .with_error(std::move(signature.error()));
    if (auto logged = log.push_checked(std::move(item), Error::Kind::CoseSignature); !logged) {
      return logged;
    }
  } else if (!signature->validated) {
    auto logged = log.push_failure(entry(signature_uri, kNotValid), "claimSignature.mismatch",
                                   Error::Kind::CoseSignature);
    if (!logged) return logged;
  } else {
    log.push(entry(signature_uri, "claim signature valid")
                 .with_code(status_codes::kClaimSignatureValidated));
  }

  if (auto checked = check_redactions(claim, log); !checked) return checked;

  // An update manifest may not refer to actions. However many such references there are, they give
  // one failure.
  if (claim.update_manifest &&
      std::ranges::any_of(claim.assertions, [](const HashedUri& reference) {
        return reference.url.find(kActionsLabel) != std::string::npos;
      })) {
    auto logged = log.push_failure(
        entry(jumbf::manifest_uri(claim.label), "update manifests cannot contain actions"),
        "manifest.update.invalid", Error::Kind::UpdateManifestInvalid);
    if (!logged) return logged;
  }

  if (auto checked = check_references(claim, log); !checked) return checked;
  // Other claims stop here: their bindings are not compared with this asset, and a missing binding
  // is not reported for them.
  if (!is_provenance) return {};
  return check_hard_bindings(claim, asset, log);
}

}  // namespace

Result<void> Claim::verify_claim(const std::filesystem::path& asset, bool is_provenance,
                                 StatusLog& log) const {
  // A wrong link need not end the run. If the log lets it go on, the signature is still verified,
  // since that uses signature_bytes and not the link.
  if (!signature_link_is_own(*this)) {
    auto logged =
        log.push_failure(entry(jumbf::signature_uri(label), "signature missing", kVerifyClaim),
                         "claimSignature.missing", Error::Kind::ClaimMissingSignatureBox);
    if (!logged) return logged;
  }
  // The signature is verified over the claim's bytes as they were loaded, so a claim without them
  // cannot be checked. The test must stay ahead of the dereference below.
  if (!loaded_bytes) return fail(Error::Kind::ClaimDecoding);
  // An ingredient's claim gets the signature check without time stamps and certificate rules.
  auto signature = crypto::verify_cose(signature_bytes, *loaded_bytes, {}, !is_provenance, log);
  // An error in `signature` is not returned here but moved on, so that verify_internal can log it
  // and let the log decide whether the other checks still run.
  return verify_internal(*this, asset, is_provenance, std::move(signature), log);
}

}  // namespace c2pa
