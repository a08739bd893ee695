/*
 * Converts a HashedUri to and from CBOR and JSON: writing is spelled out by hand while reading is
 * driven by the constexpr field tables, so a key changed on one side must change on the other.
 */
#include "c2pa/hashed_uri.hpp"

#include "c2pa/json_value.hpp"

namespace c2pa {

namespace {

constexpr cbor::FieldSpec kCborFields[] = {
    cbor::field<&HashedUri::url>("url"),
    cbor::field<&HashedUri::alg>("alg"),
    cbor::field<&HashedUri::hash>("hash"),
};
constexpr cbor::RecordSpec kCborRecord{"HashedUri", kCborFields};

constexpr json::ValueField kValueFields[] = {
    json::value_field<&HashedUri::url>("url"),
    json::value_field<&HashedUri::alg>("alg"),
    json::value_field<&HashedUri::hash>("hash"),
};
constexpr json::ValueRecord kValueRecord{"HashedUri", kValueFields, true};

}  // namespace

void HashedUri::serialize(cbor::Encoder& encoder) const {
  // The entry count goes out ahead of the entries and must match them: 3 with alg, 2 (url and
  // hash) without.
  encoder.map(alg ? 3 : 2);
  encoder.text_entry("url", url);
  encoder.optional_text_entry("alg", alg);
  encoder.text("hash");
  encoder.bytes(hash);
}

cbor::DecodeResult<HashedUri> HashedUri::deserialize(cbor::Decoder& decoder) {
  return cbor::read_record<HashedUri>(decoder, kCborRecord);
}

nlohmann::json HashedUri::to_json_value() const {
  auto value = nlohmann::json::object();
  value["url"] = url;
  // Without alg the key is left out, not written as null.
  if (alg) value["alg"] = *alg;
  value["hash"] = nlohmann::json(hash);
  return value;
}

json::ReadResult<HashedUri> HashedUri::from_json_value(nlohmann::json value) {
  return json::record_from_value<HashedUri>(value, kValueRecord);
}

}  // namespace c2pa
