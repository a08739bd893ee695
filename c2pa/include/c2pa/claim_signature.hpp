// The check a signer's answer passes before it is written into an asset: a signature that the
// describe side could not read or verify must never be embedded.
#pragma once

#include <cstdint>
#include <span>

#include "c2pa/error.hpp"

namespace c2pa {

// Succeeds when `cose_bytes` reads as the tagged COSE_Sign1 that validation reads and its
// signature verifies over `claim_bytes` with the first certificate of its own chain. Neither the
// certificate's profile nor its time stamps are judged here.
Result<void> verify_claim_signature(std::span<const std::uint8_t> cose_bytes,
                                    std::span<const std::uint8_t> claim_bytes);

}  // namespace c2pa
