#include <gtest/gtest.h>

#include <variant>

#include "c2pa/utils/hash_utils.hpp"
#include "crypto/cose_validator.hpp"
#include "crypto/sig_structure.hpp"
#include "crypto/time_stamp.hpp"
#include "recording_check_log.hpp"
#include "support/test_pki.hpp"

namespace c2pa::crypto {
namespace {

using pryv_test::Bytes;
using pryv_test::KeyKind;

const Bytes kClaim = {'c', 'l', 'a', 'i', 'm'};

TEST(CoseSign1, SignatureStructure) {
  const Bytes kProtected = {0xA1, 0x01, 0x26};
  EXPECT_EQ(sig_structure("Signature1", kProtected, {}, Bytes{'a', 'b', 'c'}),
            (Bytes{0x84, 0x6A, 'S',  'i',  'g',  'n',  'a',  't', 'u', 'r', 'e',
                   '1',  0x43, 0xA1, 0x01, 0x26, 0x40, 0x43, 'a', 'b', 'c'}));
}

TEST(CoseSign1, UndecodableSignature) {
  RecordingCheckLog log(/*stop_on_error=*/false);
  const Error error =
      cose_decode_failure(log, std::make_shared<TextErrorSource>("untagged COSE_Sign1"));
  EXPECT_EQ(error.kind(), Error::Kind::CoseSignature);
  ASSERT_EQ(log.entries.size(), 1u);
  const CheckEntry& entry = log.entries[0];
  EXPECT_EQ(entry.label, "Cose_Sign1");
  EXPECT_EQ(entry.description, "could not deserialize signature");
  EXPECT_EQ(entry.function, "get_cose_sign1");
  EXPECT_EQ(entry.code, "claimSignature.mismatch");
  ASSERT_TRUE(entry.error);
  EXPECT_EQ(entry.error->kind(), Error::Kind::InvalidCoseSignature);
  EXPECT_EQ(entry.error->fmt(), "COSE Sign1 structure can not be parsed: untagged COSE_Sign1");
}

class CoseVerification : public ::testing::Test {
 protected:
  struct Pki {
    static pryv_test::CertRequest subject(std::string name) {
      pryv_test::CertRequest request;
      request.subject = std::move(name);
      return request;
    }
    pryv_test::TestPki pki;
    pryv_test::Identity signer = pki.issue({});
    pryv_test::Identity expired = pki.issue([] {
      pryv_test::CertRequest request;
      request.not_before = "20200101000000Z";
      request.not_after = "20210101000000Z";
      return request;
    }());
    pryv_test::Identity two_orgs = pki.issue(subject("/O=First Org/O=Second Org/CN=Signer"));
    pryv_test::Identity no_org = pki.issue(subject("/CN=Signer"));
    pryv_test::Identity ed25519 = pki.issue({.key = KeyKind::Ed25519});
    pryv_test::Identity tsa = pki.issue_tsa();
    pryv_test::Identity short_lived_tsa = pki.issue_tsa("20190101000000Z", "20210101000000Z");
  };
  static void SetUpTestSuite() { pki_ = std::make_unique<Pki>(); }
  static void TearDownTestSuite() { pki_.reset(); }

  // An ES256 (or Ed25519) COSE_Sign1 over the claim by `signer`.
  static CoseSign1 signed_by(const pryv_test::Identity& signer,
                             SigAlgorithm alg = SigAlgorithm::Es256,
                             const Bytes& covered = kClaim) {
    CoseSign1 sign1;
    sign1.protected_header = alg_header(alg);
    sign1.alg = cose_alg_number(alg);
    sign1.x5chain = std::vector<Bytes>{signer.der};
    const Bytes tbs = sig_structure("Signature1", sign1.protected_header, {}, covered);
    sign1.signature = alg == SigAlgorithm::Ed25519
                          ? pki_->pki.sign_ed25519(signer.key, tbs)
                          : pki_->pki.sign_ecdsa(signer.key, "sha256", 32, tbs);
    return sign1;
  }

