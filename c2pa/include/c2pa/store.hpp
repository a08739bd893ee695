// The manifest store: the claims an asset carries, in order, with the one that is the asset's own
// (the active claim); its JUMBF writer and reader.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "c2pa/async_claim_signer.hpp"
#include "c2pa/claim.hpp"
#include "c2pa/error.hpp"
#include "c2pa/jumbf/boxes.hpp"
#include "c2pa/jumbf/labels.hpp"
#include "c2pa/status_tracker.hpp"
#include "c2pa/utils/file_identity.hpp"
#include "c2pa/utils/temp_folder.hpp"
#include "c2pa/validation_status.hpp"

namespace c2pa {

struct BmffHash;
struct DataHash;
struct ObjectLocation;

// A written manifest store and where in it the active claim's signature lies.
struct WrittenStore {
  std::vector<std::uint8_t> bytes;
  std::size_t signature_offset = 0;
};

class Store {
 public:
  Store() = default;

  // Commits a newly built claim: the claims of its ingredients first (one already in the store
  // is not added again), then the claim itself, which becomes the active claim. Fails with
  // ClaimUnsigned while the active claim has no signature and with IngredientNotFound when an
  // ingredient's claims lack the ingredient's own; the store is then unchanged.
  Result<std::string> append_claim(Claim claim);
  // Appends a claim and maps the label to it, replacing what the label named before.
  void push_claim(std::string label, Claim claim);

  const Claim* claim_by_label(std::string_view label) const;
  Claim* claim_by_label(std::string_view label);
  // The claim last committed, else the claim last pushed.
  const Claim* active_claim() const;
  // For the save, which puts the signature into the claim it signed.
  Claim* active_claim();
  const std::vector<Claim>& claims() const { return claims_; }
  const std::string& label() const { return label_; }
  const std::optional<std::string>& provenance_path() const { return provenance_path_; }

  // What stands in an unsigned claim's signature box: the same bytes for the same claim and
  // size, at least 47 of them.
  static std::vector<std::uint8_t> placeholder_signature(const Claim& claim, std::size_t min_size);
  // The bytes of the manifest store; every unsigned claim gets its placeholder.
  Result<std::vector<std::uint8_t>> write_jumbf(std::size_t min_size) const;

  // The same bytes, and where the writer put the active claim's signature.
  Result<WrittenStore> write_jumbf_for_signing(std::size_t min_size) const;

  // --- Hard bindings ---
  // The data hash named "jumbf manifest" that leaves out the manifest store's range among
  // `locations` (sorted here by offset), from the start of the first to the end of the last;
  // none when there is no such range. Generated over the asset, or zero bytes when `generate`
  // is not set. The ranges must end within the asset, or within `planned_length` when they are
  // those the asset is to have.
  static Result<std::vector<DataHash>> make_data_hash(
      const std::filesystem::path& asset, std::string_view alg,
      std::vector<ObjectLocation>& locations, bool generate,
      std::optional<std::uint64_t> planned_length = std::nullopt);
  // The BMFF hash named "jumbf manifest" with the default exclusions and a zero hash.
  static Result<std::vector<BmffHash>> make_bmff_hash(std::string_view alg);
  // Binds the active claim to `asset`. The first pass (without `generate`) adds the binding
  // with a zero hash before the store is first written into `output` (the asset, or its
  // side-car); the second replaces it with the real one, of the same encoded length, once the
  // store's place in `output` is known.
  Result<void> hard_binding_pass(const std::filesystem::path& asset,
                                 const std::filesystem::path& output, bool bmff, bool generate);

