// Bytes as hexadecimal text.
#pragma once

#include <cstdint>
#include <span>
#include <string>

namespace c2pa::utils {

// Writes each byte as two hexadecimal digits, high half first, with no prefix or separator: 0x0A
// becomes 0a or 0A, and empty input gives empty text.
enum class HexCase { Lower, Upper };

inline std::string hex_text(std::span<const std::uint8_t> bytes, HexCase letters) {
  const char* digits = letters == HexCase::Upper ? "0123456789ABCDEF" : "0123456789abcdef";
  std::string text;
  text.reserve(2 * bytes.size());
  for (std::uint8_t byte : bytes) {
    text += digits[byte >> 4];
    text += digits[byte & 0x0F];
  }
  return text;
}

}  // namespace c2pa::utils