  // A time stamp over the claim's ES256 countersignature structure at `gen_time`.
  static Bytes stamp(std::string_view gen_time, const pryv_test::Identity& tsa) {
    return pki_->pki.time_stamp_at(
        tsa, gen_time, utils::sha256(countersignature_tbs(kClaim, SigAlgorithm::Es256)));
  }

  static inline std::unique_ptr<Pki> pki_;
};

struct Verified {
  bool validated;
  std::optional<std::string> organization;
  std::optional<std::int64_t> signing_time;
};

struct ExpectedEntry {
  std::string description;
  std::optional<std::string> code;
  std::string function;
};

TEST_F(CoseVerification, OutcomesAndEntries) {
  auto with = [](CoseSign1 sign1, auto change) {
    change(sign1);
    return sign1;
  };
  auto stamped = [](CoseSign1 sign1, std::vector<Bytes> tokens) {
    sign1.sig_tst = Result<std::vector<Bytes>>(std::move(tokens));
    return sign1;
  };
  Bytes broken_stamp = stamp("20200601000000Z", pki_->tsa);
  broken_stamp.back() ^= 0x01;
  const ExpectedEntry kMismatch{"timestamp message imprint did not match", "timeStamp.mismatch",
                                "verify_cose"};
  const ExpectedEntry kExpired{"certificate expired", "signingCredential.expired",
                               "check_cert_alg"};
  const ExpectedEntry kUnsupported{"unsupported or missing Cose algorithhm",
                                   "algorithm.unsupported", "verify_cose"};

  using Expected = std::variant<Verified, Error::Kind>;
  struct Case {
    const char* name;
    CoseSign1 sign1;
    Expected expected;
    std::vector<ExpectedEntry> entries;
    bool ingredient_claim = false;
    bool stop_on_error = false;
  };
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
       {{"timestamp outside of validity", "timeStamp.outsideValidity", "verify_cose"}}},
      {"sigTst that is no time-stamp container",
       with(signed_by(pki_->signer),
            [](CoseSign1& s) {
              s.sig_tst = Result<std::vector<Bytes>>(fail(Error::Kind::CoseTimeStampGeneration));
            }),
       Error::Kind::CoseInvalidTimeStamp,
       {{"error parsing timestamp", std::nullopt, "verify_cose"}}},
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
    RecordingCheckLog log(c.stop_on_error);
    auto result = verify_cose_sign1(c.sign1, kClaim, {}, c.ingredient_claim, log);
    if (const auto* verified = std::get_if<Verified>(&c.expected)) {
      ASSERT_TRUE(result) << c.name << ": " << result.error().fmt();
      EXPECT_EQ(result->validated, verified->validated) << c.name;
      EXPECT_EQ(result->organization, verified->organization) << c.name;
      EXPECT_EQ(result->alg.has_value(), verified->validated) << c.name;
      ASSERT_EQ(result->signing_time.has_value(), verified->signing_time.has_value()) << c.name;
      if (verified->signing_time) {
        EXPECT_EQ(result->signing_time->unix_seconds(), *verified->signing_time) << c.name;
      }
    } else {
      ASSERT_FALSE(result) << c.name;
      EXPECT_EQ(result.error().kind(), std::get<Error::Kind>(c.expected)) << c.name;
    }
    ASSERT_EQ(log.entries.size(), c.entries.size()) << c.name;
    for (std::size_t i = 0; i < c.entries.size(); ++i) {
      EXPECT_EQ(log.entries[i].description, c.entries[i].description) << c.name;
      EXPECT_EQ(log.entries[i].code, c.entries[i].code) << c.name;
      EXPECT_EQ(log.entries[i].function, c.entries[i].function) << c.name;
      EXPECT_EQ(log.entries[i].label, "Cose_Sign1") << c.name;
      EXPECT_TRUE(log.entries[i].error) << c.name;
    }
  }
}

}  // namespace
}  // namespace c2pa::crypto
