#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace c2pa::base64 {

enum class Alphabet { Standard, UrlSafe };  // "+/" or "-_" for the last two digits

std::string encode(std::span<const std::uint8_t> bytes, Alphabet alphabet = Alphabet::Standard,
                   bool padding = true);
// None when the text holds a character outside the alphabet or has an impossible length.
// Padding is optional.
std::optional<std::vector<std::uint8_t>> decode(std::string_view text,
                                                Alphabet alphabet = Alphabet::Standard);

}  // namespace c2pa::base64
