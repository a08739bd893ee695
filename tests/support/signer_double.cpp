/*
 * Signs claims with TestPki keys and pads each COSE_Sign1 to an exact length. A SignerDouble
 * stores the claim, then runs its sign function on another thread with the reserve its call
 * counter points at. The double from signing_service keeps references to the pki and the signer,
 * so both must outlive it.
 */
#include "support/signer_double.hpp"

namespace pryv_test {

c2pa::Result<Bytes> padded_claim_signature(TestPki& pki, const Identity& signer,
                                           std::span<const std::uint8_t> claim, std::size_t size) {
  const auto parts = claim_signature(pki, signer, CoseAlg::Es256, claim);
  for (std::size_t n = 0;; ++n) {
    auto padded = parts;
    padded.unprotected.emplace_back(cbor_text("pad"), cbor_bytes(Bytes(n, 0)));
    Bytes encoded = padded.encode();
    if (encoded.size() == size) return encoded;
    // Growing the pad from 23 to 24 bytes lengthens its CBOR head too, so one total is jumped over
    // and ends here.
    if (encoded.size() > size) return c2pa::fail(c2pa::Error::other("no padding fits"));
  }
}

std::size_t signature_reserve(TestPki& pki, const Identity& signer) {
  return claim_signature(pki, signer, CoseAlg::Es256, Bytes{1}).encode().size() + 128;
}

std::future<c2pa::Result<Bytes>> SignerDouble::request_remote_signature(
    std::span<const std::uint8_t> claim_bytes) const {
  claims.emplace_back(claim_bytes.begin(), claim_bytes.end());
  if (!sign_) return std::promise<c2pa::Result<Bytes>>().get_future();
  // std::async copies the claim, so later requests may grow claims while it runs.
  return std::async(std::launch::async, sign_, claims.back(), reserve_at(calls_));
}

SignerDouble signing_service(TestPki& pki, const Identity& signer) {
  return SignerDouble({signature_reserve(pki, signer)},
                      [&pki, &signer](const Bytes& claim, std::size_t reserve) {
                        return padded_claim_signature(pki, signer, claim, reserve);
                      });
}

}  // namespace pryv_test
