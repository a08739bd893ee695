/*
 * Checks the bytes a time stamp covers and the verification of tokens over them.
 * countersignature_tbs wraps claim and algorithm in a CBOR structure, a token's imprint must be
 * the hash of those bytes, and the tests vary one aspect at a time: status, signature, signer,
 * imprint, time or wrapping. A set of test keys and certificates is built once for the fixture and
 * shared by its tests. The single-token tests pass the structure in, while the list test passes
 * claim and algorithm and lets the function build it.
 */
#include <gtest/gtest.h>

#include <optional>
#include <variant>

#include "c2pa/utils/hash_utils.hpp"
#include "crypto/time_stamp.hpp"
#include "support/test_pki.hpp"

namespace c2pa::crypto {
namespace {

using pryv_test::Bytes;
using pryv_test::cat;
using pryv_test::der;

// Three bytes keep the payload's CBOR head to one byte, 0x43, so the expected structure can be
// written out in full.
const Bytes kClaim = {'a', 'b', 'c'};

// The buffer is sized from the algorithm, so the same helper gives 16 bytes for MD5, 32 for
// SHA-256 and 48 for SHA-384.
Bytes digest(const EVP_MD* md, const Bytes& data) {
  Bytes out(static_cast<std::size_t>(EVP_MD_get_size(md)));
  EVP_Digest(data.data(), data.size(), out.data(), nullptr, md, nullptr);
  return out;
}

TEST(Countersignature, BytesPerAlgorithm) {
  // 0x70 is the CBOR head of a text string of 16 bytes, which is the length of the word that
  // follows.
  const Bytes kContext = {0x70, 'C', 'o', 'u', 'n', 't', 'e', 'r', 'S',
                          'i',  'g', 'n', 'a', 't', 'u', 'r', 'e'};
  struct Case {
    SigAlgorithm alg;
    Bytes body_protected;
  };
  // Each entry is a byte string that wraps a map with key 1 and the algorithm number. CBOR stores
  // a negative n as -1 - n, so 0x26 is -1 - 6 = -7. Numbers below -24 need an extra byte: 38 22 is
  // -1 - 34 = -35. That is why these heads are 0x44 and those of Es256 and Ed25519 are 0x43.
  const Case kCases[] = {
      {SigAlgorithm::Es256, {0x43, 0xA1, 0x01, 0x26}},
      {SigAlgorithm::Es384, {0x44, 0xA1, 0x01, 0x38, 0x22}},
      {SigAlgorithm::Es512, {0x44, 0xA1, 0x01, 0x38, 0x23}},
      {SigAlgorithm::Ps256, {0x44, 0xA1, 0x01, 0x38, 0x24}},
      {SigAlgorithm::Ps384, {0x44, 0xA1, 0x01, 0x38, 0x25}},
      {SigAlgorithm::Ps512, {0x44, 0xA1, 0x01, 0x38, 0x26}},
      {SigAlgorithm::Ed25519, {0x43, 0xA1, 0x01, 0x27}},
  };
  for (const auto& c : kCases) {
    // 0x84 opens an array of four: context, protected header, external data, payload. The external
    // data is always the empty byte string 0x40; leaving it out would change the hash and no token
    // would match.
    EXPECT_EQ(countersignature_tbs(kClaim, c.alg),
              cat({{0x84}, kContext, c.body_protected, {0x40, 0x43, 'a', 'b', 'c'}}))
        << static_cast<int>(c.alg);
  }
  // 1 for the array, 17 for the context, 4 for the header, 1 for the empty string and 4 for the
  // payload.
  EXPECT_EQ(countersignature_tbs(kClaim, SigAlgorithm::Es256).size(), 27u);
  // A payload of 24 bytes or more takes a longer head.
  const Bytes long_payload = countersignature_tbs(Bytes(300, 1), SigAlgorithm::Es256);
  // The payload head starts at 1 + 17 + 4 + 1 = 23. 0x59 announces a two-byte length, and 01 2C is
  // 300.
  EXPECT_EQ(Bytes(long_payload.begin() + 23, long_payload.begin() + 26), (Bytes{0x59, 0x01, 0x2C}));
  EXPECT_EQ(long_payload.size(), 26u + 300u);
}

// The identities are shared by the tests of this suite, so a test must not change them. Tokens are
// made per test from the same signers.
class TimeStampTokens : public ::testing::Test {
 protected:
  struct Pki {
    // This member must stay first: the identities below are initialised from it, and members are
    // initialised in the order of declaration.
    pryv_test::TestPki pki;
    pryv_test::Identity tsa = pki.issue_tsa();
    // Its validity lies wholly in the past, with exact bounds, so the table can place a genTime on
    // either side of them whatever the clock says.
    pryv_test::Identity short_lived_tsa = pki.issue_tsa("20200101000000Z", "20210101000000Z");
    pryv_test::Identity not_a_tsa = pki.issue({});
  };
  static void SetUpTestSuite() { pki_ = std::make_unique<Pki>(); }
  static void TearDownTestSuite() { pki_.reset(); }

