// A remote signer inside the test process: the save hands it the claim bytes and gets back a
// COSE_Sign1 made with the keys of a TestPki, as the signing service would answer.
#pragma once

#include <algorithm>
#include <cstddef>
#include <functional>
#include <future>
#include <span>
#include <vector>

#include "c2pa/async_claim_signer.hpp"
#include "support/cose_sign1_builder.hpp"

namespace pryv_test {

// A claim signature by `signer` over `claim`, padded to exactly `size` bytes as a signing service
// pads it to the box it reserved; OtherError "no padding fits" when `size` is too small.
c2pa::Result<Bytes> padded_claim_signature(TestPki& pki, const Identity& signer,
                                           std::span<const std::uint8_t> claim, std::size_t size);

// The size of `signer`'s signature with room for a pad entry whose length head does not change.
std::size_t signature_reserve(TestPki& pki, const Identity& signer);

// What the signer double answers: the claim it was given and the reserve it reports now.
using SignFunction = std::function<c2pa::Result<Bytes>(const Bytes& claim, std::size_t reserve)>;

// It answers on a thread of its own, as a network client would, and can report a different
// reserve on each call.
class SignerDouble final : public c2pa::AsyncClaimSigner {
 public:
  SignerDouble(std::vector<std::size_t> reserves, SignFunction sign)
      : reserves_(std::move(reserves)), sign_(std::move(sign)) {}

  // The signature is made for the reserve that the next call will report. Without a sign
  // function the answer is dropped: the promise goes before it is kept.
  std::future<c2pa::Result<Bytes>> request_remote_signature(
      std::span<const std::uint8_t> claim_bytes) const override;
  std::uint64_t reserved_signature_size() const override { return reserve_at(calls_++); }

  // The claim bytes of every request, in order.
  mutable std::vector<Bytes> claims;

 private:
  std::size_t reserve_at(std::size_t call) const {
    return reserves_[std::min(call, reserves_.size() - 1)];
  }

  std::vector<std::size_t> reserves_;
  SignFunction sign_;
  mutable std::size_t calls_ = 0;
};

// A signer double that signs every claim with `signer`, padded to one fixed reserve.
SignerDouble signing_service(TestPki& pki, const Identity& signer);

}  // namespace pryv_test
