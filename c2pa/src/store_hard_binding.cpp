// The hard binding that a save gives the active claim. The store's place in the file is known
// only once the store has been written, so the binding is made twice: first with a zero hash of
// the final length, then, after the first write, with the real one padded to the same length,
// so that the store written afterwards is exactly as long as the first.
#include <algorithm>
#include <limits>

#include "c2pa/assertions/bmff_hash.hpp"
#include "c2pa/assertions/data_hash.hpp"
#include "c2pa/asset_handler.hpp"
#include "c2pa/store.hpp"
#include "c2pa/utils/hash_utils.hpp"

namespace c2pa {

namespace {

constexpr std::string_view kBindingName = "jumbf manifest";
constexpr std::string_view kOutOfRange = "data hash exclusions out of range";
// Room for the exclusion's numbers to grow between the two passes.
constexpr std::size_t kFirstPassPad = 10;

// The zero hash of the final length; the algorithm name is taken exactly as written.
Result<std::vector<std::uint8_t>> zero_hash(std::string_view alg) {
  if (alg == "sha256") return std::vector<std::uint8_t>(32, 0);
  if (alg == "sha384") return std::vector<std::uint8_t>(48, 0);
  if (alg == "sha512") return std::vector<std::uint8_t>(64, 0);
  return fail(Error::Kind::UnsupportedType);
}

ExclusionsMap box_exclusion(std::string xpath) { return ExclusionsMap{.xpath = std::move(xpath)}; }

ExclusionsMap subset_exclusion(std::string xpath, std::uint32_t length,
                               std::optional<std::vector<std::uint8_t>> flags = std::nullopt) {
  return ExclusionsMap{.xpath = std::move(xpath),
                       .subset = std::vector<SubsetMap>{{16, length}},
                       .flags = std::move(flags)};
}

// The boxes whose bytes change when the C2PA box is put into an ISO base media file.
std::vector<ExclusionsMap> default_bmff_exclusions() {
  const std::vector<std::uint8_t> c2pa_box_uuid = {0xD8, 0xFE, 0xC3, 0xD6, 0x1B, 0x0E, 0x48, 0x3C,
                                                   0x92, 0x97, 0x58, 0x28, 0x87, 0x7E, 0xC4, 0x81};
  const std::vector<std::uint8_t> version_one = {0x01, 0x00, 0x00};
  ExclusionsMap uuid = box_exclusion("/uuid");
  uuid.data = std::vector<DataMap>{{8, c2pa_box_uuid}};
  return {
      std::move(uuid),
      box_exclusion("/ftyp"),
      box_exclusion("/meta/iloc"),
      box_exclusion("/mfra/tfra"),
      subset_exclusion("/moov/trak/mdia/minf/stbl/stco", 0),
      subset_exclusion("/moov/trak/mdia/minf/stbl/co64", 0),
      subset_exclusion("/moof/traf/tfhd", 8, version_one),
      subset_exclusion("/moof/traf/trun", 4, version_one),
  };
}

// Below this a second thread costs more than the hash pass it saves.
constexpr std::uint64_t kEarlyDigestFrom = std::uint64_t{1} << 20;

}  // namespace

struct Store::EarlyBinding {
  std::filesystem::path asset;
  std::uint64_t length;       // the asset's, as it was hashed
  std::uint64_t store_start;  // where the store is to go
  utils::BackgroundDigest digest;
};

Result<std::vector<DataHash>> Store::make_data_hash(const std::filesystem::path& asset,
                                                    std::string_view alg,
                                                    std::vector<ObjectLocation>& locations,
                                                    bool generate,
                                                    std::optional<std::uint64_t> planned_length) {
  auto file = FileStream::open(asset);
  if (!file) return fail(std::move(file.error()));
  if (locations.empty()) return std::vector<DataHash>{};
  auto length = planned_length ? Result<std::uint64_t>(*planned_length) : file->length();
  if (!length) return fail(std::move(length.error()));

  std::ranges::stable_sort(locations, {}, &ObjectLocation::offset);
  std::optional<std::uint64_t> start;
  std::uint64_t end = 0;
  for (const auto& location : locations) {
    if (location.kind != ObjectKind::ManifestStore) continue;
    if (!start) start = location.offset;
    // The end of the last range in offset order, which need not be the largest end.
    end = location.offset + location.length;
  }
  if (end > *length) return fail(Error(Error::Kind::BadParam, std::string(kOutOfRange)));
  if (!start) return std::vector<DataHash>{};

  DataHash data_hash = DataHash::make(kBindingName, alg);
  if (end > *start) data_hash.add_exclusion(*start, end - *start);
  if (generate) {
    if (auto r = data_hash.gen_hash(*file); !r) return fail(std::move(r.error()));
  } else {
    auto zero = zero_hash(alg);
    if (!zero) return fail(std::move(zero.error()));
    data_hash.hash = std::move(*zero);
  }
  return std::vector<DataHash>{std::move(data_hash)};
}

Result<std::vector<BmffHash>> Store::make_bmff_hash(std::string_view alg) {
  BmffHash bmff_hash = BmffHash::make(kBindingName, alg);
  bmff_hash.exclusions = default_bmff_exclusions();
  auto zero = zero_hash(alg);
  if (!zero) return fail(std::move(zero.error()));
  bmff_hash.hash = std::move(*zero);
  return std::vector<BmffHash>{std::move(bmff_hash)};
}

Result<void> Store::hard_binding_pass(const std::filesystem::path& asset,
                                      const std::filesystem::path& output, bool bmff,
                                      bool generate) {
  Claim* claim = active_claim();
  if (!claim) return fail(Error::Kind::ClaimEncoding);
  const std::string alg(claim->hash_alg());
  if (bmff) {
    if (claim->update_manifest) return {};
    if (!generate) {
      auto hashes = make_bmff_hash(alg);
      if (!hashes) return fail(std::move(hashes.error()));
      for (const auto& hash : *hashes) {
        if (auto added = claim->add_bmff_hash(hash); !added) return fail(std::move(added.error()));
      }
      return {};
    }
    auto existing = claim->bmff_hash_assertions();
    if (existing.empty()) return {};
    auto bmff_hash = BmffHash::from_assertion(existing.front()->assertion);
    if (!bmff_hash) return fail(std::move(bmff_hash.error()));
    if (auto r = bmff_hash->gen_hash(asset); !r) return fail(std::move(r.error()));
    return claim->replace_bmff_hash(std::move(*bmff_hash));
  }
  // Read even for an update manifest: a file without a store gets its empty one here. The
  // first pass need not write that placeholder where the handler can tell where it would go:
  // the store written next takes its place.
  std::optional<std::uint64_t> planned_length;
  bool inserted_only = false;
  Result<std::vector<ObjectLocation>> locations = std::vector<ObjectLocation>{};
  if (generate || claim->update_manifest) {
    locations = object_locations_of_file(output);
  } else if (auto planned = planned_object_locations_of_file(output); planned) {
    if (planned->deferred) return add_provisional_data_hash(*claim, alg);
    locations = std::move(planned->locations);
    // Ranges of the output, checked against the asset's length only where the two are one file.
    if (output == asset) {
      planned_length = planned->length;
      inserted_only = planned->inserted_only && planned->length.has_value();
    }
  } else {
    locations = fail(std::move(planned.error()));
  }
  if (!locations) return fail(std::move(locations.error()));
  if (claim->update_manifest) return {};
  std::shared_ptr<EarlyBinding> early = std::exchange(early_binding_, nullptr);
  if (generate && early && early->asset == asset) {
    if (auto hashes = data_hash_from_early(*early, alg, *locations)) {
      for (auto& hash : *hashes) {
        if (auto r = claim->replace_data_hash(std::move(hash)); !r) return r;
      }
      return {};
    }
  }
  early.reset();
  auto hashes = make_data_hash(asset, alg, *locations, generate, planned_length);
  if (!hashes) return fail(std::move(hashes.error()));
  for (auto& hash : *hashes) {
    if (generate) {
      if (auto r = claim->replace_data_hash(std::move(hash)); !r) return r;
      continue;
    }
    hash.pad.assign(kFirstPassPad, 0);
    if (auto added = claim->add_data_hash(hash); !added) return fail(std::move(added.error()));
    // The store is only to be inserted: the asset's bytes now are those the binding will cover,
    // so they are hashed while the store is written rather than read again afterwards.
    if (inserted_only && hash.exclusions && hash.exclusions->size() == 1) {
      start_early_binding(asset, alg, hash.exclusions->front().start);
    }
  }
  return {};
}

Result<void> Store::add_provisional_data_hash(Claim& claim, std::string_view alg) {
  // Numbers as wide as any the store's real place can need, so that the binding made once the
  // store is in the file is no longer: the store keeps its length and is patched where it is.
  DataHash data_hash = DataHash::make(kBindingName, alg);
  data_hash.add_exclusion(std::numeric_limits<std::uint64_t>::max(),
                          std::numeric_limits<std::uint32_t>::max());
  auto zero = zero_hash(alg);
  if (!zero) return fail(std::move(zero.error()));
  data_hash.hash = std::move(*zero);
  data_hash.pad.assign(kFirstPassPad, 0);
  if (auto added = claim.add_data_hash(data_hash); !added) return fail(std::move(added.error()));
  return {};
}

void Store::start_early_binding(const std::filesystem::path& asset, std::string_view alg,
                                std::uint64_t store_start) {
  auto file = FileStream::open(asset);
  if (!file) return;
  auto length = file->length();
  if (!length || *length < kEarlyDigestFrom) return;
  const std::uint64_t hashed_length = *length;
  early_binding_ = std::make_shared<EarlyBinding>(asset, hashed_length, store_start,
                                                  utils::BackgroundDigest(alg, std::move(*file)));
}

std::optional<std::vector<DataHash>> Store::data_hash_from_early(
    EarlyBinding& early, std::string_view alg, std::vector<ObjectLocation>& locations) {
  // The binding as the store's place in the file gives it. Its digest is the early one only
  // when the file is that asset with nothing but the store added where it was planned (the
  // store written is longer than the placeholder that was planned).
  auto hashes = make_data_hash(early.asset, alg, locations, false);
  if (!hashes || hashes->size() != 1) return std::nullopt;
  DataHash& hash = hashes->front();
  if (!hash.exclusions || hash.exclusions->size() != 1 ||
      hash.exclusions->front().start != early.store_start) {
    return std::nullopt;
  }
  auto file = FileStream::open(early.asset);
  if (!file) return std::nullopt;
  auto length = file->length();
  if (!length || *length != early.length + hash.exclusions->front().length) return std::nullopt;
  const auto& digest = early.digest.get();
  if (!digest) return std::nullopt;
  hash.hash = *digest;
  return std::move(*hashes);
}

}  // namespace c2pa
