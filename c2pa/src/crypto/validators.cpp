/*
 * Verifies signatures with OpenSSL. validator_for_alg picks the verifier for an algorithm, and its
 * validate decodes the DER public key, confirms that the key type fits, and runs a digest-verify
 * context over the data. The verifiers share one process-wide cache of decoded keys and one helper
 * that maps OpenSSL's return code. A signature that simply does not match comes back as false,
 * while an unusable key or an OpenSSL failure comes back as an error. Algorithm names and COSE
 * numbers come from a single table indexed by the enum.
 */
#include "crypto/validators.hpp"

#include <openssl/core_names.h>
#include <openssl/rsa.h>

#include <array>
#include <memory>
#include <optional>
#include <vector>

#include "crypto/bounded_cache.hpp"
#include "crypto/openssl_handles.hpp"

namespace c2pa::crypto {

namespace {

struct AlgorithmInfo {
  std::string_view name;
  std::int64_t cose_number;
};

// Rows must stay in the declaration order of SigAlgorithm, because the enum value is the index:
// Ps256 is 3, and row 3 holds "ps256" and -37.
constexpr std::array<AlgorithmInfo, 7> kAlgorithms{{
    {"es256", -7},
    {"es384", -35},
    {"es512", -36},
    {"ps256", -37},
    {"ps384", -38},
    {"ps512", -39},
    {"ed25519", -8},
}};

// Null for Ed25519, which hashes inside the signature scheme and takes no separate digest.
const EVP_MD* digest_of(SigAlgorithm alg) {
  switch (alg) {
    case SigAlgorithm::Es256:
    case SigAlgorithm::Ps256:
      return fetched_digest(utils::HashAlgorithm::Sha256);
    case SigAlgorithm::Es384:
    case SigAlgorithm::Ps384:
      return fetched_digest(utils::HashAlgorithm::Sha384);
    case SigAlgorithm::Es512:
    case SigAlgorithm::Ps512:
      return fetched_digest(utils::HashAlgorithm::Sha512);
    case SigAlgorithm::Ed25519:
      break;
  }
  return nullptr;
}

// Verifying only reads a key, so threads may share one.
using SharedKey = std::shared_ptr<EVP_PKEY>;

// A signer's key is decoded once, not at every validation of what it signed; keyed by the whole
// SubjectPublicKeyInfo, so a hit is the same key.
SharedKey import_public_key(std::span<const std::uint8_t> der) {
  static BoundedCache<SharedKey> keys(64);
  return keys
      .get(der,
           [](std::span<const std::uint8_t> bytes) -> std::optional<SharedKey> {
             // d2i_PUBKEY advances the pointer it is given, so it gets a local copy.
             const unsigned char* p = bytes.data();
             EVP_PKEY* key = d2i_PUBKEY(nullptr, &p, static_cast<long>(bytes.size()));
             // The OpenSSL error queue is left as it is; callers see a null key and either clear
             // the queue or return openssl_error().
             if (key == nullptr) return std::nullopt;
             // The last holder frees the key, so a validate call can go on using one that the
             // cache has dropped.
             return SharedKey(key, EVP_PKEY_free);
           })
      .value_or(nullptr);
}

// The curve each ECDSA algorithm is defined over.
std::string_view curve_of(SigAlgorithm alg) {
  // These are OpenSSL's group names, compared as text in has_curve. Empty means the algorithm is
  // not ECDSA.
  switch (alg) {
    case SigAlgorithm::Es256:
      return "prime256v1";
    case SigAlgorithm::Es384:
      return "secp384r1";
    case SigAlgorithm::Es512:
      return "secp521r1";
    default:
      return {};
  }
}

// A key that reports no group name, or one too long for the buffer, counts as being on another
// curve.
bool has_curve(EVP_PKEY* key, std::string_view curve) {
  char name[64] = {};
  std::size_t length = 0;
  if (EVP_PKEY_get_utf8_string_param(key, OSSL_PKEY_PARAM_GROUP_NAME, name, sizeof name, &length) !=
      1) {
    clear_openssl_errors();
    return false;
  }
  return std::string_view(name, length) == curve;
}

// r and s are each padded to the byte length of the curve's field. For P-521 that is 521 bits
// rounded up to 66 bytes, so Es512 takes 132 bytes and not 128.
std::size_t ecdsa_signature_length(SigAlgorithm alg) {
  switch (alg) {
    case SigAlgorithm::Es256:
      return 64;
    case SigAlgorithm::Es384:
      return 96;
    case SigAlgorithm::Es512:
      return 132;
    default:
      return 0;
  }
}

// r || s as the DER ECDSA-Sig-Value OpenSSL verifies.
std::optional<std::vector<std::uint8_t>> ecdsa_der(std::span<const std::uint8_t> raw) {
  // The halves are equal only for an even length, which the caller has checked: for Es256, bytes 0
  // to 31 are r and 32 to 63 are s.
  const std::size_t half = raw.size() / 2;
  BignumPtr r(BN_bin2bn(raw.data(), static_cast<int>(half), nullptr));
  BignumPtr s(BN_bin2bn(raw.data() + half, static_cast<int>(raw.size() - half), nullptr));
  EcdsaSigPtr sig(ECDSA_SIG_new());
  // ECDSA_SIG_set0 takes ownership only when it succeeds. Until then r and s must stay with their
  // handles or they would leak; afterwards they must be released or they would be freed twice.
  if (!r || !s || !sig || ECDSA_SIG_set0(sig.get(), r.get(), s.get()) != 1) return std::nullopt;
  r.release();  // now owned by sig
  s.release();
  // The call with a null output only measures. The second call writes and advances its pointer,
  // hence the separate variable out.
  const int length = i2d_ECDSA_SIG(sig.get(), nullptr);
  if (length <= 0) return std::nullopt;
  std::vector<std::uint8_t> der(static_cast<std::size_t>(length));
  unsigned char* out = der.data();
  if (i2d_ECDSA_SIG(sig.get(), &out) != length) return std::nullopt;
  return der;
}

// OpenSSL gives 1 for a match, 0 for a mismatch and a negative value for other failures. The queue
// is cleared so that old errors do not surface in a later call on the same thread.
Result<bool> verify_outcome(int outcome) {
  if (outcome == 1) return true;
  clear_openssl_errors();
  if (outcome == 0) return false;
  return fail(Error::Kind::CoseSignature);
}

}  // namespace

std::int64_t cose_alg_number(SigAlgorithm alg) {
  return kAlgorithms[static_cast<std::size_t>(alg)].cose_number;
}

// The match is exact and case-sensitive: "ps256" is found at index 3 and becomes Ps256, while
// "PS256" is returned in the error.
std::expected<SigAlgorithm, UnknownAlgorithmName> sig_alg_from_name(std::string_view name) {
  for (std::size_t i = 0; i < kAlgorithms.size(); ++i) {
    if (kAlgorithms[i].name == name) return static_cast<SigAlgorithm>(i);
  }
  return std::unexpected(UnknownAlgorithmName{std::string(name)});
}

Result<bool> EcValidator::validate(std::span<const std::uint8_t> signature,
                                   std::span<const std::uint8_t> data,
                                   std::span<const std::uint8_t> public_key) const {
  // The constructor accepts any algorithm, so the curve lookup also serves as the check that this
  // one is ECDSA.
  const std::string_view curve = curve_of(alg());
  if (curve.empty()) return fail(Error::Kind::UnsupportedType);
  SharedKey key = import_public_key(public_key);
  // The null test must come first, as the others dereference the key. Without the curve test,
  // Es256 would accept a P-384 key.
  if (!key || !EVP_PKEY_is_a(key.get(), "EC") || !has_curve(key.get(), curve)) {
    clear_openssl_errors();
    return fail(Error::Kind::CoseSignature);
  }
  EvpMdCtxPtr ctx(EVP_MD_CTX_new());
  if (!ctx || EVP_DigestVerifyInit(ctx.get(), nullptr, digest_of(alg()), nullptr, key.get()) != 1) {
    return fail(openssl_error());
  }
  // This must precede ecdsa_der, which splits whatever it gets in the middle. It also refuses
  // signatures already in DER form, whose length differs from the fixed one.
  if (signature.size() != ecdsa_signature_length(alg())) return fail(Error::Kind::CoseSignature);
  auto der = ecdsa_der(signature);
  if (!der) {
    clear_openssl_errors();
    return fail(Error::Kind::CoseSignature);
  }
  if (EVP_DigestVerifyUpdate(ctx.get(), data.data(), data.size()) != 1) {
    return fail(openssl_error());
  }
  return verify_outcome(EVP_DigestVerifyFinal(ctx.get(), der->data(), der->size()));
}

Result<bool> RsaPssValidator::validate(std::span<const std::uint8_t> signature,
                                       std::span<const std::uint8_t> data,
                                       std::span<const std::uint8_t> public_key) const {
  const EVP_MD* md = digest_of(alg());
  // Relies on Ps256, Ps384 and Ps512 being adjacent in the enum.
  if (alg() < SigAlgorithm::Ps256 || alg() > SigAlgorithm::Ps512) {
    return fail(Error::Kind::UnsupportedType);
  }
  SharedKey key = import_public_key(public_key);
  if (!key) return fail(openssl_error());
  // OpenSSL gives keys restricted to PSS their own type name; both types can verify a PSS
  // signature.
  if (!EVP_PKEY_is_a(key.get(), "RSA") && !EVP_PKEY_is_a(key.get(), "RSA-PSS")) {
    return fail(Error(Error::Kind::OpenSslError,
                      std::make_shared<TextErrorSource>("public key is not an RSA key")));
  }
  EvpMdCtxPtr ctx(EVP_MD_CTX_new());
  EVP_PKEY_CTX* key_ctx = nullptr;  // owned by ctx
  // The init call creates key_ctx, so the padding can only be set after it. Without that setting,
  // OpenSSL would check a plain RSA key's signature as PKCS #1 v1.5.
  if (!ctx || EVP_DigestVerifyInit(ctx.get(), &key_ctx, md, nullptr, key.get()) != 1 ||
      EVP_PKEY_CTX_set_rsa_padding(key_ctx, RSA_PKCS1_PSS_PADDING) <= 0 ||
      EVP_PKEY_CTX_set_rsa_mgf1_md(key_ctx, md) <= 0) {
    return fail(openssl_error());
  }
  // The salt length is left to OpenSSL's verification default, which reads it from the
  // signature: signers choose it freely.
  return verify_outcome(
      EVP_DigestVerify(ctx.get(), signature.data(), signature.size(), data.data(), data.size()));
}

Result<bool> Ed25519Validator::validate(std::span<const std::uint8_t> signature,
                                        std::span<const std::uint8_t> data,
                                        std::span<const std::uint8_t> public_key) const {
  SharedKey key = import_public_key(public_key);
  if (!key || !EVP_PKEY_is_a(key.get(), "ED25519")) {
    clear_openssl_errors();
    return fail(Error::Kind::CoseSignature);
  }
  EvpMdCtxPtr ctx(EVP_MD_CTX_new());
  // The digest must be null for Ed25519. OpenSSL verifies it only in one shot, so the whole
  // message goes to EVP_DigestVerify instead of through update and final calls as for ECDSA.
  if (!ctx || EVP_DigestVerifyInit(ctx.get(), nullptr, nullptr, nullptr, key.get()) != 1) {
    clear_openssl_errors();
    return fail(Error::Kind::CoseSignature);
  }
  return verify_outcome(
      EVP_DigestVerify(ctx.get(), signature.data(), signature.size(), data.data(), data.size()));
}

// What is neither ECDSA nor PSS gets the Ed25519 verifier, so the result is never null.
std::unique_ptr<SignatureValidator> validator_for_alg(SigAlgorithm alg) {
  switch (alg) {
    case SigAlgorithm::Es256:
    case SigAlgorithm::Es384:
    case SigAlgorithm::Es512:
      return std::make_unique<EcValidator>(alg);
    case SigAlgorithm::Ps256:
    case SigAlgorithm::Ps384:
    case SigAlgorithm::Ps512:
      return std::make_unique<RsaPssValidator>(alg);
    case SigAlgorithm::Ed25519:
      break;
  }
  return std::make_unique<Ed25519Validator>();
}

}  // namespace c2pa::crypto
