/*
 * Checks signature verification per algorithm with freshly made keys, and the lookup of algorithms
 * by name. Signatures come from the test key helper or directly from OpenSSL, then go with data
 * and public key to the validator chosen for the algorithm. Two kinds of refusal are kept apart:
 * false for a signature that was checked and does not match, and an error for input that cannot be
 * checked. The last test runs many signers through one validator and the certificate parser to
 * show that none is taken for another.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <variant>

#include "crypto/validators.hpp"
#include "crypto/x509.hpp"
#include "support/test_pki.hpp"

namespace c2pa::crypto {
namespace {

using pryv_test::Bytes;
using pryv_test::KeyKind;

// Signatures in this file are made over these bytes; a row that needs a mismatch points to a
// changed copy.
const Bytes kData = {'c', 'l', 'a', 'i', 'm', ' ', 'b', 'y', 't', 'e', 's'};

TEST(SigAlgorithm, Names) {
  struct Case {
    const char* name;
    std::optional<SigAlgorithm> expected;
  };
  // Names match exactly: case counts, and spaces are not trimmed.
  const Case kCases[] = {
      {"es256", SigAlgorithm::Es256},     {"ps384", SigAlgorithm::Ps384},
      {"ed25519", SigAlgorithm::Ed25519}, {"ES256", std::nullopt},
      {"es 256", std::nullopt},           {"", std::nullopt},
      {"es256 ", std::nullopt},
  };
  for (const auto& c : kCases) {
    auto alg = sig_alg_from_name(c.name);
    if (c.expected) {
      EXPECT_EQ(alg, *c.expected) << c.name;
    } else {
      ASSERT_FALSE(alg) << c.name;
      // The error carries the name as it was given, so a message can show it, trailing space
      // included.
      EXPECT_EQ(alg.error().name, c.name);
    }
  }
  EXPECT_EQ(cose_alg_number(SigAlgorithm::Es384), -35);
  EXPECT_EQ(cose_alg_number(SigAlgorithm::Ed25519), -8);
}

TEST(SignatureValidators, VerifyWithOwnKeysOnly) {
  pryv_test::TestPki pki;
  // Returns the signature with the matching public key. Later lines sign again with the RSA key
  // and reuse the public key from here, so pki.key must give the same key whenever it is asked for
  // the same kind.
  auto signed_by = [&](KeyKind kind, std::function<Bytes(const std::filesystem::path&)> sign) {
    return std::pair(sign(pki.key(kind)), pki.public_key_der(pki.key(kind)));
  };
  // The half argument is the width of r and of s in the raw form. For P-521 it is 66, because 521
  // bits need 66 bytes.
  auto ecdsa = [&](const std::string& digest, std::size_t half) {
    return [&pki, digest, half](const std::filesystem::path& key) {
      return pki.sign_ecdsa(key, digest, half, kData);
    };
  };
  auto with = [&](const std::string& options) {
    return
        [&pki, options](const std::filesystem::path& key) { return pki.sign(key, options, kData); };
  };
  auto ed25519 = [&](const std::filesystem::path& key) { return pki.sign_ed25519(key, kData); };
  // Sets the MGF1 hash along with the signature hash. The one signature that needs the two to
  // differ spells out its options instead.
  auto pss = [](const std::string& digest, int salt) {
    return "-" + digest +
           " -sigopt rsa_padding_mode:pss -sigopt rsa_pss_saltlen:" + std::to_string(salt) +
           " -sigopt rsa_mgf1_md:" + digest;
  };

  const auto [es256, p256] = signed_by(KeyKind::EcP256, ecdsa("sha256", 32));
  const auto [es384, p384] = signed_by(KeyKind::EcP384, ecdsa("sha384", 48));
  const auto [es512, p521] = signed_by(KeyKind::EcP521, ecdsa("sha512", 66));
  const auto [ps256, rsa] = signed_by(KeyKind::Rsa2048, with(pss("sha256", 32)));
  const Bytes ps256_no_salt = with(pss("sha256", 0))(pki.key(KeyKind::Rsa2048));
  const Bytes ps384 = with(pss("sha384", 48))(pki.key(KeyKind::Rsa2048));
  const Bytes ps384_mgf_sha256 = with(
      "-sha384 -sigopt rsa_padding_mode:pss -sigopt rsa_mgf1_md:sha256")(pki.key(KeyKind::Rsa2048));
  const Bytes pkcs1 = with("-sha256")(pki.key(KeyKind::Rsa2048));
  const auto [ed, ed_key] = signed_by(KeyKind::Ed25519, ed25519);
  // Same key and hash as es256, but left in the DER form OpenSSL writes, to show that the
  // validator wants the raw form.
  const Bytes es256_der = pki.sign(pki.key(KeyKind::EcP256), "-sha256", kData);

  // Exchanging r and s keeps the length at 64, so the signature passes the length check and has to
  // fail in the verification itself.
  Bytes swapped(es256.begin() + 32, es256.end());
  swapped.insert(swapped.end(), es256.begin(), es256.begin() + 32);
  Bytes other_data = kData;
  other_data.back() ^= 1;

  using Expected = std::variant<bool, Error::Kind>;
  struct Case {
    const char* name;
    SigAlgorithm alg;
    Bytes signature;
    Bytes key;
    Expected expected;
    // Rows without their own data check against the signed bytes.
    const Bytes* data = &kData;
  };
  // A well-shaped signature that does not match gives false; a wrong length or an unsuitable key
  // gives an error. ES256 takes exactly 64 bytes, so 63 and 65 are errors. For PS256, salts of 32
  // and 0 both verify, so the salt length is not fixed, but a different MGF1 hash fails. An EC key
  // given to PS256 is reported as OpenSslError, while the other unsuitable keys give
  // CoseSignature.
  const Case kCases[] = {
      {"ES256", SigAlgorithm::Es256, es256, p256, true},
      {"ES384", SigAlgorithm::Es384, es384, p384, true},
      {"ES512", SigAlgorithm::Es512, es512, p521, true},
      {"ES256 with the halves swapped", SigAlgorithm::Es256, swapped, p256, false},
      {"ES256 over other data", SigAlgorithm::Es256, es256, p256, false, &other_data},
      {"ES256 of 63 bytes", SigAlgorithm::Es256, Bytes(es256.begin(), es256.end() - 1), p256,
       Error::Kind::CoseSignature},
      {"ES256 of 65 bytes", SigAlgorithm::Es256, pryv_test::cat({es256, {0}}), p256,
       Error::Kind::CoseSignature},
      {"ES256 in DER form", SigAlgorithm::Es256, es256_der, p256, Error::Kind::CoseSignature},
      {"ES256 with a P-384 key", SigAlgorithm::Es256, es384, p384, Error::Kind::CoseSignature},
      {"ES384 with an RSA key", SigAlgorithm::Es384, es384, rsa, Error::Kind::CoseSignature},
      {"PS256 with salt 32", SigAlgorithm::Ps256, ps256, rsa, true},
      {"PS256 with salt 0", SigAlgorithm::Ps256, ps256_no_salt, rsa, true},
      {"PS384 with SHA-384 for MGF1", SigAlgorithm::Ps384, ps384, rsa, true},
      {"PS384 with SHA-256 for MGF1", SigAlgorithm::Ps384, ps384_mgf_sha256, rsa, false},
      {"PS256 given PKCS #1 v1.5", SigAlgorithm::Ps256, pkcs1, rsa, false},
      {"PS256 with an EC key", SigAlgorithm::Ps256, ps256, p256, Error::Kind::OpenSslError},
      {"Ed25519", SigAlgorithm::Ed25519, ed, ed_key, true},
      {"Ed25519 over other data", SigAlgorithm::Ed25519, ed, ed_key, false, &other_data},
      {"Ed25519 with an RSA key", SigAlgorithm::Ed25519, ps256, rsa, Error::Kind::CoseSignature},
      {"Ed25519 with an EC key", SigAlgorithm::Ed25519, es256, p256, Error::Kind::CoseSignature},
      {"ES256 with an Ed25519 key", SigAlgorithm::Es256, es256, ed_key, Error::Kind::CoseSignature},
      {"ES256 with a key that is no key", SigAlgorithm::Es256, es256, Bytes{0x30, 0x00},
       Error::Kind::CoseSignature},
  };
  for (const auto& c : kCases) {
    auto validator = validator_for_alg(c.alg);
    EXPECT_EQ(validator->alg(), c.alg) << c.name;
    // The outer result says whether the check could be made and the inner bool what it found, so a
    // caller has to test both.
    auto result = validator->validate(c.signature, *c.data, c.key);
    if (const bool* verified = std::get_if<bool>(&c.expected)) {
      ASSERT_TRUE(result) << c.name << ": " << result.error().fmt();
      EXPECT_EQ(*result, *verified) << c.name;
    } else {
      ASSERT_FALSE(result) << c.name;
      EXPECT_EQ(result.error().kind(), std::get<Error::Kind>(c.expected)) << c.name;
    }
  }
}

// Keys and certificates are kept once decoded; with many more signers than are kept, each
// must still verify as itself and never as another.
TEST(SignatureValidators, ManySignersEachVerifyAsThemselves) {
  struct Signer {
    Bytes spki;
    Bytes certificate;
    Bytes signature;
  };
  std::vector<Signer> signers;
  for (int i = 0; i < 150; ++i) {
    std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> key(
        EVP_PKEY_Q_keygen(nullptr, nullptr, "ED25519"), EVP_PKEY_free);
    ASSERT_TRUE(key);
    Signer signer;
    // i2d_PUBKEY with a null output returns the size. The second call writes and moves the pointer
    // forward, so it gets a copy and not the vector's own pointer.
    signer.spki.resize(static_cast<std::size_t>(i2d_PUBKEY(key.get(), nullptr)));
    unsigned char* out = signer.spki.data();
    i2d_PUBKEY(key.get(), &out);

    X509Ptr certificate(X509_new());
    ASSERT_TRUE(certificate);
    // The version field counts from zero, so 2 means X.509 version 3.
    X509_set_version(certificate.get(), 2);
    ASN1_INTEGER_set(X509_get_serialNumber(certificate.get()), i + 1);
    X509_gmtime_adj(X509_getm_notBefore(certificate.get()), 0);
    // The lifetime marks the signer: i = 2 gets three days, 259200 seconds, and the final check
    // expects that difference.
    X509_gmtime_adj(X509_getm_notAfter(certificate.get()), 86400L * (i + 1));
    X509_set_pubkey(certificate.get(), key.get());
    // Ed25519 does its own hashing, so the digest must be null here and in EVP_DigestSignInit
    // below.
    ASSERT_GT(X509_sign(certificate.get(), key.get(), nullptr), 0);
    signer.certificate.resize(static_cast<std::size_t>(i2d_X509(certificate.get(), nullptr)));
    out = signer.certificate.data();
    i2d_X509(certificate.get(), &out);

    EvpMdCtxPtr ctx(EVP_MD_CTX_new());
    // On entry this is the room in the buffer; an Ed25519 signature fills exactly 64 bytes.
    std::size_t length = 64;
    signer.signature.resize(length);
    ASSERT_EQ(EVP_DigestSignInit(ctx.get(), nullptr, nullptr, nullptr, key.get()), 1);
    ASSERT_EQ(
        EVP_DigestSign(ctx.get(), signer.signature.data(), &length, kData.data(), kData.size()), 1);
    signers.push_back(std::move(signer));
  }

  const Ed25519Validator validator;
  // Forwards, then backwards: the second pass meets the kept ones last and the dropped first.
  for (int pass = 0; pass < 2; ++pass) {
    for (std::size_t n = 0; n < signers.size(); ++n) {
      const std::size_t i = pass == 0 ? n : signers.size() - 1 - n;
      const Signer& own = signers[i];
      // The neighbour wraps around at the end, so signer 149 is paired with signer 0.
      const Signer& other = signers[(i + 1) % signers.size()];
      SCOPED_TRACE(i);
      EXPECT_EQ(validator.validate(own.signature, kData, own.spki), true);
      // A good signature under the wrong key must give false. If a stored key were returned for
      // another signer, this check or the one above would fail.
      EXPECT_EQ(validator.validate(other.signature, kData, own.spki), false);

      // Parsing happens in both passes, and encoding, key and lifetime are each compared, so a
      // certificate mixed up with another signer's would show.
      auto certificate = Certificate::parse(own.certificate);
      ASSERT_TRUE(certificate);
      EXPECT_TRUE(std::ranges::equal(certificate->der(), own.certificate));
      EXPECT_TRUE(std::ranges::equal(certificate->subject_public_key_info(), own.spki));
      EXPECT_EQ(certificate->not_after() - certificate->not_before(),
                86400 * static_cast<std::int64_t>(i + 1));
    }
  }
}

}  // namespace
}  // namespace c2pa::crypto
