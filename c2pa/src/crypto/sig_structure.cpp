/*
 * Writes the structures that get signed as CBOR; each container head is followed by exactly as
 * many items as it announces.
 */
#include "crypto/sig_structure.hpp"

#include "c2pa/cbor/encoder.hpp"

namespace c2pa::crypto {

std::vector<std::uint8_t> sig_structure(std::string_view context,
                                        std::span<const std::uint8_t> body_protected,
                                        std::span<const std::uint8_t> external_aad,
                                        std::span<const std::uint8_t> payload) {
  cbor::Encoder out;
  out.array(4);
  out.text(context);
  out.bytes(body_protected);
  out.bytes(external_aad);
  out.bytes(payload);
  return out.take();
}

std::vector<std::uint8_t> alg_header(SigAlgorithm alg) {
  cbor::Encoder out;
  out.map(1);
  // Key, then value: 1 is COSE's label for alg, and an algorithm number of -7 gives A1 01 26.
  out.integer(1);
  out.integer(cose_alg_number(alg));
  return out.take();
}

}  // namespace c2pa::crypto
