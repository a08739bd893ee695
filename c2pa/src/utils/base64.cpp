/*
 * Turns bytes into base64 text and back in two alphabets that differ only in their last two
 * digits. Both directions shift input into an accumulator and take whole groups off its top, while
 * count holds the bits not yet taken.
 */
#include "c2pa/base64.hpp"

namespace c2pa::base64 {

namespace {

const char* digits(Alphabet alphabet) {
  return alphabet == Alphabet::Standard
             ? "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/"
             : "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
}

// Gives -1 for a character outside the alphabet, which includes '=' left in the middle of a text.
int value_of(char c, Alphabet alphabet) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  const char* d = digits(alphabet);
  if (c == d[62]) return 62;
  if (c == d[63]) return 63;
  return -1;
}

}  // namespace

std::string encode(std::span<const std::uint8_t> bytes, Alphabet alphabet, bool padding) {
  const char* d = digits(alphabet);
  std::string text;
  text.reserve((bytes.size() + 2) / 3 * 4);
  std::uint32_t bits = 0;
  int count = 0;
  for (std::uint8_t byte : bytes) {
    bits = (bits << 8) | byte;
    count += 8;
    while (count >= 6) {
      count -= 6;
      text += d[(bits >> count) & 0x3f];
    }
  }
  // The last 2 or 4 bits are filled with zeros on the right: 0xFF gives 63, then binary 11 shifted
  // to 48, so "/w".
  if (count > 0) text += d[(bits << (6 - count)) & 0x3f];
  if (padding) {
    while (text.size() % 4 != 0) text += '=';
  }
  return text;
}

std::optional<std::vector<std::uint8_t>> decode(std::string_view text, Alphabet alphabet) {
  while (!text.empty() && text.back() == '=') text.remove_suffix(1);
  // One character over carries just 6 bits, too few for a byte.
  if (text.size() % 4 == 1) return std::nullopt;
  std::vector<std::uint8_t> bytes;
  bytes.reserve(text.size() * 3 / 4);
  std::uint32_t bits = 0;
  int count = 0;
  for (char c : text) {
    int v = value_of(c, alphabet);
    if (v < 0) return std::nullopt;
    bits = (bits << 6) | static_cast<std::uint32_t>(v);
    count += 6;
    if (count >= 8) {
      count -= 8;
      bytes.push_back(static_cast<std::uint8_t>((bits >> count) & 0xff));
    }
  }
  return bytes;
}

}  // namespace c2pa::base64