  // --- Saving ---
  // Writes the store, bound to `destination` and with a signature placeholder of `reserve`
  // bytes, into `destination` or its side-car as the active claim's placement asks; `source` is
  // copied to `destination` first when the two differ. The same as `stage_unsigned` followed by
  // `write_unsigned`.
  Result<WrittenStore> embed_unsigned(const std::filesystem::path& source,
                                      const std::filesystem::path& destination,
                                      std::size_t reserve);
  // The steps of `embed_unsigned` that need nothing of the store but its active claim's label and
  // placement: the copy, and the record in the asset of where its store is.
  Result<void> stage_unsigned(const std::filesystem::path& source,
                              const std::filesystem::path& destination) const;
  // Fails, before anything is copied, when the store that `write_unsigned` would put into
  // `destination` with a `reserve` of signature bytes cannot go into a copy of `asset`: the file
  // refuses it with the error that saving it there would give. Only ISO box files can refuse, and
  // their store is known before the copy: it is bound to the boxes it names, not to places.
  Result<void> check_room(const std::filesystem::path& asset,
                          const std::filesystem::path& destination, std::size_t reserve) const;
  // The steps that follow on a staged `destination`: the hard binding and the store's first write.
  Result<WrittenStore> write_unsigned(const std::filesystem::path& destination,
                                      std::size_t reserve);
  // Puts `signature` where the writer put `placeholder` and saves the signed store into
  // `output`. CoseSigboxTooSmall unless the two are of one length.
  static Result<std::vector<std::uint8_t>> splice_signature(
      WrittenStore written, const std::filesystem::path& output,
      std::span<const std::uint8_t> signature, std::span<const std::uint8_t> placeholder);
  // Moves the working copy over the destination. Unless the placement is Embedded, the
  // destination's side-car goes first (into the working folder, which `working` is in) and the
  // working copy's side-car, where there is one, follows the asset: at no point does a side-car
  // stand beside a version of the asset it was not made for. Every file is flushed before the
  // first rename. A destination reached through symbolic links is the file they lead to; the
  // links stay. Fails, replacing nothing, when the destination is no longer the file `read_as`
  // describes (none: no file at all), as when it was changed while the store was being signed.
  static Result<void> move_into_place(const std::filesystem::path& working,
                                      const std::filesystem::path& destination,
                                      const ClaimPlacement& placement,
                                      const std::optional<utils::FileIdentity>& read_as);
  // Embeds the store into a working copy of `source` in a new folder beside the file the
  // destination resolves to, has the active claim signed by `signer`, puts the signature in, and
  // moves the result over `destination`. Returns the signed store's bytes. Waits on the calling
  // thread for the signature. The destination is untouched on failure, and the working folder is
  // gone on every outcome.
  Result<std::vector<std::uint8_t>> save_with_remote_signer(
      const std::filesystem::path& source, const AsyncClaimSigner& signer,
      const std::filesystem::path& destination);
  // A save's working copy, staged, in its working folder.
  struct StagedSave {
    utils::TempFolder folder;
    std::filesystem::path working;
    std::optional<utils::FileIdentity> read_as;
  };
  // `save_with_remote_signer` in two halves. The first stages the working copy, so any store
  // whose active claim has this one's label and placement can finish the save: the asset's copy
  // can be made while the rest of the store is still being built.
  Result<StagedSave> stage_save(const std::filesystem::path& source,
                                const std::filesystem::path& destination) const;
  Result<std::vector<std::uint8_t>> finish_save_with_remote_signer(
      StagedSave staged, const AsyncClaimSigner& signer, const std::filesystem::path& destination);

  // Reads a manifest store. Structural faults end the read with an error; some also leave an
  // item in `log`, and an assertion that does not load is logged and then, unless the log stops
  // at the first error, left out.
  static Result<Store> from_jumbf(std::span<const std::uint8_t> bytes, StatusLog& log);
  // One loaded assertion box of `claim` as an entry of that claim.
  static Result<ClaimAssertion> assertion_from_box(const Claim& claim,
                                                   const jumbf::JumbfSuperBox& box,
                                                   std::string_view label, bool check_prerelease);
  // The child superboxes by content type, a later one replacing an earlier one; JumbfBoxNotFound
  // when a child is not a superbox.
  static Result<jumbf::ChildrenByType> children_by_type(const jumbf::JumbfSuperBox& box);

  // Validates a store read for `asset`: the active claim against the asset, then the claims of
  // the active claim's own ingredients (not theirs in turn), their recorded hashes and the
  // parent rules. Findings go to `log`; ProvenanceMissing when there is no active claim.
  Result<void> verify_store(const std::filesystem::path& asset, StatusLog& log) const;

  // The failures of a log that validated this store, less those that the active manifest
  // already records for its ingredients.
  std::vector<ValidationStatus> failure_statuses(const StatusLog& log) const;

  // The bytes of the asset's manifest store: the one embedded in it, else its side-car file,
  // else the one at the HTTP or HTTPS address its XMP provenance names. JumbfNotFound when
  // there is none of these.
  static Result<std::vector<std::uint8_t>> load_bytes_for_asset(const std::filesystem::path& asset);

