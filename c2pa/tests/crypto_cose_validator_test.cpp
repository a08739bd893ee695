/*
 * Verifies claim signatures end to end with keys, certificates and time stamps issued by a test
 * PKI that the fixture shares among its tests. One test feeds verify_cose_sign1 with structures
 * filled in directly, one starts from encoded bytes through verify_cose, and one covers
 * verify_claim_signature, which takes no log. The first two run tables of cases through
 * expect_outcome, which compares both the result and the entries left in the StatusLog. A
 * signature that does not match is a result with validated set to false there, whereas
 * verify_claim_signature reports it as an error.
 */
#include <gtest/gtest.h>

#include <optional>
#include <variant>

#include "c2pa/claim_signature.hpp"
#include "c2pa/utils/hash_utils.hpp"
#include "crypto/cose_validator.hpp"
#include "crypto/sig_structure.hpp"
#include "crypto/time_stamp.hpp"
#include "support/cose_sign1_builder.hpp"
#include "support/test_pki.hpp"

namespace c2pa::crypto {
namespace {

using pryv_test::Bytes;
using pryv_test::KeyKind;

// The claim is handed to the verifiers separately from the COSE item, so the same bytes have to be
// used for signing, stamping and verifying.
const Bytes kClaim = {'c', 'l', 'a', 'i', 'm'};

// Spells out the signed bytes: 84 opens an array of four, 6A is a text of ten characters, 43 a
// byte string of three holding the protected header, 40 the empty external data, and the last 43
// the three payload bytes. A single differing byte would make signatures of other implementations
// fail.
TEST(CoseSign1, SignatureStructure) {
  const Bytes kProtected = {0xA1, 0x01, 0x26};
  EXPECT_EQ(sig_structure("Signature1", kProtected, {}, Bytes{'a', 'b', 'c'}),
            (Bytes{0x84, 0x6A, 'S',  'i',  'g',  'n',  'a',  't', 'u', 'r', 'e',
                   '1',  0x43, 0xA1, 0x01, 0x26, 0x40, 0x43, 'a', 'b', 'c'}));
}

class CoseVerification : public ::testing::Test {
 protected:
  // Members are initialized in the order of their declaration, so pki has to stay first: each
  // identity below it is issued by it.
  struct Pki {
    static pryv_test::CertRequest subject(std::string name) {
      pryv_test::CertRequest request;
      request.subject = std::move(name);
      return request;
    }
    pryv_test::TestPki pki;
    pryv_test::Identity signer = pki.issue({});
    // Valid from the start of 2020 to the start of 2021, so it counts as expired today but was
    // good at the stamp time of 2020-06-01 used in the tests.
    pryv_test::Identity expired = pki.issue([] {
      pryv_test::CertRequest request;
      request.not_before = "20200101000000Z";
      request.not_after = "20210101000000Z";
      return request;
    }());
    // Two O entries in one subject, to show which of them is reported as the organization; the
    // tests expect the last.
    pryv_test::Identity two_orgs = pki.issue(subject("/O=First Org/O=Second Org/CN=Signer"));
    pryv_test::Identity no_org = pki.issue(subject("/CN=Signer"));
    pryv_test::Identity ed25519 = pki.issue({.key = KeyKind::Ed25519});
    pryv_test::Identity p384 = pki.issue({.key = KeyKind::EcP384});
    pryv_test::Identity p521 = pki.issue({.key = KeyKind::EcP521});
    pryv_test::Identity rsa = pki.issue({.key = KeyKind::Rsa2048});
    pryv_test::Identity tsa = pki.issue_tsa();
    // Its validity ends in 2021, so a stamp it issues for 2022 lies outside its own period.
    pryv_test::Identity short_lived_tsa = pki.issue_tsa("20190101000000Z", "20210101000000Z");
  };
  // Runs once before the first test of the fixture, and all its tests then work with the same
  // identities.
  static void SetUpTestSuite() { pki_ = std::make_unique<Pki>(); }
  static void TearDownTestSuite() { pki_.reset(); }

