/*
 * Holds the claims of a manifest store and converts them to and from JUMBF bytes. Claims are kept
 * in the order in which they are written, with a map from label to index beside them, so both must
 * change together. Writing turns each claim into a manifest box under one root box and serializes
 * that root in a single pass. Reading parses the root, rebuilds a claim from each manifest box and
 * logs certain failures on the way. The active claim decides which signature offset is reported
 * and which logged failures are kept.
 */
#include "c2pa/store.hpp"

#include <algorithm>
#include <utility>

#include "c2pa/assertions/ingredient.hpp"
#include "c2pa/jumbf/labels.hpp"
#include "c2pa/utf8.hpp"
#include "c2pa/utils/hash_utils.hpp"
#include "utils/hex.hpp"

namespace c2pa {

namespace {

using jumbf::JumbfDescriptionBox;
using jumbf::JumbfSuperBox;
using BoxKind = ManifestBoxError::Kind;

constexpr std::string_view kPlaceholderPrefix = "signature placeholder:";
constexpr std::string_view kCredentialNotJson = "VC data must be JSON";
// The content type that assertions of the pre-release format could not tell.
constexpr std::string_view kUnknownContentType = "TO DO: Get content type";

// What the reader writes into the log.
constexpr std::string_view kLogLabel = "JUMBF";
constexpr std::string_view kLogFunction = "from_jumbf";
constexpr std::string_view kC2paBoxNotFound = "c2pa box not found";
constexpr std::string_view kMultipleClaimBoxes = "c2pa multiple claim boxes found";
constexpr std::string_view kClaimDataError = "error loading claim data";
constexpr std::string_view kAssertionError = "error loading assertion";
constexpr std::string_view kClaimMultipleCode = "claim.multiple";

std::vector<std::uint8_t> bytes_of(std::string_view text) {
  return std::vector<std::uint8_t>(text.begin(), text.end());
}

std::vector<std::uint8_t> copy_of(std::span<const std::uint8_t> bytes) {
  return std::vector<std::uint8_t>(bytes.begin(), bytes.end());
}

JumbfSuperBox superbox(std::string_view label, std::string_view content_type) {
  return JumbfSuperBox(JumbfDescriptionBox::make(label, content_type));
}

// The credential store of a claim; every credential is a JSON box labelled with its id.
Result<JumbfSuperBox> credential_store(const Claim& claim) {
  // A single credential that is not JSON, or that yields no id, fails the whole store rather than
  // being left out.
  auto store = superbox(jumbf::kCredentialStoreLabel, jumbf::kCredentialStoreUuid);
  for (const auto& credential : claim.credentials) {
    const auto* json = std::get_if<JsonData>(&credential);
    if (!json) return fail(Error(Error::Kind::BadParam, std::string(kCredentialNotJson)));
    auto id = credential_id(json->text);
    if (!id) return fail(std::move(id.error()));
    auto box = superbox(*id, jumbf::kJsonUuid);
    box.add_json_box(bytes_of(json->text));
    store.add_box(std::make_unique<jumbf::JsonAssertionBox>(std::move(box)));
  }
  return store;
}

// Where the writer notes the position of one claim's signature in the buffer it fills.
struct SignatureMark {
  // Compared by address, so it must point at the very claim being written, not at a copy. Null
  // matches no claim.
  const Claim* claim = nullptr;
  const jumbf::ByteSink* sink = nullptr;
  // The buffer behind `sink`; its size at the moment of writing is the offset.
  const std::vector<std::uint8_t>* out = nullptr;
  // Stays empty until the marked box is written into `sink`, which lets write_marked detect a
  // signature that never came.
  std::optional<std::size_t> offset;
};

// The CBOR box of that signature: it notes where its content starts as it writes it.
class MarkedSignatureBox final : public jumbf::JumbfContentBox {
 public:
  // The mark is held by reference and must outlive the box, since it is filled in only when the
  // box tree is serialized.
  MarkedSignatureBox(std::vector<std::uint8_t> data, SignatureMark& mark)
      : JumbfContentBox(std::move(data)), mark_(mark) {}

