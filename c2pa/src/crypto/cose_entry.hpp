// Findings about a claim signature, as items of the validation status log of the store being
// read. The log decides whether an error ends the validation.
#pragma once

#include <optional>
#include <source_location>
#include <string_view>

#include "c2pa/error.hpp"
#include "c2pa/status_tracker.hpp"

namespace c2pa::crypto {

// Label of every finding about a claim signature.
inline constexpr std::string_view kCoseSign1Label = "Cose_Sign1";

// A finding made by the check `function` at the caller's source position.
StatusLogEntry cose_entry(std::string_view description, std::string_view function, Error error,
                          std::optional<std::string_view> code,
                          std::source_location where = std::source_location::current());

}  // namespace c2pa::crypto
