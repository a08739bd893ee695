// The time-stamp tokens a claim signature carries in its "sigTst" header. Only ever read: the
// signatures come from the remote signer.
#pragma once

#include <cstdint>
#include <vector>

#include "c2pa/cbor/decoder.hpp"

namespace c2pa {

struct TstToken {
  // One RFC 3161 token: the DER bytes of its CMS content information, as read.
  std::vector<std::uint8_t> val;

  friend bool operator==(const TstToken&, const TstToken&) = default;

  static cbor::DecodeResult<TstToken> deserialize(cbor::Decoder& decoder);
};

struct TstContainer {
  std::vector<TstToken> tst_tokens;

  friend bool operator==(const TstContainer&, const TstContainer&) = default;

  static cbor::DecodeResult<TstContainer> deserialize(cbor::Decoder& decoder);
};

}  // namespace c2pa
