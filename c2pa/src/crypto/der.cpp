/*
 * Walks a run of DER bytes one element at a time, then turns the content of single elements into
 * checked values. read_header does all the parsing of identifiers and lengths; the Reader methods
 * differ in what they accept and in whether they then move rest_. A failed call leaves rest_ where
 * it was. The value functions look at an element's content and not at its tag, so the caller must
 * have matched the tag first.
 */
#include "crypto/der.hpp"

#include <algorithm>

namespace c2pa::crypto::der {

namespace {

struct Header {
  Element element;
  std::size_t size;  // bytes of the whole element
};

// Bytes after the element are left alone. Empty input fails at the first take, which is how
// Reader::next refuses to read past the end.
DerResult<Header> read_header(std::span<const std::uint8_t> bytes) {
  std::size_t pos = 0;
  auto take = [&]() -> std::optional<std::uint8_t> {
    if (pos >= bytes.size()) return std::nullopt;
    return bytes[pos++];
  };
  auto first = take();
  if (!first) return malformed();
  Element element{};
  element.tag.cls = static_cast<TagClass>(*first >> 6);
  element.form = (*first & 0x20) ? Form::Constructed : Form::Primitive;
  element.tag.number = *first & 0x1F;
  if (element.tag.number == 0x1F) {
    // High tag numbers: base 128, no leading zero digit, and only for numbers the short form
    // cannot hold.
    std::uint32_t number = 0;
    for (bool more = true; more;) {
      auto b = take();
      if (!b) return malformed();
      if (number == 0 && *b == 0x80) return malformed();
      // Tested before the shift, so that the seven bits about to be pushed out are known to be
      // zero and number cannot wrap.
      if (number > (UINT32_MAX >> 7)) return malformed();
      number = (number << 7) | (*b & 0x7F);
      more = (*b & 0x80) != 0;
    }
    // 31 is the first number that needs this form: 1F 1F is accepted as 31, while 1F 1E is refused
    // because 30 fits in the first byte.
    if (number < 0x1F) return malformed();
    element.tag.number = number;
  }
  auto len_byte = take();
  if (!len_byte) return malformed();
  std::size_t length = *len_byte;
  if (*len_byte & 0x80) {
    const std::size_t count = *len_byte & 0x7F;
    // 80 is the indefinite form, FF is reserved; lengths beyond 8 bytes cannot be addressed.
    if (count == 0 || count > sizeof(std::size_t)) return malformed();
    // The length digits are big-endian: 82 01 00 gives count 2 and length 256.
    length = 0;
    for (std::size_t i = 0; i < count; ++i) {
      auto b = take();
      if (!b) return malformed();
      if (i == 0 && *b == 0) return malformed();
      length = (length << 8) | *b;
    }
    // 81 7F ends here, since 127 fits the one-byte form. Together with the zero check above, this
    // leaves one spelling for each length.
    if (length < 0x80) return malformed();
  }
  // pos never exceeds the size, so the subtraction cannot wrap, whereas pos + length could with an
  // eight-byte length.
  if (length > bytes.size() - pos) return malformed();
  element.content = bytes.subspan(pos, length);
  element.encoding = bytes.first(pos + length);
  return Header{element, pos + length};
}

bool is_printable(std::uint8_t c) {
  if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) return true;
  return std::string_view(" '()+,-./:=?").find(static_cast<char>(c)) != std::string_view::npos;
}

bool is_utf8(std::span<const std::uint8_t> bytes) {
  for (std::size_t i = 0; i < bytes.size();) {
    const std::uint8_t lead = bytes[i];
    std::size_t follow;
    if (lead <= 0x7F) {
      follow = 0;
    } else if (lead >= 0xC0 && lead <= 0xDF) {
      follow = 1;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
      follow = 2;
    } else if (lead >= 0xF0 && lead <= 0xF7) {
      follow = 3;
    } else {
      return false;
    }
    // The lead byte has fixed how many continuation bytes must follow; checking that they exist
    // keeps bytes[i + k] in range below.
    if (follow > bytes.size() - i - 1) return false;
    for (std::size_t k = 1; k <= follow; ++k) {
      if (bytes[i + k] < 0x80 || bytes[i + k] > 0xBF) return false;
    }
    i += follow + 1;
  }
  return true;
}

std::string text_of(std::span<const std::uint8_t> bytes) {
  return std::string(bytes.begin(), bytes.end());
}

bool is_leap(std::int64_t year) { return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0; }

unsigned days_in_month(std::int64_t year, unsigned month) {
  static constexpr unsigned kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return month == 2 && is_leap(year) ? 29 : kDays[month - 1];
}

}  // namespace

DerResult<std::optional<Element>> Reader::peek() const {
  if (rest_.empty()) return std::optional<Element>();
  auto header = read_header(rest_);
  if (!header) return std::unexpected(header.error());
  return header->element;
}

DerResult<Element> Reader::next() {
  auto header = read_header(rest_);
  if (!header) return std::unexpected(header.error());
  rest_ = rest_.subspan(header->size);
  return header->element;
}

DerResult<Element> Reader::expect(Tag tag, Form form) {
  auto element = optional(tag, form);
  if (!element) return std::unexpected(element.error());
  // An exhausted reader and a different tag both arrive here as nothing; for a required field
  // either one is an error.
  if (!*element) return malformed();
  return **element;
}

DerResult<std::optional<Element>> Reader::optional(Tag tag, Form form) {
  auto element = peek();
  if (!element) return std::unexpected(element.error());
  if (!*element || (*element)->tag != tag) return std::optional<Element>();
  if ((*element)->form != form) return malformed();
  rest_ = rest_.subspan((*element)->encoding.size());
  return element;
}

