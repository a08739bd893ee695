// The texts with which the CBOR and JSON readers refuse a value. Callers see them in error
// bodies and in the validation log, so both readers build them here, one way.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace c2pa::decode {

// What was found, as the texts name it.
inline constexpr std::string_view kFoundSequence = "sequence";
inline constexpr std::string_view kFoundMap = "map";
inline constexpr std::string_view kFoundByteArray = "byte array";
// Not a found-phrase: null has a message form of its own.
inline constexpr std::string_view kFoundNull = "null";

std::string found_unsigned(std::uint64_t value);
std::string found_signed(std::int64_t value);
// The integer -1 - `n`, which may lie below the signed 64-bit range.
std::string found_negative(std::uint64_t n);
std::string found_float(double value);
std::string found_bool(bool value);
std::string found_string(std::string_view text);

// The shortest plain decimal that reads back as `value`: no exponent, no fraction when whole.
std::string float_text(double value);

// "invalid type: <found>, expected <expected>"; `found` kFoundNull gives the null form.
std::string invalid_type(std::string_view found, std::string_view expected);
std::string invalid_value(std::string_view found, std::string_view expected);
std::string invalid_length(std::uint64_t count, std::string_view expected);
std::string missing_field(std::string_view key);
std::string duplicate_field(std::string_view key);

// "struct <name>" and "struct <name> with <n> elements" (one element: "element").
std::string struct_text(std::string_view name);
std::string struct_length_text(std::string_view name, std::size_t fields);

}  // namespace c2pa::decode