  jumbf::BoxCode box_type() const override { return jumbf::kCborType; }
  std::string_view box_uuid() const override { return jumbf::kCborUuid; }
  Result<void> write_payload(jumbf::ByteSink& sink) const override {
    // A write into some other sink must not set the offset, because the size of `out` says nothing
    // about a position there. If `out` holds 500 bytes at this point, the signature starts at
    // offset 500.
    if (&sink == mark_.sink) mark_.offset = mark_.out->size();
    return JumbfContentBox::write_payload(sink);
  }

 private:
  SignatureMark& mark_;
};

Result<std::unique_ptr<jumbf::ManifestBox>> manifest_box(const Claim& claim, std::size_t min_size,
                                                         SignatureMark* mark) {
  // The signature box is filled last of the three required ones, but nothing is serialized here:
  // the finished tree is handed to the caller. Any assertion, claim or credential that cannot be
  // built fails the whole manifest.
  auto assertion_store = superbox(jumbf::kAssertionStoreLabel, jumbf::kAssertionStoreUuid);
  for (const auto& entry : claim.claim_assertions) {
    auto box = Claim::build_assertion_box(entry.box_label(), entry.assertion, entry.salt);
    if (!box) return fail(std::move(box.error()));
    assertion_store.add_box(std::move(*box));
  }
  auto bytes = claim.cbor_bytes();
  if (!bytes) return fail(std::move(bytes.error()));
  auto claim_box = superbox(jumbf::kClaimLabel, jumbf::kClaimUuid);
  claim_box.add_cbor_box(std::move(*bytes));
  auto signature_box = superbox(jumbf::kSignatureLabel, jumbf::kSignatureUuid);
  // An unsigned claim gets a placeholder of at least min_size bytes, which reserves the room for
  // the signature to come.
  std::vector<std::uint8_t> signature = claim.signature_bytes.empty()
                                            ? Store::placeholder_signature(claim, min_size)
                                            : claim.signature_bytes;
  // Only the claim whose offset is wanted gets the box that notes its position; the others get a
  // plain CBOR box.
  if (mark && mark->claim == &claim) {
    signature_box.add_box(std::make_unique<MarkedSignatureBox>(std::move(signature), *mark));
  } else {
    signature_box.add_cbor_box(std::move(signature));
  }

  auto manifest = superbox(
      claim.label, claim.update_manifest ? jumbf::kUpdateManifestUuid : jumbf::kManifestUuid);
  manifest.add_box(std::make_unique<jumbf::AssertionStoreBox>(std::move(assertion_store)));
  manifest.add_box(std::make_unique<jumbf::ClaimBox>(std::move(claim_box)));
  manifest.add_box(std::make_unique<jumbf::SignatureBox>(std::move(signature_box)));
  // The credential store is optional, so a claim without credentials gets no empty box for it.
  if (!claim.credentials.empty()) {
    auto credentials = credential_store(claim);
    if (!credentials) return fail(std::move(credentials.error()));
    manifest.add_box(std::make_unique<jumbf::CredentialStoreBox>(std::move(*credentials)));
  }
  return std::make_unique<jumbf::ManifestBox>(std::move(manifest), claim.update_manifest);
}

// The default argument is evaluated where log_entry is called, so the entry carries the file and
// line of the caller, not of this helper.
StatusLogEntry log_entry(std::string_view description,
                         std::source_location where = std::source_location::current()) {
  return StatusLogEntry::make(kLogLabel, description, kLogFunction, where);
}

const JumbfSuperBox* find_child(const jumbf::ChildrenByType& children, std::string_view uuid) {
  auto found = children.find(std::string(uuid));
  return found == children.end() ? nullptr : found->second;
}

// The assertion an assertion box holds, chosen by the box's content type, and the bytes that
// a manifest of the pre-release format would have hashed.
struct LoadedAssertion {
  Assertion assertion;
  std::vector<std::uint8_t> data;
};

Result<LoadedAssertion> load_assertion(const JumbfSuperBox& box, std::string_view base_label) {
  // The content type in the description box picks the branch. A known type whose content box is
  // absent or of the wrong kind gives JumbfBoxNotFound, an unknown type JumbfCreationError.
  const std::string uuid = box.desc_box().uuid();
  const auto not_found = [] { return fail(Error::Kind::JumbfBoxNotFound); };
  if (uuid == jumbf::kJsonUuid) {
    const auto* json = box.child_as_json_box(0);
    if (!json) return not_found();
    auto assertion = Assertion::from_json(base_label, json->data());
    if (!assertion) return fail(std::move(assertion.error()));
    return LoadedAssertion{std::move(*assertion), copy_of(json->data())};
  }
  if (uuid == jumbf::kEmbeddedFileUuid) {
    // An embedded file needs two children in this order: the description with the media type, then
    // the bytes. The count is checked before child(1) is touched.
    if (box.child_count() < 2) return not_found();
    const auto* description = box.child(0).as<jumbf::JumbfEmbeddedFileDescriptionBox>();
    const auto* content = box.child(1).as<jumbf::JumbfBinaryDataBox>();
    if (!description || !content) return not_found();
    return LoadedAssertion{Assertion::from_data(base_label, description->media_type(),
                                                BinaryData{copy_of(content->data())}),
                           copy_of(content->data())};
  }
  if (uuid == jumbf::kCborUuid) {
    const auto* cbor = box.child_as_cbor_box(0);
    if (!cbor) return not_found();
    return LoadedAssertion{
        Assertion::from_data(base_label, "application/cbor", CborData{copy_of(cbor->data())}),
        copy_of(cbor->data())};
  }
  if (uuid == jumbf::kUuidUuid) {
    const auto* content = box.child_count() > 0 ? box.child(0).as<jumbf::JumbfUuidBox>() : nullptr;
    if (!content) return not_found();
    // The UUID is passed on as lower-case hex text, while the raw bytes after it are kept both as
    // content and as hash input.
    return LoadedAssertion{
        Assertion::from_uuid(base_label, utils::hex_text(content->uuid(), utils::HexCase::Lower),
                             copy_of(content->data())),
        copy_of(content->data())};
  }
  return fail(Error::Kind::JumbfCreationError);
}

// Every credential box holds the JSON text of one credential.
Result<void> load_credentials(const JumbfSuperBox& store, Claim& claim) {
  for (std::size_t i = 0; i < store.child_count(); ++i) {
    const auto* box = store.child(i).as<JumbfSuperBox>();
    const auto* json = box ? box->child_as_json_box(0) : nullptr;
    // The first bad box ends the loop with credentials before it already added, but load_manifest
    // then fails and discards the claim.
    if (!json) return fail(Error::Kind::JumbfBoxNotFound);
    std::string text(json->data().begin(), json->data().end());
    if (!utf8::is_valid(text))
      return fail(ManifestBoxError(BoxKind::VerifiableCredentialStoreInvalid));
    if (auto added = claim.add_credential(text); !added) return fail(std::move(added.error()));
  }
  return {};
}

// The payloads of the superboxes directly inside the superbox that `bytes` starts with, in
// order, as they were read. Only called on bytes that `read_superbox` accepted, so every
// length is known to fit; a header that cannot be read ends the list.
std::vector<std::span<const std::uint8_t>> child_superbox_payloads(
    std::span<const std::uint8_t> bytes) {
  std::vector<std::span<const std::uint8_t>> payloads;
  jumbf::Cursor outer(bytes);
  auto root = jumbf::read_box_header(outer);
  // A box length counts its own header, so it can be neither shorter than that nor longer than the
  // input. A root of length 100 with an 8-byte header leaves 92 bytes for `inner`.
  if (!root || root->length < root->header_size || root->length > bytes.size()) return payloads;
  jumbf::Cursor inner(bytes.subspan(root->header_size, root->length - root->header_size));
  // The first box inside a superbox is its description, which is not one of its children, so it is
  // passed over once.
  bool description = true;
  while (inner.remaining() > 0) {
    const std::size_t start = inner.position();
    auto header = jumbf::read_box_header(inner);
    if (!header || header->kind == jumbf::JumbfBoxType::Empty) break;
    // The room left is found by subtracting `start`, not by adding to the length, so a huge length
    // cannot wrap around. With 92 inner bytes and start 30, a length of 62 fits and 63 ends the
    // list.
    if (header->length < header->header_size || header->length > inner.data().size() - start) {
      break;
    }
    // Reading the header left the cursor inside the box; this moves it to the next one before
    // either `continue` can be reached.
    inner.seek(start + header->length);
    if (description) {
      description = false;
      continue;
    }
    if (header->kind != jumbf::JumbfBoxType::Jumb) continue;
    payloads.push_back(
        inner.data().subspan(start + header->header_size, header->length - header->header_size));
  }
  return payloads;
}

// One manifest box as a claim; nothing for a box of another kind, which is skipped.
Result<std::optional<Claim>> load_manifest(const JumbfSuperBox& manifest, StatusLog& log) {
  const std::string uuid = manifest.desc_box().uuid();
  if (uuid != jumbf::kManifestUuid && uuid != jumbf::kUpdateManifestUuid) return std::nullopt;

  // Claim boxes are counted before children_by_type runs, because that map keeps one box per type
  // and would hide a second claim.
  std::size_t claim_boxes = 0;
  for (std::size_t i = 0; i < manifest.child_count(); ++i) {
    const auto* child = manifest.child(i).as<JumbfSuperBox>();
    if (!child) return fail(Error::Kind::JumbfBoxNotFound);
    if (child->desc_box().uuid() == jumbf::kClaimUuid && ++claim_boxes == 2) {
      // The result of push_checked is dropped on purpose: loading fails here whether or not the
      // log is set to stop on errors.
      Error error = ManifestBoxError(BoxKind::C2paMultipleClaimBoxes);
      (void)log.push_checked(
          log_entry(kMultipleClaimBoxes).with_code(kClaimMultipleCode).with_error(error), error);
      return fail(std::move(error));
    }
  }
  auto children = Store::children_by_type(manifest);
  if (!children) return fail(std::move(children.error()));

  const JumbfSuperBox* claim_box = find_child(*children, jumbf::kClaimUuid);
  if (!claim_box) return fail(ManifestBoxError(BoxKind::ClaimSuperboxNotFound));
  // This counts the content boxes inside the one claim box, whereas the loop above counted the
  // claim boxes themselves.
  if (claim_box->child_count() > 1) {
    return fail(ManifestBoxError::duplicate_claim_box(claim_box->desc_box().label()));
  }
  const auto* claim_cbor = claim_box->child_as_cbor_box(0);
  if (!claim_cbor) {
    // A claim stored as JSON instead of CBOR marks the pre-release format. The entry has no code
    // of its own, so its status code is later derived from the error text.
    Error error = claim_box->child_as_json_box(0) ? Error(Error::Kind::PrereleaseError)
                                                  : Error(ManifestBoxError(BoxKind::ClaimBoxData));
    log.push(log_entry(kClaimDataError).with_error(error));
    return fail(std::move(error));
  }
  const JumbfSuperBox* signature_box = find_child(*children, jumbf::kSignatureUuid);
  if (!signature_box) return fail(ManifestBoxError(BoxKind::ClaimSignatureBoxNotFound));
  const auto* signature = signature_box->child_as_cbor_box(0);
  if (!signature) return fail(Error::Kind::JumbfBoxNotFound);

  // The claim has to be decoded before the assertion store is read, because assertion_from_box
  // looks up each box among the references it lists.
  auto claim = Claim::from_loaded_bytes(manifest.desc_box().label(), claim_cbor->data());
  if (!claim) return fail(std::move(claim.error()));
  // The type of the manifest box, not the claim's content, decides whether this is an update
  // manifest.
  claim->update_manifest = uuid == jumbf::kUpdateManifestUuid;
  claim->signature_bytes = copy_of(signature->data());

  const JumbfSuperBox* assertion_store = find_child(*children, jumbf::kAssertionStoreUuid);
  if (!assertion_store) return fail(ManifestBoxError(BoxKind::AssertionStoreSuperboxNotFound));
  // Only the first assertion that loads tells whether the manifest is of the pre-release format.
  bool check_prerelease = true;
  for (std::size_t i = 0; i < assertion_store->child_count(); ++i) {
    const auto* box = assertion_store->child(i).as<JumbfSuperBox>();
    if (!box) return fail(Error::Kind::JumbfBoxNotFound);
    auto entry = Store::assertion_from_box(*claim, *box, box->desc_box().label(), check_prerelease);
    if (entry) {
      claim->claim_assertions.push_back(std::move(*entry));
      // Cleared only after a success. If the first box fails and the log lets loading go on, the
      // second one is still checked.
      check_prerelease = false;
    } else if (entry.error() == Error::Kind::PrereleaseError) {
      log.push(log_entry(kAssertionError).with_error(entry.error()));
      return fail(std::move(entry.error()));
    } else if (auto logged = log.push_checked(log_entry(kAssertionError).with_error(entry.error()),
                                              entry.error());
               !logged) {
      return fail(std::move(logged.error()));
    }
  }

  if (const JumbfSuperBox* credentials = jumbf::find_credential_store(*children)) {
    if (auto loaded = load_credentials(*credentials, *claim); !loaded) {
      return fail(std::move(loaded.error()));
    }
  }
  return std::move(*claim);
}

}  // namespace

// --- Claims ----------------------------------------------------------------------------------

Result<std::string> Store::append_claim(Claim claim) {
  // A new claim may only follow a signed one. An empty store has no active claim and passes.
  if (const Claim* active = active_claim(); active && active->signature_bytes.empty()) {
    return fail(Error::Kind::ClaimUnsigned);
  }
  if (claim.signature.empty()) {
    claim.signature = claim.jumbf_root + "=" + std::string(jumbf::kSignatureLabel);
  }
  // Ingredients are gathered and checked before any member changes, so a missing one leaves the
  // store as it was. The pointers refer into `claim` and must be used before it is moved below.
  std::vector<const Claim*> pending;
  for (const auto& [ingredient_label, ingredient_claims] : claim.ingredient_claims) {
    bool has_own = false;
    for (const auto& ingredient_claim : ingredient_claims) {
      pending.push_back(&ingredient_claim);
      has_own = has_own || ingredient_claim.label == ingredient_label;
    }
    // Each ingredient label must have a claim of that same label among its claims; the others
    // there are brought along with it.
    if (!has_own) return fail(Error::Kind::IngredientNotFound);
  }
  provenance_path_ = claim_uri(claim.label);
  active_label_ = claim.label;
  for (const Claim* ingredient_claim : pending) {
    // A label already in the store keeps its present claim. As the map grows inside this loop, a
    // claim shared by two ingredients is added once as well.
    if (claims_map_.contains(ingredient_claim->label)) continue;
    claims_map_[ingredient_claim->label] = claims_.size();
    claims_.push_back(*ingredient_claim);
  }
  std::string label = claim.label;
  // The new claim goes in after its ingredients, so it is the last one. The label was copied
  // beforehand because the claim is moved here.
  push_claim(label, std::move(claim));
  return label;
}

void Store::push_claim(std::string label, Claim claim) {
  // The index is taken before the claim is added: with three claims present, the new one gets
  // index 3.
  claims_map_[std::move(label)] = claims_.size();
  claims_.push_back(std::move(claim));
}

// Gives null for an unknown label, so callers must test the result.
const Claim* Store::claim_by_label(std::string_view label) const {
  auto found = claims_map_.find(std::string(label));
  if (found == claims_map_.end() || found->second >= claims_.size()) return nullptr;
  return &claims_[found->second];
}

Claim* Store::claim_by_label(std::string_view label) {
  // Reuses the const lookup. Casting const away is legal because this overload runs on a non-const
  // store.
  return const_cast<Claim*>(std::as_const(*this).claim_by_label(label));
}

Claim* Store::active_claim() { return const_cast<Claim*>(std::as_const(*this).active_claim()); }

const Claim* Store::active_claim() const {
  // The label itself, not the label parsed back out of the claim's URI, which a label holding
  // "/" or "=" would bend.
  if (active_label_) return claim_by_label(*active_label_);
  // push_claim sets no active label, so in a store filled by from_jumbf the last claim read is the
  // active one.
  if (claims_.empty()) return nullptr;
  return claim_by_label(claims_.back().label);
}

// --- Writing ---------------------------------------------------------------------------------

std::vector<std::uint8_t> Store::placeholder_signature(const Claim& claim, std::size_t min_size) {
  std::string text = std::string(kPlaceholderPrefix) + claim.label;
  std::vector<std::uint8_t> placeholder = bytes_of(utils::placeholder_hash_text(bytes_of(text)));
  // Only ever lengthens. If the text had 64 bytes, a min_size of 100 would add 36 zero bytes,
  // while a min_size of 40 would leave it at 64.
  if (placeholder.size() < min_size) placeholder.resize(min_size, 0);
  return placeholder;
}

Result<WrittenStore> Store::write_marked(std::size_t min_size, const Claim* marked) const {
  WrittenStore written;
  jumbf::VectorSink sink(written.bytes);
  // Declared before `root`, so it outlives the boxes that refer to it. The same sink and buffer
  // must be used for the write below, or no offset is noted.
  SignatureMark mark{marked, &sink, &written.bytes};
  auto root = superbox(jumbf::kStoreLabel, jumbf::kC2paUuid);
  // Taken by reference because manifest_box compares the claim's address with the marked one; a
  // copy would never match.
  for (const auto& claim : claims_) {
    auto manifest = manifest_box(claim, min_size, &mark);
    if (!manifest) return fail(std::move(manifest.error()));
    root.add_box(std::move(*manifest));
  }
  if (auto r = root.write_box(sink); !r) return fail(std::move(r.error()));
  if (written.bytes.empty()) return fail(Error::Kind::JumbfCreationError);
  if (marked) {
    // Reports a marked claim that was never written as an error, instead of returning an offset
    // that means nothing.
    if (!mark.offset) return fail(Error::Kind::JumbfCreationError);
    written.signature_offset = *mark.offset;
  }
  return written;
}

Result<std::vector<std::uint8_t>> Store::write_jumbf(std::size_t min_size) const {
  // Without a marked claim no offset is looked for, and only the bytes are handed on.
  auto written = write_marked(min_size, nullptr);
  if (!written) return fail(std::move(written.error()));
  return std::move(written->bytes);
}

Result<WrittenStore> Store::write_jumbf_for_signing(std::size_t min_size) const {
  const Claim* active = active_claim();
  // There has to be an active claim, since its signature is the one whose offset the caller
  // receives.
  if (!active) return fail(Error::Kind::ClaimEncoding);
  return write_marked(min_size, active);
}

// --- Reading ---------------------------------------------------------------------------------

Result<jumbf::ChildrenByType> Store::children_by_type(const JumbfSuperBox& box) {
  jumbf::ChildrenByType children;
  for (std::size_t i = 0; i < box.child_count(); ++i) {
    const auto* child = box.child(i).as<JumbfSuperBox>();
    if (!child) return fail(Error::Kind::JumbfBoxNotFound);
    // A later box of the same type replaces an earlier one. The map points into `box`, which must
    // therefore outlive it.
    children[child->desc_box().uuid()] = child;
  }
  return children;
}

Result<ClaimAssertion> Store::assertion_from_box(const Claim& claim, const JumbfSuperBox& box,
                                                 std::string_view label, bool check_prerelease) {
  // The base label is used to load the content. The reference lookup and the hash below use the
  // full label, so that instances stay apart.
  auto [base_label, instance] = assertion_label_and_instance(label);
  const std::string instance_label = label_with_instance(base_label, instance);
  // The reference must name the box's label whole: a part of it would let one instance answer
  // for another.
  auto reference = std::ranges::find_if(claim.assertions, [&](const HashedUri& uri) {
    return jumbf::uri_names_assertion(uri.url, label);
  });
  // A box that the claim does not refer to is reported as a hash mismatch, before its content is
  // looked at.
  if (reference == claim.assertions.end()) {
    return fail(AssertionDecodeError{instance_label, std::nullopt, std::string(kUnknownContentType),
                                     AssertionDecodeErrorKind::Kind::DataHashMismatch});
  }
  // An algorithm named by the reference itself takes precedence over the one of the claim.
  const std::string alg(reference->alg ? std::string_view(*reference->alg) : claim.hash_alg());
  const auto& salt = box.desc_box().salt();

  auto loaded = load_assertion(box, base_label);
  if (!loaded) return fail(std::move(loaded.error()));
  // The digest is taken over an assertion box rebuilt with the full label and the salt that was
  // read, so both must be passed on unchanged. It is recorded in the result, not compared with the
  // reference here.
  auto hash = Claim::assertion_box(label, loaded->assertion, salt, alg);
  if (!hash) return fail(std::move(hash.error()));
  if (check_prerelease) {
    // Manifests of the pre-release format recorded the digest of the data itself; released
    // ones record that of the box, which never equals it.
    auto data_hash = utils::hash_bytes_with_exclusions(alg, loaded->data);
    // If the digest of the data cannot be computed, the check is passed over and the assertion
    // loads as usual.
    if (data_hash && *data_hash == reference->hash) return fail(Error::Kind::PrereleaseError);
  }
  return ClaimAssertion::from_box_data(std::move(loaded->assertion), label, *hash, alg, salt);
}

Result<Store> Store::from_jumbf(std::span<const std::uint8_t> bytes, StatusLog& log) {
  if (bytes.empty()) return fail(Error::Kind::JumbfNotFound);
  Store store;
  jumbf::Cursor cursor(bytes);
  auto root = jumbf::read_superbox(cursor);
  if (!root) return fail(std::move(root.error()));
  // The root must be of the C2PA type. The failure is logged and returned, whatever the log's stop
  // setting.
  if (root->desc_box().uuid() != jumbf::kC2paUuid) {
    Error error = ManifestBoxError(BoxKind::C2paBlockNotFound);
    (void)log.push_checked(log_entry(kC2paBoxNotFound).with_error(error), error);
    return fail(std::move(error));
  }
  // Taken from the input bytes instead of the parsed boxes, so a claim can keep its manifest
  // exactly as it was read.
  const auto payloads = child_superbox_payloads(bytes);
  for (std::size_t i = 0; i < root->child_count(); ++i) {
    const auto* manifest = root->child(i).as<JumbfSuperBox>();
    if (!manifest) return fail(Error::Kind::JumbfBoxNotFound);
    auto claim = load_manifest(*manifest, log);
    if (!claim) return fail(std::move(claim.error()));
    // A box of another kind is skipped but still counts in `i`, which keeps the index in step with
    // `payloads`.
    if (!*claim) continue;
    // Payloads are matched to children by position, so they are used only if both lists have the
    // same length. Otherwise a claim could receive the bytes of another manifest.
    if (payloads.size() == root->child_count()) {
      (*claim)->loaded_manifest_payload = copy_of(payloads[i]);
    }
    // Copied first because the claim, label included, is moved in the next call.
    std::string label = (*claim)->label;
    store.push_claim(std::move(label), std::move(**claim));
  }
  return store;
}

// --- Validation statuses ---------------------------------------------------------------------

std::vector<ValidationStatus> Store::failure_statuses(const StatusLog& log) const {
  std::vector<ValidationStatus> statuses = log.failures();
  const Claim* active = active_claim();
  // Without an active claim there are no recorded ingredient statuses to compare with, so the
  // failures are returned unfiltered.
  if (!active) return statuses;
  // The lambda runs only if some failure does not name the active manifest, so the ingredient
  // assertions are not decoded without need.
  return drop_ingredient_failures(std::move(statuses), active->label, [&] {
    std::vector<ValidationStatus> recorded;
    for (const ClaimAssertion* entry : active->ingredient_assertions()) {
      // An ingredient assertion that does not decode records nothing to leave out.
      auto ingredient = IngredientAssertion::from_assertion(entry->assertion);
      if (!ingredient || !ingredient->validation_status) continue;
      // The statuses of all ingredients are pooled, so a failure is dropped if any one of them had
      // recorded it.
      recorded.insert(recorded.end(), ingredient->validation_status->begin(),
                      ingredient->validation_status->end());
    }
    return recorded;
  });
}

}  // namespace c2pa
