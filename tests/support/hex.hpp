#pragma once

#include <cstdint>
#include <span>
#include <string>

namespace pryv_test {

// Two lower-case hexadecimal digits per byte, as digest tools print them.
std::string hex(std::span<const std::uint8_t> bytes);

}  // namespace pryv_test