  // An ES256 (or Ed25519) COSE_Sign1 over the claim by `signer`.
  static CoseSign1 signed_by(const pryv_test::Identity& signer,
                             SigAlgorithm alg = SigAlgorithm::Es256,
                             const Bytes& covered = kClaim) {
    CoseSign1 sign1;
    // The header goes in before the signing, because the signed bytes include it. Tests that later
    // change only sign1.alg leave these bytes alone, so the signature still covers the original
    // header.
    sign1.protected_header = alg_header(alg);
    sign1.alg = cose_alg_number(alg);
    sign1.x5chain = std::vector<Bytes>{signer.der};
    const Bytes tbs = sig_structure("Signature1", sign1.protected_header, {}, covered);
    // Any algorithm other than Ed25519 gets an ECDSA signature with SHA-256, so this helper suits
    // ES256 and Ed25519 only. The other algorithms are covered in FromCoseBytes.
    sign1.signature = alg == SigAlgorithm::Ed25519
                          ? pki_->pki.sign_ed25519(signer.key, tbs)
                          : pki_->pki.sign_ecdsa(signer.key, "sha256", 32, tbs);
    return sign1;
  }

  // A time stamp over the claim's ES256 countersignature structure at `gen_time`.
  static Bytes stamp(std::string_view gen_time, const pryv_test::Identity& tsa) {
    // The imprint depends on the claim and the algorithm, not on the signer or the signature. One
    // stamp therefore fits every ES256 signature over kClaim, whichever certificate made it.
    return pki_->pki.time_stamp_at(
        tsa, gen_time, utils::sha256(countersignature_tbs(kClaim, SigAlgorithm::Es256)));
  }

