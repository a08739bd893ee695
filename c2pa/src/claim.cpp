/*
 * Builds, encodes, reads and edits a claim with its assertions. Two lists run side by side:
 * `claim_assertions` holds the full assertions with hash and salt, and `assertions` holds the
 * references that are written into the claim's CBOR. Adding an assertion numbers its label, hashes
 * its box and appends to both lists. Replacing one hashes the new box and updates the matching
 * reference through its old hash. A claim read from bytes keeps those bytes and returns them
 * instead of encoding itself again.
 */
#include "c2pa/claim.hpp"

#include <algorithm>

#include "c2pa/assertions/actions.hpp"
#include "c2pa/assertions/bmff_hash.hpp"
#include "c2pa/assertions/data_hash.hpp"
#include "c2pa/assertions/exif.hpp"
#include "c2pa/assertions/ingredient.hpp"
#include "c2pa/assertions/schema_org.hpp"
#include "c2pa/assertions/thumbnail.hpp"
#include "c2pa/json_reader.hpp"
#include "c2pa/jumbf/labels.hpp"
#include "c2pa/utf8.hpp"
#include "c2pa/utils/hash_utils.hpp"
#include "c2pa/utils/salt.hpp"
#include "utils/url.hpp"
#include "utils/uuid.hpp"

