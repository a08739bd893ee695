// A claim signature as its tagged COSE_Sign1 CBOR item holds it. Only what the checks read is
// kept; the payload is read and dropped, since the signature covers the claim bytes the caller
// already holds.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <variant>
#include <vector>

#include "c2pa/cbor/decoder.hpp"
#include "c2pa/error.hpp"

namespace c2pa::crypto {

// The few header entries the checks read, already picked out of the headers (the first entry of
// a label counts).
struct CoseSign1 {
  // The protected header exactly as encoded; the signature covers these bytes.
  std::vector<std::uint8_t> protected_header;
  // The protected alg (label 1): an integer, a text, or nothing when missing or of another type.
  std::variant<std::monostate, std::int64_t, std::string> alg;
  // The DER certificates of the chain entry (label 33 or text "x5chain"), from the protected
  // header when it has a usable one, else from the unprotected header: the byte string, or the
  // byte-string elements of the array. Nothing when no entry is usable.
  std::optional<std::vector<std::vector<std::uint8_t>>> x5chain;
  // The unprotected "sigTst" entry: the "val" bytes of its "tstTokens", or the failure to read
  // the value as a time-stamp container. Nothing when there is no such entry.
  std::optional<Result<std::vector<std::vector<std::uint8_t>>>> sig_tst;
  std::vector<std::uint8_t> signature;
};

// `bytes` must be exactly one COSE_Sign1 under tag 18: [protected header as a byte string
// holding a map (or nothing), unprotected header as a map, payload as a byte string or null,
// signature as a byte string]. A missing or other tag and any other shape fail.
cbor::DecodeResult<CoseSign1> get_cose_sign1(std::span<const std::uint8_t> bytes);

}  // namespace c2pa::crypto
