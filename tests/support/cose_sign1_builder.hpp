// Claim signatures for tests: COSE_Sign1 items written with the project's CBOR writer and
// signed with the keys of a TestPki, as a signing service makes them. Every item is held
// encoded, so a test can swap any of them for a wrong one before writing the whole.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <optional>
#include <span>
#include <string_view>
#include <utility>
#include <vector>

#include "support/test_pki.hpp"

namespace pryv_test {

enum class CoseAlg : std::uint8_t { Es256, Es384, Es512, Ps256, Ps384, Ps512, Ed25519 };

// The COSE "alg" number.
std::int64_t cose_alg_number(CoseAlg alg);

// Single encoded CBOR items, to put together.
Bytes cbor_int(std::int64_t value);
Bytes cbor_text(std::string_view value);
Bytes cbor_bytes(std::span<const std::uint8_t> value);
Bytes cbor_null();
Bytes cbor_array(std::initializer_list<Bytes> items);
using CborEntries = std::vector<std::pair<Bytes, Bytes>>;  // encoded key and value, in order
Bytes cbor_map(const CborEntries& entries);
Bytes cbor_tagged(std::uint64_t tag, std::span<const std::uint8_t> item);

// A "sigTst" value: {"tstTokens": [{"val": token}, ...]}.
Bytes tst_container(std::span<const Bytes> tokens);

// What a claim signature covers: ["Signature1", protected header, h'', payload].
Bytes signature1_tbs(std::span<const std::uint8_t> protected_header,
                     std::span<const std::uint8_t> payload);
// What a time stamp of a claim signature covers: ["CounterSignature", {1: alg}, h'', payload].
Bytes countersignature_tbs(CoseAlg alg, std::span<const std::uint8_t> payload);

// `data` signed in the COSE form of the algorithm (r || s for ECDSA; PSS salted with the digest
// length, MGF1 with the message digest).
Bytes cose_signature(TestPki& pki, const Identity& signer, CoseAlg alg,
                     std::span<const std::uint8_t> data);

struct CoseSign1Parts {
  Bytes protected_header;  // the content of the protected byte string
  CborEntries unprotected;
  Bytes payload = cbor_null();  // an encoded item
  Bytes signature;
  std::optional<std::uint64_t> tag = 18;

  // Signs `claim` (the detached payload) under the current protected header.
  void sign(TestPki& pki, const Identity& signer, CoseAlg alg, std::span<const std::uint8_t> claim);
  Bytes encode() const;
};

// The COSE_Sign1 a signing service returns for `claim`: protected {1: alg}; unprotected
// "x5chain" with the signer's certificate and, with tokens, "sigTst"; a null payload.
CoseSign1Parts claim_signature(TestPki& pki, const Identity& signer, CoseAlg alg,
                               std::span<const std::uint8_t> claim,
                               std::span<const Bytes> time_stamp_tokens = {});

}  // namespace pryv_test
