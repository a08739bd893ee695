/*
 * Makes random version 4 UUIDs as bytes or as lower-case hyphenated text, drawing on OpenSSL and
 * falling back on the system's random device.
 */
#include "utils/uuid.hpp"

#include <openssl/rand.h>

#include <array>
#include <cstdint>
#include <random>

#include "utils/hex.hpp"

namespace c2pa::utils {

std::array<std::uint8_t, 16> new_uuid_v4_bytes() {
  std::array<std::uint8_t, 16> bytes{};
  if (RAND_bytes(bytes.data(), static_cast<int>(bytes.size())) != 1) {
    // The operating system's source serves as well when OpenSSL's cannot be seeded.
    std::random_device device;
    for (auto& byte : bytes) byte = static_cast<std::uint8_t>(device());
  }
  // The high half of byte 6 carries the version, so 0xAB becomes 0x4B; the top two bits of byte 8
  // become 10, the variant.
  bytes[6] = static_cast<std::uint8_t>((bytes[6] & 0x0F) | 0x40);
  bytes[8] = static_cast<std::uint8_t>((bytes[8] & 0x3F) | 0x80);
  return bytes;
}

std::string new_uuid_v4() {
  const std::string hex = hex_text(new_uuid_v4_bytes(), HexCase::Lower);
  return hex.substr(0, 8) + "-" + hex.substr(8, 4) + "-" + hex.substr(12, 4) + "-" +
         hex.substr(16, 4) + "-" + hex.substr(20);
}

}  // namespace c2pa::utils
