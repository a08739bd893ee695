/*
 * Builds COSE_Sign1 claim signatures out of separately encoded CBOR items. `claim_signature` fills
 * the headers, `sign` signs the structure made of the protected header and the claim, and `encode`
 * wraps the parts. The protected header must be final before `sign`, since the signature covers
 * it; the unprotected entries, payload item and tag can change afterwards without affecting the
 * signature.
 */
#include "support/cose_sign1_builder.hpp"

#include <string>

#include "c2pa/cbor/encoder.hpp"

namespace pryv_test {

namespace {

template <class Write>
Bytes encoded(Write write) {
  c2pa::cbor::Encoder encoder;
  write(encoder);
  return encoder.take();
}

void append(Bytes& out, std::span<const std::uint8_t> item) {
  out.insert(out.end(), item.begin(), item.end());
}

// The fields select the signing path in `cose_signature`: an empty digest means Ed25519, `pss`
// means RSA, and the rest is ECDSA. `ecdsa_half` is the byte length of r and of s, 66 for Es512
// because 521 bits need 66 bytes.
struct AlgInfo {
  std::int64_t number;
  std::string digest;  // as `openssl dgst` names it; empty for Ed25519
  std::size_t ecdsa_half = 0;
  bool pss = false;
};

AlgInfo info(CoseAlg alg) {
  switch (alg) {
    case CoseAlg::Es256:
      return {-7, "sha256", 32};
    case CoseAlg::Es384:
      return {-35, "sha384", 48};
    case CoseAlg::Es512:
      return {-36, "sha512", 66};
    case CoseAlg::Ps256:
      return {-37, "sha256", 0, true};
    case CoseAlg::Ps384:
      return {-38, "sha384", 0, true};
    case CoseAlg::Ps512:
      return {-39, "sha512", 0, true};
    case CoseAlg::Ed25519:
      return {-8, ""};
  }
  return {};
}

Bytes sig_structure(std::string_view context, std::span<const std::uint8_t> body_protected,
                    std::span<const std::uint8_t> payload) {
  return encoded([&](c2pa::cbor::Encoder& e) {
    e.array(4);
    e.text(context);
    e.bytes(body_protected);
    // COSE's external data, empty here; it must still be present, because the signed bytes include
    // it.
    e.bytes({});
    e.bytes(payload);
  });
}

// For Es256 this is A1 01 26: a map of one entry, key 1, value -7.
Bytes alg_header(CoseAlg alg) { return cbor_map({{cbor_int(1), cbor_int(cose_alg_number(alg))}}); }

}  // namespace

std::int64_t cose_alg_number(CoseAlg alg) { return info(alg).number; }

Bytes cbor_int(std::int64_t value) {
  return encoded([&](c2pa::cbor::Encoder& e) { e.integer(value); });
}

Bytes cbor_text(std::string_view value) {
  return encoded([&](c2pa::cbor::Encoder& e) { e.text(value); });
}

Bytes cbor_bytes(std::span<const std::uint8_t> value) {
  return encoded([&](c2pa::cbor::Encoder& e) { e.bytes(value); });
}

Bytes cbor_null() {
  return encoded([](c2pa::cbor::Encoder& e) { e.null(); });
}

Bytes cbor_array(std::initializer_list<Bytes> items) {
  // The encoder writes just the head with the count. The items are already encoded and are
  // appended unchecked, so a malformed one gets through as it is.
  Bytes out = encoded([&](c2pa::cbor::Encoder& e) { e.array(items.size()); });
  for (const auto& item : items) append(out, item);
  return out;
}

Bytes cbor_map(const CborEntries& entries) {
  Bytes out = encoded([&](c2pa::cbor::Encoder& e) { e.map(entries.size()); });
  // Entries keep their order and duplicates are not removed, so a test can write a map that a
  // strict reader refuses.
  for (const auto& [key, value] : entries) {
    append(out, key);
    append(out, value);
  }
  return out;
}

Bytes cbor_tagged(std::uint64_t tag, std::span<const std::uint8_t> item) {
  // A tag's head is an unsigned integer's head with the major type 6.
  Bytes out = encoded([&](c2pa::cbor::Encoder& e) { e.unsigned_integer(tag); });
  // The top three bits of an unsigned head are 0, so the OR sets them to 6: tag 18 turns from 12
  // into D2. Length bytes after the first stay unchanged.
  out[0] |= 0xC0;
  append(out, item);
  return out;
}

Bytes tst_container(std::span<const Bytes> tokens) {
  Bytes list = encoded([&](c2pa::cbor::Encoder& e) { e.array(tokens.size()); });
  for (const auto& token : tokens) append(list, cbor_map({{cbor_text("val"), cbor_bytes(token)}}));
  return cbor_map({{cbor_text("tstTokens"), list}});
}

Bytes signature1_tbs(std::span<const std::uint8_t> protected_header,
                     std::span<const std::uint8_t> payload) {
  return sig_structure("Signature1", protected_header, payload);
}

Bytes countersignature_tbs(CoseAlg alg, std::span<const std::uint8_t> payload) {
  // The header is rebuilt from `alg`, so this matches a signature only while its protected header
  // holds nothing but that algorithm, as `claim_signature` writes it.
  return sig_structure("CounterSignature", alg_header(alg), payload);
}

Bytes cose_signature(TestPki& pki, const Identity& signer, CoseAlg alg,
                     std::span<const std::uint8_t> data) {
  const AlgInfo a = info(alg);
  // Ed25519 hashes internally, so there is no digest to name.
  if (a.digest.empty()) return pki.sign_ed25519(signer.key, data);
  if (a.pss) {
    // The digest appears twice, for the message and for MGF1; COSE requires both to be the same.
    return pki.sign(signer.key,
                    "-" + a.digest +
                        " -sigopt rsa_padding_mode:pss -sigopt rsa_pss_saltlen:digest"
                        " -sigopt rsa_mgf1_md:" +
                        a.digest,
                    data);
  }
  return pki.sign_ecdsa(signer.key, a.digest, a.ecdsa_half, data);
}

void CoseSign1Parts::sign(TestPki& pki, const Identity& signer, CoseAlg alg,
                          std::span<const std::uint8_t> claim) {
  // `payload` is left alone, so the claim stays detached and a verifier has to supply it.
  signature = cose_signature(pki, signer, alg, signature1_tbs(protected_header, claim));
}

Bytes CoseSign1Parts::encode() const {
  const Bytes array = cbor_array(
      {cbor_bytes(protected_header), cbor_map(unprotected), payload, cbor_bytes(signature)});
  return tag ? cbor_tagged(*tag, array) : array;
}

CoseSign1Parts claim_signature(TestPki& pki, const Identity& signer, CoseAlg alg,
                               std::span<const std::uint8_t> claim,
                               std::span<const Bytes> time_stamp_tokens) {
  CoseSign1Parts parts;
  parts.protected_header = alg_header(alg);
  // A single certificate is a plain byte string, not an array of one.
  parts.unprotected.emplace_back(cbor_text("x5chain"), cbor_bytes(signer.der));
  // Without tokens the entry is left out altogether instead of holding an empty list.
  if (!time_stamp_tokens.empty()) {
    parts.unprotected.emplace_back(cbor_text("sigTst"), tst_container(time_stamp_tokens));
  }
  parts.sign(pki, signer, alg, claim);
  return parts;
}

}  // namespace pryv_test
