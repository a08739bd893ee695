// The profile a claim's signing certificate must meet. Only this one certificate is judged:
// not its issuer, chain, revocation or trust.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

#include "c2pa/error.hpp"
#include "c2pa/status_tracker.hpp"
#include "crypto/time_stamp_decoder.hpp"

namespace c2pa::crypto {

// Succeeds when the certificate meets the profile at `tst_info`'s genTime, or at the current
// time without one. A failure has usually made one entry in the log first.
Result<void> check_cert_alg(std::span<const std::uint8_t> certificate_der, StatusLog& log,
                            const TstInfo* tst_info);

// Why RSASSA-PSS signature parameters fail the profile: the entry's description, or none for
// a malformed encoding that fails without an entry.
struct ProfileFailure {
  std::optional<std::string_view> description;
};

// The check of a certificate's RSASSA-PSS parameters (the complete encoding of the parameters
// element, or nothing when absent).
std::optional<ProfileFailure> rsa_pss_parameters_failure(
    const std::optional<der::Bytes>& parameters);

}  // namespace c2pa::crypto
