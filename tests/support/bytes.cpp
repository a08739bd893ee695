/*
 * Joins byte vectors and converts between bytes and hexadecimal text. Both hex writers share one
 * loop and differ in the digit table they hand to it.
 */
#include "support/bytes.hpp"

#include <stdexcept>

namespace pryv_test {

Bytes cat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const auto& part : parts) out.insert(out.end(), part.begin(), part.end());
  return out;
}

std::vector<std::uint8_t> unhex(std::string_view hex) {
  auto digit = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    throw std::invalid_argument("not a hexadecimal digit");
  };
  std::vector<std::uint8_t> out;
  // -1 means that no digit is pending; otherwise this is the upper half of the next byte. "4a"
  // stores 4, then pushes 4 * 16 + 10 = 74.
  int high = -1;
  for (char c : hex) {
    // A blank is skipped even between the two digits of one byte; a newline or tab reaches `digit`
    // and throws.
    if (c == ' ') continue;
    if (high < 0) {
      high = digit(c);
    } else {
      out.push_back(static_cast<std::uint8_t>(high * 16 + digit(c)));
      high = -1;
    }
  }
  if (high >= 0) throw std::invalid_argument("odd number of hexadecimal digits");
  return out;
}

namespace {

std::string hex_with(std::span<const std::uint8_t> bytes, const char* digits) {
  std::string out;
  out.reserve(bytes.size() * 2);
  for (std::uint8_t b : bytes) {
    out += digits[b >> 4];
    out += digits[b & 0xF];
  }
  return out;
}

}  // namespace

std::string hex(std::span<const std::uint8_t> bytes) { return hex_with(bytes, "0123456789ABCDEF"); }

std::string hex_lower(std::span<const std::uint8_t> bytes) {
  return hex_with(bytes, "0123456789abcdef");
}

}  // namespace pryv_test
