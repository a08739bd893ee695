// Verification of a claim's COSE_Sign1 signature: algorithm, signing certificate, time stamps
// and the signature itself. Findings go to the caller's log; whether the signature held is
// reported in the result, not as an error.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "c2pa/error.hpp"
#include "c2pa/status_tracker.hpp"
#include "crypto/cose_sign1.hpp"
#include "crypto/time_stamp_decoder.hpp"
#include "crypto/validators.hpp"

namespace c2pa::crypto {

struct SignatureCheck {
  std::optional<std::string> organization;
  std::optional<der::GeneralizedTime> signing_time;  // UTC
  std::optional<SigAlgorithm> alg;
  bool validated = false;
};

// Checks the COSE_Sign1 in `cose_bytes` over the detached `claim` bytes, whatever payload it
// carries. With `ingredient_claim` the time stamps and the certificate profile are not judged,
// only the signature.
Result<SignatureCheck> verify_cose(std::span<const std::uint8_t> cose_bytes,
                                   std::span<const std::uint8_t> claim,
                                   std::span<const std::uint8_t> external_data,
                                   bool ingredient_claim, StatusLog& log);

// `verify_cose` once the COSE_Sign1 is decoded.
Result<SignatureCheck> verify_cose_sign1(const CoseSign1& sign1,
                                         std::span<const std::uint8_t> claim,
                                         std::span<const std::uint8_t> external_data,
                                         bool ingredient_claim, StatusLog& log);

Result<SigAlgorithm> protected_alg(const CoseSign1& sign1);
Result<std::vector<std::vector<std::uint8_t>>> unprotected_cert_chain(const CoseSign1& sign1);
// The TSTInfo of the first token, once every token verified.
Result<TstInfo> time_stamp_info(const CoseSign1& sign1, std::span<const std::uint8_t> claim);
std::optional<der::GeneralizedTime> signing_time(const CoseSign1& sign1,
                                                 std::span<const std::uint8_t> claim);

// The signer's organization when the signature verifies with the certificate's key.
Result<std::string> validate_with_cert(const SignatureValidator& validator,
                                       std::span<const std::uint8_t> signature,
                                       std::span<const std::uint8_t> signed_data,
                                       std::span<const std::uint8_t> certificate_der);

// The last organizationName of the subject.
Result<std::string> cert_organization(X509* certificate);

}  // namespace c2pa::crypto
