// Where the signature checks report their findings. Each finding becomes one item of the
// validation status log of the store being read; the log decides whether an error ends the
// validation.
#pragma once

#include <cstdint>
#include <optional>
#include <source_location>
#include <string>
#include <string_view>

#include "c2pa/error.hpp"

namespace c2pa::crypto {

// Label of every finding about a claim signature.
inline constexpr std::string_view kCoseSign1Label = "Cose_Sign1";

struct CheckEntry {
  std::string label;
  std::string description;
  std::string function;  // name of the check that made the entry
  std::string file;      // source position of the check
  std::uint32_t line = 0;
  std::optional<Error> error;
  std::optional<std::string> code;  // validation status code
};

// A finding about a claim signature, made at the caller's source position.
CheckEntry cose_entry(std::string_view description, std::string_view function,
                      std::optional<Error> error, std::optional<std::string_view> code,
                      std::source_location where = std::source_location::current());

class CheckLog {
 public:
  virtual ~CheckLog() = default;
  // Appends; never stops the run.
  virtual void push(CheckEntry entry) = 0;
  // Appends; when the log stops at its first error and the entry carries one, hands back
  // `error` (or LogStop without one) for the check to return.
  virtual Result<void> push_checked(CheckEntry entry, std::optional<Error> error) = 0;
};

}  // namespace c2pa::crypto
