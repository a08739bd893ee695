#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace c2pa::utf8 {

// The length of the valid UTF-8 sequence at the start of `bytes`, or 0 when it is not one.
std::size_t sequence_length(std::string_view bytes);
bool is_valid(std::string_view bytes);
// Appends the UTF-8 sequence of a code point.
void append(std::string& out, char32_t code);
// `bytes` with every ill-formed sequence replaced by U+FFFD.
std::string lossy(std::string_view bytes);
// Full Unicode lower-casing of UTF-8 text: every code point by its simple mapping, "İ" as "i"
// and a combining dot, and a capital sigma at the end of a word as a final sigma. Bytes that
// are not UTF-8 are kept as they are.
std::string to_lower(std::string_view text);

}  // namespace c2pa::utf8
