/*
 * Appends CBOR to one growing output buffer, choosing the shortest encoding that keeps the value.
 * Integers, strings and containers all start with a head, while floats write their own initial
 * byte. Containers have a definite length: the caller gives the count first and must then write
 * exactly that many elements, or pairs for a map. JSON values are written by walking them
 * recursively through the same methods.
 */
#include "c2pa/cbor/encoder.hpp"

#include <bit>
#include <cmath>
#include <optional>

namespace c2pa::cbor {

namespace {

// The half-precision bits of `value` when it has them exactly.
std::optional<std::uint16_t> exact_half(double value) {
  // Taken from the sign bit, not by comparing with 0, so negative zero keeps its sign. NaN must be
  // handled by the caller.
  std::uint16_t sign = std::signbit(value) ? 0x8000 : 0;
  double magnitude = std::fabs(value);
  if (std::isinf(magnitude)) return sign | 0x7C00;
  // Zero has no leading bit, so the normal path below would build wrong bits for it.
  if (magnitude == 0) return sign;
  // The largest finite half is 2047 × 2^5 = 65504.
  if (magnitude > 65504) return std::nullopt;
  int exponent;
  std::frexp(magnitude, &exponent);  // magnitude = m × 2^exponent, m in [0.5, 1)
  if (exponent - 1 < -14) {
    // Subnormal: a whole number of 2^-24 steps below 2^-14.
    double steps = std::ldexp(magnitude, 24);
    if (steps != std::floor(steps)) return std::nullopt;
    return sign | static_cast<std::uint16_t>(steps);
  }
  // Scales the value so that all 11 significant bits are whole. For 1.5 the exponent is 1 and the
  // significand 1536. Removing the implied 1024 leaves 512, and with a biased exponent of 15 the
  // bits are 0x3E00.
  double significand = std::ldexp(magnitude, 11 - exponent);  // in [1024, 2048)
  if (significand != std::floor(significand)) return std::nullopt;
  auto biased = static_cast<std::uint16_t>(exponent - 1 + 15);
  return sign | static_cast<std::uint16_t>(biased << 10) |
         static_cast<std::uint16_t>(static_cast<std::uint16_t>(significand) - 1024);
}

}  // namespace

// Arguments below 24 fit in the initial byte. Info 24 to 27 announces 1, 2, 4 or 8 bytes, most
// significant first. For major 0, 500 becomes 0x19 0x01 0xF4.
void Encoder::head(std::uint8_t major, std::uint64_t argument) {
  std::uint8_t top = static_cast<std::uint8_t>(major << 5);
  int width;
  if (argument < 24) {
    out_.push_back(top | static_cast<std::uint8_t>(argument));
    return;
  } else if (argument <= 0xFF) {
    out_.push_back(top | 24);
    width = 1;
  } else if (argument <= 0xFFFF) {
    out_.push_back(top | 25);
    width = 2;
  } else if (argument <= 0xFFFFFFFF) {
    out_.push_back(top | 26);
    width = 4;
  } else {
    out_.push_back(top | 27);
    width = 8;
  }
  for (int i = width - 1; i >= 0; --i)
    out_.push_back(static_cast<std::uint8_t>(argument >> (8 * i)));
}

void Encoder::integer(std::int64_t value) {
  if (value >= 0) {
    head(0, static_cast<std::uint64_t>(value));
  } else {
    // CBOR stores -1 - value, so -500 is written as 499. Adding 1 before negating keeps the
    // smallest 64-bit integer from overflowing.
    head(1, static_cast<std::uint64_t>(-(value + 1)));
  }
}

void Encoder::bytes(std::span<const std::uint8_t> value) {
  head(2, value.size());
  out_.insert(out_.end(), value.begin(), value.end());
}

// The length is in bytes, not characters. The text is not checked here, so it must already be
// valid UTF-8.
void Encoder::text(std::string_view value) {
  head(3, value.size());
  out_.insert(out_.end(), value.begin(), value.end());
}

void Encoder::floating(double value) {
  auto put = [&](std::uint8_t initial, std::uint64_t bits, int width) {
    out_.push_back(initial);
    for (int i = width - 1; i >= 0; --i) out_.push_back(static_cast<std::uint8_t>(bits >> (8 * i)));
  };
  // Every NaN gets the same bits, whatever its sign or payload.
  if (std::isnan(value)) return put(0xF9, 0x7E00, 2);
  if (auto half = exact_half(value)) return put(0xF9, *half, 2);
  auto single = static_cast<float>(value);
  // Single precision is used only if it converts back to the same value. 100000.0 does, but 0.1
  // does not and takes 8 bytes.
  if (static_cast<double>(single) == value)
    return put(0xFA, std::bit_cast<std::uint32_t>(single), 4);
  put(0xFB, std::bit_cast<std::uint64_t>(value), 8);
}

void Encoder::json(const nlohmann::json& value) {
  using Type = nlohmann::json::value_t;
  switch (value.type()) {
    case Type::null:
    case Type::discarded:
      null();
      break;
    case Type::boolean:
      boolean(value.get<bool>());
      break;
    // Kept apart from signed numbers so that values above the signed 64-bit maximum survive.
    case Type::number_unsigned:
      unsigned_integer(value.get<std::uint64_t>());
      break;
    case Type::number_integer:
      integer(value.get<std::int64_t>());
      break;
    case Type::number_float:
      floating(value.get<double>());
      break;
    case Type::string:
      text(value.get_ref<const std::string&>());
      break;
    case Type::binary:
      bytes(value.get_binary());
      break;
    case Type::array:
      array(value.size());
      for (const auto& element : value) json(element);
      break;
    case Type::object:
      map(value.size());
      for (const auto& [key, element] : value.items()) {
        text(key);
        json(element);
      }
      break;
  }
}

}  // namespace c2pa::cbor
