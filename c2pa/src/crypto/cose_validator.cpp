/*
 * Checks a claim signature and the certificate it names. `verify_cose` decodes the bytes and hands
 * over to `verify_cose_sign1`, which settles the algorithm, takes the first certificate of the
 * chain, judges it at the time stamp's time and then checks the signature. Problems before the
 * last step come back as errors, but a signature that does not hold gives a normal result whose
 * `validated` was not set. Callers must therefore look at both, as `verify_claim_signature` does.
 * For an ingredient's claim the time stamp findings and the certificate profile are left out.
 */
#include "crypto/cose_validator.hpp"

#include <openssl/x509.h>

#include <memory>

#include "c2pa/claim_signature.hpp"
#include "crypto/cert_profile.hpp"
#include "crypto/cose_entry.hpp"
#include "crypto/sig_structure.hpp"
#include "crypto/time_stamp.hpp"
#include "crypto/x509.hpp"

namespace c2pa::crypto {

namespace {

constexpr std::string_view kFunction = "verify_cose";

void check_cose_signature(const CoseSign1& sign1, std::span<const std::uint8_t> external_data,
                          const SignatureValidator& validator,
                          std::span<const std::uint8_t> certificate, SigAlgorithm alg,
                          std::span<const std::uint8_t> claim, SignatureCheck& check) {
  // The signature covers this rebuilt structure, not the claim alone, so the protected header must
  // go in exactly as it was encoded.
  const auto tbs = sig_structure("Signature1", sign1.protected_header, external_data, claim);
  auto organization = validate_with_cert(validator, sign1.signature, tbs, certificate);
  // The reason for the failure is dropped and `check` stays as it came in, which is how the caller
  // learns that the signature did not hold.
  if (!organization) return;
  check.organization = std::move(*organization);
  check.validated = true;
  check.alg = alg;
  // Read only after the signature has held. A time stamp that fails leaves the signing time empty
  // and does not undo `validated`.
  check.signing_time = signing_time(sign1, claim);
}

// A name attribute may hold a value of a type that is not text, such as a bit string.
// `cert_organization` asks here before converting to UTF-8.
bool is_string_type(int type) {
  switch (type) {
    case V_ASN1_UTF8STRING:
    case V_ASN1_PRINTABLESTRING:
    case V_ASN1_IA5STRING:
    case V_ASN1_T61STRING:
    case V_ASN1_BMPSTRING:
    case V_ASN1_UNIVERSALSTRING:
    case V_ASN1_VISIBLESTRING:
    case V_ASN1_NUMERICSTRING:
      return true;
    default:
      return false;
  }
}

}  // namespace

Result<SignatureCheck> verify_cose(std::span<const std::uint8_t> cose_bytes,
                                   std::span<const std::uint8_t> claim,
                                   std::span<const std::uint8_t> external_data,
                                   bool ingredient_claim, StatusLog& log) {
  auto sign1 = get_cose_sign1(cose_bytes);
  if (!sign1) {
    // The run ends here whatever the log's mode, so the entry is pushed unchecked.
    auto decoder_error = std::make_shared<cbor::CborDecodeError>(std::move(sign1.error()));
    // The log receives the decoder's detailed error, while the caller gets the plainer
    // `CoseSignature`.
    log.push(cose_entry("could not deserialize signature", "get_cose_sign1",
                        Error(Error::Kind::InvalidCoseSignature, std::move(decoder_error)),
                        "claimSignature.mismatch"));
    return fail(Error::Kind::CoseSignature);
  }
  return verify_cose_sign1(*sign1, claim, external_data, ingredient_claim, log);
}

Result<SigAlgorithm> protected_alg(const CoseSign1& sign1) {
  if (const auto* number = std::get_if<std::int64_t>(&sign1.alg)) {
    // Tries each enumerator by value, so the algorithms from `Es256` to `Ed25519` must stay
    // contiguous. For example -7, the registered number of ES256, ends the loop at the entry with
    // that number. An alg that is neither integer nor text goes straight to the failure.
    for (auto alg = SigAlgorithm::Es256; alg <= SigAlgorithm::Ed25519;
         alg = static_cast<SigAlgorithm>(static_cast<int>(alg) + 1)) {
      if (cose_alg_number(alg) == *number) return alg;
    }
  } else if (const auto* name = std::get_if<std::string>(&sign1.alg)) {
    if (auto alg = sig_alg_from_name(*name)) return *alg;
  }
  return fail(Error::Kind::CoseSignatureAlgorithmNotSupported);
}

// Returns a copy of the chain, whichever header it came from.
Result<std::vector<std::vector<std::uint8_t>>> unprotected_cert_chain(const CoseSign1& sign1) {
  // An entry without a certificate in it leaves no signer, as if it were missing.
  if (!sign1.x5chain || sign1.x5chain->empty()) return fail(Error::Kind::CoseX5ChainMissing);
  return *sign1.x5chain;
}

Result<TstInfo> time_stamp_info(const CoseSign1& sign1, std::span<const std::uint8_t> claim) {
  // Absence has its own error kind, tested first, so that `verify_cose_sign1` can tell a claim
  // without a time stamp from one with a bad time stamp.
  if (!sign1.sig_tst) return fail(Error::Kind::NotFound);
  auto alg = protected_alg(sign1);
  if (!alg) return fail(std::move(alg.error()));
  // `sig_tst` is a result inside an optional: one dereference reaches the result of reading the
  // container, two reach the tokens.
  if (!*sign1.sig_tst) return fail(Error::Kind::CoseTimeStampGeneration);
  auto infos = verify_time_stamp_tokens(**sign1.sig_tst, claim, *alg);
  if (!infos) return fail(std::move(infos.error()));
  // With several tokens, only the first of the returned infos counts.
  return std::move(infos->front());
}

std::optional<der::GeneralizedTime> signing_time(const CoseSign1& sign1,
                                                 std::span<const std::uint8_t> claim) {
  auto info = time_stamp_info(sign1, claim);
  if (!info) return std::nullopt;
  return info->gen_time;
}

Result<std::string> validate_with_cert(const SignatureValidator& validator,
                                       std::span<const std::uint8_t> signature,
                                       std::span<const std::uint8_t> signed_data,
                                       std::span<const std::uint8_t> certificate_der) {
  auto certificate = Certificate::parse(certificate_der);
  if (!certificate) return fail(Error::Kind::CoseInvalidCert);
  auto verified =
      validator.validate(signature, signed_data, certificate->subject_public_key_info());
  if (!verified) return fail(std::move(verified.error()));
  // The validator can fail to run or can answer false. The first passes its own error on, the
  // second becomes `CoseSignature`.
  if (!*verified) return fail(Error::Kind::CoseSignature);
  auto organization = cert_organization(certificate->get());
  // A subject without a readable organization does not fail the signature; the name is just empty.
  return organization ? std::move(*organization) : std::string();
}

Result<std::string> cert_organization(X509* certificate) {
  const X509_NAME* subject = X509_get_subject_name(certificate);
  const X509_NAME_ENTRY* last = nullptr;
  // The last organization entry wins, so a subject with O=A followed by O=B gives B. The entries
  // belong to the certificate and are not freed here.
  for (int i = 0; i < X509_NAME_entry_count(subject); ++i) {
    const X509_NAME_ENTRY* entry = X509_NAME_get_entry(subject, i);
    if (OBJ_obj2nid(X509_NAME_ENTRY_get_object(entry)) == NID_organizationName) last = entry;
  }
  if (last == nullptr) return fail(Error::Kind::CoseX5ChainMissing);
  const ASN1_STRING* value = X509_NAME_ENTRY_get_data(last);
  unsigned char* utf8 = nullptr;
  const int length =
      is_string_type(ASN1_STRING_type(value)) ? ASN1_STRING_to_UTF8(&utf8, value) : -1;
  if (length < 0) {
    // A failed conversion can leave errors in OpenSSL's queue for the thread, where a later call
    // could take them for its own.
    clear_openssl_errors();
    return fail(Error::Kind::CoseX5ChainMissing);
  }
  // The length is passed explicitly, so a zero byte inside the name does not cut it short. OpenSSL
  // allocated the buffer, so it is copied and then released with `OPENSSL_free`.
  std::string text(reinterpret_cast<const char*>(utf8), static_cast<std::size_t>(length));
  OPENSSL_free(utf8);
  return text;
}

Result<SignatureCheck> verify_cose_sign1(const CoseSign1& sign1,
                                         std::span<const std::uint8_t> claim,
                                         std::span<const std::uint8_t> external_data,
                                         bool ingredient_claim, StatusLog& log) {
  auto alg = protected_alg(sign1);
  if (!alg) {
    constexpr auto kUnsupported = Error::Kind::CoseSignatureAlgorithmNotSupported;
    // The run ends here whatever the log's mode.
    (void)log.push_checked(cose_entry("unsupported or missing Cose algorithhm", kFunction,
                                      Error(kUnsupported), "algorithm.unsupported"),
                           Error(kUnsupported));
    return fail(kUnsupported);
  }
  const auto validator = validator_for_alg(*alg);
  auto chain = unprotected_cert_chain(sign1);
  if (!chain) return fail(std::move(chain.error()));
  const std::vector<std::uint8_t>& certificate = chain->front();

  if (!ingredient_claim) {
    auto info = time_stamp_info(sign1, claim);
    // Points into `info`, which therefore has to outlive the call of `check_cert_alg`. Null makes
    // that check use the current time.
    const TstInfo* judged_at = info ? &*info : nullptr;
    // A claim without a time stamp is ordinary and gets no entry.
    if (!info && info.error().kind() != Error::Kind::NotFound) {
      std::string_view description;
      // Whether a code is set also decides how the run goes on. The two coded failures end it only
      // if the log says so; any other failure ends it after being logged.
      std::optional<std::string_view> code;
      switch (info.error().kind()) {
        case Error::Kind::CoseTimeStampValidity:
          description = "timestamp outside of validity";
          code = "timeStamp.outsideValidity";
          break;
        case Error::Kind::CoseTimeStampMismatch:
          description = "timestamp message imprint did not match";
          code = "timeStamp.mismatch";
          break;
        default:
          description = "error parsing timestamp";
          break;
      }
      // Coded failures keep their own error, and the rest are reported as `CoseInvalidTimeStamp`.
      // The error may be moved out here, so `info` is not read again.
      const Error error = code ? std::move(info.error()) : Error(Error::Kind::CoseInvalidTimeStamp);
      auto logged = log.push_checked(cose_entry(description, kFunction, error, code), error);
      if (!code) return fail(error);
      if (!logged) return fail(std::move(logged.error()));
      // A time stamp that does not hold gives no signing time, so the certificate is judged
      // now: a bad time stamp must not excuse an expired certificate.
    }
    if (auto profile = check_cert_alg(certificate, log, judged_at); !profile) {
      return fail(std::move(profile.error()));
    }
  }

  SignatureCheck check;
  check_cose_signature(sign1, external_data, *validator, certificate, *alg, claim, check);
  return check;
}

}  // namespace c2pa::crypto

namespace c2pa {

Result<void> verify_claim_signature(std::span<const std::uint8_t> cose_bytes,
                                    std::span<const std::uint8_t> claim_bytes) {
  auto sign1 = crypto::get_cose_sign1(cose_bytes);
  if (!sign1) {
    return fail(Error(Error::Kind::InvalidCoseSignature,
                      std::make_shared<cbor::CborDecodeError>(std::move(sign1.error()))));
  }
  // As for an ingredient's claim: the algorithm, the chain and the signature alone.
  StatusLog log(false);
  // The external data is empty, and the log is local and dropped, so the outcome reaches the
  // caller only through the returned error.
  auto check = crypto::verify_cose_sign1(*sign1, claim_bytes, {}, true, log);
  if (!check) return fail(std::move(check.error()));
  // A signature that does not hold still arrives as a successful result, so without this test it
  // would be accepted.
  if (!check->validated) return fail(Error::Kind::CoseSignature);
  return {};
}

}  // namespace c2pa
