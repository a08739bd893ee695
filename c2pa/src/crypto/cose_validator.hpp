// Verification of a claim's COSE_Sign1 signature: algorithm, signing certificate, time stamps
// and the signature itself. Findings go to the caller's log; whether the signature held is
// reported in the result, not as an error.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <variant>
#include <vector>

#include "c2pa/error.hpp"
#include "crypto/check_log.hpp"
#include "crypto/time_stamp_decoder.hpp"
#include "crypto/validators.hpp"

namespace c2pa::crypto {

// A COSE_Sign1 as the COSE decoder hands it over: the few header entries the checks read,
// already picked out of the headers (text labels only; the first entry of a label counts).
struct CoseSign1 {
  // The protected header exactly as encoded; the signature covers these bytes.
  std::vector<std::uint8_t> protected_header;
  // The protected alg (label 1): an integer, a text, or nothing when missing or of another type.
  std::variant<std::monostate, std::int64_t, std::string> alg;
  // The DER certificates of the unprotected "x5chain" entry in header order: the byte string, or
  // the byte-string elements of the array. Nothing when the entry is missing or of another type.
  std::optional<std::vector<std::vector<std::uint8_t>>> x5chain;
  // The unprotected "sigTst" entry: the "val" bytes of its "tstTokens", or the failure to read
  // the value as a time-stamp container. Nothing when there is no such entry.
  std::optional<Result<std::vector<std::vector<std::uint8_t>>>> sig_tst;
  std::vector<std::uint8_t> signature;
};

struct SignatureCheck {
  std::optional<std::string> organization;
  std::optional<der::GeneralizedTime> signing_time;  // UTC
  std::optional<SigAlgorithm> alg;
  bool validated = false;
};

// Checks a decoded COSE_Sign1 over the detached `claim` bytes. With `ingredient_claim` the time
// stamps and the certificate profile are not judged, only the signature.
Result<SignatureCheck> verify_cose_sign1(const CoseSign1& sign1,
                                         std::span<const std::uint8_t> claim,
                                         std::span<const std::uint8_t> external_data,
                                         bool ingredient_claim, CheckLog& log);

// For COSE bytes that do not decode: logs the decoder's error and gives the error to return.
Error cose_decode_failure(CheckLog& log, std::shared_ptr<const ErrorSource> decoder_error);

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
