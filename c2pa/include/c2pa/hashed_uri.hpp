// The reference from one part of a manifest store to another, pinned by a digest of what it
// points at.
#pragma once

#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "c2pa/cbor/decoder.hpp"
#include "c2pa/cbor/encoder.hpp"
#include "c2pa/json_reader.hpp"

namespace c2pa {

struct HashedUri {
  std::string url;
  std::optional<std::string> alg;
  std::vector<std::uint8_t> hash;

  friend bool operator==(const HashedUri&, const HashedUri&) = default;

  void serialize(cbor::Encoder& encoder) const;
  static cbor::DecodeResult<HashedUri> deserialize(cbor::Decoder& decoder);

  // {"alg": ..., "hash": [bytes], "url": ...}: what action parameters and author credentials
  // carry.
  nlohmann::json to_json_value() const;
  static json::ReadResult<HashedUri> from_json_value(nlohmann::json value);
};

}  // namespace c2pa
