#pragma once

#include <cstdint>

namespace c2pa {

// A byte range of an asset left out of a digest: offsets start to start + length - 1.
struct Exclusion {
  std::uint64_t start = 0;
  std::uint64_t length = 0;

  friend bool operator==(const Exclusion&, const Exclusion&) = default;
};

}  // namespace c2pa
