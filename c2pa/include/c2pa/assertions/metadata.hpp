// Assertion metadata: reviews, a date, a reference, where the data came from, and free entries.
// Carried by the actions and ingredient assertions.
#pragma once

#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "c2pa/cbor/decoder.hpp"
#include "c2pa/cbor/encoder.hpp"
#include "c2pa/hashed_uri.hpp"
#include "c2pa/json_map.hpp"
#include "c2pa/json_reader.hpp"

namespace c2pa {

struct ReviewRating {
  std::string explanation;
  std::optional<std::string> code;
  std::uint8_t value = 0;

  friend bool operator==(const ReviewRating&, const ReviewRating&) = default;

  void serialize(cbor::Encoder& encoder) const;
  static cbor::DecodeResult<ReviewRating> deserialize(cbor::Decoder& decoder);
  static json::ReadResult<ReviewRating> from_json_value(nlohmann::json value);
};

struct Actor {
  std::optional<std::string> identifier;
  std::optional<std::vector<HashedUri>> credentials;

  friend bool operator==(const Actor&, const Actor&) = default;

  void serialize(cbor::Encoder& encoder) const;
  static cbor::DecodeResult<Actor> deserialize(cbor::Decoder& decoder);
  static json::ReadResult<Actor> from_json_value(nlohmann::json value);
};

struct DataSource {
  std::string type;
  std::optional<std::string> details;
  std::optional<std::vector<Actor>> actors;

  friend bool operator==(const DataSource&, const DataSource&) = default;

  void serialize(cbor::Encoder& encoder) const;
  static cbor::DecodeResult<DataSource> deserialize(cbor::Decoder& decoder);
  static json::ReadResult<DataSource> from_json_value(nlohmann::json value);
};

struct Metadata {
  std::optional<std::vector<ReviewRating>> review_ratings;
  std::optional<std::string> date_time;
  std::optional<HashedUri> reference;
  std::optional<DataSource> data_source;
  // Every other key, with its value.
  JsonMap other;

  friend bool operator==(const Metadata&, const Metadata&) = default;

  // An indefinite-length map: the named keys, then the other entries.
  void serialize(cbor::Encoder& encoder) const;
  // The map form only; every key that is not one of the four names is another entry.
  static cbor::DecodeResult<Metadata> deserialize(cbor::Decoder& decoder);
  static json::ReadResult<Metadata> from_json_value(nlohmann::json value);
};

}  // namespace c2pa
