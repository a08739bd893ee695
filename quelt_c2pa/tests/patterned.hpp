// Test content whose bytes differ from one position to the next, with a period (251) that is no
// divisor of any block, chunk or page size.
#pragma once

#include <cstddef>
#include <string>

namespace quelt_c2pa {

inline std::string patterned(std::size_t n) {
  std::string bytes(n, '\0');
  for (std::size_t i = 0; i < n; ++i) bytes[i] = static_cast<char>(i % 251);
  return bytes;
}

}  // namespace quelt_c2pa
