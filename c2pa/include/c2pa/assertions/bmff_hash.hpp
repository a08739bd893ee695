// The BMFF hash assertion: the hard binding of a claim to an ISO base media file. It names the
// boxes to leave out of the digest by their path in the box tree, so that the digest survives
// inserting the manifest store's own box and the rewrites that inserting it causes.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "c2pa/assertion.hpp"
#include "c2pa/assertions/bmff_exclusions.hpp"
#include "c2pa/cbor/decoder.hpp"
#include "c2pa/cbor/encoder.hpp"
#include "c2pa/error.hpp"

namespace c2pa {

inline constexpr std::string_view kBmffHashLabel = "c2pa.hash.bmff";

// Merkle-tree data: carried as read and written back, never built or checked.
struct MerkleMap {
  std::uint32_t unique_id = 0;
  std::uint32_t local_id = 0;
  std::uint32_t count = 0;
  std::optional<std::string> alg;
  // Written as a list of byte values, not as a byte string.
  std::vector<std::uint8_t> init_hash;
  std::vector<std::vector<std::uint8_t>> hashes;

  friend bool operator==(const MerkleMap&, const MerkleMap&) = default;

  void serialize(cbor::Encoder& encoder) const;
  static cbor::DecodeResult<MerkleMap> deserialize(cbor::Decoder& decoder);
};

// The Merkle map of a C2PA box in an ISO base media file; only ever read.
struct BmffMerkleMap {
  std::uint32_t unique_id = 0;
  std::uint32_t local_id = 0;
  std::uint32_t location = 0;
  std::optional<std::vector<std::vector<std::uint8_t>>> hashes;

  friend bool operator==(const BmffMerkleMap&, const BmffMerkleMap&) = default;

  static cbor::DecodeResult<BmffMerkleMap> deserialize(cbor::Decoder& decoder);
};

struct BmffHash {
  std::vector<ExclusionsMap> exclusions;
  std::optional<std::string> alg;
  std::vector<std::uint8_t> hash;
  std::optional<std::vector<MerkleMap>> merkle;
  std::optional<std::string> name;
  // The location of a remote asset: such a record cannot be generated.
  std::optional<std::string> url;
  // The asset last hashed by gen_hash; never written or read.
  std::string path;

  friend bool operator==(const BmffHash&, const BmffHash&) = default;

  // The caller appends its exclusions afterwards.
  static BmffHash make(std::string_view name, std::string_view alg,
                       std::optional<std::string> url = std::nullopt);

  // Digests the file outside the boxes the exclusions select, with `alg` ("sha256" when there
  // is none), and keeps the digest and the path. On failure the record is unchanged.
  Result<void> gen_hash(const std::filesystem::path& asset);
  Result<std::vector<std::uint8_t>> gen_hash_from_file(const std::filesystem::path& asset) const;

  // The digest is computed with the record's own `alg`, else `alg`, else "sha256", and must
  // equal `hash`. A box tree or exclusion that cannot be evaluated fails with its own error; a
  // digest that differs or cannot be computed is HashMismatch.
  Result<void> verify_hash(std::span<const std::uint8_t> data,
                           std::optional<std::string_view> alg = std::nullopt) const;
  Result<void> verify_asset_hash(const std::filesystem::path& path,
                                 std::optional<std::string_view> alg = std::nullopt) const;

  Result<Assertion> to_assertion() const;
  static Result<BmffHash> from_assertion(const Assertion& assertion);

  void serialize(cbor::Encoder& encoder) const;
  static cbor::DecodeResult<BmffHash> deserialize(cbor::Decoder& decoder);
};

}  // namespace c2pa
