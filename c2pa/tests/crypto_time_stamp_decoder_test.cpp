/*
 * Builds time-stamp structures from small DER helpers and checks how the three decoders sort them:
 * accepted, malformed, or well formed but unsupported. The helpers nest as the format does: signer
 * entries go into a SignedData, that into a ContentInfo, and that into a response, so a row can
 * replace one part and leave the rest valid. After its table, each test decodes a good input again
 * and reads the fields back, since the tables look at the outcome alone. Signatures and digests
 * are filler here, because decoding does not verify them.
 */
#include <gtest/gtest.h>

#include "crypto/time_stamp_decoder.hpp"
#include "support/test_pki.hpp"

namespace c2pa::crypto {
namespace {

using pryv_test::Bytes;
using pryv_test::cat;
using pryv_test::der;
using pryv_test::der_text;

// Unimplemented is for input that follows the format but uses a choice the decoder does not
// support. Keeping it apart from Malformed shows that such input was recognised.
enum class Outcome { Ok, Malformed, Unimplemented };

template <class T>
Outcome outcome_of(const DerResult<T>& result) {
  if (result) return Outcome::Ok;
  // Any error other than Malformed lands in Unimplemented, so a new error kind would be counted
  // there without notice.
  return result.error() == der::DerError::Malformed ? Outcome::Malformed : Outcome::Unimplemented;
}

struct Case {
  const char* name;
  Bytes bytes;
  Outcome expected;
};

// These constants hold the identifier's content bytes alone. The oid() helper adds tag and length,
// and decoded fields are compared with the bare bytes.
const Bytes kTstInfoOid = {0x2A, 0x86, 0x48, 0x86, 0xF7, 0x0D, 0x01, 0x09, 0x10, 0x01, 0x04};
const Bytes kSignedDataOid = {0x2A, 0x86, 0x48, 0x86, 0xF7, 0x0D, 0x01, 0x07, 0x02};
const Bytes kContentTypeOid = {0x2A, 0x86, 0x48, 0x86, 0xF7, 0x0D, 0x01, 0x09, 0x03};
const Bytes kEcdsaSha256Oid = {0x2A, 0x86, 0x48, 0xCE, 0x3D, 0x04, 0x03, 0x02};
const Bytes kCommonNameOid = {0x55, 0x04, 0x03};

Bytes seq(std::initializer_list<Bytes> parts) { return der(0x30, parts); }
Bytes set(std::initializer_list<Bytes> parts) { return der(0x31, parts); }
Bytes oid(const Bytes& value) { return der(0x06, value); }
// The byte is written as it stands, so this holds for 0 to 127. From 0x80 up the same byte would
// read as negative, which is why the row for status 128 spells out 00 80.
Bytes integer(std::uint8_t value) { return der(0x02, Bytes{value}); }
Bytes octets(std::size_t count) { return der(0x04, Bytes(count, 0x5A)); }

const Bytes kGenTime = der_text(0x18, "20240101000000Z");

// The required fields are fixed: version, policy, imprint, serial number 7 and the time. Optional
// fields follow in the order given and are not checked, so a row can also put them in a wrong
// order. The gen_time argument is a whole element, which lets a row pass one with a bad tag or
// text.
Bytes tst_info(std::initializer_list<Bytes> after_gen_time, const Bytes& gen_time = kGenTime) {
  Bytes fields = cat({integer(1), oid({0x2A, 0x03, 0x04, 0x01}),
                      seq({seq({oid(pryv_test::kSha256Oid)}), octets(32)}), integer(7), gen_time});
  for (const auto& part : after_gen_time) fields.insert(fields.end(), part.begin(), part.end());
  return der(0x30, fields);
}

// Context tag 0 appears twice with different meanings. The primitive 0x80 right after the version
// names the signer by key identifier, and the constructed 0xA0 after the digest algorithm holds
// the signed attributes, so position and form tell them apart.
Bytes signer_by_key_id() {
  return seq({integer(3), der(0x80, Bytes(20, 0x11)), seq({oid(pryv_test::kSha256Oid)}),
              der(0xA0, {seq({oid(kContentTypeOid), set({oid(kTstInfoOid)})})}),
              seq({oid(kEcdsaSha256Oid)}), octets(64)});
}

// The counterpart to the signer above: named by issuer and serial number 9, with no signed
// attributes, and with unsigned attributes under 0xA1. The attribute's value set is empty on
// purpose, and the decoder must accept that.
Bytes signer_by_issuer() {
  const Bytes issuer = seq({set({seq({oid(kCommonNameOid), der_text(0x0C, "TSA")})})});
  return seq({integer(1), seq({issuer, integer(9)}), seq({oid(pryv_test::kSha256Oid)}),
              seq({oid(kEcdsaSha256Oid)}), octets(64),
              der(0xA1, {seq({oid(kContentTypeOid), set({})})})});
}

// A SignedData with the given fields between encapContentInfo and signerInfos.
Bytes signed_data(std::uint8_t version, const Bytes& certificates_and_crls,
                  const Bytes& signer_infos, const Bytes& e_content = der(0xA0, {octets(8)})) {
  // Empty certificates_and_crls bytes add nothing, so both optional fields are absent. That
  // differs from passing an 0xA0 element without content, which is a set that is present and
  // empty. The default content is eight filler bytes and no TSTInfo, which works because this
  // level does not decode what the octet string holds.
  return seq({integer(version), set({seq({oid(pryv_test::kSha256Oid)})}),
              seq({oid(kTstInfoOid), e_content}), certificates_and_crls, signer_infos});
}

Bytes content_info() {
  return seq({oid(kSignedDataOid), der(0xA0, {signed_data(3, {}, set({signer_by_key_id()}))})});
}

// The token defaults to a complete one whatever the status is, so a rejection that still carries a
// token is easy to build.
Bytes response(std::uint8_t status, const Bytes& token = content_info()) {
  return seq({seq({integer(status)}), token});
}

TEST(TimeStampDecoder, TstInfoForms) {
  // The outer 0xA0 is the tsa field and the inner tag picks the kind of name, 0x82 being a DNS
  // name. The other tsa rows keep the wrapper and change the inner element.
  const Bytes kDnsName = der(0xA0, {der_text(0x82, "tsa.test")});
  const Bytes kExtensions =
      der(0xA1, {seq({oid({0x2A, 0x03}), der(0x01, Bytes{0xFF}), octets(2)})});
  // Supported and well-formed are judged apart: an x400Address under 0xA3 is Unimplemented, while
  // the same choice as primitive 0x83 is Malformed. Accuracy parts may lie outside the standard's
  // 1 to 999, as 0 and 03 E8 (1000) show. Extensions come last, so an INTEGER after them is
  // refused and not taken as a late nonce. In the overlong row the outer element has five bytes,
  // 02 01 01 04 09, and the inner one claims nine.
  const Case kCases[] = {
      {"required fields only", tst_info({}), Outcome::Ok},
      {"bytes after the TSTInfo are ignored", cat({tst_info({}), {0xDE, 0xAD}}), Outcome::Ok},
      {"ordering true", tst_info({der(0x01, Bytes{0xFF})}), Outcome::Ok},
      {"ordering false", tst_info({der(0x01, Bytes{0x00})}), Outcome::Ok},
      {"ordering 01", tst_info({der(0x01, Bytes{0x01})}), Outcome::Malformed},
      {"constructed genTime", tst_info({}, der(0x38, {kGenTime})), Outcome::Malformed},
      {"genTime with an offset", tst_info({}, der_text(0x18, "20240101000000+0100")),
       Outcome::Malformed},
      {"genTime on 29 February of a common year", tst_info({}, der_text(0x18, "20230229000000Z")),
       Outcome::Malformed},
      {"accuracy with millis 0 and micros 1000",
       tst_info({seq({integer(1), der(0x80, Bytes{0}), der(0x81, Bytes{0x03, 0xE8})})}),
       Outcome::Ok},
      {"accuracy with constructed millis", tst_info({seq({der(0xA0, {integer(1)})})}),
       Outcome::Malformed},
      {"nonce, tsa and extensions", tst_info({integer(42), kDnsName, kExtensions}), Outcome::Ok},
      {"unknown field after extensions", tst_info({kExtensions, integer(5)}), Outcome::Malformed},
      {"tsa as dNSName", tst_info({kDnsName}), Outcome::Ok},
      {"tsa as URI with a high byte", tst_info({der(0xA0, {der(0x86, Bytes{'h', 0x80})})}),
       Outcome::Malformed},
      {"tsa as x400Address", tst_info({der(0xA0, {der(0xA3, {seq({})})})}), Outcome::Unimplemented},
      {"tsa as primitive x400Address", tst_info({der(0xA0, {der(0x83, Bytes{})})}),
       Outcome::Malformed},
      {"tsa as directoryName", tst_info({der(0xA0, {der(0xA4, {seq({set({})})})})}), Outcome::Ok},
      {"tsa as otherName",
       tst_info({der(0xA0, {der(0xA0, {oid({0x2A}), der(0xA0, {integer(1)})})})}), Outcome::Ok},
      {"tsa as ediPartyName in PrintableString",
       tst_info({der(0xA0, {der(0xA5, {der(0xA1, {der_text(0x13, "Party")})})})}), Outcome::Ok},
      {"tsa as ediPartyName in BMPString",
       tst_info({der(0xA0, {der(0xA5, {der(0xA1, {der(0x1E, Bytes{0, 'a'})})})})}),
       Outcome::Unimplemented},
      {"tsa of no known choice", tst_info({der(0xA0, {der(0x89, Bytes{1})})}), Outcome::Malformed},
      {"tsa with two names", tst_info({der(0xA0, {der_text(0x82, "a"), der_text(0x82, "b")})}),
       Outcome::Malformed},
      {"element longer than its enclosing element",
       cat({{0x30, 0x05}, integer(1), {0x04, 0x09, 0x00}}), Outcome::Malformed},
      {"length 81 for a short value", cat({{0x30, 0x81, 0x03}, integer(1)}), Outcome::Malformed},
  };
  for (const auto& c : kCases) {
    EXPECT_EQ(outcome_of(decode_tst_info(c.bytes)), c.expected) << c.name;
  }

  // Accuracy is left out between the time and the ordering flag, so this also checks that a
  // skipped optional field does not shift the ones after it.
  auto info = decode_tst_info(tst_info({der(0x01, Bytes{0xFF}), integer(42), kDnsName}));
  ASSERT_TRUE(info);
  EXPECT_EQ(info->ordering, true);
  // Nonce and serial number are kept as content bytes and not as numbers, so their size is not
  // tied to an integer type.
  EXPECT_EQ(info->nonce, Bytes{42});
  EXPECT_EQ(info->serial_number, Bytes{7});
  EXPECT_EQ(info->message_imprint.hash_algorithm.algorithm, pryv_test::kSha256Oid);
  EXPECT_EQ(info->gen_time.unix_seconds(), 1704067200);
  // The alternative is asserted first because std::get throws when the variant holds another one.
  ASSERT_TRUE(info->tsa && std::holds_alternative<DnsName>(*info->tsa));
  EXPECT_EQ(std::get<DnsName>(*info->tsa).text, "tsa.test");
  // A missing ordering field stays empty and is not turned into false, so a caller can tell it
  // from an explicit false.
  EXPECT_FALSE(decode_tst_info(tst_info({}))->ordering.has_value());
}

TEST(TimeStampDecoder, TimeStampRespForms) {
  // Decoding does not judge the status: a rejection decodes with or without a token. A bare token
  // fails because its first inner element is an object identifier where the status sequence
  // belongs. The failInfo bytes 07 80 are a bit string with seven unused bits, which leaves one
  // bit, and it is set.
  const Case kCases[] = {
      {"granted with a token", response(0), Outcome::Ok},
      {"rejection with a token", response(2), Outcome::Ok},
      {"without a token", seq({seq({integer(2)})}), Outcome::Ok},
      {"bytes after the response are ignored", cat({response(0), {0x00}}), Outcome::Ok},
      {"bare token without the response", content_info(), Outcome::Malformed},
      {"status 6", response(6), Outcome::Malformed},
      {"status 128", seq({seq({der(0x02, Bytes{0x00, 0x80})}), content_info()}),
       Outcome::Malformed},
      {"empty statusString", seq({seq({integer(0), seq({})}), content_info()}), Outcome::Ok},
      {"statusString and failInfo",
       seq({seq({integer(2), seq({der_text(0x0C, "no")}), der(0x03, Bytes{0x07, 0x80})})}),
       Outcome::Ok},
      {"statusString that is not UTF-8", seq({seq({integer(2), seq({der(0x0C, Bytes{0xC3})})})}),
       Outcome::Malformed},
      {"token without its content", seq({seq({integer(0)}), seq({oid(kSignedDataOid)})}),
       Outcome::Malformed},
  };
  for (const auto& c : kCases) {
    EXPECT_EQ(outcome_of(decode_time_stamp_resp(c.bytes)), c.expected) << c.name;
  }
  auto rejected = decode_time_stamp_resp(response(2));
  ASSERT_TRUE(rejected && rejected->time_stamp_token);
  EXPECT_EQ(rejected->status.status, PkiStatus::Rejection);
  EXPECT_EQ(rejected->time_stamp_token->content_type, kSignedDataOid);
  // The token keeps its exact encoding, header included, so it can be passed on as a ContentInfo
  // without being encoded again.
  EXPECT_EQ(rejected->time_stamp_token->encoding, content_info());
}

TEST(TimeStampDecoder, SignedDataForms) {
  pryv_test::TestPki pki;
  // Certificates are parsed while the SignedData is decoded, so a real one is needed; the row with
  // a bare sequence in its place is Malformed.
  const Bytes certificate = pki.ca().der;
  const Bytes kSigners = set({signer_by_key_id(), signer_by_issuer()});
  // The tag 0xA1 is used at two levels: beside the certificate set it holds revocation lists, and
  // inside the set it marks an attribute certificate. Both are Unimplemented. A signer set may be
  // empty, but one entry of a wrong type spoils the whole structure. The 0x24 row is an octet
  // string in constructed form, which is refused for the content.
  const Case kCases[] = {
      {"signers by key identifier and by issuer", signed_data(3, {}, kSigners), Outcome::Ok},
      {"no signers", signed_data(3, {}, set({})), Outcome::Ok},
      {"bytes after the SignedData are ignored", cat({signed_data(3, {}, kSigners), {0x01}}),
       Outcome::Ok},
      {"a certificate", signed_data(3, der(0xA0, {certificate}), kSigners), Outcome::Ok},
      {"an empty certificate set", signed_data(3, der(0xA0, Bytes{}), kSigners), Outcome::Ok},
      {"version 6", signed_data(6, {}, kSigners), Outcome::Malformed},
      {"crls", signed_data(3, der(0xA1, {seq({})}), kSigners), Outcome::Unimplemented},
      {"attribute certificate after a certificate",
       signed_data(3, der(0xA0, {certificate, der(0xA1, {seq({})})}), kSigners),
       Outcome::Unimplemented},
      {"certificate that does not parse", signed_data(3, der(0xA0, {seq({integer(1)})}), kSigners),
       Outcome::Malformed},
      {"constructed key identifier",
       signed_data(3, {}, set({seq({integer(3), der(0xA0, {octets(2)})})})), Outcome::Malformed},
      {"constructed eContent", signed_data(3, {}, kSigners, der(0xA0, {der(0x24, {octets(2)})})),
       Outcome::Malformed},
      {"signer of another type", signed_data(3, {}, set({signer_by_key_id(), integer(1)})),
       Outcome::Malformed},
  };
  for (const auto& c : kCases) {
    EXPECT_EQ(outcome_of(decode_signed_data(c.bytes)), c.expected) << c.name;
  }

  auto data = decode_signed_data(signed_data(3, der(0xA0, {certificate}), kSigners));
  ASSERT_TRUE(data);
  ASSERT_TRUE(data->certificates);
  ASSERT_EQ(data->certificates->size(), 1u);
  EXPECT_TRUE(std::ranges::equal(data->certificates->front().der(), certificate));
  ASSERT_EQ(data->signer_infos.size(), 2u);
  // Signers come back in the order of the encoded set, so index 0 is the one named by key
  // identifier.
  const SignerInfo& by_key = data->signer_infos[0];
  EXPECT_TRUE(std::holds_alternative<SubjectKeyIdentifier>(by_key.sid));
  ASSERT_TRUE(by_key.signed_attrs);
  EXPECT_EQ(by_key.signed_attrs->front().type, kContentTypeOid);
  // This encoding is what lies beneath the 0xA0 header, here one attribute sequence. CMS signs the
  // attributes under a SET header, so code that verifies the signature has to put that header in
  // front.
  EXPECT_EQ(by_key.signed_attrs_encoding, seq({oid(kContentTypeOid), set({oid(kTstInfoOid)})}));
  const SignerInfo& by_issuer = data->signer_infos[1];
  ASSERT_TRUE(std::holds_alternative<IssuerAndSerialNumber>(by_issuer.sid));
  EXPECT_EQ(std::get<IssuerAndSerialNumber>(by_issuer.sid).serial_number, Bytes{9});
  ASSERT_TRUE(by_issuer.unsigned_attrs);
  // An attribute without values is kept with an empty list and is not dropped, so code that takes
  // its first value must check for one.
  EXPECT_TRUE(by_issuer.unsigned_attrs->front().values.empty());
}

}  // namespace
}  // namespace c2pa::crypto
