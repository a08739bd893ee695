// A manifest: everything one claim is to say, gathered before the claim exists, and where its
// manifest store is to go. The embed flow fills one from the caller's definition, completes it
// from the asset, and turns it into a claim inside a new store that the save signs and embeds.
#pragma once

#include <cstdint>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "c2pa/assertions/actions.hpp"
#include "c2pa/assertions/exif.hpp"
#include "c2pa/assertions/schema_org.hpp"
#include "c2pa/async_claim_signer.hpp"
#include "c2pa/claim.hpp"
#include "c2pa/error.hpp"
#include "c2pa/hashed_uri.hpp"
#include "c2pa/ingredient.hpp"
#include "c2pa/thumbnail.hpp"

namespace c2pa {

class Store;

// What the library adds to every claim generator.
inline constexpr std::string_view kLibraryName = "c2pa-kit";
inline constexpr std::string_view kLibraryVersion = "0.16.0";

enum class ManifestAssertionKind : std::uint8_t { Cbor, Json, Binary, Uri };

// The content of a manifest assertion: a JSON value, or bytes.
using ManifestData = std::variant<nlohmann::json, std::vector<std::uint8_t>>;

// One assertion as a manifest definition gives it: a label and its data.
struct ManifestAssertion {
  std::string label;
  ManifestData data;
  // Travels with the assertion; nothing uses it.
  std::optional<std::uint64_t> instance;
  // None counts as Cbor.
  std::optional<ManifestAssertionKind> kind;

  friend bool operator==(const ManifestAssertion&, const ManifestAssertion&) = default;

  static ManifestAssertion with_label_and_data(std::string label, nlohmann::json data);

  // UnsupportedType for byte data.
  Result<std::reference_wrapper<const nlohmann::json>> json_data() const;
  // The typed assertions; UnsupportedType for byte data, AssertionDecoding naming the label for
  // JSON of another shape.
  Result<Actions> to_actions() const;
  Result<SchemaDotOrg> to_creative_work() const;
  Result<Exif> to_exif() const;
};

class Manifest {
 public:
  // Format "application/octet-stream" and a new "xmp:iid:" instance id.
  explicit Manifest(std::string claim_generator);

  // The prefix of a generated claim label.
  std::optional<std::string> vendor;

  const std::string& claim_generator() const { return claim_generator_; }
  const std::optional<std::string>& title() const { return title_; }
  const std::string& format() const { return format_; }
  const std::string& instance_id() const { return instance_id_; }
  const std::optional<Thumbnail>& thumbnail() const { return thumbnail_; }
  const std::vector<Ingredient>& ingredients() const { return ingredients_; }
  const std::optional<std::vector<nlohmann::json>>& credentials() const { return credentials_; }
  const std::vector<ManifestAssertion>& assertions() const { return assertions_; }
  const std::optional<std::vector<std::string>>& redactions() const { return redactions_; }
  const std::optional<std::string>& label() const { return label_; }
  const std::optional<ClaimPlacement>& placement() const { return placement_; }

  void set_title(std::string title) { title_ = std::move(title); }
  void set_label(std::string label) { label_ = std::move(label); }
  // The claim thumbnail an embed is to use when the manifest has none, already being made from
  // the asset (`thumbnail_meanwhile`).
  void set_pending_thumbnail(ThumbnailInProgress pending) {
    pending_thumbnail_ = std::move(pending);
  }
  // The URL is checked when the claim is built.
  void set_side_car_placement() { placement_ = ClaimPlacement{ClaimPlacement::Kind::SideCarOnly}; }
  void set_remote_url_placement(std::string url) {
    placement_ = ClaimPlacement{ClaimPlacement::Kind::RemoteUrl, std::move(url)};
  }
  void set_embedded_and_remote_url_placement(std::string url) {
    placement_ = ClaimPlacement{ClaimPlacement::Kind::EmbeddedAndRemoteUrl, std::move(url)};
  }

  // The parent goes first. A second parent is BadParam "Parent parent already added"; an
  // ingredient with the hash of one already listed is dropped with a warning.
  Result<void> add_parent_ingredient(Ingredient ingredient);
  void add_component_ingredient(Ingredient ingredient);
  void add_json_assertion(std::string_view label, const nlohmann::json& value);
  void add_credential(const nlohmann::json& value);

  // Format and instance id always, title and thumbnail when the manifest has none, from the
  // asset file. Never fails: what cannot be read is left as it was or generated.
  void fill_from_asset(const std::filesystem::path& path);
  // Makes sure the destination exists, as a copy of the source when it did not, fills the
  // manifest from it and returns the path to read the asset from. FileNotFound for a missing
  // source; a failed copy leaves no destination behind.
  Result<std::filesystem::path> prepare_destination(const std::filesystem::path& source,
                                                    const std::filesystem::path& destination);

  // A new unsigned claim with every assertion the manifest asks for, not yet bound to an asset.
  Result<Claim> build_claim() const;
  // A new store holding that claim alone.
  Result<Store> into_store() const;

  // Prepares the destination, builds the store, and saves it signed by `signer` into the
  // destination (Store::save_with_remote_signer). Returns the signed store's bytes; waits on the
  // calling thread for the signature. A manifest without a label gets its claim's label here.
  Result<std::vector<std::uint8_t>> embed_via_remote_signer(
      const std::filesystem::path& source, const std::filesystem::path& destination,
      const AsyncClaimSigner& signer);

 private:
  // Format, instance id and title, as `fill_from_asset` fills them; given `read`, the identifiers
  // come from that file (a source that is yet to be copied to `path`).
  void fill_info_from_asset(const std::filesystem::path& path,
                            const std::filesystem::path* read = nullptr);
  // Refuses, before anything is copied, a store that the destination's format cannot take from
  // this asset (Store::check_room). Where the store can be known in full so early, the thumbnail
  // and the claim's label are settled here for the embed.
  Result<void> check_room(const std::filesystem::path& source,
                          const std::filesystem::path& destination, std::size_t reserve);
  // `prepare_destination` without filling the manifest.
  Result<std::filesystem::path> ready_destination(const std::filesystem::path& source,
                                                  const std::filesystem::path& destination);

  std::string claim_generator_;
  std::optional<std::string> title_;
  std::string format_;
  std::string instance_id_;
  std::optional<Thumbnail> thumbnail_;
  ThumbnailInProgress pending_thumbnail_;
  std::vector<Ingredient> ingredients_;
  std::optional<std::vector<nlohmann::json>> credentials_;
  std::vector<ManifestAssertion> assertions_;
  // Handed to every ingredient that is linked into the claim.
  std::optional<std::vector<std::string>> redactions_;
  std::optional<std::string> label_;
  std::optional<ClaimPlacement> placement_;
};

// The title, format and XMP identifiers of an asset file, as an ingredient with nothing else
// filled. A missing instance id is generated. Never fails.
Ingredient asset_file_info(const std::filesystem::path& path);
// The same with the title and format from the name `named` and the identifiers from the file
// `read`.
Ingredient file_info(const std::filesystem::path& named, const std::filesystem::path& read);

// The author with `credential` appended to its "credential" list (which replaces a value that is
// no list of hashed URIs).
Result<SchemaDotOrg> add_author_credential(SchemaDotOrg author, const HashedUri& credential);

}  // namespace c2pa
