/*
 * Checks, repairs, encodes and lower-cases UTF-8. One scanner measures the sequence at the front
 * of a text, and validation, lossy copying and lower-casing walk the text by its answer.
 * Lower-casing decodes the whole text to code points first, because the form of a sigma depends on
 * its neighbours, and then encodes them again.
 */
#include "c2pa/utf8.hpp"

#include <locale.h>
#include <wctype.h>

#include <vector>

namespace c2pa::utf8 {

namespace {

// For the sequence at the start of `bytes`: how many bytes it spans, and whether it is complete
// and well formed. An ill-formed one spans its maximal well-formed prefix (at least one byte).
struct Scan {
  std::size_t length;
  bool valid;
};

// The input must not be empty, since the first byte is read unchecked. That byte fixes the length
// and, for some values, a narrower range for the second byte.
Scan scan(std::string_view bytes) {
  auto b = [&](std::size_t i) { return static_cast<unsigned char>(bytes[i]); };
  unsigned char c = b(0);
  if (c < 0x80) return {1, true};
  std::size_t n;
  unsigned char lo = 0x80, hi = 0xBF;
  // C0 and C1 could only begin overlong forms of ASCII, so two-byte leads start at C2.
  if (c >= 0xC2 && c <= 0xDF) {
    n = 2;
  } else if (c >= 0xE0 && c <= 0xEF) {
    n = 3;
    // A second byte below A0 would spell a code point under U+0800, which fits in two bytes.
    if (c == 0xE0) lo = 0xA0;
    if (c == 0xED) hi = 0x9F;  // no surrogates
  } else if (c >= 0xF0 && c <= 0xF4) {
    n = 4;
    // These limits keep out overlong forms of code points below U+10000 and, after F4, anything
    // above U+10FFFF.
    if (c == 0xF0) lo = 0x90;
    if (c == 0xF4) hi = 0x8F;
  } else {
    return {1, false};
  }
  for (std::size_t i = 1; i < n; ++i) {
    // The text ends inside the sequence: E2 82 alone gives length 2 and false.
    if (i >= bytes.size()) return {i, false};
    unsigned char low = i == 1 ? lo : 0x80, high = i == 1 ? hi : 0xBF;
    if (b(i) < low || b(i) > high) return {i, false};
  }
  return {n, true};
}

}  // namespace

// Zero means empty or ill-formed, so callers test for empty first to tell the two apart.
std::size_t sequence_length(std::string_view bytes) {
  if (bytes.empty()) return 0;
  Scan s = scan(bytes);
  return s.valid ? s.length : 0;
}

bool is_valid(std::string_view bytes) {
  while (!bytes.empty()) {
    std::size_t n = sequence_length(bytes);
    if (n == 0) return false;
    bytes.remove_prefix(n);
  }
  return true;
}

std::string lossy(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  while (!bytes.empty()) {
    Scan s = scan(bytes);
    if (s.valid) {
      out.append(bytes.substr(0, s.length));
    } else {
      // One U+FFFD replaces the whole ill-formed prefix: E2 82 41 becomes a single replacement
      // character and then "A".
      out += "\xEF\xBF\xBD";
    }
    bytes.remove_prefix(s.length);
  }
  return out;
}

namespace {

// The C library's Unicode case tables; the process's own locale may well be "C", which knows
// only ASCII.
locale_t unicode_ctype() {
  // Created once, on first use, and kept for the life of the process. It is null if the C library
  // lacks this locale, and the callers then handle ASCII letters only.
  static const locale_t locale = newlocale(LC_CTYPE_MASK, "C.UTF-8", locale_t{});
  return locale;
}

// Expects one complete, valid sequence. C3 A9 gives 3 << 6 | 0x29, which is 0xE9.
char32_t decode(std::string_view sequence) {
  auto b = [&](std::size_t i) {
    return static_cast<char32_t>(static_cast<unsigned char>(sequence[i]));
  };
  switch (sequence.size()) {
    case 1:
      return b(0);
    case 2:
      return (b(0) & 0x1F) << 6 | (b(1) & 0x3F);
    case 3:
      return (b(0) & 0x0F) << 12 | (b(1) & 0x3F) << 6 | (b(2) & 0x3F);
    default:
      return (b(0) & 0x07) << 18 | (b(1) & 0x3F) << 12 | (b(2) & 0x3F) << 6 | (b(3) & 0x3F);
  }
}

char32_t simple_lower(char32_t c) {
  if (c < 0x80) return c >= 'A' && c <= 'Z' ? c + ('a' - 'A') : c;
  locale_t locale = unicode_ctype();
  return locale ? static_cast<char32_t>(towlower_l(static_cast<wint_t>(c), locale)) : c;
}

bool is_cased(char32_t c) {
  locale_t locale = unicode_ctype();
  if (!locale) return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
  auto w = static_cast<wint_t>(c);
  return iswupper_l(w, locale) || iswlower_l(w, locale);
}

// The characters a word's case looks through: apostrophes, a few points and combining marks.
bool is_case_ignorable(char32_t c) {
  return c == '\'' || c == '.' || c == ':' || c == '^' || c == '`' || c == 0xB7 || c == 0x2018 ||
         c == 0x2019 || (c >= 0x300 && c <= 0x36F);
}

constexpr char32_t kCapitalDottedI = 0x130;
constexpr char32_t kCapitalSigma = 0x3A3;
constexpr char32_t kSmallSigma = 0x3C3;
constexpr char32_t kFinalSigma = 0x3C2;
constexpr char32_t kCombiningDot = 0x307;
// Lies above U+10FFFF, so no decoded character can equal it.
constexpr char32_t kNotText = 0xFFFFFFFF;

}  // namespace

// U+03C3 takes the two-byte branch: 0xC0 | 0xF is CF, and 0x80 | 0x03 is 83.
void append(std::string& out, char32_t code) {
  auto put = [&](char32_t byte) { out += static_cast<char>(byte); };
  if (code < 0x80) {
    put(code);
  } else if (code < 0x800) {
    put(0xC0 | code >> 6);
    put(0x80 | (code & 0x3F));
  } else if (code < 0x10000) {
    put(0xE0 | code >> 12);
    put(0x80 | (code >> 6 & 0x3F));
    put(0x80 | (code & 0x3F));
  } else {
    put(0xF0 | code >> 18);
    put(0x80 | (code >> 12 & 0x3F));
    put(0x80 | (code >> 6 & 0x3F));
    put(0x80 | (code & 0x3F));
  }
}

std::string to_lower(std::string_view text) {
  const std::size_t size = text.size();
  // Code points, with kNotText standing for a byte that is not part of a valid sequence.
  std::vector<char32_t> points;
  // Runs parallel to the points and holds the original byte wherever the point is kNotText, 0
  // elsewhere.
  std::vector<unsigned char> raw;
  while (!text.empty()) {
    std::size_t n = sequence_length(text);
    if (n == 0) {
      points.push_back(kNotText);
      raw.push_back(static_cast<unsigned char>(text[0]));
      // Stepping by one byte, where lossy skips the whole prefix, lets each ill-formed byte reach
      // the output unchanged.
      text.remove_prefix(1);
    } else {
      points.push_back(decode(text.substr(0, n)));
      raw.push_back(0);
      text.remove_prefix(n);
    }
  }
  // Walks from i in one direction past ignorable characters and tells whether the first other one
  // is cased. The end of the text or an ill-formed byte counts as not cased.
  auto cased_beside = [&](std::size_t i, int step) {
    for (auto j = static_cast<std::ptrdiff_t>(i) + step;
         j >= 0 && j < static_cast<std::ptrdiff_t>(points.size()); j += step) {
      char32_t c = points[static_cast<std::size_t>(j)];
      if (c != kNotText && is_case_ignorable(c)) continue;
      return c != kNotText && is_cased(c);
    }
    return false;
  };
  std::string out;
  out.reserve(size);
  for (std::size_t i = 0; i < points.size(); ++i) {
    char32_t c = points[i];
    if (c == kNotText) {
      out += static_cast<char>(raw[i]);
    } else if (c == kCapitalDottedI) {
      // This letter lowers to two code points, which a one-to-one case table cannot give.
      append(out, 'i');
      append(out, kCombiningDot);
    } else if (c == kCapitalSigma) {
      // The final form is used only after a cased letter with none following: the last sigma of a
      // word gets it, a sigma standing alone does not.
      append(out, cased_beside(i, -1) && !cased_beside(i, 1) ? kFinalSigma : kSmallSigma);
    } else {
      append(out, simple_lower(c));
    }
  }
  return out;
}

}  // namespace c2pa::utf8
