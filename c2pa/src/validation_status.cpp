/*
 * Writes a validation status as a CBOR map and reads one back through a field table. Both sides
 * spell the keys separately, so a renamed key must change in the table and in the writer.
 */
#include "c2pa/validation_status.hpp"

namespace c2pa {

namespace {

constexpr cbor::FieldSpec kCborFields[] = {
    cbor::field<&ValidationStatus::code>("code"),
    cbor::field<&ValidationStatus::url>("url"),
    cbor::field<&ValidationStatus::explanation>("explanation"),
};
constexpr cbor::RecordSpec kCborRecord{"ValidationStatus", kCborFields};

}  // namespace

void ValidationStatus::serialize(cbor::Encoder& encoder) const {
  // The header states the entry count before the entries, so the sum must match them: a code and a
  // url give 2.
  encoder.map(1 + (url ? 1 : 0) + (explanation ? 1 : 0));
  encoder.text_entry("code", code);
  encoder.optional_text_entry("url", url);
  encoder.optional_text_entry("explanation", explanation);
}

cbor::DecodeResult<ValidationStatus> ValidationStatus::deserialize(cbor::Decoder& decoder) {
  return cbor::read_record<ValidationStatus>(decoder, kCborRecord);
}

void serialize_validation_status_list(const std::vector<ValidationStatus>& list,
                                      cbor::Encoder& encoder) {
  encoder.array(list.size());
  for (const auto& status : list) status.serialize(encoder);
}

}  // namespace c2pa
