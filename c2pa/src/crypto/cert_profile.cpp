/*
 * Decides whether a signing certificate fits the profile demanded of signers. check_cert_alg
 * parses the DER once and then tests version, validity time, signature algorithm, public key,
 * issuer and subject ids, extended key usage and the remaining extensions, stopping at the first
 * rule that fails. Algorithms and curves are compared as encoded OID bytes against fixed lists,
 * while extensions are read through OpenSSL. Most refusals are logged with a description, but some
 * malformed structures fail with the error alone. The RSA-PSS parameter rules form a function of
 * their own outside the anonymous namespace, which reports its failure to the caller and does not
 * log.
 */
#include "crypto/cert_profile.hpp"

#include <openssl/x509v3.h>

#include <algorithm>
#include <array>
#include <bit>
#include <chrono>

#include "crypto/cose_entry.hpp"

namespace c2pa::crypto {

namespace {

using Oid = std::span<const std::uint8_t>;
using BasicConstraintsPtr =
    std::unique_ptr<BASIC_CONSTRAINTS, OpenSslFree<&BASIC_CONSTRAINTS_free>>;
using BitStringPtr = std::unique_ptr<ASN1_BIT_STRING, OpenSslFree<&ASN1_BIT_STRING_free>>;

constexpr std::string_view kFunction = "check_cert_alg";
// Goes with every logged refusal except the one for the validity time, which uses the code below.
constexpr std::string_view kInvalid = "signingCredential.invalid";
constexpr std::string_view kExpired = "signingCredential.expired";

// Encoded OID content bytes.
constexpr std::uint8_t kSha256WithRsa[] = {0x2A, 0x86, 0x48, 0x86, 0xF7, 0x0D, 0x01, 0x01, 0x0B};
constexpr std::uint8_t kSha384WithRsa[] = {0x2A, 0x86, 0x48, 0x86, 0xF7, 0x0D, 0x01, 0x01, 0x0C};
constexpr std::uint8_t kSha512WithRsa[] = {0x2A, 0x86, 0x48, 0x86, 0xF7, 0x0D, 0x01, 0x01, 0x0D};
constexpr std::uint8_t kEcdsaSha256[] = {0x2A, 0x86, 0x48, 0xCE, 0x3D, 0x04, 0x03, 0x02};
constexpr std::uint8_t kEcdsaSha384[] = {0x2A, 0x86, 0x48, 0xCE, 0x3D, 0x04, 0x03, 0x03};
constexpr std::uint8_t kEcdsaSha512[] = {0x2A, 0x86, 0x48, 0xCE, 0x3D, 0x04, 0x03, 0x04};
// Compared with the signature algorithm and with the key algorithm, because an RSA key can carry
// this OID in place of the plain RSA one.
constexpr std::uint8_t kRsassaPss[] = {0x2A, 0x86, 0x48, 0x86, 0xF7, 0x0D, 0x01, 0x01, 0x0A};
constexpr std::uint8_t kEd25519[] = {0x2B, 0x65, 0x70};
constexpr std::uint8_t kRsaEncryption[] = {0x2A, 0x86, 0x48, 0x86, 0xF7, 0x0D, 0x01, 0x01, 0x01};
constexpr std::uint8_t kEcPublicKey[] = {0x2A, 0x86, 0x48, 0xCE, 0x3D, 0x02, 0x01};
constexpr std::uint8_t kPrime256v1[] = {0x2A, 0x86, 0x48, 0xCE, 0x3D, 0x03, 0x01, 0x07};
constexpr std::uint8_t kSecp384r1[] = {0x2B, 0x81, 0x04, 0x00, 0x22};
constexpr std::uint8_t kSecp521r1[] = {0x2B, 0x81, 0x04, 0x00, 0x23};
constexpr std::uint8_t kSha256[] = {0x60, 0x86, 0x48, 0x01, 0x65, 0x03, 0x04, 0x02, 0x01};
constexpr std::uint8_t kSha384[] = {0x60, 0x86, 0x48, 0x01, 0x65, 0x03, 0x04, 0x02, 0x02};
constexpr std::uint8_t kSha512[] = {0x60, 0x86, 0x48, 0x01, 0x65, 0x03, 0x04, 0x02, 0x03};

// A certificate signed with anything else is refused, so supporting a new algorithm starts with an
// entry here. The array sizes are written out and must grow with the lists.
constexpr std::array<Oid, 8> kSignatureAlgorithms{kSha256WithRsa, kSha384WithRsa, kSha512WithRsa,
                                                  kEcdsaSha256,   kEcdsaSha384,   kEcdsaSha512,
                                                  kRsassaPss,     kEd25519};
constexpr std::array<Oid, 3> kCurves{kPrime256v1, kSecp384r1, kSecp521r1};
// Hashes accepted inside RSA-PSS parameters; SHA-1 is not among them and is therefore refused.
constexpr std::array<Oid, 3> kPssHashes{kSha256, kSha384, kSha512};

// Extension types the profile knows; the others count as unrecognised.
constexpr std::array<int, 17> kRecognisedExtensions{NID_authority_key_identifier,
                                                    NID_subject_key_identifier,
                                                    NID_key_usage,
                                                    NID_ext_key_usage,
                                                    NID_basic_constraints,
                                                    NID_certificate_policies,
                                                    NID_policy_mappings,
                                                    NID_subject_alt_name,
                                                    NID_name_constraints,
                                                    NID_policy_constraints,
                                                    NID_crl_distribution_points,
                                                    NID_inhibit_any_policy,
                                                    NID_info_access,
                                                    NID_netscape_cert_type,
                                                    NID_crl_number,
                                                    NID_crl_reason,
                                                    NID_invalidity_date};

// Lengths count too: an OID that is only the beginning of another is not the same.
bool same(Oid a, Oid b) { return std::ranges::equal(a, b); }

template <std::size_t N>
bool one_of(Oid oid, const std::array<Oid, N>& list) {
  return std::ranges::any_of(list, [&](Oid entry) { return same(oid, entry); });
}

// The elements of a SEQUENCE, when `bytes` is one.
std::optional<std::vector<der::Element>> sequence_elements(std::span<const std::uint8_t> bytes) {
  // An empty sequence gives an empty vector, not nullopt, so callers test the size before they
  // index.
  der::Reader outer(bytes);
  auto sequence = outer.expect(der::kSequence, der::Form::Constructed);
  if (!sequence) return std::nullopt;
  std::vector<der::Element> elements;
  for (der::Reader in = der::inside(*sequence); !in.at_end();) {
    auto element = in.next();
    // One unreadable element discards the whole list, so a caller does not mistake a damaged
    // sequence for a shorter one.
    if (!element) return std::nullopt;
    elements.push_back(*element);
  }
  return elements;
}

// The AlgorithmIdentifier that is the whole content of an explicit tag.
std::optional<der::AlgorithmIdentifier> inner_algorithm(const der::Element& explicit_tag) {
  der::Reader in = der::inside(explicit_tag);
  auto sequence = in.expect(der::kSequence, der::Form::Constructed);
  // finish() makes sure that nothing follows the sequence inside the tag.
  if (!sequence || !in.finish()) return std::nullopt;
  auto id = der::algorithm_identifier(*sequence);
  if (!id) return std::nullopt;
  return std::move(*id);
}

// Counts the significant bits of a big-endian integer. DER puts a zero byte before a modulus whose
// top bit is set, so leading zeros are skipped. For 257 bytes starting 00 80, 255 bytes follow the
// 80, giving 255 * 8 + 8 = 2048; if the first non-zero byte were 7F, the sum would be 255 * 8 + 7
// = 2047. An integer of zeros, or an empty one, gives 0.
std::size_t modulus_bits(std::span<const std::uint8_t> integer) {
  auto first = std::ranges::find_if(integer, [](std::uint8_t b) { return b != 0; });
  if (first == integer.end()) return 0;
  const auto rest = static_cast<std::size_t>(integer.end() - first - 1);
  return rest * 8 + static_cast<std::size_t>(std::bit_width(*first));
}

bool is_ca(X509* x509) {
  for (int i = 0; i < X509_get_ext_count(x509); ++i) {
    X509_EXTENSION* ext = X509_get_ext(x509, i);
    if (OBJ_obj2nid(X509_EXTENSION_get_object(ext)) != NID_basic_constraints) continue;
    // X509V3_EXT_d2i allocates a new structure, which the smart pointer frees. A failed decoding
    // can leave entries in OpenSSL's error queue, so that is cleared before the result is used.
    BasicConstraintsPtr constraints(static_cast<BASIC_CONSTRAINTS*>(X509V3_EXT_d2i(ext)));
    clear_openssl_errors();
    // The first basic constraints extension settles the answer. One that cannot be decoded counts
    // as not being a CA, as does a certificate without the extension.
    return constraints && constraints->ca != 0;
  }
  return false;
}

bool same_unique_ids(X509* x509) {
  const ASN1_BIT_STRING* issuer = nullptr;
  const ASN1_BIT_STRING* subject = nullptr;
  X509_get0_uids(x509, &issuer, &subject);
  // With at least one id absent the pointers themselves are compared, which is true just when both
  // are absent.
  if (issuer == nullptr || subject == nullptr) return issuer == subject;
  return ASN1_STRING_length(issuer) == ASN1_STRING_length(subject) &&
         std::ranges::equal(std::span(ASN1_STRING_get0_data(issuer), ASN1_STRING_length(issuer)),
                            std::span(ASN1_STRING_get0_data(subject), ASN1_STRING_length(subject)));
}

// The extended key usage rules; a failure description, or nothing when the rules hold.
std::optional<std::string_view> key_purpose_failure(const ExtendedKeyUsage& eku) {
  // The order matters for the description that gets logged: 'any' is reported first, whatever
  // other purposes stand beside it.
  if (eku.any) return "certificate 'any' EKU not allowed";
  if (!eku.email_protection && !eku.time_stamping && !eku.ocsp_signing) {
    return "certificate missing required EKU";
  }
  // Time stamping and OCSP signing must each stand alone. Email protection with server
  // authentication passes, and so does time stamping by itself; time stamping with OCSP signing
  // fails the first half of the test, and time stamping with email protection fails the second.
  const bool others =
      eku.email_protection || eku.server_auth || eku.client_auth || eku.code_signing;
  if ((eku.time_stamping && eku.ocsp_signing) ||
      ((eku.time_stamping != eku.ocsp_signing) && others)) {
    return "certificate invalid set of EKUs";
  }
  return std::nullopt;
}

std::int64_t now_seconds() {
  using namespace std::chrono;
  // Whole seconds, with the fraction cut off: 1999 ms gives 1. This matches the unit of the
  // certificate's validity limits.
  return duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count() / 1000;
}

}  // namespace

// Returns nothing when the parameters are acceptable. A failure with a description is meant to be
// logged, while an empty ProfileFailure stands for a structure that could not be read, which
// check_cert_alg turns into an error without a log item.
std::optional<ProfileFailure> rsa_pss_parameters_failure(
    const std::optional<der::Bytes>& parameters) {
  if (!parameters) return ProfileFailure{"certificate missing algorithm parameters"};
  auto elements = sequence_elements(*parameters);
  if (!elements) return ProfileFailure{};
  // Taken by position: hashAlgorithm, maskGenAlgorithm, saltLength.
  if (elements->size() < 3) return ProfileFailure{"certificate incorrect rsapss algorithm"};
  auto hash = inner_algorithm((*elements)[0]);
  auto mask = inner_algorithm((*elements)[1]);
  if (!hash || !mask || !mask->parameters) return ProfileFailure{};
  auto mgf_fields = sequence_elements(*mask->parameters);
  if (!mgf_fields || mgf_fields->empty()) return ProfileFailure{};
  // The first field of the mask generation parameters is the OID of the hash it uses. It has to
  // equal the main hash, so SHA-256 for the message with SHA-384 for the mask is refused.
  const der::Element& mgf_hash = mgf_fields->front();
  if (mgf_hash.tag != der::kOid || mgf_hash.form != der::Form::Primitive) return ProfileFailure{};
  if (!same(mgf_hash.content, hash->algorithm)) {
    return ProfileFailure{"certificate algorithm error"};
  }
  if (!one_of(hash->algorithm, kPssHashes)) {
    return ProfileFailure{"certificate hash algorithm not supported"};
  }
  return std::nullopt;
}

// Returns success only after the last test. With `tst_info` the certificate is judged at the time
// in the time stamp, so one that has since expired can still pass; a null pointer means the
// current time.
Result<void> check_cert_alg(std::span<const std::uint8_t> certificate_der, StatusLog& log,
                            const TstInfo* tst_info) {
  // Logs and fails in one step, choosing the status code from the error kind. The default `where`
  // is evaluated at each call, so the log item points to the rule that refused.
  auto refuse = [&](Error::Kind kind, std::string_view description,
                    std::source_location where = std::source_location::current()) {
    const std::string_view code = kind == Error::Kind::CoseCertExpiration ? kExpired : kInvalid;
    log.push(cose_entry(description, kFunction, Error(kind), code, where));
    return fail(kind);
  };
  constexpr auto kInvalidCert = Error::Kind::CoseInvalidCert;

  auto certificate = Certificate::parse(certificate_der);
  if (!certificate) return refuse(kInvalidCert, "certificate could not be parsed");
  X509* x509 = certificate->get();
  // X.509 stores the version less one, so 2 means version 3, the version that allows extensions.
  if (X509_get_version(x509) != 2) return refuse(kInvalidCert, "certificate version incorrect");

  const std::int64_t at = tst_info ? tst_info->gen_time.unix_seconds() : now_seconds();
  // Both limits belong to the validity period: a time equal to not_before or not_after passes.
  if (at < certificate->not_before() || at > certificate->not_after()) {
    return refuse(Error::Kind::CoseCertExpiration, "certificate expired");
  }

  const auto& signature_algorithm = certificate->signature_algorithm();
  if (!one_of(signature_algorithm.algorithm, kSignatureAlgorithms)) {
    return refuse(kInvalidCert, "certificate algorithm not supported");
  }
  if (same(signature_algorithm.algorithm, kRsassaPss)) {
    if (auto failure = rsa_pss_parameters_failure(signature_algorithm.parameters)) {
      // No description means unreadable parameters, so nothing is logged and the optional must not
      // be dereferenced.
      if (!failure->description) return fail(kInvalidCert);
      return refuse(kInvalidCert, *failure->description);
    }
  }

  const auto& key_algorithm = certificate->public_key_algorithm();
  if (same(key_algorithm.algorithm, kEcPublicKey)) {
    // The curve is read from the key's parameters, which must hold a named curve OID. Missing
    // parameters or explicit curve parameters fail here without a log item.
    if (!key_algorithm.parameters) return fail(kInvalidCert);
    der::Reader in(*key_algorithm.parameters);
    auto curve = in.expect(der::kOid, der::Form::Primitive);
    if (!curve) return fail(kInvalidCert);
    if (!one_of(curve->content, kCurves)) {
      return refuse(kInvalidCert, "certificate unsupported EC curve");
    }
  }
  if (same(key_algorithm.algorithm, kRsaEncryption) || same(key_algorithm.algorithm, kRsassaPss)) {
    // An RSA public key is a SEQUENCE of modulus and exponent, so the first integer is the one to
    // measure. The limit itself passes: 2048 bits are enough, 2047 are not.
    auto fields = sequence_elements(certificate->public_key());
    if (!fields || fields->size() < 2 || (*fields)[0].tag != der::kInteger) {
      return fail(kInvalidCert);
    }
    if (modulus_bits((*fields)[0].content) < 2048) {
      return refuse(kInvalidCert, "certificate key length too short");
    }
  }

  const bool ca = is_ca(x509);
  if (ca && same_unique_ids(x509)) {
    return refuse(kInvalidCert,
                  "certificate issuer and subject cannot be the same {self-signed disallowed}");
  }

  // A CA certificate may come without extended key usage, but if it has one the same rules apply
  // to it. For other certificates the flag stays false until an acceptable extended key usage is
  // found, and the final test then refuses them.
  bool key_purpose_met = ca;
  if (auto eku = extended_key_usage(x509)) {
    if (auto failure = key_purpose_failure(*eku)) return refuse(kInvalidCert, *failure);
    key_purpose_met = true;
  }

  bool authority_key_id = false;
  bool subject_key_id = false;
  bool good_key_usage = false;
  bool unknown_critical = false;
  // Gathers facts about the extensions in any order; what is missing can only be judged after the
  // loop.
  for (int i = 0; i < X509_get_ext_count(x509); ++i) {
    X509_EXTENSION* ext = X509_get_ext(x509, i);
    const int nid = OBJ_obj2nid(X509_EXTENSION_get_object(ext));
    if (std::ranges::find(kRecognisedExtensions, nid) == kRecognisedExtensions.end() ||
        !extension_parses(ext)) {
      // An extension that is unknown or does not parse is passed over if it is not critical, and
      // refuses the certificate at the end if it is. Since `continue` skips the flags below, a
      // damaged authority key identifier counts as absent.
      unknown_critical = unknown_critical || X509_EXTENSION_get_critical(ext) != 0;
      continue;
    }
    if (nid == NID_authority_key_identifier) authority_key_id = true;
    if (nid == NID_subject_key_identifier) subject_key_id = true;
    if (nid == NID_key_usage) {
      BitStringPtr usage(static_cast<ASN1_BIT_STRING*>(X509V3_EXT_d2i(ext)));
      // In key usage, bit 0 is digitalSignature and bit 5 is keyCertSign. A certificate with both
      // must be a CA; otherwise one of the two is enough for good_key_usage.
      const bool digital_signature = usage && ASN1_BIT_STRING_get_bit(usage.get(), 0);
      const bool key_cert_sign = usage && ASN1_BIT_STRING_get_bit(usage.get(), 5);
      if (digital_signature && key_cert_sign && !ca) {
        return refuse(kInvalidCert, "certificate missing digitalSignature EKU");
      }
      good_key_usage = good_key_usage || digital_signature || key_cert_sign;
    }
  }

  // The authority key identifier is required of every certificate, the subject key identifier only
  // of a CA. These conditions share one description, so the log does not tell which of them
  // failed.
  if (!key_purpose_met || !authority_key_id || (ca && !subject_key_id) || !good_key_usage ||
      unknown_critical) {
    return refuse(kInvalidCert, "certificate params incorrect");
  }
  return {};
}

}  // namespace c2pa::crypto
