#pragma once

#include <cstdint>
#include <initializer_list>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace pryv_test {

using Bytes = std::vector<std::uint8_t>;

// The parts one after another.
Bytes cat(std::initializer_list<Bytes> parts);

// Bytes from hexadecimal digits; blanks between them are ignored.
std::vector<std::uint8_t> unhex(std::string_view hex);
// Upper-case hexadecimal digits, no blanks.
std::string hex(std::span<const std::uint8_t> bytes);
// Lower-case hexadecimal digits, as digest tools print them.
std::string hex_lower(std::span<const std::uint8_t> bytes);

}  // namespace pryv_test
