// RFC 3161 time stamps that countersign a claim signature. A token counts only when its reply
// granted it, its CMS signature verifies with its signer's certificate, that certificate is a
// time-stamping certificate, and it stamps the claim: only then is its genTime a signing time.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "c2pa/error.hpp"
#include "crypto/time_stamp_decoder.hpp"
#include "crypto/validators.hpp"

namespace c2pa::crypto {

// What a time stamp over `payload` signed with `alg` covers: the "CounterSignature"
// Sig_structure with the protected header {1: alg}.
std::vector<std::uint8_t> countersignature_tbs(std::span<const std::uint8_t> payload,
                                               SigAlgorithm alg);

// Verifies each token (the bytes of a TimeStampResp) against `payload`, in order; the first bad
// token fails the whole call. No token at all is NotFound.
Result<std::vector<TstInfo>> verify_time_stamp_tokens(
    std::span<const std::vector<std::uint8_t>> tokens, std::span<const std::uint8_t> payload,
    SigAlgorithm alg);

Result<TstInfo> verify_time_stamp_token(std::span<const std::uint8_t> token,
                                        std::span<const std::uint8_t> tbs);

struct DecodedToken {
  SignedData signed_data;
  TstInfo tst_info;
};

// The SignedData and TSTInfo of a reply's token; nothing when the reply carries no TSTInfo.
Result<std::optional<DecodedToken>> decode_time_stamp_token(const TimeStampResp& response);

}  // namespace c2pa::crypto
