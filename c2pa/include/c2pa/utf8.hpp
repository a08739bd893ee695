#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace c2pa::utf8 {

// The length of the valid UTF-8 sequence at the start of `bytes`, or 0 when it is not one.
std::size_t sequence_length(std::string_view bytes);
bool is_valid(std::string_view bytes);
// `bytes` with every ill-formed sequence replaced by U+FFFD.
std::string lossy(std::string_view bytes);
// Appends the UTF-8 form of a code point (at most U+10FFFF).
void append(std::string& out, char32_t code);

}  // namespace c2pa::utf8
