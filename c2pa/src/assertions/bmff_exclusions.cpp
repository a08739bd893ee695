/*
 * Encodes and decodes, as CBOR maps, the records that say which parts of a BMFF asset a hash
 * leaves out. Each record has a table pairing map keys with members, which drives its
 * `deserialize`, while its `serialize` writes the same keys by hand. The two sides meet only in
 * the key strings, so a key changed or added in one place must be changed in the other as well.
 */
#include "c2pa/assertions/bmff_exclusions.hpp"

namespace c2pa {

namespace {

constexpr cbor::FieldSpec kDataMapFields[] = {
    cbor::field<&DataMap::offset>("offset"),
    cbor::field<&DataMap::value>("value"),
};

constexpr cbor::FieldSpec kSubsetMapFields[] = {
    cbor::field<&SubsetMap::offset>("offset"),
    cbor::field<&SubsetMap::length>("length"),
};

constexpr cbor::FieldSpec kExclusionsMapFields[] = {
    cbor::field<&ExclusionsMap::xpath>("xpath"),     cbor::field<&ExclusionsMap::length>("length"),
    cbor::field<&ExclusionsMap::data>("data"),       cbor::field<&ExclusionsMap::subset>("subset"),
    cbor::field<&ExclusionsMap::version>("version"), cbor::field<&ExclusionsMap::flags>("flags"),
    cbor::field<&ExclusionsMap::exact>("exact"),
};

// The entry `key` with `value` written by `write`, or null when there is no value.
template <class T, class Write>
void nullable_entry(cbor::Encoder& encoder, std::string_view key, const std::optional<T>& value,
                    Write write) {
  // The key goes out before the value is looked at, so the entry counts towards the size of the
  // map either way.
  encoder.text(key);
  if (value) {
    write(*value);
  } else {
    encoder.null();
  }
}

}  // namespace

void DataMap::serialize(cbor::Encoder& encoder) const {
  encoder.map(2);
  encoder.text("offset");
  encoder.unsigned_integer(offset);
  encoder.text("value");
  encoder.bytes(value);
}

cbor::DecodeResult<DataMap> DataMap::deserialize(cbor::Decoder& decoder) {
  return cbor::read_record<DataMap>(decoder, {"DataMap", kDataMapFields});
}

void SubsetMap::serialize(cbor::Encoder& encoder) const {
  encoder.map(2);
  encoder.text("offset");
  encoder.unsigned_integer(offset);
  encoder.text("length");
  encoder.unsigned_integer(length);
}

cbor::DecodeResult<SubsetMap> SubsetMap::deserialize(cbor::Decoder& decoder) {
  return cbor::read_record<SubsetMap>(decoder, {"SubsetMap", kSubsetMapFields});
}

void ExclusionsMap::serialize(cbor::Encoder& encoder) const {
  // Fixed at seven because absent members are written as null rather than left out: with only
  // `xpath` and `length` set, five entries are null.
  encoder.map(7);
  encoder.text_entry("xpath", xpath);
  auto number = [&](std::uint64_t n) { encoder.unsigned_integer(n); };
  nullable_entry(encoder, "length", length, number);
  nullable_entry(encoder, "data", data, [&](const auto& list) { encoder.array_of(list); });
  nullable_entry(encoder, "subset", subset, [&](const auto& list) { encoder.array_of(list); });
  nullable_entry(encoder, "version", version, number);
  nullable_entry(encoder, "flags", flags, [&](const auto& bytes) { encoder.bytes(bytes); });
  // The test in `nullable_entry` is on the optional, not on its value, so an `exact` of false is
  // written as false and stays distinct from an absent one.
  nullable_entry(encoder, "exact", exact, [&](bool b) { encoder.boolean(b); });
}

cbor::DecodeResult<ExclusionsMap> ExclusionsMap::deserialize(cbor::Decoder& decoder) {
  return cbor::read_record<ExclusionsMap>(decoder, {"ExclusionsMap", kExclusionsMapFields});
}

}  // namespace c2pa
