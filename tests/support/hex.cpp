/*
 * Turns bytes into text through a digit table, high half first: 0x0a gives "0a".
 */
#include "support/hex.hpp"

namespace pryv_test {

std::string hex(std::span<const std::uint8_t> bytes) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out;
  for (auto b : bytes) {
    out += kDigits[b >> 4];
    out += kDigits[b & 0x0f];
  }
  return out;
}

}  // namespace pryv_test
