// The data hash assertion: the hard binding of a claim to an asset that is not an ISO base media
// file, a digest over the asset's bytes with chosen ranges (above all the manifest store's own)
// left out.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "c2pa/assertion.hpp"
#include "c2pa/cbor/decoder.hpp"
#include "c2pa/cbor/encoder.hpp"
#include "c2pa/error.hpp"
#include "c2pa/exclusion.hpp"
#include "c2pa/stream.hpp"

namespace c2pa {

inline constexpr std::string_view kDataHashLabel = "c2pa.hash.data";

void serialize_exclusion(const Exclusion& exclusion, cbor::Encoder& encoder);
cbor::DecodeResult<Exclusion> deserialize_exclusion(cbor::Decoder& decoder);

struct DataHash {
  // No list and an empty list are different records: they are written differently.
  std::optional<std::vector<Exclusion>> exclusions;
  std::optional<std::string> name;
  std::optional<std::string> alg;
  std::vector<std::uint8_t> hash;
  // Zero bytes that bring the written record to a wanted length.
  std::vector<std::uint8_t> pad;
  std::optional<std::vector<std::uint8_t>> pad2;
  // The location of a remote asset: carried, but never hashed.
  std::optional<std::string> url;
  // Never written or read.
  std::string path;

  friend bool operator==(const DataHash&, const DataHash&) = default;

  static DataHash make(std::string_view name, std::string_view alg,
                       std::optional<std::string> url = std::nullopt);

  void add_exclusion(std::uint64_t start, std::uint64_t length);

  // Digests the stream outside the exclusions with `alg` ("sha256" when there is none). On
  // failure the record is unchanged.
  Result<void> gen_hash(Stream& stream);

  // Grows `pad`, and once `pad2`, until the assertion's data is exactly `target` bytes long.
  Result<void> pad_to_size(std::size_t target);

  // The digest is computed with the record's own `alg`, else `alg`, else "sha256", and must
  // equal `hash`; anything else, a digest that cannot be computed included, is HashMismatch.
  Result<void> verify_hash(std::span<const std::uint8_t> data,
                           std::optional<std::string_view> alg = std::nullopt) const;
  Result<void> verify_asset_hash(const std::filesystem::path& path,
                                 std::optional<std::string_view> alg = std::nullopt) const;

  Result<Assertion> to_assertion() const;
  static Result<DataHash> from_assertion(const Assertion& assertion);
  // The version, kind and decoding checks that from_assertion ends in.
  static Result<DataHash> from_cbor_assertion(const Assertion& assertion);

  void serialize(cbor::Encoder& encoder) const;
  static cbor::DecodeResult<DataHash> deserialize(cbor::Decoder& decoder);
};

}  // namespace c2pa
