/*
 * Builds the wording of decoding errors as plain strings, with no shared state. One group
 * describes the value that was met, and its output fits the `found` argument of the functions that
 * set it against what was expected. Floating point values take the longest path, through
 * float_text, which spells them out without an exponent.
 */
#include "c2pa/decode_messages.hpp"

#include <charconv>
#include <cmath>

#include "c2pa/error.hpp"

namespace c2pa::decode {

namespace {

std::string in_backquotes(std::string_view word, std::string_view value) {
  std::string out(word);
  out += " `";
  out += value;
  out += '`';
  return out;
}

}  // namespace

std::string found_unsigned(std::uint64_t value) {
  return in_backquotes("integer", std::to_string(value));
}

std::string found_signed(std::int64_t value) {
  return in_backquotes("integer", std::to_string(value));
}

// The argument n stands for -1 - n, the way CBOR stores negative integers: 0 reads as -1, and 2^64
// - 1 as -18446744073709551616.
std::string found_negative(std::uint64_t n) {
  // -1 - n for n up to 2^64 - 1 needs one more bit than 64.
  unsigned __int128 magnitude = static_cast<unsigned __int128>(n) + 1;
  // std::to_string has no overload for 128-bit integers, so digits come off the low end and each
  // goes in front of the last.
  std::string digits;
  do {
    digits.insert(digits.begin(), static_cast<char>('0' + static_cast<int>(magnitude % 10)));
    magnitude /= 10;
  } while (magnitude != 0);
  return in_backquotes("integer", "-" + digits);
}

std::string found_float(double value) { return in_backquotes("floating point", float_text(value)); }

std::string found_bool(bool value) { return in_backquotes("boolean", value ? "true" : "false"); }

std::string found_string(std::string_view text) { return "string " + debug_quoted(text); }

std::string float_text(double value) {
  if (std::isnan(value)) return "NaN";
  if (std::isinf(value)) return value < 0 ? "-inf" : "inf";
  // The shortest round-trip digits in scientific form, then spelled out without the exponent.
  char buffer[64];
  // The shortest form of a double takes at most 24 characters, so the buffer cannot run out and ec
  // needs no check.
  auto [end, ec] =
      std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::scientific);
  std::string_view sci(buffer, static_cast<std::size_t>(end - buffer));
  std::string out;
  // The sign is set aside so that digits holds digits alone; negative zero keeps it and reads
  // "-0".
  if (sci.front() == '-') {
    out += '-';
    sci.remove_prefix(1);
  }
  std::size_t e = sci.find('e');
  int exponent = 0;
  // from_chars accepts a minus but not the plus that to_chars writes, as in "1.5e+03", so a plus
  // is stepped over.
  std::from_chars(sci.data() + e + 1 + (sci[e + 1] == '+' ? 1 : 0), sci.data() + sci.size(),
                  exponent);
  std::string digits;
  for (char c : sci.substr(0, e)) {
    if (c != '.') digits += c;
  }
  // digits d0 d1 d2 ... stand for d0.d1d2... × 10^exponent.
  long point = 1 + exponent;
  // 0.00015 is 1.5e-04: digits "15" and point -3, so three zeros go between "0." and the digits.
  if (point <= 0) {
    out += "0.";
    out.append(static_cast<std::size_t>(-point), '0');
    out += digits;
  } else if (static_cast<std::size_t>(point) >= digits.size()) {
    // 1500 is 1.5e+03: point 4 against two digits adds two zeros, and whole numbers get no ".0".
    out += digits;
    out.append(static_cast<std::size_t>(point) - digits.size(), '0');
  } else {
    // 12.5 is 1.25e+01: point 2 splits "125" after "12".
    out += digits.substr(0, static_cast<std::size_t>(point));
    out += '.';
    out += digits.substr(static_cast<std::size_t>(point));
  }
  return out;
}

std::string invalid_type(std::string_view found, std::string_view expected) {
  return "invalid type: " + std::string(found) + ", expected " + std::string(expected);
}

std::string invalid_value(std::string_view found, std::string_view expected) {
  return "invalid value: " + std::string(found) + ", expected " + std::string(expected);
}

std::string invalid_length(std::uint64_t count, std::string_view expected) {
  return "invalid length " + std::to_string(count) + ", expected " + std::string(expected);
}

std::string missing_field(std::string_view key) {
  return "missing field `" + std::string(key) + "`";
}

std::string duplicate_field(std::string_view key) {
  return "duplicate field `" + std::string(key) + "`";
}

std::string struct_text(std::string_view name) { return "struct " + std::string(name); }

// Just a count of 1 takes the singular; 0 reads "with 0 elements".
std::string struct_length_text(std::string_view name, std::size_t fields) {
  return struct_text(name) + " with " + std::to_string(fields) +
         (fields == 1 ? " element" : " elements");
}

}  // namespace c2pa::decode
