// A signer that holds no key here: the claim bytes go to someone else, who answers later with
// the signature. The save reserves room for the signature before it asks for it.
#pragma once

#include <cstdint>
#include <future>
#include <span>
#include <vector>

#include "c2pa/error.hpp"

namespace c2pa {

class AsyncClaimSigner {
 public:
  virtual ~AsyncClaimSigner() = default;

  // The signature (a COSE_Sign1) over `claim_bytes`. The future owns what it needs; the save
  // waits for it on the thread that runs the save.
  virtual std::future<Result<std::vector<std::uint8_t>>> request_remote_signature(
      std::span<const std::uint8_t> claim_bytes) const = 0;

  // How many bytes the signature takes; the same number on every call.
  virtual std::uint64_t reserved_signature_size() const = 0;
};

}  // namespace c2pa