  static Bytes tbs() { return countersignature_tbs(kClaim, SigAlgorithm::Es256); }

  // A token over the countersignature structure at `gen_time`.
  static Bytes token_at(std::string_view gen_time, const pryv_test::Identity& signer,
                        int status = 0) {
    // The signer gets the hash and not the structure, and the status goes into the reply around
    // the token. A reply can therefore say rejected while its token is sound.
    return pki_->pki.time_stamp_at(signer, gen_time, digest(EVP_sha256(), tbs()), status);
  }

  static inline std::unique_ptr<Pki> pki_;
};

TEST_F(TimeStampTokens, VerifyOneToken) {
  const Bytes kMd5 = {0x2A, 0x86, 0x48, 0x86, 0xF7, 0x0D, 0x02, 0x05};
  const Bytes kSha512_256 = {0x60, 0x86, 0x48, 0x01, 0x65, 0x03, 0x04, 0x02, 0x06};
  const Bytes kDataOid = {0x2A, 0x86, 0x48, 0x86, 0xF7, 0x0D, 0x01, 0x07, 0x01};
  const Bytes sha256 = digest(EVP_sha256(), tbs());
  // The hash identifier and the hash bytes are given separately, so a row can make them disagree
  // or cut the hash short.
  auto imprinted = [&](std::span<const std::uint8_t> oid, const Bytes& hashed) {
    return pki_->pki.signed_time_stamp(pki_->tsa,
                                       pryv_test::tst_info_der("20240101000000Z", oid, hashed));
  };
  const Bytes good = token_at("20240101000000Z", pki_->tsa);
  const Bytes bare_token = decode_time_stamp_resp(good)->time_stamp_token->encoding;
  Bytes altered = good;
  // Flipping one bit at the very end leaves the lengths intact, so the reply still decodes and the
  // failure comes from the signature check.
  altered.back() ^= 0x01;

  using Expected = std::variant<std::int64_t, Error::Kind>;  // genTime, or the failure
  struct Case {
    const char* name;
    Bytes token;
    Expected expected;
  };
  // Statuses 0 and 1 pass; 2 and 3 fail even with a good token. An unknown hash is
  // UnsupportedType, and the SHA-512/256 row pairs its identifier with a correct 32-byte SHA-256
  // value to show that the identifier decides. Validity is compared in whole seconds with both
  // ends included: notAfter is 1609459200, a genTime 0.9 s later still passes, and one second
  // later fails. Input that is no reply with a token is CoseInvalidTimeStamp, whereas a token of
  // the wrong content type has its own kind.
  const Case kCases[] = {
      {"token at a chosen time", good, std::int64_t{1704067200}},
      {"bytes after the reply", cat({good, {0x00, 0x01}}), std::int64_t{1704067200}},
      {"granted with modifications", token_at("20240101000000Z", pki_->tsa, 1),
       std::int64_t{1704067200}},
      {"rejection that still carries a token", token_at("20240101000000Z", pki_->tsa, 2),
       Error::Kind::CoseTimeStampMismatch},
      {"waiting", token_at("20240101000000Z", pki_->tsa, 3), Error::Kind::CoseTimeStampMismatch},
      {"signature that does not verify", altered, Error::Kind::CoseTimeStampMismatch},
      {"signer without the time-stamping purpose", token_at("20240101000000Z", pki_->not_a_tsa),
       Error::Kind::CoseTimeStampMismatch},
      {"imprint over the claim bytes alone",
       pki_->pki.signed_time_stamp(pki_->tsa,
                                   pryv_test::tst_info_der("20240101000000Z", pryv_test::kSha256Oid,
                                                           digest(EVP_sha256(), kClaim))),
       Error::Kind::CoseTimeStampMismatch},
      {"imprint a byte short",
       imprinted(pryv_test::kSha256Oid, Bytes(sha256.begin(), sha256.end() - 1)),
       Error::Kind::CoseTimeStampMismatch},
      {"imprint with SHA-384",
       imprinted(Bytes{0x60, 0x86, 0x48, 0x01, 0x65, 0x03, 0x04, 0x02, 0x02},
                 digest(EVP_sha384(), tbs())),
       std::int64_t{1704067200}},
      {"imprint with MD5", imprinted(kMd5, digest(EVP_md5(), tbs())), Error::Kind::UnsupportedType},
      {"imprint with SHA-512/256", imprinted(kSha512_256, sha256), Error::Kind::UnsupportedType},
      {"genTime at notAfter", token_at("20210101000000Z", pki_->short_lived_tsa),
       std::int64_t{1609459200}},
      {"genTime 0.9 s after notAfter", token_at("20210101000000.9Z", pki_->short_lived_tsa),
       std::int64_t{1609459200}},
      {"genTime a second after notAfter", token_at("20210101000001Z", pki_->short_lived_tsa),
       Error::Kind::CoseTimeStampValidity},
      {"genTime before notBefore", token_at("20191231235959Z", pki_->short_lived_tsa),
       Error::Kind::CoseTimeStampValidity},
      {"bare token without the reply", bare_token, Error::Kind::CoseInvalidTimeStamp},
      {"reply without a token", der(0x30, {der(0x30, {der(0x02, Bytes{2})})}),
       Error::Kind::CoseInvalidTimeStamp},
      {"not a reply at all", Bytes{0x01, 0x02, 0x03}, Error::Kind::CoseInvalidTimeStamp},
      {"token of another content type",
       der(0x30, {der(0x30, {der(0x02, Bytes{0})}),
                  der(0x30, {der(0x06, kDataOid), der(0xA0, {der(0x04, Bytes{1})})})}),
       Error::Kind::CoseTimeStampGeneration},
  };
  for (const auto& c : kCases) {
    auto info = verify_time_stamp_token(c.token, tbs());
    // The variant decides which way a row must go: a number means success with that genTime, an
    // error kind means failure with that kind.
    if (const auto* gen_time = std::get_if<std::int64_t>(&c.expected)) {
      ASSERT_TRUE(info) << c.name << ": " << info.error().fmt();
      EXPECT_EQ(info->gen_time.unix_seconds(), *gen_time) << c.name;
    } else {
      ASSERT_FALSE(info) << c.name;
      EXPECT_EQ(info.error().kind(), std::get<Error::Kind>(c.expected)) << c.name;
    }
  }
}

TEST_F(TimeStampTokens, ReplyOfTheTimeStampingTool) {
  // This helper takes the data itself, unlike time_stamp_at, which takes a digest and a chosen
  // time.
  const Bytes reply = pki_->pki.time_stamp_reply(pki_->tsa, tbs());
  auto info = verify_time_stamp_token(reply, tbs());
  ASSERT_TRUE(info) << info.error().fmt();
  // The token carries the time of the run, so the check allows ten minutes either way and no exact
  // value.
  EXPECT_NEAR(static_cast<double>(info->gen_time.unix_seconds()),
              static_cast<double>(pryv_test::now_unix_seconds()), 600.0);

  // A sound token over the claim alone must still fail, because the imprint has to cover the whole
  // structure.
  const Bytes over_claim = pki_->pki.time_stamp_reply(pki_->tsa, kClaim);
  auto mismatch = verify_time_stamp_token(over_claim, tbs());
  ASSERT_FALSE(mismatch);
  EXPECT_EQ(mismatch.error().kind(), Error::Kind::CoseTimeStampMismatch);
}

TEST_F(TimeStampTokens, ValidityIsTheSignersWhateverTheSetHoldsBeforeIt) {
  // A version 1 certificate without extensions encodes shorter than a time-stamping
  // authority's, so the set (sorted by encoding) lists it first.
  auto bystander = [](std::string not_before, std::string not_after) {
    return pki_->pki.issue({.subject = "/CN=b",
                            .extensions = "",
                            .not_before = std::move(not_before),
                            .not_after = std::move(not_after)});
  };
  const pryv_test::Identity expired = bystander("20190101000000Z", "20200101000000Z");
  const pryv_test::Identity current = bystander("20190101000000Z", "20400101000000Z");
  // Signer and bystander are references, so the identities must outlive the table; they live in
  // the fixture and in the locals above.
  struct Case {
    const char* name;
    const pryv_test::Identity& signer;
    const pryv_test::Identity& before_it;
    const char* gen_time;
    std::optional<Error::Kind> failure;
  };
  // In each row one certificate is valid at genTime and the other is not. Code that took the first
  // certificate for the signer's would get both rows wrong.
  const Case kCases[] = {
      {"signer valid, an expired certificate first", pki_->tsa, expired, "20240101000000Z", {}},
      {"signer expired, a valid certificate first", pki_->short_lived_tsa, current,
       "20240101000000Z", Error::Kind::CoseTimeStampValidity},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    const Bytes token = pki_->pki.signed_time_stamp(
        c.signer,
        pryv_test::tst_info_der(c.gen_time, pryv_test::kSha256Oid, digest(EVP_sha256(), tbs())), 0,
        std::span(&c.before_it, 1));
    // The next checks confirm the setup: two certificates, with the bystander first. If the order
    // were different, verification could pass without testing what the rows are for.
    auto signed_data = decode_signed_data(decode_time_stamp_resp(token)->time_stamp_token->content);
    ASSERT_TRUE(signed_data && signed_data->certificates);
    ASSERT_EQ(signed_data->certificates->size(), 2u);
    const auto first = signed_data->certificates->front().der();
    ASSERT_EQ(Bytes(first.begin(), first.end()), c.before_it.der);

    auto info = verify_time_stamp_token(token, tbs());
    if (c.failure) {
      ASSERT_FALSE(info);
      EXPECT_EQ(info.error().kind(), *c.failure);
    } else {
      EXPECT_TRUE(info) << info.error().fmt();
    }
  }
}

// The list call returns one result per token in the order given; 1706832000 is 32 days after the
// first token's 1704067200.
TEST_F(TimeStampTokens, VerifyEveryTokenInOrder) {
  const Bytes first = token_at("20240101000000Z", pki_->tsa);
  const Bytes second = token_at("20240202000000Z", pki_->tsa);
  const Bytes rejected = token_at("20240303000000Z", pki_->tsa, 2);

  auto both = verify_time_stamp_tokens(std::vector{first, second}, kClaim, SigAlgorithm::Es256);
  ASSERT_TRUE(both) << both.error().fmt();
  ASSERT_EQ(both->size(), 2u);
  EXPECT_EQ((*both)[0].gen_time.unix_seconds(), 1704067200);
  EXPECT_EQ((*both)[1].gen_time.unix_seconds(), 1706832000);

  // One bad token fails the whole list, even after a good one, and the error is that token's own.
  // There is no partial result.
  auto second_bad =
      verify_time_stamp_tokens(std::vector{first, rejected}, kClaim, SigAlgorithm::Es256);
  ASSERT_FALSE(second_bad);
  EXPECT_EQ(second_bad.error().kind(), Error::Kind::CoseTimeStampMismatch);

  // The imprint covers the algorithm too: an ES256 token does not stamp an ES384 signature.
  auto other_alg = verify_time_stamp_tokens(std::vector<Bytes>{first}, kClaim, SigAlgorithm::Es384);
  ASSERT_FALSE(other_alg);
  EXPECT_EQ(other_alg.error().kind(), Error::Kind::CoseTimeStampMismatch);

  // An empty list is an error and not an empty success, so a caller cannot mistake the absence of
  // time stamps for verified ones.
  auto none = verify_time_stamp_tokens({}, kClaim, SigAlgorithm::Es256);
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error().kind(), Error::Kind::NotFound);
}

}  // namespace
}  // namespace c2pa::crypto
