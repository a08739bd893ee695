#include "crypto/sig_structure.hpp"

namespace c2pa::crypto {

namespace {

enum Major : std::uint8_t {
  kUnsigned = 0,
  kNegative = 1,
  kBytes = 2,
  kText = 3,
  kArray = 4,
  kMap = 5,
};

// A data item's head in its shortest form.
void append_head(std::vector<std::uint8_t>& out, Major major, std::uint64_t value) {
  const auto type = static_cast<std::uint8_t>(major << 5);
  if (value < 24) {
    out.push_back(static_cast<std::uint8_t>(type | value));
    return;
  }
  int bytes = value <= 0xFF ? 1 : value <= 0xFFFF ? 2 : value <= 0xFFFFFFFF ? 4 : 8;
  out.push_back(static_cast<std::uint8_t>(type | (bytes == 1   ? 24
                                                  : bytes == 2 ? 25
                                                  : bytes == 4 ? 26
                                                               : 27)));
  for (int i = bytes - 1; i >= 0; --i) out.push_back(static_cast<std::uint8_t>(value >> (8 * i)));
}

void append_string(std::vector<std::uint8_t>& out, Major major,
                   std::span<const std::uint8_t> bytes) {
  append_head(out, major, bytes.size());
  out.insert(out.end(), bytes.begin(), bytes.end());
}

void append_int(std::vector<std::uint8_t>& out, std::int64_t value) {
  if (value >= 0) {
    append_head(out, kUnsigned, static_cast<std::uint64_t>(value));
  } else {
    append_head(out, kNegative, static_cast<std::uint64_t>(-1 - value));
  }
}

}  // namespace

std::vector<std::uint8_t> sig_structure(std::string_view context,
                                        std::span<const std::uint8_t> body_protected,
                                        std::span<const std::uint8_t> external_aad,
                                        std::span<const std::uint8_t> payload) {
  std::vector<std::uint8_t> out;
  out.reserve(payload.size() + body_protected.size() + external_aad.size() + 64);
  append_head(out, kArray, 4);
  append_string(out, kText,
                std::span(reinterpret_cast<const std::uint8_t*>(context.data()), context.size()));
  append_string(out, kBytes, body_protected);
  append_string(out, kBytes, external_aad);
  append_string(out, kBytes, payload);
  return out;
}

std::vector<std::uint8_t> alg_header(SigAlgorithm alg) {
  std::vector<std::uint8_t> out;
  append_head(out, kMap, 1);
  append_int(out, 1);
  append_int(out, cose_alg_number(alg));
  return out;
}

}  // namespace c2pa::crypto
