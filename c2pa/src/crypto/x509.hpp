// X.509 certificates as the signature checks read them: OpenSSL parses and interprets, and the
// encodings that must be judged exactly as they stand are taken from the certificate's bytes.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "crypto/der.hpp"
#include "crypto/openssl_handles.hpp"

namespace c2pa::crypto {

class Certificate {
 public:
  // A certificate that fills exactly these bytes.
  static std::optional<Certificate> parse(std::span<const std::uint8_t> der);

  // A copy shares the parsed certificate, which is only read after parsing.
  Certificate(const Certificate& other);
  Certificate& operator=(const Certificate& other);
  Certificate(Certificate&&) noexcept = default;
  Certificate& operator=(Certificate&&) noexcept = default;

  X509* get() const { return x509_.get(); }
  std::span<const std::uint8_t> der() const { return der_; }
  // notBefore and notAfter in whole seconds since 1970-01-01T00:00:00Z.
  std::int64_t not_before() const { return not_before_; }
  std::int64_t not_after() const { return not_after_; }
  // The outer signatureAlgorithm.
  const der::AlgorithmIdentifier& signature_algorithm() const { return signature_algorithm_; }
  const der::AlgorithmIdentifier& public_key_algorithm() const { return public_key_algorithm_; }
  // The subjectPublicKey bits, without the count of unused bits.
  std::span<const std::uint8_t> public_key() const { return slice(public_key_); }
  // The SubjectPublicKeyInfo as encoded in the certificate.
  std::span<const std::uint8_t> subject_public_key_info() const { return slice(spki_); }

 private:
  struct Range {
    std::size_t offset = 0;
    std::size_t length = 0;
  };
  Certificate() = default;
  static std::optional<Certificate> parse_uncached(std::span<const std::uint8_t> der);

  std::span<const std::uint8_t> slice(Range range) const {
    return std::span<const std::uint8_t>(der_).subspan(range.offset, range.length);
  }

  X509Ptr x509_;
  std::vector<std::uint8_t> der_;
  std::int64_t not_before_ = 0;
  std::int64_t not_after_ = 0;
  der::AlgorithmIdentifier signature_algorithm_;
  der::AlgorithmIdentifier public_key_algorithm_;
  Range public_key_;
  Range spki_;
};

// The usages of an extKeyUsage extension that the checks tell apart.
struct ExtendedKeyUsage {
  bool any = false;
  bool server_auth = false;
  bool client_auth = false;
  bool code_signing = false;
  bool email_protection = false;
  bool time_stamping = false;
  bool ocsp_signing = false;
};

// The first extKeyUsage extension whose content parses.
std::optional<ExtendedKeyUsage> extended_key_usage(X509* certificate);

// Whether the content of an extension parses as the type its OID names; false for a type
// OpenSSL does not know.
bool extension_parses(X509_EXTENSION* extension);

}  // namespace c2pa::crypto
