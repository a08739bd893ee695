// Big- and little-endian loads and stores of the C2PA side.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

namespace c2pa::endian {

// Reads only the first sizeof(T) bytes; the caller must supply at least that many, since the span
// index is unchecked. As uint16_t, 01 02 gives 0x0102.
template <class T>
T load_be(std::span<const std::uint8_t> bytes) {
  T value = 0;
  for (std::size_t i = 0; i < sizeof(T); ++i) value = static_cast<T>((value << 8) | bytes[i]);
  return value;
}

template <class T>
T load_le(std::span<const std::uint8_t> bytes) {
  T value = 0;
  // Starts at the last byte so that bytes[0] ends up lowest; testing before the decrement ends the
  // loop without the unsigned index wrapping.
  for (std::size_t i = sizeof(T); i-- > 0;) value = static_cast<T>((value << 8) | bytes[i]);
  return value;
}

template <class T>
void append_be(std::vector<std::uint8_t>& out, T value) {
  for (std::size_t i = sizeof(T); i-- > 0;)
    out.push_back(static_cast<std::uint8_t>(value >> (8 * i)));
}

template <class T>
void append_le(std::vector<std::uint8_t>& out, T value) {
  for (std::size_t i = 0; i < sizeof(T); ++i)
    out.push_back(static_cast<std::uint8_t>(value >> (8 * i)));
}

// Overwrites in place, unlike append_be, so `bytes` must already hold sizeof(T) elements.
template <class T>
void store_be(std::span<std::uint8_t> bytes, T value) {
  for (std::size_t i = 0; i < sizeof(T); ++i) {
    // For a uint32_t the shifts run 24, 16, 8, 0.
    bytes[i] = static_cast<std::uint8_t>(value >> (8 * (sizeof(T) - 1 - i)));
  }
}

template <class T>
void store_le(std::span<std::uint8_t> bytes, T value) {
  for (std::size_t i = 0; i < sizeof(T); ++i)
    bytes[i] = static_cast<std::uint8_t>(value >> (8 * i));
}

}  // namespace c2pa::endian
