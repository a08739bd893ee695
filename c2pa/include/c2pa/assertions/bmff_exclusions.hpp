// The box tests of a BMFF hash: which boxes (or parts of them) a digest leaves out.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "c2pa/cbor/decoder.hpp"
#include "c2pa/cbor/encoder.hpp"

namespace c2pa {

struct DataMap {
  std::uint32_t offset = 0;
  std::vector<std::uint8_t> value;

  friend bool operator==(const DataMap&, const DataMap&) = default;

  void serialize(cbor::Encoder& encoder) const;
  static cbor::DecodeResult<DataMap> deserialize(cbor::Decoder& decoder);
};

struct SubsetMap {
  std::uint32_t offset = 0;
  std::uint32_t length = 0;  // 0: up to the end of the box

  friend bool operator==(const SubsetMap&, const SubsetMap&) = default;

  void serialize(cbor::Encoder& encoder) const;
  static cbor::DecodeResult<SubsetMap> deserialize(cbor::Decoder& decoder);
};

struct ExclusionsMap {
  std::string xpath;
  std::optional<std::uint32_t> length;
  std::optional<std::vector<DataMap>> data;
  std::optional<std::vector<SubsetMap>> subset;
  std::optional<std::uint8_t> version;
  std::optional<std::vector<std::uint8_t>> flags;
  std::optional<bool> exact;

  friend bool operator==(const ExclusionsMap&, const ExclusionsMap&) = default;

  // Always all seven keys, an absent value as null.
  void serialize(cbor::Encoder& encoder) const;
  static cbor::DecodeResult<ExclusionsMap> deserialize(cbor::Decoder& decoder);
};

}  // namespace c2pa