DerResult<void> Reader::finish() const {
  if (!rest_.empty()) return malformed();
  return {};
}

// The result is the raw big-endian content, not a number: 128 comes back as 00 80, while 00 7F is
// refused because 7F alone says 127.
DerResult<Bytes> integer(const Element& element) {
  const auto c = element.content;
  if (c.empty()) return malformed();
  // Two's complement in the fewest bytes: the first nine bits are never all equal.
  if (c.size() >= 2 && ((c[0] == 0x00 && c[1] < 0x80) || (c[0] == 0xFF && c[1] >= 0x80))) {
    return malformed();
  }
  return copy(c);
}

DerResult<std::int8_t> small_integer(const Element& element) {
  if (element.content.size() != 1) return malformed();
  return static_cast<std::int8_t>(element.content[0]);
}

DerResult<bool> boolean(const Element& element) {
  if (element.content.size() != 1) return malformed();
  if (element.content[0] == 0x00) return false;
  if (element.content[0] == 0xFF) return true;
  return malformed();
}

DerResult<std::string> ia5_string(const Element& element) {
  if (!std::ranges::all_of(element.content, [](std::uint8_t c) { return c < 0x80; })) {
    return malformed();
  }
  return text_of(element.content);
}

DerResult<std::string> utf8_string(const Element& element) {
  if (!is_utf8(element.content)) return malformed();
  return text_of(element.content);
}

DerResult<std::string> printable_string(const Element& element) {
  if (!std::ranges::all_of(element.content, is_printable)) return malformed();
  return text_of(element.content);
}

DerResult<AlgorithmIdentifier> algorithm_identifier(const Element& sequence) {
  Reader in = inside(sequence);
  auto algorithm = in.expect(kOid, Form::Primitive);
  if (!algorithm) return std::unexpected(algorithm.error());
  AlgorithmIdentifier id{copy(algorithm->content), std::nullopt};
  // Parameters may be of any type and are kept with tag and length, so an explicit NULL, 05 00,
  // stays distinct from absent parameters.
  if (!in.at_end()) {
    auto parameters = in.next();
    if (!parameters) return std::unexpected(parameters.error());
    id.parameters = copy(parameters->encoding);
  }
  if (auto done = in.finish(); !done) return std::unexpected(done.error());
  return id;
}

std::int64_t unix_seconds(std::int64_t year, unsigned month, unsigned day, unsigned hour,
                          unsigned minute, unsigned second) {
  // Days from the civil date, counted in 400-year eras that start on 1 March.
  const std::int64_t y = month <= 2 ? year - 1 : year;
  const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
  const std::int64_t yoe = y - era * 400;
  // March is month 0 and February month 11, so the leap day comes last in the year and does not
  // shift the month offsets: (153 * mp + 2) / 5 gives 0, 31 and 61 days before March, April and
  // May.
  const std::int64_t mp = (month + 9) % 12;
  const std::int64_t doy = (153 * mp + 2) / 5 + day - 1;
  const std::int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  // For 1970-01-01, y is 1969, era 4, yoe 369, doy 306 and doe 135080, and 584388 + 135080 -
  // 719468 is 0.
  const std::int64_t days = era * 146097 + doe - 719468;
  return days * 86400 + hour * 3600 + minute * 60 + second;
}

std::int64_t GeneralizedTime::unix_seconds() const {
  return der::unix_seconds(year, month, day, hour, minute, second);
}

DerResult<GeneralizedTime> generalized_time(const Element& element) {
  const auto c = element.content;
  // Fourteen digits and the Z are the shortest form; the fixed reads up to c[14] below rely on
  // this check.
  if (c.size() < 15) return malformed();
  auto digits = [&](std::size_t from, std::size_t count) -> std::optional<unsigned> {
    unsigned value = 0;
    for (std::size_t i = from; i < from + count; ++i) {
      if (c[i] < '0' || c[i] > '9') return std::nullopt;
      value = value * 10 + (c[i] - '0');
    }
    return value;
  };
  auto year = digits(0, 4);
  auto month = digits(4, 2);
  auto day = digits(6, 2);
  auto hour = digits(8, 2);
  auto minute = digits(10, 2);
  auto second = digits(12, 2);
  if (!year || !month || !day || !hour || !minute || !second) return malformed();

  GeneralizedTime time{*year, *month, *day, *hour, *minute, *second};
  std::size_t pos = 14;
  if (c[pos] == '.') {
    time.has_fraction = true;
    ++pos;
    std::size_t count = 0;
    std::uint32_t nanos = 0;
    for (; pos < c.size() && c[pos] >= '0' && c[pos] <= '9'; ++pos, ++count) {
      // More than nine digits have no exact value in nanoseconds.
      if (count == 9) return malformed();
      nanos = nanos * 10 + (c[pos] - '0');
    }
    // A fraction of .25 leaves 25 after two digits, and seven more factors of ten make it
    // 250000000 nanoseconds.
    for (; count < 9; ++count) nanos *= 10;
    time.nanosecond = nanos;
  }
  if (c.size() - pos != 1 || c[pos] != 'Z') return malformed();
  // The month is tested first because days_in_month indexes its table with it. Second 60, a leap
  // second, is refused.
  if (time.month < 1 || time.month > 12 || time.day < 1 ||
      time.day > days_in_month(time.year, time.month) || time.hour >= 24 || time.minute >= 60 ||
      time.second >= 60) {
    return malformed();
  }
  return time;
}

}  // namespace c2pa::crypto::der
