/*
 * Collects what is to be said of an asset (its title, format, thumbnail, ingredients, credentials
 * and assertions) and turns it into a claim in a store. A claim is built in a fixed order:
 * credentials and ingredients go in first, since the assertions after them may link to their URIs.
 * Embedding builds the store twice, once to stage the save and once more when the thumbnail is
 * ready, so the claim's label has to be settled before the first build. Failures travel up as
 * Result values, except that a thumbnail which can't be made is simply left out.
 */
#include "c2pa/manifest.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <future>
#include <memory>
#include <unordered_map>

#include "c2pa/assertions/thumbnail.hpp"
#include "c2pa/asset_handler.hpp"
#include "c2pa/cbor/encoder.hpp"
#include "c2pa/embedded_xmp.hpp"
#include "c2pa/json.hpp"
#include "c2pa/log.hpp"
#include "c2pa/store.hpp"
#include "c2pa/thumbnail.hpp"
#include "c2pa/utf8.hpp"
#include "utils/temp_file.hpp"

namespace c2pa {

namespace {

constexpr std::string_view kLogTarget = "c2pa::manifest";
constexpr std::string_view kUnknownFormat = "application/octet-stream";
constexpr std::string_view kJsonContentType = "application/json";
constexpr std::string_view kParentAlreadyAdded = "Parent parent already added";
constexpr std::string_view kAuthor = "author";
constexpr std::string_view kIdentifier = "identifier";
constexpr std::string_view kCredential = "credential";
constexpr std::string_view kIngredientParameter = "ingredient";
constexpr std::size_t kSaltLength = 16;

bool same_hash(const Ingredient& a, const Ingredient& b) {
  // An ingredient without a hash matches nothing, not even another without one, so unhashed
  // ingredients are never taken for duplicates.
  return a.hash() && a.hash() == b.hash();
}

// The pointer leads into the list itself and holds only until the list next changes; null means
// that no listed ingredient has the same hash.
const Ingredient* duplicate_of(const std::vector<Ingredient>& list, const Ingredient& ingredient) {
  auto found = std::ranges::find_if(
      list, [&](const Ingredient& listed) { return same_hash(ingredient, listed); });
  return found == list.end() ? nullptr : &*found;
}

std::string compact_json(const nlohmann::json& value) {
  std::string text;
  json::append_value(text, value);
  return text;
}

// The JSON of an assertion read as one of the typed assertions.
template <class T>
Result<T> typed(const ManifestAssertion& assertion) {
  // Data that isn't JSON fails here with UnsupportedType, before any decoding; a decode error
  // below also carries the assertion's label.
  auto value = assertion.json_data();
  if (!value) return fail(std::move(value.error()));
  auto read = T::from_json_value(value->get());
  if (!read) {
    return fail(
        AssertionDecodeError{assertion.label, std::nullopt, std::string(kJsonContentType),
                             AssertionDecodeErrorKind::json_error(
                                 std::make_shared<json::JsonError>(std::move(read.error())))});
  }
  return std::move(*read);
}

// The value of `key` among the object's other members, read as a list of T; none when it is
// absent or not such a list.
template <class T>
std::optional<std::vector<T>> list_member(const JsonMap& members, std::string_view key) {
  auto found = members.find(key);
  if (found == members.end() || !found->second.is_array()) return std::nullopt;
  std::vector<T> list;
  // One element that can't be read discards the whole list, while an empty array gives an empty
  // list rather than none. Callers can thus tell "nothing usable" from "no entries".
  for (const auto& element : found->second) {
    auto read = T::from_json_value(element);
    if (!read) return std::nullopt;
    list.push_back(std::move(*read));
  }
  return list;
}

using UriMap = std::unordered_map<std::string, HashedUri>;

// Links every author whose identifier names a credential of the claim to that credential.
Result<SchemaDotOrg> link_authors(SchemaDotOrg work, const UriMap& credentials) {
  // These are copies of the authors, so links made below reach the work only through the insert at
  // the end. A work whose author is a single object instead of an array is returned unchanged.
  auto authors = list_member<SchemaDotOrg>(work.other, kAuthor);
  if (!authors) return work;
  for (auto& author : *authors) {
    auto identifier = author.other.find(kIdentifier);
    if (identifier == author.other.end() || !identifier->second.is_string()) continue;
    auto credential = credentials.find(identifier->second.get<std::string>());
    if (credential == credentials.end()) continue;
    // The author is moved from here and is a valid entry again only after the assignment below; a
    // failure in between abandons the whole list.
    auto linked = add_author_credential(std::move(author), credential->second);
    if (!linked) return fail(std::move(linked.error()));
    author = std::move(*linked);
  }
  return std::move(work).insert(std::string(kAuthor), *authors);
}

// Gives every action that names one of the claim's ingredients by instance id, and has no
// ingredient yet, a link to that ingredient's assertion.
Result<Actions> link_ingredients(Actions actions, const UriMap& ingredients) {
  for (auto& action : actions.actions) {
    // An ingredient parameter that is already set wins over the lookup, so links given by the
    // caller are kept.
    if (!action.instance_id || action.get_parameter(kIngredientParameter)) continue;
    auto ingredient = ingredients.find(*action.instance_id);
    if (ingredient == ingredients.end()) continue;
    auto linked = Action(action).set_parameter(kIngredientParameter, ingredient->second);
    if (!linked) return fail(std::move(linked.error()));
    action = std::move(*linked);
  }
  return actions;
}

// One of the manifest's own assertions, by its label, else by its kind.
Result<HashedUri> add_manifest_assertion(Claim& claim, const ManifestAssertion& assertion,
                                         const UriMap& credentials, const UriMap& ingredients) {
  // The three known labels are tested before the kind, so an assertion with the Exif label is read
  // as Exif even if its kind says Uri.
  if (assertion.label == kExifLabel) {
    auto exif = assertion.to_exif();
    if (!exif) return fail(std::move(exif.error()));
    return claim.add_exif_salted(*exif, kSaltLength);
  }
  if (assertion.label == kCreativeWorkLabel) {
    auto work = assertion.to_creative_work();
    if (!work) return fail(std::move(work.error()));
    auto linked = link_authors(std::move(*work), credentials);
    if (!linked) return fail(std::move(linked.error()));
    return claim.add_creative_work_salted(CreativeWork{std::move(*linked)}, kSaltLength);
  }
  if (assertion.label == kActionsLabel) {
    auto actions = assertion.to_actions();
    if (!actions) return fail(std::move(actions.error()));
    auto linked = link_ingredients(std::move(*actions), ingredients);
    if (!linked) return fail(std::move(linked.error()));
    // Actions are the one sort of assertion added here without a salt.
    return claim.add_actions(*linked);
  }
  // An assertion that names no kind is stored as CBOR, although its data is held as JSON: the
  // encoder converts {"a": 1} to a one-entry CBOR map.
  switch (assertion.kind.value_or(ManifestAssertionKind::Cbor)) {
    case ManifestAssertionKind::Cbor: {
      auto value = assertion.json_data();
      if (!value) return fail(std::move(value.error()));
      cbor::Encoder encoder;
      encoder.json(value->get());
      return claim.add_cbor_salted(CborAssertion{assertion.label, encoder.take()}, kSaltLength);
    }
    case ManifestAssertionKind::Json: {
      auto value = assertion.json_data();
      if (!value) return fail(std::move(value.error()));
      return claim.add_json_salted(JsonAssertion{assertion.label, compact_json(value->get())},
                                   kSaltLength);
    }
    // These kinds have no encoding here and end in the AssertionEncoding error below, which fails
    // the whole claim.
    case ManifestAssertionKind::Binary:
    case ManifestAssertionKind::Uri:
      break;
  }
  return fail(Error::Kind::AssertionEncoding);
}

// True for anything stat can reach, directories included. False covers more than a missing file: a
// dangling link or a parent directory that may not be searched gives the same answer.
bool metadata_readable(const std::filesystem::path& path) {
  struct stat info;
  return ::stat(path.c_str(), &info) == 0;
}

}  // namespace

// --- ManifestAssertion -----------------------------------------------------------------------

ManifestAssertion ManifestAssertion::with_label_and_data(std::string label, nlohmann::json data) {
  return ManifestAssertion{std::move(label), std::move(data), std::nullopt, std::nullopt};
}

// The reference points into this assertion, so it must not outlive it.
Result<std::reference_wrapper<const nlohmann::json>> ManifestAssertion::json_data() const {
  const auto* value = std::get_if<nlohmann::json>(&data);
  if (!value) return fail(Error::Kind::UnsupportedType);
  return std::cref(*value);
}

Result<Actions> ManifestAssertion::to_actions() const { return typed<Actions>(*this); }
Result<SchemaDotOrg> ManifestAssertion::to_creative_work() const {
  return typed<SchemaDotOrg>(*this);
}
Result<Exif> ManifestAssertion::to_exif() const { return typed<Exif>(*this); }

// --- Manifest --------------------------------------------------------------------------------

Manifest::Manifest(std::string claim_generator)
    : claim_generator_(std::move(claim_generator)),
      format_(kUnknownFormat),
      instance_id_(new_xmp_id("i")) {}

// A second parent is an error, but an ingredient whose hash is already listed counts as success:
// the list stays as it was, and the entry already there is not made the parent.
Result<void> Manifest::add_parent_ingredient(Ingredient ingredient) {
  if (std::ranges::any_of(ingredients_, &Ingredient::is_parent)) {
    log::get(kLogTarget)->error("parent already added");
    return fail(Error(Error::Kind::BadParam, std::string(kParentAlreadyAdded)));
  }
  if (duplicate_of(ingredients_, ingredient)) {
    log::get(kLogTarget)->warn("duplicate parent {}", ingredient.title());
    return {};
  }
  ingredient.set_is_parent();
  // The parent goes to the front, ahead of components added earlier, so build_claim links it into
  // the claim first.
  ingredients_.insert(ingredients_.begin(), std::move(ingredient));
  return {};
}

// A duplicate is dropped with only a warning, so the caller can't tell from the call whether the
// list grew.
void Manifest::add_component_ingredient(Ingredient ingredient) {
  if (duplicate_of(ingredients_, ingredient)) {
    log::get(kLogTarget)->warn("duplicate ingredient {}", ingredient.title());
    return;
  }
  ingredients_.push_back(std::move(ingredient));
}

void Manifest::add_json_assertion(std::string_view label, const nlohmann::json& value) {
  assertions_.push_back(ManifestAssertion::with_label_and_data(std::string(label), value));
}

void Manifest::add_credential(const nlohmann::json& value) {
  // The list stays absent until the first credential arrives; build_claim treats an absent list as
  // an empty one.
  if (!credentials_) credentials_.emplace();
  credentials_->push_back(value);
}

void Manifest::fill_from_asset(const std::filesystem::path& path) {
  fill_info_from_asset(path);
  // A thumbnail set beforehand is kept, and a failure to make one is ignored.
  if (!thumbnail_) {
    if (auto made = thumbnail_from_file(path)) thumbnail_ = std::move(*made);
  }
}

void Manifest::fill_info_from_asset(const std::filesystem::path& path,
                                    const std::filesystem::path* read) {
  // With `read` given, the title and format still come from the name in `path`, while the XMP
  // comes from the other file. This lets a destination be described before it exists.
  Ingredient info = read != nullptr ? file_info(path, *read) : asset_file_info(path);
  format_ = info.format();
  instance_id_ = info.instance_id();
  // Only the title yields to a value set earlier; format and instance id are overwritten on each
  // call.
  if (!title_) title_ = info.title();
}

Result<std::filesystem::path> Manifest::prepare_destination(
    const std::filesystem::path& source, const std::filesystem::path& destination) {
  auto read_from = ready_destination(source, destination);
  // The information is taken from the destination, which is sure to exist once ready_destination
  // has succeeded.
  if (read_from) fill_from_asset(destination);
  return read_from;
}

Result<std::filesystem::path> Manifest::ready_destination(
    const std::filesystem::path& source, const std::filesystem::path& destination) {
  if (!metadata_readable(source)) {
    return fail(Error(Error::Kind::FileNotFound, utf8::lossy(source.native())));
  }
  // The returned path is the one the save should read. An existing destination is left untouched
  // and the source is read; a new one is first made as a copy and then serves as its own input.
  if (metadata_readable(destination)) return source;
  // Through a file beside the destination, so that a failed copy leaves nothing behind.
  if (auto r = utils::copy_file_over(source, destination); !r) return fail(std::move(r.error()));
  return destination;
}

Result<Claim> Manifest::build_claim() const {
  const std::string generator =
      claim_generator_ + " " + std::string(kLibraryName) + "/" + std::string(kLibraryVersion);
  // Without a fixed label each call generates its own, so two builds that must describe the same
  // claim need label_ set beforehand.
  Claim claim = label_ ? Claim::with_label(generator, *label_)
                       : Claim::with_generated_label(generator, vendor);
  // With no placement, or with Embedded, the claim keeps the placement it was created with. A
  // missing URL is handed to the setters as empty text, and their refusal ends the build.
  if (placement_) {
    switch (placement_->kind) {
      case ClaimPlacement::Kind::Embedded:
        break;
      case ClaimPlacement::Kind::SideCarOnly:
        claim.placement = *placement_;
        break;
      case ClaimPlacement::Kind::RemoteUrl:
        if (auto r = claim.set_remote_url(placement_->url.value_or("")); !r) return fail(r.error());
        break;
      case ClaimPlacement::Kind::EmbeddedAndRemoteUrl:
        if (auto r = claim.set_embedded_and_remote_url(placement_->url.value_or("")); !r) {
          return fail(r.error());
        }
        break;
    }
  }
  claim.title = title_;
  claim.format = format_;
  claim.instance_id = instance_id_;

  if (thumbnail_) {
    const auto& [format, image] = *thumbnail_;
    auto added = claim.add_thumbnail(
        assertions::Thumbnail::make(thumbnail_label_for_format(kClaimThumbnail, format), image));
    if (!added) return fail(std::move(added.error()));
  }

  // Maps each credential's id to its URI in the claim, for link_authors. If two credentials share
  // an id, both are passed to the claim but authors link to the later one.
  UriMap credentials;
  for (const auto& credential : credentials_.value_or(std::vector<nlohmann::json>{})) {
    // The same text serves for the id and for the claim, so the id belongs to exactly what is
    // added.
    const std::string text = compact_json(credential);
    auto id = credential_id(text);
    if (!id) return fail(std::move(id.error()));
    auto added = claim.add_credential(text);
    if (!added) return fail(std::move(added.error()));
    credentials.insert_or_assign(std::move(*id), std::move(*added));
  }

  // Keyed by instance id, the value by which actions name their ingredients; as above, the later
  // of two equal ids is the one linked.
  UriMap ingredients;
  for (const auto& ingredient : ingredients_) {
    auto linked = ingredient.link_into_claim(claim, redactions_);
    if (!linked) return fail(std::move(linked.error()));
    ingredients.insert_or_assign(ingredient.instance_id(), std::move(*linked));
  }

  // This has to come last: a credential or ingredient not yet in the maps would be passed over
  // without an error, leaving its author or action unlinked.
  for (const auto& assertion : assertions_) {
    auto added = add_manifest_assertion(claim, assertion, credentials, ingredients);
    if (!added) return fail(std::move(added.error()));
  }
  return claim;
}

// The manifest itself is unchanged, so this can be called again after a field changes; the embed
// relies on that.
Result<Store> Manifest::into_store() const {
  auto claim = build_claim();
  if (!claim) return fail(std::move(claim.error()));
  Store store;
  if (auto appended = store.append_claim(std::move(*claim)); !appended) {
    return fail(std::move(appended.error()));
  }
  return store;
}

// Builds a trial store to learn whether the finished one would fit, before any file is written.
// Destinations that aren't BMFF pass unchecked, as does an unreadable source, which
// ready_destination reports later as FileNotFound.
Result<void> Manifest::check_room(const std::filesystem::path& source,
                                  const std::filesystem::path& destination, std::size_t reserve) {
  auto type = supported_asset_type(destination);
  if (!type || !is_bmff_type(*type) || !metadata_readable(source)) return {};
  // The destination is read as the embed reads it; when it is new, it is to be the source's copy.
  const std::filesystem::path& read = metadata_readable(destination) ? destination : source;
  if (!thumbnail_) {
    // A thumbnail already being made is waited for, since the trial store should contain what the
    // final one will. The result is kept in the manifest, so the embed need not make it again.
    auto made = pending_thumbnail_.valid() ? pending_thumbnail_.get() : thumbnail_from_file(read);
    if (made) thumbnail_ = std::move(*made);
  }
  // Set on the manifest before it is copied, so that the trial claim and the embedded one carry
  // the same label.
  if (!label_) label_ = Claim::generated_label(vendor);
  // The trial works on a copy because filling in the asset's information would overwrite this
  // manifest's format and instance id, and may set its title.
  Manifest probe = *this;
  probe.fill_info_from_asset(destination, &read);
  auto store = probe.into_store();
  if (!store) return fail(std::move(store.error()));
  return store->check_room(source, destination, reserve);
}

Result<std::vector<std::uint8_t>> Manifest::embed_via_remote_signer(
    const std::filesystem::path& source, const std::filesystem::path& destination,
    const AsyncClaimSigner& signer) {
  // Done first because the next step may create the destination; a store that doesn't fit then
  // leaves no new file.
  if (auto r = check_room(source, destination, signer.reserved_signature_size()); !r) {
    return fail(std::move(r.error()));
  }
  auto read_from = ready_destination(source, destination);
  if (!read_from) return fail(std::move(read_from.error()));
  // Only the information is filled in here; fill_from_asset would also make the thumbnail and hold
  // up everything after it.
  fill_info_from_asset(destination);
  // The thumbnail takes longer than anything else before the store is complete, and needs the
  // asset alone: it is made while the working copy is made and linked to the store. That link
  // names the claim, so its label is fixed now.
  ThumbnailInProgress thumbnail;
  if (!thumbnail_) {
    // A thumbnail started earlier is taken over rather than begun a second time.
    thumbnail = pending_thumbnail_.valid() ? pending_thumbnail_ : thumbnail_meanwhile(destination);
  }
  if (!label_) label_ = Claim::generated_label(vendor);
  // If the thumbnail is still in progress, this store lacks it. It serves only to stage the save;
  // the store that gets signed is built afterwards.
  auto sketch = into_store();
  if (!sketch) return fail(std::move(sketch.error()));
  auto staged = sketch->stage_save(*read_from, destination);
  // A thumbnail no longer wanted is stopped as its last holder lets it go.
  if (!staged) return fail(std::move(staged.error()));
  if (thumbnail.valid()) {
    // Waits for the result. When none could be made, thumbnail_ stays empty and the asset is
    // signed without one.
    if (const auto& made = thumbnail.get()) thumbnail_ = *made;
  }
  // Built anew to take in the thumbnail, under the label fixed above, so the link to the store
  // made during staging still names this claim.
  auto store = into_store();
  if (!store) return fail(std::move(store.error()));
  return store->finish_save_with_remote_signer(std::move(*staged), signer, destination);
}

// --- Asset information -----------------------------------------------------------------------

Ingredient asset_file_info(const std::filesystem::path& path) { return file_info(path, path); }

// The two paths may differ: `named` supplies title and format and need not exist, while `read`
// supplies the XMP. If it can't be opened, the result simply has no document id or provenance.
Ingredient file_info(const std::filesystem::path& named, const std::filesystem::path& read) {
  TitleAndFormat names = title_and_format_from_path(named);
  embedded_xmp::XmpProvenance xmp;
  if (auto file = FileStream::open(read))
    xmp = embedded_xmp::read_xmp_provenance(*file, names.format);
  // An asset without an instance id in its XMP gets a fresh one on each call, so two reads of the
  // same file can give different ids.
  Ingredient info(std::move(names.title), std::move(names.format),
                  xmp.instance_id.value_or(new_xmp_id("i")));
  if (xmp.document_id) info.set_document_id(std::move(*xmp.document_id));
  if (xmp.provenance) info.set_provenance(std::move(*xmp.provenance));
  return info;
}

Result<SchemaDotOrg> add_author_credential(SchemaDotOrg author, const HashedUri& credential) {
  // Existing credentials are kept and the new one goes last: two become three. A member that is
  // missing or can't be read as a list of URIs is replaced by a list holding just the new one.
  auto list = list_member<HashedUri>(author.other, kCredential).value_or(std::vector<HashedUri>{});
  list.push_back(credential);
  auto array = nlohmann::json::array();
  for (const auto& uri : list) array.push_back(uri.to_json_value());
  author.other[std::string(kCredential)] = std::move(array);
  return author;
}

}  // namespace c2pa