  // Being static, it can be used by the static helpers above and by lambdas in the case tables
  // that capture nothing.
  static inline std::unique_ptr<Pki> pki_;
};

// Expected content of a successful call, which includes a signature that did not match. In that
// case organization stays empty; a valid signature whose certificate names no organization gives
// an empty string instead.
struct Verified {
  bool validated;
  std::optional<std::string> organization;
  std::optional<std::int64_t> signing_time;
  std::optional<SigAlgorithm> alg;  // compared when given
};

// One expected log entry. Everything but the error text is compared in full, and code is
// std::nullopt for an entry that carries no status code.
struct ExpectedEntry {
  std::string description;
  std::optional<std::string> code;
  std::string function;
  std::string error;  // the variant name that begins the entry's error text
};

const ExpectedEntry kMismatch{"timestamp message imprint did not match", "timeStamp.mismatch",
                              "verify_cose", "CoseTimeStampMismatch"};
const ExpectedEntry kExpired{"certificate expired", "signingCredential.expired", "check_cert_alg",
                             "CoseCertExpiration"};
// Descriptions are compared exactly, so the spelling here has to stay the same as in the text the
// verifier logs.
const ExpectedEntry kUnsupported{"unsupported or missing Cose algorithhm", "algorithm.unsupported",
                                 "verify_cose", "CoseSignatureAlgorithmNotSupported"};
const ExpectedEntry kTimeStampUnreadable{"error parsing timestamp", std::nullopt, "verify_cose",
                                         "CoseInvalidTimeStamp"};

using Expected = std::variant<Verified, Error::Kind>;

// Compares one outcome with its expectation, first the result and then the log. Entries must match
// in number and order, so an extra entry fails a case as much as a missing one. An ASSERT leaves
// only this function, and the caller goes on with its next case.
void expect_outcome(const char* name, const Result<SignatureCheck>& result, const StatusLog& log,
                    const Expected& expected, const std::vector<ExpectedEntry>& entries) {
  if (const auto* verified = std::get_if<Verified>(&expected)) {
    ASSERT_TRUE(result) << name << ": " << result.error().fmt();
    EXPECT_EQ(result->validated, verified->validated) << name;
    EXPECT_EQ(result->organization, verified->organization) << name;
    // The algorithm is reported exactly when the signature was valid, so its presence is checked
    // in every case, even where the expected value is not given.
    EXPECT_EQ(result->alg.has_value(), verified->validated) << name;
    if (verified->alg) {
      EXPECT_EQ(result->alg, verified->alg) << name;
    }
    // Presence has to agree before the value is read. An expected time that is missing would
    // otherwise be dereferenced below.
    ASSERT_EQ(result->signing_time.has_value(), verified->signing_time.has_value()) << name;
    if (verified->signing_time) {
      EXPECT_EQ(result->signing_time->unix_seconds(), *verified->signing_time) << name;
    }
  } else {
    ASSERT_FALSE(result) << name;
    EXPECT_EQ(result.error().kind(), std::get<Error::Kind>(expected)) << name;
  }
  // Stops here on a different count, since the loop indexes both lists with the same i.
  ASSERT_EQ(log.items().size(), entries.size()) << name;
  for (std::size_t i = 0; i < entries.size(); ++i) {
    const StatusLogEntry& entry = log.items()[i];
    EXPECT_EQ(entry.description, entries[i].description) << name;
    EXPECT_EQ(entry.code, entries[i].code) << name;
    EXPECT_EQ(entry.function, entries[i].function) << name;
    EXPECT_EQ(entry.label, "Cose_Sign1") << name;
    ASSERT_TRUE(entry.error) << name;
    // Only the leading variant name is fixed; whatever detail follows it may change.
    EXPECT_TRUE(entry.error->starts_with(entries[i].error)) << name << ": " << *entry.error;
  }
}

TEST_F(CoseVerification, OutcomesAndEntries) {
  // Works on its own copy and returns it. The change comes after the signing, so the signature is
  // not renewed.
  auto with = [](CoseSign1 sign1, auto change) {
    change(sign1);
    return sign1;
  };
  auto stamped = [](CoseSign1 sign1, std::vector<Bytes> tokens) {
    // Wraps the tokens as a container that was read successfully; an empty list stands for a
    // container without tokens, not for an absent one.
    sign1.sig_tst = Result<std::vector<Bytes>>(std::move(tokens));
    return sign1;
  };
  // Flips the lowest bit of the last byte. The verifier reports this damage as a mismatch, the
  // same entry that a wrong imprint gives.
  Bytes broken_stamp = stamp("20200601000000Z", pki_->tsa);
  broken_stamp.back() ^= 0x01;

  struct Case {
    const char* name;
    CoseSign1 sign1;
    Expected expected;
    std::vector<ExpectedEntry> entries;
    bool ingredient_claim = false;
    bool stop_on_error = false;
  };
  // An expired certificate passes only with a usable stamp from its period: 2020-06-01T00:00:00Z
  // is 1590969600 and lies within 2020. A bad stamp is logged and then ignored, so the expired
  // certificate is judged by the current time and adds a second entry, while a log that stops at
  // the first error ends the call with the stamp's own error. For an ingredient claim neither is
  // judged and nothing is logged, though a good stamp still supplies the signing time.
  const Case kCases[] = {
      {"ES256 without time stamps", signed_by(pki_->signer), Verified{true, "Test Org", {}}, {}},
      {"signature over other bytes",
       signed_by(pki_->signer, SigAlgorithm::Es256, Bytes{'x'}),
       Verified{false, {}, {}},
       {}},
      {"Ed25519",
       signed_by(pki_->ed25519, SigAlgorithm::Ed25519),
       Verified{true, "Test Org", {}},
       {}},
      {"ES256 signature under an Ed25519 header",
       with(signed_by(pki_->signer), [](CoseSign1& s) { s.alg = std::int64_t{-8}; }),
       Verified{false, {}, {}},
       {}},
      {"alg as the text es256",
       with(signed_by(pki_->signer), [](CoseSign1& s) { s.alg = std::string("es256"); }),
       Verified{true, "Test Org", {}},
       {}},
      {"alg as the text ES256",
       with(signed_by(pki_->signer), [](CoseSign1& s) { s.alg = std::string("ES256"); }),
       Error::Kind::CoseSignatureAlgorithmNotSupported,
       {kUnsupported}},
      {"no alg",
       with(signed_by(pki_->signer), [](CoseSign1& s) { s.alg = std::monostate(); }),
       Error::Kind::CoseSignatureAlgorithmNotSupported,
       {kUnsupported}},
      {"no x5chain",
       with(signed_by(pki_->signer), [](CoseSign1& s) { s.x5chain.reset(); }),
       Error::Kind::CoseX5ChainMissing,
       {}},
      {"x5chain without certificates",
       with(signed_by(pki_->signer), [](CoseSign1& s) { s.x5chain->clear(); }),
       Error::Kind::CoseX5ChainMissing,
       {}},
      {"signer first in a longer chain",
       with(signed_by(pki_->signer),
            [](CoseSign1& s) { s.x5chain->push_back(pki_->pki.ca().der); }),
       Verified{true, "Test Org", {}},
       {}},
      {"two organizations: the last counts",
       signed_by(pki_->two_orgs),
       Verified{true, "Second Org", {}},
       {}},
      {"no organization", signed_by(pki_->no_org), Verified{true, "", {}}, {}},
      {"expired certificate without time stamp",
       signed_by(pki_->expired),
       Error::Kind::CoseCertExpiration,
       {kExpired}},
      {"expired certificate stamped while valid",
       stamped(signed_by(pki_->expired), {stamp("20200601000000Z", pki_->tsa)}),
       Verified{true, "Test Org", 1590969600},
       {}},
      {"time stamp without tokens: judged now",
       stamped(signed_by(pki_->expired), {}),
       Error::Kind::CoseCertExpiration,
       {kExpired}},
      {"broken time stamp leaves the certificate expired",
       stamped(signed_by(pki_->expired), {broken_stamp}),
       Error::Kind::CoseCertExpiration,
       {kMismatch, kExpired}},
      {"broken time stamp, log stops at the first error",
       stamped(signed_by(pki_->expired), {broken_stamp}),
       Error::Kind::CoseTimeStampMismatch,
       {kMismatch},
       false,
       true},
      {"time stamp outside its authority's validity",
       stamped(signed_by(pki_->signer), {stamp("20220101000000Z", pki_->short_lived_tsa)}),
       Verified{true, "Test Org", {}},
       {{"timestamp outside of validity", "timeStamp.outsideValidity", "verify_cose",
         "CoseTimeStampValidity"}}},
      {"sigTst that is no time-stamp container",
       with(signed_by(pki_->signer),
            [](CoseSign1& s) {
              // A present field that holds an error, as the decoder leaves it for an unreadable
              // "sigTst". Unlike a single bad token, this fails the verification even when the
              // certificate is valid.
              s.sig_tst = Result<std::vector<Bytes>>(fail(Error::Kind::CoseTimeStampGeneration));
            }),
       Error::Kind::CoseInvalidTimeStamp,
       {kTimeStampUnreadable}},
      {"ingredient claim: certificate and time stamp not judged",
       stamped(signed_by(pki_->expired), {broken_stamp}),
       Verified{true, "Test Org", {}},
       {},
       true},
      {"ingredient claim keeps its signing time",
       stamped(signed_by(pki_->expired), {stamp("20200601000000Z", pki_->tsa)}),
       Verified{true, "Test Org", 1590969600},
       {},
       true},
  };
  for (const auto& c : kCases) {
    // Each case gets a fresh log, otherwise entries of earlier cases would count towards its
    // expected number.
    StatusLog log(c.stop_on_error);
    auto result = verify_cose_sign1(c.sign1, kClaim, {}, c.ingredient_claim, log);
    expect_outcome(c.name, result, log, c.expected, c.entries);
  }
}

// From the bytes a signer writes to the outcome: every algorithm, and the faults a claim
// signature meets, through the decoding of its COSE_Sign1.
TEST_F(CoseVerification, FromCoseBytes) {
  using pryv_test::cbor_array;
  using pryv_test::cbor_bytes;
  using pryv_test::cbor_int;
  using pryv_test::cbor_map;
  using pryv_test::cbor_text;
  using pryv_test::CoseAlg;
  using pryv_test::CoseSign1Parts;
  auto& pki = pki_->pki;
  // Hides the fixture's helper of the same name. This one returns the parts of an item before
  // encoding, so a case can still alter tag, headers or payload.
  auto signed_by = [&](const pryv_test::Identity& signer, CoseAlg alg = CoseAlg::Es256,
                       std::vector<Bytes> tokens = {}) {
    return pryv_test::claim_signature(pki, signer, alg, kClaim, tokens);
  };
  // Encodes after the change without signing again. Changes to the tag, the unprotected header or
  // the payload leave the signature valid, because it covers the protected header and the claim; a
  // change to the protected header needs a new call of sign().
  auto with = [](CoseSign1Parts parts, auto change) {
    change(parts);
    return parts.encode();
  };
  // Puts any value under label 1 and signs anew, always with ES256. The header is replaced first
  // so that the signature covers it: the text "es256" then verifies, while -35 (ES384) makes the
  // verifier apply the wrong algorithm and the signature does not match.
  auto under_alg = [&](const Bytes& alg) {
    return with(signed_by(pki_->signer), [&](CoseSign1Parts& p) {
      p.protected_header = cbor_map({{cbor_int(1), alg}});
      p.sign(pki, pki_->signer, CoseAlg::Es256, kClaim);
    });
  };
  auto stamp_over = [&](const Bytes& covered) {
    return pki.time_stamp_at(pki_->tsa, "20200601000000Z", utils::sha256(covered));
  };
  // Computed with the test support's own countersignature_tbs, not with the library function that
  // the fixture's stamp() uses, so the two have to agree on the structure.
  const Bytes good_stamp = stamp_over(pryv_test::countersignature_tbs(CoseAlg::Es256, kClaim));
  // The imprint of the claim bytes alone, not of the structure a time stamp covers.
  const Bytes wrong_imprint = stamp_over(kClaim);
  // The entry and the returned error differ in kind here: the log text begins with
  // InvalidCoseSignature, while verify_cose returns CoseSignature, with or without stopping at the
  // first error.
  const ExpectedEntry kUndecodable{"could not deserialize signature", "claimSignature.mismatch",
                                   "get_cose_sign1", "InvalidCoseSignature"};
  // Leaves alg unset, so the value is not compared, though expect_outcome still requires one to be
  // present.
  const Verified kSigned{true, "Test Org", {}};

  struct Case {
    const char* name;
    Bytes cose;
    Expected expected;
    std::vector<ExpectedEntry> entries;
    bool stop_on_error = false;
  };
  // The first seven cases take each algorithm with a fitting key and name the SigAlgorithm that
  // must come back. The rest are single departures from a good ES256 signature or its certificate.
  const Case kCases[] = {
      {"ES256",
       signed_by(pki_->signer).encode(),
       Verified{true, "Test Org", {}, SigAlgorithm::Es256},
       {}},
      {"ES384",
       signed_by(pki_->p384, CoseAlg::Es384).encode(),
       Verified{true, "Test Org", {}, SigAlgorithm::Es384},
       {}},
      {"ES512",
       signed_by(pki_->p521, CoseAlg::Es512).encode(),
       Verified{true, "Test Org", {}, SigAlgorithm::Es512},
       {}},
      {"PS256",
       signed_by(pki_->rsa, CoseAlg::Ps256).encode(),
       Verified{true, "Test Org", {}, SigAlgorithm::Ps256},
       {}},
      {"PS384",
       signed_by(pki_->rsa, CoseAlg::Ps384).encode(),
       Verified{true, "Test Org", {}, SigAlgorithm::Ps384},
       {}},
      {"PS512",
       signed_by(pki_->rsa, CoseAlg::Ps512).encode(),
       Verified{true, "Test Org", {}, SigAlgorithm::Ps512},
       {}},
      {"Ed25519",
       signed_by(pki_->ed25519, CoseAlg::Ed25519).encode(),
       Verified{true, "Test Org", {}, SigAlgorithm::Ed25519},
       {}},
      {"signature over other bytes",
       with(signed_by(pki_->signer),
            [&](CoseSign1Parts& p) { p.sign(pki, pki_->signer, CoseAlg::Es256, Bytes{'x'}); }),
       Verified{false, {}, {}},
       {}},
      {"ES256 signature under an ES384 header",
       under_alg(cbor_int(-35)),
       Verified{false, {}, {}},
       {}},
      {"alg as the text es256", under_alg(cbor_text("es256")), kSigned, {}},
      {"alg RS256, which no validator serves",
       under_alg(cbor_int(-257)),
       Error::Kind::CoseSignatureAlgorithmNotSupported,
       {kUnsupported}},
      {"alg as the text ES256",
       under_alg(cbor_text("ES256")),
       Error::Kind::CoseSignatureAlgorithmNotSupported,
       {kUnsupported}},
      {"expired certificate without time stamp",
       signed_by(pki_->expired).encode(),
       Error::Kind::CoseCertExpiration,
       {kExpired}},
      {"expired certificate stamped while valid",
       signed_by(pki_->expired, CoseAlg::Es256, {good_stamp}).encode(),
       Verified{true, "Test Org", 1590969600},
       {}},
      {"time stamp without tokens: judged now",
       with(signed_by(pki_->expired),
            [](CoseSign1Parts& p) {
              // A container with an empty token list counts as no time stamp, so the certificate
              // is judged by the current time.
              p.unprotected.emplace_back(cbor_text("sigTst"), pryv_test::tst_container({}));
            }),
       Error::Kind::CoseCertExpiration,
       {kExpired}},
      {"wrong imprint: the time is not used",
       signed_by(pki_->signer, CoseAlg::Es256, {wrong_imprint}).encode(),
       kSigned,
       {kMismatch}},
      {"wrong imprint, log stops at the first error",
       signed_by(pki_->signer, CoseAlg::Es256, {wrong_imprint}).encode(),
       Error::Kind::CoseTimeStampMismatch,
       {kMismatch},
       true},
      {"sigTst that is no time-stamp container",
       with(signed_by(pki_->signer),
            [](CoseSign1Parts& p) {
              // The bytes 30 00 are a well-formed empty sequence, but the field expects a
              // container around its tokens and not a bare byte string.
              p.unprotected.emplace_back(cbor_text("sigTst"), cbor_bytes(Bytes{0x30, 0x00}));
            }),
       Error::Kind::CoseInvalidTimeStamp,
       {kTimeStampUnreadable}},
      {"certificate under the integer label 33",
       with(signed_by(pki_->signer),
            [](CoseSign1Parts& p) { p.unprotected[0].first = cbor_int(33); }),
       kSigned,
       {}},
      {"chain under label 33 in the protected header, none unprotected",
       with(signed_by(pki_->signer),
            [&](CoseSign1Parts& p) {
              // The chain now lies in the protected header and therefore under the signature,
              // which makes the new call of sign() below necessary. The unprotected header is
              // emptied so that no second chain can stand in for this one.
              p.protected_header =
                  cbor_map({{cbor_int(1), cbor_int(-7)},
                            {cbor_int(33), cbor_array({cbor_bytes(pki_->signer.der)})}});
              p.unprotected.clear();
              p.sign(pki, pki_->signer, CoseAlg::Es256, kClaim);
            }),
       kSigned,
       {}},
      {"x5chain array with an integer before the certificate",
       with(signed_by(pki_->signer),
            [](CoseSign1Parts& p) {
              // Items that are no byte strings are skipped, so the certificate in second place is
              // still the signer's.
              p.unprotected[0].second = cbor_array({cbor_int(0), cbor_bytes(pki_->signer.der)});
            }),
       kSigned,
       {}},
      {"claim attached as payload",
       with(signed_by(pki_->signer), [](CoseSign1Parts& p) { p.payload = cbor_bytes(kClaim); }),
       kSigned,
       {}},
      {"other bytes attached as payload",
       with(signed_by(pki_->signer),
            [](CoseSign1Parts& p) {
              // An attached payload has no influence: the signature is checked against the claim
              // passed to verify_cose, so even foreign bytes here leave the result valid.
              p.payload = cbor_bytes(Bytes{'o', 't', 'h', 'e', 'r'});
            }),
       kSigned,
       {}},
      {"untagged",
       with(signed_by(pki_->signer), [](CoseSign1Parts& p) { p.tag.reset(); }),
       Error::Kind::CoseSignature,
       {kUndecodable}},
      {"untagged, log stops at the first error",
       with(signed_by(pki_->signer), [](CoseSign1Parts& p) { p.tag.reset(); }),
       Error::Kind::CoseSignature,
       {kUndecodable},
       true},
      {"tag 98",
       with(signed_by(pki_->signer), [](CoseSign1Parts& p) { p.tag = 98; }),
       Error::Kind::CoseSignature,
       {kUndecodable}},
      {"tag 17",
       with(signed_by(pki_->signer), [](CoseSign1Parts& p) { p.tag = 17; }),
       Error::Kind::CoseSignature,
       {kUndecodable}},
      {"not CBOR", Bytes{0xFF, 0x00}, Error::Kind::CoseSignature, {kUndecodable}},
  };
  for (const auto& c : kCases) {
    StatusLog log(c.stop_on_error);
    auto result = verify_cose(c.cose, kClaim, {}, /*ingredient_claim=*/false, log);
    expect_outcome(c.name, result, log, c.expected, c.entries);
  }
}

// What a signer answered, judged before it is embedded: it must read and verify, nothing more.
TEST_F(CoseVerification, ClaimSignatureCheckedBeforeEmbedding) {
  using pryv_test::cbor_array;
  using pryv_test::cbor_bytes;
  using pryv_test::cbor_int;
  using pryv_test::cbor_map;
  using pryv_test::CoseAlg;
  using pryv_test::CoseSign1Parts;
  auto& pki = pki_->pki;
  // As in FromCoseBytes, yields the parts and not the encoded bytes, but offers no time stamps.
  auto signed_by = [&](const pryv_test::Identity& signer, CoseAlg alg = CoseAlg::Es256) {
    return pryv_test::claim_signature(pki, signer, alg, kClaim);
  };
  auto with = [](CoseSign1Parts parts, auto change) {
    change(parts);
    return parts.encode();
  };
  Bytes noise(4096);
  // A fixed pattern and not random data, so a failure can be repeated. It runs 7, 138, 13 and so
  // on modulo 256; the leading 07 already reads as a complete CBOR integer and not as a tagged
  // item.
  for (std::size_t i = 0; i < noise.size(); ++i) noise[i] = static_cast<std::uint8_t>(i * 131 + 7);

  // An empty failure means the signature must be accepted.
  struct Case {
    const char* name;
    Bytes cose;
    std::optional<Error::Kind> failure;
  };
  // The error kinds separate the stages: InvalidCoseSignature for bytes that do not decode as a
  // COSE_Sign1, CoseSignature for an item that decodes but does not verify. In verify_cose the
  // latter kind stands for undecodable bytes, so the two functions cannot share their
  // expectations.
  const Case kCases[] = {
      {"ES256", signed_by(pki_->signer).encode(), {}},
      {"PS256", signed_by(pki_->rsa, CoseAlg::Ps256).encode(), {}},
      {"Ed25519", signed_by(pki_->ed25519, CoseAlg::Ed25519).encode(), {}},
      // The profile and the validity period are the describe side's to judge and report.
      {"by an expired certificate", signed_by(pki_->expired).encode(), {}},
      {"padded to a box size",
       with(signed_by(pki_->signer),
            [](CoseSign1Parts& p) {
              // Adds 300 zero bytes under an unprotected label of its own. The entry is outside
              // the signed bytes and unknown to the decoder, so the item grows while the signature
              // holds.
              p.unprotected.emplace_back(pryv_test::cbor_text("pad"), cbor_bytes(Bytes(300)));
            }),
       {}},
      {"noise", noise, Error::Kind::InvalidCoseSignature},
      {"zero bytes", Bytes(512), Error::Kind::InvalidCoseSignature},
      {"untagged", with(signed_by(pki_->signer), [](CoseSign1Parts& p) { p.tag.reset(); }),
       Error::Kind::InvalidCoseSignature},
      {"over other claim bytes",
       with(signed_by(pki_->signer),
            [&](CoseSign1Parts& p) { p.sign(pki, pki_->signer, CoseAlg::Es256, Bytes{'x'}); }),
       Error::Kind::CoseSignature},
      {"signature bytes altered",
       with(signed_by(pki_->signer), [](CoseSign1Parts& p) { p.signature[10] ^= 0x01; }),
       Error::Kind::CoseSignature},
      {"another certificate in the chain",
       with(signed_by(pki_->signer),
            [&](CoseSign1Parts& p) {
              // A sound certificate of the same PKI, but for another key. It decodes, and the
              // check fails only when its P-384 key meets the ES256 signature.
              p.unprotected.front().second = cbor_array({cbor_bytes(pki_->p384.der)});
            }),
       Error::Kind::CoseSignature},
      {"no chain", with(signed_by(pki_->signer), [](CoseSign1Parts& p) { p.unprotected.clear(); }),
       Error::Kind::CoseX5ChainMissing},
      {"unknown algorithm",
       with(signed_by(pki_->signer),
            [&](CoseSign1Parts& p) {
              // Signed anew under this header, so the unknown algorithm is the only thing left to
              // refuse.
              p.protected_header = cbor_map({{cbor_int(1), cbor_int(-999)}});
              p.sign(pki, pki_->signer, CoseAlg::Es256, kClaim);
            }),
       Error::Kind::CoseSignatureAlgorithmNotSupported},
  };
  // Twice over: the second round meets every key already decoded.
  for (int round = 0; round < 2; ++round) {
    for (const auto& c : kCases) {
      // Adds the case name to any failure below, which the assertions do not print themselves.
      SCOPED_TRACE(c.name);
      auto checked = verify_claim_signature(c.cose, kClaim);
      if (c.failure) {
        // The error may be read only once the failure is certain. In contrast to expect_outcome,
        // this ASSERT sits in the test body and ends both rounds.
        ASSERT_FALSE(checked);
        EXPECT_EQ(checked.error().kind(), *c.failure);
      } else {
        EXPECT_TRUE(checked) << checked.error().fmt();
      }
    }
  }
}

}  // namespace
}  // namespace c2pa::crypto
