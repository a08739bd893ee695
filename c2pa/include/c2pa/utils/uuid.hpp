// Random identifiers.
#pragma once

#include <array>
#include <cstdint>
#include <string>

namespace c2pa::utils {

// The 16 bytes of a random version-4 UUID.
std::array<std::uint8_t, 16> new_uuid_v4_bytes();

// A random version-4 UUID in its 36-character lower-case hyphenated form.
std::string new_uuid_v4();

}  // namespace c2pa::utils
