// The claim: the signed statement of one manifest. It names the asset and the software that made
// it, and lists every assertion of the manifest by hashed URI; the assertions themselves travel
// beside it in the manifest store.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "c2pa/assertion.hpp"
#include "c2pa/cbor/decoder.hpp"
#include "c2pa/cbor/encoder.hpp"
#include "c2pa/error.hpp"
#include "c2pa/hashed_uri.hpp"
#include "c2pa/json_map.hpp"
#include "c2pa/jumbf/boxes.hpp"

namespace c2pa {

struct Actions;
struct BmffHash;
struct CreativeWork;
struct DataHash;
struct Exif;
struct IngredientAssertion;
class StatusLog;
namespace assertions {
class Thumbnail;
}

inline constexpr std::string_view kDefaultHashAlg = "sha256";

// Where a claim's manifest store goes when the asset is saved.
struct ClaimPlacement {
  enum class Kind : std::uint8_t { Embedded, SideCarOnly, RemoteUrl, EmbeddedAndRemoteUrl };

  Kind kind = Kind::Embedded;
  // The manifest's address for the two remote kinds.
  std::optional<std::string> url;

  friend bool operator==(const ClaimPlacement&, const ClaimPlacement&) = default;
};

// One assertion of a claim, kept for writing its box into the store.
struct ClaimAssertion {
  Assertion assertion;
  // 0 for the first assertion of a label in the claim.
  std::uint64_t instance = 0;
  // The digest of the assertion box's payload.
  std::vector<std::uint8_t> hash;
  std::string alg;
  std::optional<std::vector<std::uint8_t>> salt;
  // The label of the assertion's box: its full label with the instance suffix. It is kept as
  // the box was labelled when the entry was made, since the hash covers it: a label read from a
  // store need not be spelled the way this library spells one.
  std::string instance_label;

  // The instance is the number the box label carries.
  static ClaimAssertion from_box_data(Assertion assertion, std::string_view box_label,
                                      std::span<const std::uint8_t> hash, std::string_view alg,
                                      std::optional<std::vector<std::uint8_t>> salt);

  const std::string& box_label() const { return instance_label; }

  friend bool operator==(const ClaimAssertion&, const ClaimAssertion&) = default;
};

class Claim {
 public:
  // The decoded state: every field empty, `alg` absent. Builders use the named constructors.
  Claim() = default;

  // The label is "urn:uuid:" and a random UUID, after the lower-cased vendor and ":" when a
  // vendor is given.
  static Claim with_generated_label(std::string_view generator,
                                    std::optional<std::string_view> vendor = std::nullopt);
  static Claim with_label(std::string_view generator, std::string_view label);
  // The label `with_generated_label` gives a claim: a new one each call.
  static std::string generated_label(std::optional<std::string_view> vendor);

  // BadParam "remote url is badly formed" for a text that is not a URL; otherwise the URL is
  // kept in its normal form.
  Result<void> set_remote_url(std::string_view url);
  Result<void> set_embedded_and_remote_url(std::string_view url);
  void set_signature_bytes(std::vector<std::uint8_t> bytes) { signature_bytes = std::move(bytes); }

  // The bytes that are signed: those the claim was read from, else its CBOR.
  Result<std::vector<std::uint8_t>> cbor_bytes() const;
  // A claim from the bytes of a claim box; it keeps them and is never encoded again.
  static Result<Claim> from_loaded_bytes(std::string_view manifest_label,
                                         std::span<const std::uint8_t> bytes);
  // The digest of the claim's bytes; empty when they cannot be made.
  std::vector<std::uint8_t> hash_of_bytes() const;
  // The algorithm of every digest the claim records.
  std::string_view hash_alg() const { return alg ? std::string_view(*alg) : kDefaultHashAlg; }

  // The data hashes, then the BMFF hashes, each in claim order.
  std::vector<const ClaimAssertion*> hard_binding_assertions() const;
  std::vector<const ClaimAssertion*> bmff_hash_assertions() const;
  std::vector<const ClaimAssertion*> ingredient_assertions() const;

  // Adds an assertion under the next free instance label, salted when a salt is given (it must
  // be at least 16 bytes), and returns the reference recorded for it. On error the claim is
  // unchanged.
  Result<HashedUri> add_assertion(Assertion assertion,
                                  std::optional<std::vector<std::uint8_t>> salt = std::nullopt);
  // The typed assertions. Those that are salted get a salt of `salt_length` random bytes; a
  // random source that fails fails the add, so that nothing meant to be salted goes without.
  Result<HashedUri> add_thumbnail(const assertions::Thumbnail& thumbnail);
  Result<HashedUri> add_ingredient_assertion(const IngredientAssertion& ingredient);
  Result<HashedUri> add_data_hash(const DataHash& data_hash);
  Result<HashedUri> add_bmff_hash(const BmffHash& bmff_hash);
  Result<HashedUri> add_actions(const Actions& actions);
  Result<HashedUri> add_exif_salted(const Exif& exif, std::size_t salt_length);
  Result<HashedUri> add_json_salted(const JsonAssertion& assertion, std::size_t salt_length);
  Result<HashedUri> add_creative_work_salted(const CreativeWork& work, std::size_t salt_length);
  Result<HashedUri> add_cbor_salted(const CborAssertion& assertion, std::size_t salt_length);
  // Keeps a verifiable credential and returns its reference, which the caller places; the
  // claim's own references do not change.
  Result<HashedUri> add_credential(std::string_view json_text);

