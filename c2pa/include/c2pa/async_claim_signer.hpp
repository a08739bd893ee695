// The remote signer that a save hands the claim to. Signing happens elsewhere (a service over the
// network), so the answer comes back later through a completion.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <vector>

#include "c2pa/error.hpp"

namespace c2pa {

// Called exactly once, on any thread, with the bytes an operation produced or its error.
using BytesCompletion = std::function<void(Result<std::vector<std::uint8_t>>)>;

class AsyncClaimSigner {
 public:
  virtual ~AsyncClaimSigner() = default;

  // Starts signing `claim_bytes`; `done` receives the COSE signature to store in the claim's
  // signature box, exactly `reserved_signature_size` bytes long (47 when that is smaller), or the
  // error. `done` may be called before this returns.
  virtual void request_remote_signature(std::vector<std::uint8_t> claim_bytes,
                                        BytesCompletion done) = 0;

  // The bytes to reserve for the signature; the same number on every call.
  virtual std::size_t reserved_signature_size() const = 0;
};

}  // namespace c2pa