  // Reads an ingredient's store, stopping at the first failure, and gives its claims to `claim`
  // under `label` with `redactions` applied (Claim::apply_redactions).
  static Result<void> from_ingredient_bytes(Claim& claim, std::string_view label,
                                            std::span<const std::uint8_t> bytes,
                                            std::optional<std::vector<std::string>> redactions);

 private:
  struct EarlyBinding;
  // The first pass's binding where the store's place is known only once it is written.
  static Result<void> add_provisional_data_hash(Claim& claim, std::string_view alg);
  // Starts the digest of an asset whose store is only to be inserted at `store_start`.
  void start_early_binding(const std::filesystem::path& asset, std::string_view alg,
                           std::uint64_t store_start);
  // The second pass's binding made from that digest, when the store went as planned.
  static std::optional<std::vector<DataHash>> data_hash_from_early(
      EarlyBinding& early, std::string_view alg, std::vector<ObjectLocation>& locations);

  // Notes where the signature of `marked` lies, when one is given.
  Result<WrittenStore> write_marked(std::size_t min_size, const Claim* marked) const;

  std::unordered_map<std::string, std::size_t> claims_map_;
  std::vector<Claim> claims_;
  std::string label_{jumbf::kStoreLabel};
  std::optional<std::string> provenance_path_;
  // The label of the claim last committed, which `provenance_path_` names.
  std::optional<std::string> active_label_;
  // The digest of an asset that a save's first binding pass plans to insert the store into,
  // made while the store is written; the second pass takes it when the store went as planned.
  std::shared_ptr<EarlyBinding> early_binding_;
};

// The asset's side-car manifest-store file: its path with the extension "c2pa".
std::filesystem::path sidecar_path(const std::filesystem::path& asset);

// True for an absolute URL whose scheme is http or https, in any letter case.
bool is_http_url(std::string_view text);

// The largest manifest store fetched from a remote address.
inline constexpr std::size_t kRemoteManifestLimit = 10'485'760;

// The longest a remote fetch takes, redirects included; within a RemoteFetchScope, all of its
// fetches together.
inline constexpr std::chrono::milliseconds kRemoteFetchTime = std::chrono::seconds(60);

// GETs a remote manifest store. Only a 200 answer whose body arrives whole and within
// kRemoteManifestLimit gives bytes; everything else is RemoteManifestFetch with the reason, a
// connection refused by the rules above included, and a fetch whose work is stopped (see
// utils::WorkStopScope) ends with utils::work_stopped(). A few fetches run at once; one asked for
// while they run is refused at once rather than kept waiting.
Result<std::vector<std::uint8_t>> download_manifest_store(std::string_view url);

// The remote fetches of one piece of work, made on this thread while it lives. A describe reads an
// asset again when a new version took its name meanwhile, which would fetch its store again, and
// each fetch could take kRemoteFetchTime: within the scope an address is fetched once (asked for
// again, it gives what it gave the first time), and the fetches together take at most `time`;
// once that is spent, a fetch of another address is refused without a connection.
class RemoteFetchScope {
 public:
  explicit RemoteFetchScope(std::chrono::milliseconds time = kRemoteFetchTime);
  ~RemoteFetchScope();
  RemoteFetchScope(const RemoteFetchScope&) = delete;
  RemoteFetchScope& operator=(const RemoteFetchScope&) = delete;

 private:
  friend Result<std::vector<std::uint8_t>> download_manifest_store(std::string_view url);

  RemoteFetchScope* previous_;
  std::chrono::milliseconds left_;
  std::map<std::string, Result<std::vector<std::uint8_t>>, std::less<>> fetched_;
};

// Certificates that remote fetches trust besides the system's (a test deployment's CA). Set once
// at start, before the first fetch; it is not guarded against fetches under way.
void trust_extra_ca_for_remote_manifests(std::filesystem::path file);

// Remote fetches connect only to public addresses, except to the hosts of these URLs on their
// ports (the port a URL names, else its scheme's): the service's own settings, which may put a
// test deployment on loopback. Added to at start, before the first fetch.
void allow_remote_manifest_hosts(const std::vector<std::string>& base_urls);

// The port the service itself listens on: no fetch connects to it on an internal address, whatever
// host the address names. Set once at start, before the first fetch.
void refuse_remote_manifest_port(std::uint16_t port);

}  // namespace c2pa