namespace c2pa {

namespace {

constexpr std::string_view kBadRemoteUrl = "remote url is badly formed";
// A box payload is rarely larger; the buffer grows when it is.
constexpr std::size_t kBoxBufferCapacity = 2048;

// The order matters as well as the names: the record reader accepts a field's position as an
// integer key and reads the array form in this order. Moving an entry changes how such input is
// understood.
constexpr cbor::FieldSpec kCborFields[] = {
    cbor::field<&Claim::title>("dc:title"),
    cbor::field<&Claim::format>("dc:format"),
    cbor::field<&Claim::instance_id>("instanceID"),
    cbor::field<&Claim::claim_generator>("claim_generator"),
    cbor::field<&Claim::signature>("signature"),
    cbor::field<&Claim::assertions>("assertions"),
    cbor::field<&Claim::redacted_assertions>("redacted_assertions"),
    cbor::field<&Claim::alg>("alg"),
    cbor::field<&Claim::alg_soft>("alg_soft"),
    cbor::field<&Claim::claim_generator_hints>("claim_generator_hints"),
};
constexpr cbor::RecordSpec kCborRecord{"Claim", kCborFields};

// Common start for new claims. The algorithm is set explicitly, so it is also written into the
// claim's CBOR.
Claim new_claim(std::string_view generator, std::string label) {
  Claim claim;
  claim.claim_generator = std::string(generator);
  claim.label = std::move(label);
  claim.alg = std::string(kDefaultHashAlg);
  claim.jumbf_root = std::string(jumbf::kJumbfPrefix);
  return claim;
}

// The entries whose assertion has the base label of `label`, in claim order.
void collect_matching(const std::vector<ClaimAssertion>& entries, std::string_view label,
                      std::vector<const ClaimAssertion*>& out) {
  // Serves only to carry the label into the comparison, so its content is empty.
  const Assertion probe = Assertion::make(label, std::nullopt, CborData{});
  for (const auto& entry : entries) {
    // The pointers refer into `entries` and are valid only until that vector changes. Matches are
    // appended, which lets a caller collect several labels into one list.
    if (Assertion::label_eq(entry.assertion, probe)) out.push_back(&entry);
  }
}

std::vector<std::uint8_t> bytes_of(std::string_view text) {
  return std::vector<std::uint8_t>(text.begin(), text.end());
}

// Size of the assertion's content, used as the target when a replacement is padded. JSON counts
// its text, other kinds their bytes, and a kind without a `bytes` member counts as 0.
std::size_t data_length(const AssertionData& data) {
  if (const auto* json = std::get_if<JsonData>(&data)) return json->text.size();
  return std::visit(
      [](const auto& d) -> std::size_t {
        if constexpr (requires { d.bytes; }) return d.bytes.size();
        return 0;
      },
      data);
}

// A typed assertion whose conversion may have failed; unsalted.
Result<HashedUri> add_converted(Claim& claim, Result<Assertion> assertion) {
  if (!assertion) return fail(std::move(assertion.error()));
  return claim.add_assertion(std::move(*assertion));
}

template <class Box>
std::unique_ptr<jumbf::TaggedSuperBox> tagged(jumbf::JumbfSuperBox box) {
  return std::make_unique<Box>(std::move(box));
}

}  // namespace

// --- ClaimAssertion --------------------------------------------------------------------------

ClaimAssertion ClaimAssertion::from_box_data(Assertion assertion, std::string_view box_label,
                                             std::span<const std::uint8_t> hash,
                                             std::string_view alg,
                                             std::optional<std::vector<std::uint8_t>> salt) {
  // The instance number is taken from the box label, so the two cannot disagree.
  const std::uint64_t instance = assertion_label_and_instance(box_label).second;
  return ClaimAssertion{
      std::move(assertion), instance,        std::vector<std::uint8_t>(hash.begin(), hash.end()),
      std::string(alg),     std::move(salt), std::string(box_label)};
}

// --- Construction and placement --------------------------------------------------------------

std::string Claim::generated_label(std::optional<std::string_view> vendor) {
  std::string label = "urn:uuid:" + utils::new_uuid_v4();
  // The vendor goes in front in lower case: "ABC" gives a label that starts with "abc:urn:uuid:".
  if (vendor) label = utf8::to_lower(*vendor) + ":" + label;
  return label;
}

Claim Claim::with_generated_label(std::string_view generator,
                                  std::optional<std::string_view> vendor) {
  return new_claim(generator, generated_label(vendor));
}

Claim Claim::with_label(std::string_view generator, std::string_view label) {
  return new_claim(generator, std::string(label));
}

// Stores the URL in its normalized form. If it cannot be normalized, the previous placement stays
// as it was.
Result<void> Claim::set_remote(ClaimPlacement::Kind kind, std::string_view url) {
  auto normal = utils::normalize_url(url);
  if (!normal) return fail(Error(Error::Kind::BadParam, std::string(kBadRemoteUrl)));
  placement = ClaimPlacement{kind, std::move(*normal)};
  return {};
}

Result<void> Claim::set_remote_url(std::string_view url) {
  return set_remote(ClaimPlacement::Kind::RemoteUrl, url);
}

Result<void> Claim::set_embedded_and_remote_url(std::string_view url) {
  return set_remote(ClaimPlacement::Kind::EmbeddedAndRemoteUrl, url);
}

// --- Bytes -----------------------------------------------------------------------------------

void Claim::serialize(cbor::Encoder& encoder) const {
  // The map head is written first, so the count must match the entries that follow. Five are
  // always present: format, instance ID, generator, signature and assertions. With only a title
  // and an algorithm added it is 7. A new field needs a change both here and below.
  const bool hints = claim_generator_hints.has_value();
  encoder.map(5 + (title ? 1 : 0) + (redacted_assertions ? 1 : 0) + (alg ? 1 : 0) +
              (alg_soft ? 1 : 0) + (hints ? 1 : 0));
  encoder.optional_text_entry("dc:title", title);
  encoder.text_entry("dc:format", format);
  encoder.text_entry("instanceID", instance_id);
  encoder.text_entry("claim_generator", claim_generator);
  encoder.text_entry("signature", signature);
  encoder.text("assertions");
  encoder.array(assertions.size());
  // Only the references go into the claim. The assertions themselves, in `claim_assertions`, are
  // not part of these bytes.
  for (const auto& reference : assertions) reference.serialize(encoder);
  if (redacted_assertions) {
    encoder.text("redacted_assertions");
    encoder.array(redacted_assertions->size());
    for (const auto& uri : *redacted_assertions) encoder.text(uri);
  }
  encoder.optional_text_entry("alg", alg);
  encoder.optional_text_entry("alg_soft", alg_soft);
  if (hints) {
    encoder.text("claim_generator_hints");
    encoder.map(claim_generator_hints->size());
    for (const auto& [key, value] : *claim_generator_hints) {
      encoder.text(key);
      encoder.json(value);
    }
  }
}

cbor::DecodeResult<Claim> Claim::deserialize(cbor::Decoder& decoder) {
  return cbor::read_record<Claim>(decoder, kCborRecord);
}

Result<std::vector<std::uint8_t>> Claim::cbor_bytes() const {
  // Encoding again could give other bytes than those read, for instance with another key order or
  // without unknown fields, and so another hash. While `loaded_bytes` is set, changes to the
  // fields do not show in the result.
  if (loaded_bytes) return *loaded_bytes;
  // The writer works in memory and cannot fail.
  cbor::Encoder encoder;
  serialize(encoder);
  return encoder.take();
}

// Decodes a claim and keeps a copy of its exact bytes for cbor_bytes. The label is not in the
// CBOR, so it comes from the manifest. `claim_assertions` is not filled here, and the details of a
// decoding error are dropped.
Result<Claim> Claim::from_loaded_bytes(std::string_view manifest_label,
                                       std::span<const std::uint8_t> bytes) {
  auto claim = cbor::decode_cbor_record<Claim>(bytes);
  if (!claim) return fail(Error::Kind::ClaimDecoding);
  claim->label = std::string(manifest_label);
  claim->loaded_bytes.emplace(bytes.begin(), bytes.end());
  return std::move(*claim);
}

// Hashes the bytes cbor_bytes gives, with the claim's own algorithm. Failure shows as an empty
// vector, so a caller must not take that for a digest.
std::vector<std::uint8_t> Claim::hash_of_bytes() const {
  auto bytes = cbor_bytes();
  if (!bytes) return {};
  return utils::hash_bytes_with_exclusions(hash_alg(), *bytes)
      .value_or(std::vector<std::uint8_t>{});
}

std::string claim_uri(std::string_view manifest_label) {
  return jumbf::manifest_uri(manifest_label) + "/" + std::string(jumbf::kClaimLabel);
}

// --- Lookups ---------------------------------------------------------------------------------

std::vector<const ClaimAssertion*> Claim::hard_binding_assertions() const {
  std::vector<const ClaimAssertion*> found;
  // Data hashes come before BMFF hashes in the result, whatever their order in the claim.
  collect_matching(claim_assertions, kDataHashLabel, found);
  collect_matching(claim_assertions, kBmffHashLabel, found);
  return found;
}

std::vector<const ClaimAssertion*> Claim::bmff_hash_assertions() const {
  std::vector<const ClaimAssertion*> found;
  collect_matching(claim_assertions, kBmffHashLabel, found);
  return found;
}

std::vector<const ClaimAssertion*> Claim::ingredient_assertions() const {
  std::vector<const ClaimAssertion*> found;
  collect_matching(claim_assertions, kIngredientLabel, found);
  return found;
}

// Finds the string at credentialSubject.id. A text that is not JSON, a missing member and a member
// of the wrong type all give the same error.
Result<std::string> credential_id(std::string_view json_text) {
  json::Reader reader(json_text);
  auto value = reader.read_any();
  // The text must be one JSON value and nothing more, so data behind it is refused.
  if (!value || !reader.end_of_text()) return fail(Error::Kind::VerifiableCredentialInvalid);
  if (!value->is_object()) return fail(Error::Kind::VerifiableCredentialInvalid);
  auto subject = value->find("credentialSubject");
  if (subject == value->end() || !subject->is_object()) {
    return fail(Error::Kind::VerifiableCredentialInvalid);
  }
  auto id = subject->find("id");
  if (id == subject->end() || !id->is_string()) {
    return fail(Error::Kind::VerifiableCredentialInvalid);
  }
  return id->get<std::string>();
}

// --- Assertions ------------------------------------------------------------------------------

std::string Claim::next_instance(std::string_view full_label) const {
  const std::string base = assertion_label_and_instance(full_label).first;
  std::optional<std::uint64_t> next;
  for (const auto& entry : claim_assertions) {
    // An entry counts as soon as its label contains the base label anywhere, not only when the two
    // are equal.
    if (entry.assertion.label().find(base) == std::string::npos) continue;
    // One above the highest number in use, so gaps are not filled: with instances 0 and 2 the next
    // is 3. The first assertion of a label gets 0.
    next = std::max(next.value_or(0), entry.instance + 1);
  }
  return label_with_instance(full_label, next.value_or(0));
}

// Picks the box type and content UUID from the kind of data the assertion holds. The instance
// label, not the assertion's plain label, goes into the description box.
Result<std::unique_ptr<jumbf::TaggedSuperBox>> Claim::build_assertion_box(
    std::string_view instance_label, const Assertion& assertion,
    std::optional<std::vector<std::uint8_t>> salt) {
  using jumbf::JumbfDescriptionBox;
  using jumbf::JumbfSuperBox;
  // Moves the salt out, so it may run only once per call. Each branch below calls it once and then
  // returns.
  auto superbox = [&](std::string_view content_type) -> Result<JumbfSuperBox> {
    auto desc = JumbfDescriptionBox::make(instance_label, content_type);
    if (salt) {
      if (auto set = desc.set_salt(std::move(*salt)); !set) return fail(set.error());
    }
    return JumbfSuperBox(std::move(desc));
  };
  const auto& data = assertion.data();
  if (const auto* json = std::get_if<JsonData>(&data)) {
    auto box = superbox(jumbf::kJsonUuid);
    if (!box) return fail(std::move(box.error()));
    box->add_json_box(bytes_of(json->text));
    return tagged<jumbf::JsonAssertionBox>(std::move(*box));
  }
  if (const auto* binary = std::get_if<BinaryData>(&data)) {
    auto box = superbox(jumbf::kEmbeddedFileUuid);
    if (!box) return fail(std::move(box.error()));
    box->add_embedded_file(binary->bytes, assertion.content_type(), std::nullopt);
    return tagged<jumbf::EmbeddedFileBox>(std::move(*box));
  }
  if (const auto* cbor = std::get_if<CborData>(&data)) {
    auto box = superbox(jumbf::kCborUuid);
    if (!box) return fail(std::move(box.error()));
    box->add_cbor_box(cbor->bytes);
    return tagged<jumbf::CborAssertionBox>(std::move(*box));
  }
  // The last kind left. std::get throws if a new kind is added to the variant without a branch
  // above.
  const auto& uuid = std::get<UuidData>(data);
  auto box = superbox(jumbf::kUuidUuid);
  if (!box) return fail(std::move(box.error()));
  if (auto added = box->add_uuid_box(uuid.id, uuid.bytes); !added) return fail(added.error());
  return tagged<jumbf::UuidAssertionBox>(std::move(*box));
}

// Returns the digest of the box, not the box itself. Label, content and salt all go into building
// it, so a replacement must use the same label and salt as the entry it stands for.
Result<std::vector<std::uint8_t>> Claim::assertion_box(
    std::string_view instance_label, const Assertion& assertion,
    std::optional<std::vector<std::uint8_t>> salt, std::string_view alg) {
  auto box = build_assertion_box(instance_label, assertion, std::move(salt));
  if (!box) return fail(std::move(box.error()));
  // The digest covers the payload only: the outer header holds the length, which a reader
  // recomputes anyway.
  std::vector<std::uint8_t> payload;
  payload.reserve(kBoxBufferCapacity);
  jumbf::VectorSink sink(payload);
  if (auto written = (*box)->write_payload(sink); !written) return fail(written.error());
  return utils::hash_bytes_with_exclusions(alg, payload);
}

// Appends to both lists only after hashing has succeeded, so a failure leaves the claim unchanged.
// The returned reference is a copy of the one recorded.
Result<HashedUri> Claim::add_assertion(Assertion assertion,
                                       std::optional<std::vector<std::uint8_t>> salt) {
  // Must be found before the new entry is appended, since the number depends on the entries
  // already there.
  const std::string instance_label = next_instance(assertion.label());
  const std::string alg_name(hash_alg());
  // The salt is copied here because the entry below keeps it. replace_entry needs it to hash a new
  // box in the same way.
  auto hash = assertion_box(instance_label, assertion, salt, alg_name);
  if (!hash) return fail(std::move(hash.error()));
  // The short form the claim records; built from its parts so that no manifest label, whatever
  // it holds, can bend it.
  HashedUri reference{std::string(jumbf::kJumbfPrefix) + "=" +
                          std::string(jumbf::kAssertionStoreLabel) + "/" + instance_label,
                      std::nullopt, *hash};
  // The entry stores the algorithm's name, while the reference above leaves it unset.
  claim_assertions.push_back(ClaimAssertion::from_box_data(std::move(assertion), instance_label,
                                                           *hash, alg_name, std::move(salt)));
  assertions.push_back(reference);
  return reference;
}

Result<HashedUri> Claim::add_salted(Result<Assertion> assertion, std::size_t salt_length) {
  // A failed conversion is returned before any salt is made, and the claim is not touched.
  if (!assertion) return fail(std::move(assertion.error()));
  auto salt = utils::make_salt(salt_length);
  if (!salt) return fail(std::move(salt.error()));
  return add_assertion(std::move(*assertion), std::move(*salt));
}

Result<HashedUri> Claim::add_thumbnail(const assertions::Thumbnail& thumbnail) {
  return add_assertion(thumbnail.to_assertion());
}

Result<HashedUri> Claim::add_ingredient_assertion(const IngredientAssertion& ingredient) {
  return add_converted(*this, ingredient.to_assertion());
}

Result<HashedUri> Claim::add_data_hash(const DataHash& data_hash) {
  return add_converted(*this, data_hash.to_assertion());
}

Result<HashedUri> Claim::add_bmff_hash(const BmffHash& bmff_hash) {
  return add_converted(*this, bmff_hash.to_assertion());
}

Result<HashedUri> Claim::add_actions(const Actions& actions) {
  return add_converted(*this, actions.to_assertion());
}

Result<HashedUri> Claim::add_exif_salted(const Exif& exif, std::size_t salt_length) {
  return add_salted(exif.to_assertion(), salt_length);
}

Result<HashedUri> Claim::add_json_salted(const JsonAssertion& assertion, std::size_t salt_length) {
  return add_salted(Assertion::from_json_typed(assertion), salt_length);
}

Result<HashedUri> Claim::add_creative_work_salted(const CreativeWork& work,
                                                  std::size_t salt_length) {
  return add_salted(work.to_assertion(), salt_length);
}

Result<HashedUri> Claim::add_cbor_salted(const CborAssertion& assertion, std::size_t salt_length) {
  return add_salted(Assertion::from_cbor_typed(assertion), salt_length);
}

// Stores a credential and returns a reference to it, which is not added to `assertions`; that is
// left to the caller. The URI contains the claim's label, so the label must be final before this
// call.
Result<HashedUri> Claim::add_credential(std::string_view json_text) {
  auto id = credential_id(json_text);
  if (!id) return fail(std::move(id.error()));
  const std::string alg_name(hash_alg());
  // The hash covers the text exactly as given, so a change in white space alone gives another
  // hash.
  auto hash = utils::hash_bytes_with_exclusions(alg_name, bytes_of(json_text));
  if (!hash) return fail(std::move(hash.error()));
  credentials.push_back(JsonData{std::string(json_text)});
  return HashedUri{jumbf::credential_uri(label, *id), alg_name, std::move(*hash)};
}

// Removes the redacted assertions from the ingredient claims, then stores those claims under the
// manifest label. `claims` is the function's own copy and this claim changes only at the end, so
// an error part way leaves it as it was.
Result<void> Claim::apply_redactions(std::string_view manifest_label, std::vector<Claim> claims,
                                     std::optional<std::vector<std::string>> redactions) {
  // value_or copies the list here, so `redactions` is still whole when it is moved into the claim
  // below.
  for (const std::string& uri : redactions.value_or(std::vector<std::string>{})) {
    // The target is the first claim whose label occurs anywhere in the URI.
    auto target = std::ranges::find_if(
        claims, [&](const Claim& claim) { return uri.find(claim.label) != std::string::npos; });
    if (target == claims.end()) return fail(Error::Kind::AssertionRedactionNotFound);
    // Actions say what was done to the asset; hiding them would misstate its history.
    if (assertion_label_and_instance(uri).first == kActionsLabel) {
      return fail(Error::Kind::AssertionInvalidRedaction);
    }
    // The whole box label: "note__1" holds "note", and instance 0 must not go in its place.
    auto entry = std::ranges::find_if(target->claim_assertions, [&](const ClaimAssertion& entry) {
      return jumbf::uri_names_assertion(uri, entry.box_label());
    });
    if (entry == target->claim_assertions.end()) {
      return fail(Error::Kind::AssertionInvalidRedaction);
    }
    // Only the stored assertion goes. The target's `assertions` list still names it, so the bytes
    // of that claim stay as they were.
    target->claim_assertions.erase(entry);
  }
  // Without redactions the field stays unset, and serialize then writes no entry for it.
  redacted_assertions = std::move(redactions);
  ingredient_claims[std::string(manifest_label)] = std::move(claims);
  return {};
}

// Swaps the content of an entry while its box label, salt and algorithm stay. The new hash is
// computed before anything changes, so a hashing error leaves the entry intact.
Result<void> Claim::replace_entry(ClaimAssertion& entry, Assertion assertion) {
  auto hash = assertion_box(entry.box_label(), assertion, entry.salt, entry.alg);
  if (!hash) return fail(std::move(hash.error()));
  // The reference can be found only by its previous hash, so that must be saved before the entry
  // gets the new one.
  const std::vector<std::uint8_t> old_hash = std::move(entry.hash);
  entry.assertion = std::move(assertion);
  entry.hash = std::move(*hash);
  if (!update_reference_hash(assertions, entry, old_hash)) return fail(Error::Kind::NotFound);
  return {};
}

// Replaces the data hash that has both the same label and the same name, since a claim may hold
// several. With no match it fails with NotFound and adds nothing.
Result<void> Claim::replace_data_hash(DataHash data_hash) {
  // Needed only for its label. It was made before the padding and is not what gets stored.
  auto probe = data_hash.to_assertion();
  if (!probe) return fail(std::move(probe.error()));
  auto entry = std::ranges::find_if(claim_assertions, [&](const ClaimAssertion& candidate) {
    if (!Assertion::label_eq(candidate.assertion, *probe)) return false;
    auto current = DataHash::from_assertion(candidate.assertion);
    // A candidate that cannot be decoded is passed over and does not end the search.
    return current && current->name == data_hash.name;
  });
  if (entry == claim_assertions.end()) return fail(Error::Kind::NotFound);
  // The same size as the data hash it replaces keeps the manifest store's size.
  if (auto padded = data_hash.pad_to_size(data_length(entry->assertion.data())); !padded) {
    return fail(std::move(padded.error()));
  }
  // Converted a second time so that the padding is included.
  auto assertion = data_hash.to_assertion();
  if (!assertion) return fail(std::move(assertion.error()));
  return replace_entry(*entry, std::move(*assertion));
}

// Takes the first entry with a matching label, as no name is compared here. The new content is not
// padded, so its size may differ from the old.
Result<void> Claim::replace_bmff_hash(BmffHash bmff_hash) {
  auto assertion = bmff_hash.to_assertion();
  if (!assertion) return fail(std::move(assertion.error()));
  auto entry = std::ranges::find_if(claim_assertions, [&](const ClaimAssertion& candidate) {
    return Assertion::label_eq(candidate.assertion, *assertion);
  });
  if (entry == claim_assertions.end()) return fail(Error::Kind::NotFound);
  return replace_entry(*entry, std::move(*assertion));
}

// Gives the reference to `assertion` its new hash. The assertion must already hold that hash,
// while `old_hash` is the one the reference still has. Only the first match is changed. The result
// is a copy of it, or nothing when no reference fits.
std::optional<HashedUri> update_reference_hash(std::vector<HashedUri>& references,
                                               const ClaimAssertion& assertion,
                                               std::span<const std::uint8_t> old_hash) {
  const std::string box_label = assertion.box_label();
  for (auto& reference : references) {
    if (!jumbf::uri_names_assertion(reference.url, box_label)) continue;
    // The label alone is not enough: a reference that names the same box but has another hash is
    // left alone.
    if (!std::ranges::equal(reference.hash, old_hash)) continue;
    reference.hash = assertion.hash;
    return reference;
  }
  return std::nullopt;
}

}  // namespace c2pa
