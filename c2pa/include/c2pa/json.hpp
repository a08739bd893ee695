// Compact JSON text as the local API writes it.
#pragma once

#include <string>
#include <string_view>

namespace c2pa::json {

// Appends `text` as a JSON string: quote and backslash escaped, control characters as \b \t \n
// \f \r or \u00XX, everything else (the solidus and non-ASCII bytes included) as it stands.
void append_string(std::string& out, std::string_view text);

}  // namespace c2pa::json
