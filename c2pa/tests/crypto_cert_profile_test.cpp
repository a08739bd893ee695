/*
 * Checks the rules that check_cert_alg applies to a signing certificate and the RSASSA-PSS
 * parameter check beneath them. The helpers turn a small change into a certificate request, a test
 * CA issues it, and the DER goes to the check with a fresh log. Expected results cover both the
 * returned error and the log entry, including failures that log nothing. Validity is judged at a
 * time stamp when one is given and at the current time otherwise. The PSS parameters are also
 * built by hand as DER, to reach forms that the issued certificates don't cover.
 */
#include <gtest/gtest.h>

#include "crypto/cert_profile.hpp"
#include "support/test_pki.hpp"

namespace c2pa::crypto {
namespace {

using pryv_test::Bytes;
using pryv_test::CertRequest;
using pryv_test::der;
using pryv_test::KeyKind;

// Extension lines in OpenSSL's configuration syntax. A certificate without authorityKeyIdentifier
// is refused, so a request that replaces the extensions has to include these lines unless their
// absence is the point.
const std::string kIds = "subjectKeyIdentifier = hash\nauthorityKeyIdentifier = keyid\n";
const std::string kKeyUsage = "keyUsage = critical, digitalSignature\n";

// Puts usages into the line unchanged, so it can be a comma-separated list and can hold dotted
// OIDs. The result ends with a newline, which lets a case append further extension lines.
std::string with_eku(const std::string& usages) {
  return kKeyUsage + "extendedKeyUsage = " + usages + "\n" + kIds;
}

// Replaces the default extensions as a whole rather than adding to them, so a line that is left
// out is missing from the certificate.
CertRequest request(std::string extensions, KeyKind key = KeyKind::EcP256) {
  CertRequest r;
  r.extensions = std::move(extensions);
  r.key = key;
  return r;
}

// These options change how the CA signs the certificate, not the key inside it. The PSS options
// need an RSA key, so cases that use them also set rsa_ca.
CertRequest signed_with(std::string ca_options) {
  CertRequest r;
  r.ca_options = std::move(ca_options);
  return r;
}

CertRequest valid(std::string not_before, std::string not_after) {
  CertRequest r;
  r.not_before = std::move(not_before);
  r.not_after = std::move(not_after);
  return r;
}

// A null pointer and an empty text are different outcomes here: the first expects success, the
// second a failure that leaves the log empty.
constexpr const char* kPass = nullptr;
constexpr const char* kNoEntry = "";

// A certificate that fails several checks gets one entry, for the check that comes first, even
// though the log would collect more.
TEST(CertProfile, EachCheckAndItsEntry) {
  pryv_test::TestPki pki;
  pryv_test::TestPki rsa_pki(KeyKind::Rsa2048);
  // Left open at the end for the salt length. With 32 the length is written into the parameters.
  // With 20, the default in the standard, DER leaves the field out, so the parameters have two
  // elements instead of three and are refused.
  const std::string kPss = "-md sha256 -sigopt rsa_padding_mode:pss -sigopt rsa_pss_saltlen:";
  // Computed from the clock, because a fixed date would one day be in the past and the certificate
  // would no longer be one that is not yet valid.
  const std::string tomorrow = pryv_test::utc_text(pryv_test::now_unix_seconds() + 86400);
  const std::string next_year = pryv_test::utc_text(pryv_test::now_unix_seconds() + 365 * 86400);

  struct Case {
    const char* name;
    CertRequest request;
    const char* description;  // kPass, kNoEntry, or the entry's text
    bool rsa_ca = false;
  };
  const Case kCases[] = {
      {"EC P-256 end entity", CertRequest{}, kPass},
      {"EC P-384 key", request(with_eku("emailProtection"), KeyKind::EcP384), kPass},
      {"EC P-521 key", request(with_eku("emailProtection"), KeyKind::EcP521), kPass},
      {"Ed25519 key", request(with_eku("emailProtection"), KeyKind::Ed25519), kPass},
      {"RSA 2048 key", request(with_eku("emailProtection"), KeyKind::Rsa2048), kPass},
      {"version 1, expired too",
       [] {
         // Expired as well, to pin the order: the version is judged before the validity. Clearing
         // the extensions is what gives a version 1 certificate.
         CertRequest r = valid("20000101000000Z", "20010101000000Z");
         r.extensions.clear();
         return r;
       }(),
       "certificate version incorrect"},
      {"expired", valid("20190101000000Z", "20200101000000Z"), "certificate expired"},
      {"not yet valid", valid(tomorrow, next_year), "certificate expired"},
      {"signed with SHA-1", signed_with("-md sha1"), "certificate algorithm not supported", true},
      {"signed with RSASSA-PSS", signed_with(kPss + "32"), kPass, true},
      {"RSASSA-PSS with MGF1 over SHA-384", signed_with(kPss + "32 -sigopt rsa_mgf1_md:sha384"),
       "certificate algorithm error", true},
      {"RSASSA-PSS without its salt length", signed_with(kPss + "20"),
       "certificate incorrect rsapss algorithm", true},
      {"secp256k1 key", request(with_eku("emailProtection"), KeyKind::EcSecp256k1),
       "certificate unsupported EC curve"},
      {"explicit curve parameters", request(with_eku("emailProtection"), KeyKind::EcP256Explicit),
       kNoEntry},
      {"RSA 2047 key", request(with_eku("emailProtection"), KeyKind::Rsa2047),
       "certificate key length too short"},
      {"CA certificate",
       request("basicConstraints = critical, CA:true\nkeyUsage = critical, keyCertSign\n" + kIds),
       "certificate issuer and subject cannot be the same {self-signed disallowed}"},
      {"end entity named as its issuer",
       [] {
         // Shows that equal subject and issuer names alone are no failure. The entry about issuer
         // and subject in the case above comes with CA:true.
         CertRequest r;
         r.subject = "/O=Test CA/CN=Test CA";
         return r;
       }(),
       kPass},
      {"end entity without extKeyUsage", request(kKeyUsage + kIds), "certificate params incorrect"},
      {"emailProtection with serverAuth", request(with_eku("emailProtection, serverAuth")), kPass},
      {"timeStamping with codeSigning", request(with_eku("timeStamping, codeSigning")),
       "certificate invalid set of EKUs"},
      {"timeStamping with OCSPSigning", request(with_eku("timeStamping, OCSPSigning")),
       "certificate invalid set of EKUs"},
      {"timeStamping with an unlisted usage", request(with_eku("timeStamping, 1.2.3.4")), kPass},
      {"OCSPSigning alone", request(with_eku("OCSPSigning")), kPass},
      {"serverAuth alone", request(with_eku("serverAuth")), "certificate missing required EKU"},
      {"anyExtendedKeyUsage with emailProtection",
       request(with_eku("anyExtendedKeyUsage, emailProtection")),
       "certificate 'any' EKU not allowed"},
      {"keyUsage with keyCertSign on an end entity",
       request("keyUsage = digitalSignature, keyCertSign\nextendedKeyUsage = emailProtection\n" +
               kIds),
       "certificate missing digitalSignature EKU"},
      {"keyUsage with nonRepudiation only",
       request("keyUsage = nonRepudiation\nextendedKeyUsage = emailProtection\n" + kIds),
       "certificate params incorrect"},
      {"no authorityKeyIdentifier",
       request(kKeyUsage + "extendedKeyUsage = emailProtection\nsubjectKeyIdentifier = hash\n"),
       "certificate params incorrect"},
      {"critical unlisted extension",
       request(with_eku("emailProtection") + "1.2.3.4 = critical, ASN1:UTF8String:x\n"),
       "certificate params incorrect"},
      {"non-critical unlisted extension",
       request(with_eku("emailProtection") + "1.2.3.4 = ASN1:UTF8String:x\n"), kPass},
      {"critical subjectAltName and certificatePolicies",
       request(with_eku("emailProtection") +
               "subjectAltName = critical, email:signer@example.test\n"
               "certificatePolicies = critical, 1.2.3.4\n"),
       kPass},
  };
  for (const auto& c : kCases) {
    // Both operands are objects of the same type, so the conditional picks one of the two CAs
    // without copying it.
    const Bytes certificate = (c.rsa_ca ? rsa_pki : pki).issue(c.request).der;
    StatusLog log(/*stop_on_error=*/false);
    // The null third argument means that there is no time stamp, so validity is judged at the
    // current time.
    auto result = check_cert_alg(certificate, log, nullptr);
    // Compares pointers and must come before the lines below, which build a string_view from the
    // description; doing that with a null pointer is undefined.
    if (c.description == kPass) {
      EXPECT_TRUE(result) << c.name;
      EXPECT_TRUE(log.items().empty()) << c.name;
      continue;
    }
    // The error kind and the code follow from the text: expiry has its own pair, and the other
    // failures share the invalid one. A certificate that is not yet valid counts as expired too.
    const bool expired = std::string_view(c.description) == "certificate expired";
    const auto kind = expired ? Error::Kind::CoseCertExpiration : Error::Kind::CoseInvalidCert;
    ASSERT_FALSE(result) << c.name;
    EXPECT_EQ(result.error().kind(), kind) << c.name;
    // The explicit curve parameters end here: the certificate is refused with the usual error
    // kind, but nothing is logged.
    if (c.description == std::string_view(kNoEntry)) {
      EXPECT_TRUE(log.items().empty()) << c.name;
      continue;
    }
    ASSERT_EQ(log.items().size(), 1u) << c.name;
    const StatusLogEntry& entry = log.items().front();
    EXPECT_EQ(entry.description, c.description) << c.name;
    EXPECT_EQ(entry.code, expired ? "signingCredential.expired" : "signingCredential.invalid")
        << c.name;
    EXPECT_EQ(entry.label, "Cose_Sign1") << c.name;
    EXPECT_EQ(entry.function, "check_cert_alg") << c.name;
    ASSERT_TRUE(entry.error) << c.name;
    EXPECT_EQ(*entry.error, Error(kind).fmt_debug()) << c.name;
  }

  StatusLog log(/*stop_on_error=*/false);
  // Well-formed DER, a SEQUENCE holding one INTEGER, so it is refused for not being a certificate
  // rather than for a broken encoding.
  const Bytes not_a_certificate = {0x30, 0x03, 0x02, 0x01, 0x01};
  ASSERT_FALSE(check_cert_alg(not_a_certificate, log, nullptr));
  ASSERT_EQ(log.items().size(), 1u);
  EXPECT_EQ(log.items()[0].description, "certificate could not be parsed");
}

// The certificate has expired by the clock, so a pass can come only from the time in the TstInfo.
TEST(CertProfile, ValidityAtTheTimeStamp) {
  pryv_test::TestPki pki;
  // Valid through 2020; notAfter is 2021-01-01T00:00:00Z.
  const Bytes certificate = pki.issue(valid("20200101000000Z", "20210101000000Z")).der;
  // Hour and minute are fixed at zero, so at(2019, 12, 31, 59) is 00:00:59 on the last day of
  // December, almost a full day before notBefore. Around notAfter the step is one second: at(2021,
  // 1, 1, 0) still passes, since the end is inclusive, and at(2021, 1, 1, 1) does not.
  auto at = [](unsigned year, unsigned month, unsigned day, unsigned second) {
    TstInfo info;
    info.gen_time = der::GeneralizedTime{year, month, day, 0, 0, second};
    return info;
  };
  struct Case {
    const char* name;
    std::optional<TstInfo> tst_info;
    bool passes;
  };
  const Case kCases[] = {
      {"genTime inside the validity", at(2020, 6, 1, 0), true},
      {"genTime at notAfter", at(2021, 1, 1, 0), true},
      {"genTime a second after notAfter", at(2021, 1, 1, 1), false},
      {"genTime before notBefore", at(2019, 12, 31, 59), false},
      {"no time stamp: judged now", std::nullopt, false},
  };
  for (const auto& c : kCases) {
    StatusLog log(/*stop_on_error=*/false);
    // A missing time stamp becomes a null pointer, which selects the current time. The address
    // points into the case and so stays valid during the call.
    auto result = check_cert_alg(certificate, log, c.tst_info ? &*c.tst_info : nullptr);
    EXPECT_EQ(result.has_value(), c.passes) << c.name;
    if (!c.passes) {
      ASSERT_EQ(log.items().size(), 1u) << c.name;
      EXPECT_EQ(log.items()[0].code, "signingCredential.expired") << c.name;
    }
  }
}

// The builders below follow the RSASSA-PSS parameter layout: a SEQUENCE with the hash under tag
// 0xA0, the mask generation under 0xA1 and the salt length under 0xA2. Each failing case departs
// from the first one in a single respect, so its result can be traced to that part.
TEST(CertProfile, RsaPssParameters) {
  const Bytes kSha1 = der(0x06, Bytes{0x2B, 0x0E, 0x03, 0x02, 0x1A});
  const Bytes kSha256 = der(0x06, pryv_test::kSha256Oid);
  const Bytes kSha384 = der(0x06, Bytes{0x60, 0x86, 0x48, 0x01, 0x65, 0x03, 0x04, 0x02, 0x02});
  const Bytes kMgf1 = der(0x06, Bytes{0x2A, 0x86, 0x48, 0x86, 0xF7, 0x0D, 0x01, 0x01, 0x08});
  // The salt length as an INTEGER of 32 inside its context tag, matching the 32 bytes of a SHA-256
  // digest.
  const Bytes kSalt = der(0xA2, {der(0x02, Bytes{32})});
  // The algorithm is a SEQUENCE with just the OID and no NULL after it; the first case shows that
  // this form is accepted.
  auto hash = [](const Bytes& oid) { return der(0xA0, {der(0x30, {oid})}); };
  // Takes the parameters already encoded, so that a case can pass another hash or an empty
  // SEQUENCE. Leaving them out altogether needs a hand-built element, as in the case without
  // parameters.
  auto mgf = [&](const Bytes& parameters) { return der(0xA1, {der(0x30, {kMgf1, parameters})}); };
  auto params = [](std::initializer_list<Bytes> elements) {
    return std::optional<Bytes>(der(0x30, elements));
  };
  struct Case {
    const char* name;
    // An empty optional means that the field is absent, which is not the same as an encoded NULL:
    // the first fails with a description, the second without one.
    std::optional<Bytes> parameters;
    std::optional<const char*> failure;  // absent: passes; empty text: fails without an entry
  };
  const Case kCases[] = {
      {"SHA-256 throughout", params({hash(kSha256), mgf(der(0x30, {kSha256})), kSalt}), {}},
      {"absent", std::nullopt, "certificate missing algorithm parameters"},
      {"NULL", Bytes{0x05, 0x00}, ""},
      {"two elements", params({hash(kSha256), mgf(der(0x30, {kSha256}))}),
       "certificate incorrect rsapss algorithm"},
      {"MGF1 over another hash", params({hash(kSha256), mgf(der(0x30, {kSha384})), kSalt}),
       "certificate algorithm error"},
      {"SHA-1 throughout", params({hash(kSha1), mgf(der(0x30, {kSha1})), kSalt}),
       "certificate hash algorithm not supported"},
      {"MGF1 with an empty SEQUENCE", params({hash(kSha256), mgf(der(0x30, Bytes{})), kSalt}), ""},
      {"MGF1 without parameters", params({hash(kSha256), der(0xA1, {der(0x30, {kMgf1})}), kSalt}),
       ""},
      {"hash that is no AlgorithmIdentifier",
       params({der(0xA0, {der(0x02, Bytes{1})}), mgf(der(0x30, {kSha256})), kSalt}), ""},
  };
  for (const auto& c : kCases) {
    auto failure = rsa_pss_parameters_failure(c.parameters);
    // Compares only whether there is a failure. It must hold before the next lines, which read
    // c.failure whenever failure is set.
    ASSERT_EQ(failure.has_value(), c.failure.has_value()) << c.name;
    if (!failure) continue;
    // An empty expected text stands for a failure without a description, so the absence is tested
    // instead of comparing with an empty string.
    if (std::string_view(*c.failure).empty()) {
      EXPECT_FALSE(failure->description) << c.name;
    } else {
      EXPECT_EQ(failure->description, *c.failure) << c.name;
    }
  }
}

}  // namespace
}  // namespace c2pa::crypto
