#pragma once

#include <optional>
#include <string>
#include <vector>

#include "c2pa/cbor/decoder.hpp"
#include "c2pa/cbor/encoder.hpp"

namespace c2pa {

struct StatusLogEntry;

// One validation outcome: a C2PA status code, the URI of what it concerns, and why.
struct ValidationStatus {
  std::string code;
  std::optional<std::string> url;
  std::optional<std::string> explanation;

  // The status a log entry stands for: its own code, else one chosen by the error it carries;
  // nothing for an entry with neither.
  static std::optional<ValidationStatus> from_log_entry(const StatusLogEntry& entry);

  friend bool operator==(const ValidationStatus&, const ValidationStatus&) = default;

  void serialize(cbor::Encoder& encoder) const;
  static cbor::DecodeResult<ValidationStatus> deserialize(cbor::Decoder& decoder);
};

void serialize_validation_status_list(const std::vector<ValidationStatus>& list,
                                      cbor::Encoder& encoder);

}  // namespace c2pa
