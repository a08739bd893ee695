// Salts for assertion boxes: random bytes that make an assertion's hash unguessable from its
// content.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "c2pa/error.hpp"

namespace c2pa::utils {

// The length of the salts the claim builder asks for.
inline constexpr std::size_t kSaltLength = 16;

// `length` bytes from the cryptographic random source. A source that fails is an
// Error::OpenSslError: an assertion meant to be salted must not silently go without.
Result<std::vector<std::uint8_t>> make_salt(std::size_t length);

}  // namespace c2pa::utils