  // Puts a new data hash in the place of the one with its name, padded to the same size so that
  // the store keeps its size, and updates the reference to it. NotFound when there is no such
  // data hash or no reference to it.
  Result<void> replace_data_hash(DataHash data_hash);
  // The same for the first BMFF hash, which is replaced as it is.
  Result<void> replace_bmff_hash(BmffHash bmff_hash);

  // The instance label a new assertion with this full label would get.
  std::string next_instance(std::string_view full_label) const;
  // The digest of the payload of an assertion's box.
  static Result<std::vector<std::uint8_t>> assertion_box(
      std::string_view instance_label, const Assertion& assertion,
      std::optional<std::vector<std::uint8_t>> salt, std::string_view alg);
  // The box of an assertion as the store carries it.
  static Result<std::unique_ptr<jumbf::TaggedSuperBox>> build_assertion_box(
      std::string_view instance_label, const Assertion& assertion,
      std::optional<std::vector<std::uint8_t>> salt);

  // Keeps the claims read from an ingredient's store under the ingredient's manifest label,
  // after removing from them the assertion boxes that `redactions` name, and makes `redactions`
  // this claim's redacted assertions. Their signed references stay as they are. On error the
  // claim is unchanged.
  Result<void> apply_redactions(std::string_view manifest_label, std::vector<Claim> claims,
                                std::optional<std::vector<std::string>> redactions);

  // Validates a claim read from a store: its signature link and signature, its redactions, the
  // update-manifest rules and every assertion it references; the active claim
  // (`is_provenance`) also its hard bindings against the asset file. Findings go to `log`; an
  // error comes back when the log stops at a failure or when the claim cannot be judged.
  Result<void> verify_claim(const std::filesystem::path& asset, bool is_provenance,
                            StatusLog& log) const;

  void serialize(cbor::Encoder& encoder) const;
  static cbor::DecodeResult<Claim> deserialize(cbor::Decoder& decoder);

  friend bool operator==(const Claim&, const Claim&) = default;

  // --- Wire fields, in wire order ---
  std::optional<std::string> title;
  std::string format;
  std::string instance_id;
  std::string claim_generator;
  // The link to the claim's signature box; the store fills an empty one.
  std::string signature;
  std::vector<HashedUri> assertions;
  std::optional<std::vector<std::string>> redacted_assertions;
  std::optional<std::string> alg;
  std::optional<std::string> alg_soft;
  std::optional<JsonMap> claim_generator_hints;

  // --- Kept in memory only ---
  // The manifest label: the label of the claim's manifest box and its key in the store.
  std::string label;
  ClaimPlacement placement;
  std::string jumbf_root;
  std::vector<std::uint8_t> signature_bytes;
  // For each ingredient manifest label, the claims read from that ingredient's store.
  std::map<std::string, std::vector<Claim>> ingredient_claims;
  std::vector<ClaimAssertion> claim_assertions;
  // Verifiable credentials, normally JSON.
  std::vector<AssertionData> credentials;
  std::optional<std::vector<std::uint8_t>> loaded_bytes;
  // The payload of the manifest box the claim was read from (what follows its box header).
  // Other writers give an ingredient's manifest the digest of these bytes.
  std::optional<std::vector<std::uint8_t>> loaded_manifest_payload;
  bool update_manifest = false;

 private:
  Result<void> set_remote(ClaimPlacement::Kind kind, std::string_view url);
  Result<HashedUri> add_salted(Result<Assertion> assertion, std::size_t salt_length);
  // Gives the entry the new assertion and the reference holding the entry's old hash the new
  // one.
  Result<void> replace_entry(ClaimAssertion& entry, Assertion assertion);
};

// self#jumbf=/c2pa/<manifest label>/c2pa.claim
std::string claim_uri(std::string_view manifest_label);

// The "id" of the "credentialSubject" of a verifiable credential; VerifiableCredentialInvalid
// when the text is not such a JSON object.
Result<std::string> credential_id(std::string_view json_text);

// Gives the reference that names the assertion's box and holds `old_hash` the assertion's new
// hash, and returns a copy of it; nothing when no reference qualifies. The reference must name
// the box label whole, so one instance never stands for another.
std::optional<HashedUri> update_reference_hash(std::vector<HashedUri>& references,
                                               const ClaimAssertion& assertion,
                                               std::span<const std::uint8_t> old_hash);

}  // namespace c2pa
