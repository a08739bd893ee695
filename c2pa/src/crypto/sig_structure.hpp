// The COSE Sig_structure, the bytes a claim signature and its time stamps cover, in the CBOR
// writer's shortest definite forms.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

#include "crypto/validators.hpp"

namespace c2pa::crypto {

// [context, body_protected, external_aad, payload] as a definite CBOR array.
std::vector<std::uint8_t> sig_structure(std::string_view context,
                                        std::span<const std::uint8_t> body_protected,
                                        std::span<const std::uint8_t> external_aad,
                                        std::span<const std::uint8_t> payload);

// The protected header {1: alg} as CBOR.
std::vector<std::uint8_t> alg_header(SigAlgorithm alg);

}  // namespace c2pa::crypto
