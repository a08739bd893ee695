/*
 * Checks how get_cose_sign1 turns the bytes of a COSE_Sign1 item into its fields: algorithm,
 * certificate chain, time-stamp tokens, protected header and signature. The tests on header
 * content build an item with parts(), encode it and compare the decoded fields with the expected
 * ones. The refusal test assembles the four-item array by hand, so that its frame can be broken in
 * one place at a time. Only decoding is exercised and no signature is verified, which is why
 * certificates, tokens and signature can be short made-up byte strings.
 */
#include <gtest/gtest.h>

#include <variant>

#include "crypto/cose_sign1.hpp"
#include "support/cose_sign1_builder.hpp"

namespace c2pa::crypto {
namespace {

using pryv_test::Bytes;
using pryv_test::cat;
using pryv_test::cbor_array;
using pryv_test::cbor_bytes;
using pryv_test::cbor_int;
using pryv_test::cbor_map;
using pryv_test::cbor_null;
using pryv_test::cbor_tagged;
using pryv_test::cbor_text;
using pryv_test::CoseSign1Parts;

// The decoder hands certificates on without parsing them, so any bytes will do. The two differ in
// their last byte alone, which is enough for a wrong pick or a swapped order to show in the
// comparison.
const Bytes kCert1 = {0x30, 0x01, 0x01};
const Bytes kCert2 = {0x30, 0x01, 0x02};
const Bytes kToken1 = {0x30, 0x00};
const Bytes kToken2 = {0x30, 0x02, 0x05, 0x00};
const Bytes kSignature = {0xAA, 0xBB};
// Encodes to A1 01 26: a map of one pair, label 1 (alg) with the value -7 (ES256). CBOR stores a
// negative integer n as -1 - n, so -7 is 6 under the prefix 0x20.
const Bytes kEs256Header = cbor_map({{cbor_int(1), cbor_int(-7)}});

// Only the two headers vary; tag and payload keep the defaults of CoseSign1Parts. Passing {} as
// the second argument gives a protected header of zero bytes, not kEs256Header, which applies only
// when the argument is left out.
CoseSign1Parts parts(pryv_test::CborEntries unprotected, Bytes protected_header = kEs256Header) {
  CoseSign1Parts p;
  p.protected_header = std::move(protected_header);
  p.unprotected = std::move(unprotected);
  p.signature = kSignature;
  return p;
}

using Alg = std::variant<std::monostate, std::int64_t, std::string>;
using Chain = std::optional<std::vector<Bytes>>;
// Absent: no "sigTst"; an empty optional inside: the value is no time-stamp container.
using Tokens = std::optional<std::optional<std::vector<Bytes>>>;

// Fixes which entry wins when several could. A usable chain in the protected header goes before
// the unprotected one, and within one header the first entry labelled 33 or "x5chain" decides,
// even if its value is of the wrong type and a good one follows. The algorithm is read from the
// protected header alone.
TEST(CoseSign1Decoding, HeaderEntries) {
  const std::vector<Bytes> kOneToken = {kToken1};
  const std::vector<Bytes> kTwoTokens = {kToken1, kToken2};
  const Bytes kX5 = cbor_text("x5chain");
  const Bytes kTst = cbor_text("sigTst");
  struct Case {
    const char* name;
    Bytes cose;
    Alg alg;
    Chain chain;
    Tokens tokens;
  };
  // In the tokens column std::nullopt means no "sigTst" at all, an empty vector means a container
  // without tokens, and an empty inner optional means a value that cannot be read as a container.
  // The last case is written by hand: D2 is tag 18, 9F and BF open an array and a map of
  // indefinite length, and each FF closes the innermost one still open.
  const Case kCases[] = {
      {"one certificate, two tokens",
       parts({{kX5, cbor_bytes(kCert1)}, {kTst, pryv_test::tst_container(kTwoTokens)}}).encode(),
       std::int64_t{-7}, std::vector<Bytes>{kCert1}, kTwoTokens},
      {"certificate array: byte strings only, in order",
       parts({{kX5,
               cbor_array({cbor_int(7), cbor_bytes(kCert1), cbor_text("x"), cbor_bytes(kCert2)})}})
           .encode(),
       std::int64_t{-7}, std::vector<Bytes>{kCert1, kCert2}, std::nullopt},
      {"unprotected integer label 33", parts({{cbor_int(33), cbor_bytes(kCert1)}}).encode(),
       std::int64_t{-7}, std::vector<Bytes>{kCert1}, std::nullopt},
      {"first of label 33 and text label counts",
       parts({{cbor_int(33), cbor_bytes(kCert2)}, {kX5, cbor_bytes(kCert1)}}).encode(),
       std::int64_t{-7}, std::vector<Bytes>{kCert2}, std::nullopt},
      {"protected label 33 before the unprotected chain",
       parts({{kX5, cbor_bytes(kCert2)}},
             cbor_map({{cbor_int(1), cbor_int(-7)},
                       {cbor_int(33), cbor_array({cbor_bytes(kCert1), cbor_bytes(kCert2)})}}))
           .encode(),
       std::int64_t{-7}, std::vector<Bytes>{kCert1, kCert2}, std::nullopt},
      {"protected text label x5chain",
       parts({}, cbor_map({{kX5, cbor_bytes(kCert1)}, {cbor_int(1), cbor_int(-7)}})).encode(),
       std::int64_t{-7}, std::vector<Bytes>{kCert1}, std::nullopt},
      {"unusable protected chain leaves the unprotected one",
       parts({{cbor_int(33), cbor_bytes(kCert2)}},
             cbor_map({{cbor_int(1), cbor_int(-7)}, {cbor_int(33), cbor_text("cert")}}))
           .encode(),
       std::int64_t{-7}, std::vector<Bytes>{kCert2}, std::nullopt},
      {"negative label -33 is no x5chain", parts({{cbor_int(-33), cbor_bytes(kCert1)}}).encode(),
       std::int64_t{-7}, std::nullopt, std::nullopt},
      {"x5chain of another type: none, and a later one does not count",
       parts({{kX5, cbor_text("cert")}, {kX5, cbor_bytes(kCert1)}}).encode(), std::int64_t{-7},
       std::nullopt, std::nullopt},
      {"tagged certificate is of another type",
       parts({{kX5, cbor_tagged(24, cbor_bytes(kCert1))}}).encode(), std::int64_t{-7}, std::nullopt,
       std::nullopt},
      {"first sigTst counts",
       parts({{kTst, pryv_test::tst_container(kOneToken)},
              {kTst, pryv_test::tst_container(kTwoTokens)}})
           .encode(),
       std::int64_t{-7}, std::nullopt, kOneToken},
      {"sigTst without tokens", parts({{kTst, pryv_test::tst_container({})}}).encode(),
       std::int64_t{-7}, std::nullopt, std::vector<Bytes>{}},
      {"sigTst that is a bare byte string", parts({{kTst, cbor_bytes(kToken1)}}).encode(),
       std::int64_t{-7}, std::nullopt, std::optional<std::vector<Bytes>>()},
      {"labels of other types are passed over",
       parts({{cbor_bytes(kCert1), cbor_int(1)},
              {cbor_array({kX5}), cbor_int(2)},
              {kX5, cbor_bytes(kCert2)}})
           .encode(),
       std::int64_t{-7}, std::vector<Bytes>{kCert2}, std::nullopt},
      {"alg as text", parts({}, cbor_map({{cbor_int(1), cbor_text("es256")}})).encode(),
       std::string("es256"), std::nullopt, std::nullopt},
      {"first alg counts",
       parts({}, cbor_map({{cbor_int(1), cbor_int(-35)}, {cbor_int(1), cbor_int(-7)}})).encode(),
       std::int64_t{-35}, std::nullopt, std::nullopt},
      {"alg of another type", parts({}, cbor_map({{cbor_int(1), cbor_bytes(kCert1)}})).encode(),
       std::monostate(), std::nullopt, std::nullopt},
      {"text label \"1\" is no alg", parts({}, cbor_map({{cbor_text("1"), cbor_int(-7)}})).encode(),
       std::monostate(), std::nullopt, std::nullopt},
      {"empty protected header", parts({}, {}).encode(), std::monostate(), std::nullopt,
       std::nullopt},
      {"alg only in the unprotected header",
       parts({{cbor_int(1), cbor_int(-7)}}, cbor_map({})).encode(), std::monostate(), std::nullopt,
       std::nullopt},
      {"indefinite array and maps, attached payload",
       cat({{0xD2, 0x9F},
            cbor_bytes(kEs256Header),
            {0xBF},
            kX5,
            cbor_bytes(kCert1),
            {0xFF},
            cbor_bytes(Bytes{'c', 'l', 'a', 'i', 'm'}),
            cbor_bytes(kSignature),
            {0xFF}}),
       std::int64_t{-7}, std::vector<Bytes>{kCert1}, std::nullopt},
  };
  for (const auto& c : kCases) {
    auto sign1 = get_cose_sign1(c.cose);
    // Guards the accesses through sign1 below. An ASSERT here ends the whole test, so the cases
    // after a failing one do not run.
    ASSERT_TRUE(sign1) << c.name << ": " << sign1.error().fmt();
    EXPECT_EQ(sign1->alg, c.alg) << c.name;
    EXPECT_EQ(sign1->x5chain, c.chain) << c.name;
    EXPECT_EQ(sign1->signature, kSignature) << c.name;
    // Compares the outer level first: whether a "sigTst" was there at all. The dereference of
    // sig_tst below relies on it.
    ASSERT_EQ(sign1->sig_tst.has_value(), c.tokens.has_value()) << c.name;
    if (!c.tokens) continue;
    const auto& tokens = *sign1->sig_tst;
    ASSERT_EQ(tokens.has_value(), c.tokens->has_value()) << c.name;
    if (tokens) {
      // Both levels are known to be filled here, since the two assertions above matched the
      // decoded state with the expected one.
      EXPECT_EQ(*tokens, **c.tokens) << c.name;
    } else {
      // An unreadable container does not fail the decoding; the error is kept inside the field for
      // the verifier to act on.
      EXPECT_EQ(tokens.error().kind(), Error::Kind::CoseTimeStampGeneration) << c.name;
    }
  }
}

TEST(CoseSign1Decoding, ProtectedHeaderBytesKeptAsWritten) {
  // A header in a longer form than the shortest: the signature covers these very bytes.
  const Bytes kLongForm = {0xA1, 0x18, 0x01, 0x39, 0x00, 0x06};
  auto sign1 = get_cose_sign1(parts({}, kLongForm).encode());
  ASSERT_TRUE(sign1) << sign1.error().fmt();
  // Encoding the header anew would shrink these six bytes to A1 01 26 and the signature would no
  // longer match. In the long form 18 01 is label 1 with a one-byte argument, and 39 00 06 is -1 -
  // 6 = -7 with a two-byte argument, so the algorithm still reads as ES256.
  EXPECT_EQ(sign1->protected_header, kLongForm);
  EXPECT_EQ(sign1->alg, Alg(std::int64_t{-7}));
}

TEST(CoseSign1Decoding, Refusals) {
  const Bytes kProtected = cbor_bytes(kEs256Header);
  const Bytes kUnprotected = cbor_map({});
  const Bytes kSig = cbor_bytes(kSignature);
  // The one sound array from which the cases below derive. It stays untagged here, because the tag
  // is one of the things they vary.
  const Bytes kGood = cbor_array({kProtected, kUnprotected, cbor_null(), kSig});
  struct Case {
    const char* name;
    Bytes cose;
  };
  // Tag 18 marks a COSE_Sign1, and it must be there exactly once around exactly four items. The
  // count has to hold for indefinite arrays too, where no length is given up front and the closing
  // FF alone tells where the items end.
  const Case kCases[] = {
      {"untagged", kGood},
      {"tag 98", cbor_tagged(98, kGood)},
      {"tag 17", cbor_tagged(17, kGood)},
      {"two tags", cbor_tagged(18, cbor_tagged(18, kGood))},
      {"three items", cbor_tagged(18, cbor_array({kProtected, kUnprotected, kSig}))},
      {"five items",
       cbor_tagged(18, cbor_array({kProtected, kUnprotected, cbor_null(), kSig, kSig}))},
      {"indefinite array of three", cat({{0xD2, 0x9F}, kProtected, kUnprotected, kSig, {0xFF}})},
      {"indefinite array of five",
       cat({{0xD2, 0x9F}, kProtected, kUnprotected, cbor_null(), kSig, kSig, {0xFF}})},
      {"a map instead of the array", cbor_tagged(18, kUnprotected)},
      {"protected header as a map",
       cbor_tagged(18, cbor_array({kEs256Header, kUnprotected, cbor_null(), kSig}))},
      {"protected header that holds no map",
       cbor_tagged(18, cbor_array({cbor_bytes(cbor_int(1)), kUnprotected, cbor_null(), kSig}))},
      {"protected header with bytes after its map",
       cbor_tagged(18, cbor_array({cbor_bytes(cat({kEs256Header, {0x00}})), kUnprotected,
                                   cbor_null(), kSig}))},
      {"unprotected header as an array",
       cbor_tagged(18, cbor_array({kProtected, cbor_array({}), cbor_null(), kSig}))},
      {"payload as text",
       cbor_tagged(18, cbor_array({kProtected, kUnprotected, cbor_text("claim"), kSig}))},
      {"signature as text",
       cbor_tagged(18, cbor_array({kProtected, kUnprotected, cbor_null(), cbor_text("sig")}))},
      {"bytes after the item", cat({cbor_tagged(18, kGood), {0x00}})},
      {"cut short", [&] {
         // Drops the final BB of the signature, while its byte string still announces two bytes.
         Bytes cose = cbor_tagged(18, kGood);
         cose.pop_back();
         return cose;
       }()},
      {"empty", {}},
  };
  for (const auto& c : kCases) {
    auto sign1 = get_cose_sign1(c.cose);
    // Only the refusal itself is checked, not the kind of error. EXPECT lets the remaining cases
    // run after a failure.
    EXPECT_FALSE(sign1) << c.name;
  }
  // Without this check a mistake in kGood would make every case above pass for the wrong reason.
  EXPECT_TRUE(get_cose_sign1(cbor_tagged(18, kGood))) << "the well-formed item they spoil";
}

}  // namespace
}  // namespace c2pa::crypto
