#pragma once

#include <optional>
#include <string>

namespace c2pa {

// One validation outcome: a C2PA status code, the URI of what it concerns, and why.
struct ValidationStatus {
  std::string code;
  std::optional<std::string> url;
  std::optional<std::string> explanation;

  friend bool operator==(const ValidationStatus&, const ValidationStatus&) = default;
};

}  // namespace c2pa
