#pragma once

#include <optional>
#include <string>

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
};

}  // namespace c2pa
