/*
 * Parses JSON text in one forward pass of a cursor. The small Reader methods handle scalars,
 * separators and closing brackets; scan joins them into a whole value with explicit stacks, while
 * the typed readers at the end decode straight into strings, integers, bytes or records described
 * by a field table. Failures travel back as return values whose line and column come from the
 * cursor, and an error raised without a position gets one in the typed frame. Nesting counts
 * against a limit when containers are built or decoded, not when they are skipped.
 */
#include <bitset>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <limits>

#include "c2pa/decode_messages.hpp"
#include "c2pa/json_reader.hpp"
#include "c2pa/utf8.hpp"

namespace c2pa::json {

namespace {

constexpr std::string_view kEofValue = "EOF while parsing a value";
constexpr std::string_view kEofList = "EOF while parsing a list";
constexpr std::string_view kEofObject = "EOF while parsing an object";
constexpr std::string_view kEofString = "EOF while parsing a string";
constexpr std::string_view kExpectedColon = "expected `:`";
constexpr std::string_view kExpectedListCommaOrEnd = "expected `,` or `]`";
constexpr std::string_view kExpectedObjectCommaOrEnd = "expected `,` or `}`";
constexpr std::string_view kExpectedValue = "expected value";
constexpr std::string_view kExpectedIdent = "expected ident";
constexpr std::string_view kKeyMustBeString = "key must be a string";
constexpr std::string_view kTrailingComma = "trailing comma";
constexpr std::string_view kTrailingCharacters = "trailing characters";
constexpr std::string_view kRecursionLimit = "recursion limit exceeded";
constexpr std::string_view kInvalidNumber = "invalid number";
constexpr std::string_view kNumberOutOfRange = "number out of range";
constexpr std::string_view kInvalidEscape = "invalid escape";
constexpr std::string_view kEndOfHexEscape = "unexpected end of hex escape";
constexpr std::string_view kLoneSurrogate = "lone leading surrogate in hex escape";
constexpr std::string_view kInvalidCodePoint = "invalid unicode code point";
constexpr std::string_view kControlCharacter =
    "control character (\\u0000-\\u001F) found while parsing a string";

std::string str(std::string_view text) { return std::string(text); }

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// Gives -1 for anything that is not a hexadecimal digit, which read_hex4 reports as an invalid
// escape.
int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

std::string found_number(const Reader::Number& number) {
  switch (number.kind) {
    case Reader::Number::Kind::Unsigned:
      return decode::found_unsigned(number.unsigned_value);
    case Reader::Number::Kind::Negative:
      return decode::found_signed(number.negative_value);
    case Reader::Number::Kind::Float:
      break;
  }
  return decode::found_float(number.float_value);
}

nlohmann::json json_number(const Reader::Number& number) {
  switch (number.kind) {
    case Reader::Number::Kind::Unsigned:
      return nlohmann::json(number.unsigned_value);
    case Reader::Number::Kind::Negative:
      return nlohmann::json(number.negative_value);
    case Reader::Number::Kind::Float:
      break;
  }
  return nlohmann::json(number.float_value);
}

}  // namespace

// --- JsonError --------------------------------------------------------------------------------

std::string JsonError::fmt() const {
  if (line_ == 0) return message_;
  return message_ + " at line " + std::to_string(line_) + " column " + std::to_string(column_);
}

std::string JsonError::fmt_debug() const {
  return "Error(" + debug_quoted(message_) + ", line: " + std::to_string(line_) +
         ", column: " + std::to_string(column_) + ")";
}

// --- Reader: positions, whitespace, nesting ---------------------------------------------------

JsonError Reader::error_at(std::string message, std::size_t index) const {
  std::string_view before = text_.substr(0, index);
  std::size_t newline = before.rfind('\n');
  std::size_t line_start = newline == std::string_view::npos ? 0 : newline + 1;
  std::uint64_t line = 1;
  for (std::size_t i = 0; i < line_start; ++i) line += text_[i] == '\n' ? 1 : 0;
  return JsonError(std::move(message), line, index - line_start);
}

// Meant for use after the offending character has been consumed, so that the column counts it.
JsonError Reader::error(std::string message) const { return error_at(std::move(message), index_); }

// Meant for a character that was looked at but not consumed: one past the cursor gives the same
// column that error would give after eating it. At the end of the text the index is held to the
// text size.
JsonError Reader::peek_error(std::string message) const {
  return error_at(std::move(message), std::min(text_.size(), index_ + 1));
}

// A position set deeper down is kept, so the innermost place is the one reported; a bare message
// gets the current cursor.
JsonError Reader::fix_position(JsonError error) const {
  if (error.has_position()) return error;
  return this->error(error.message());
}

// Stops on the token without consuming it, so repeated calls return the same character and the
// caller must eat what it accepts.
std::optional<char> Reader::peek_token() {
  while (index_ < text_.size()) {
    char c = text_[index_];
    if (c != ' ' && c != '\n' && c != '\t' && c != '\r') return c;
    ++index_;
  }
  return std::nullopt;
}

ReadResult<void> Reader::enter() {
  // The count drops before it is tested, so a remaining depth of 3 admits two nested containers
  // and refuses the third.
  if (--remaining_depth_ == 0) return std::unexpected(peek_error(str(kRecursionLimit)));
  return {};
}

// --- Reader: scalars --------------------------------------------------------------------------

ReadResult<void> Reader::read_ident(std::string_view rest) {
  // The caller has already eaten the first letter, so null arrives here as "ull". What follows the
  // word is not looked at: in "nullx" the x is left for whichever method reads next.
  for (char expected : rest) {
    auto next = peek();
    if (!next) return std::unexpected(error(str(kEofValue)));
    ++index_;
    if (*next != expected) return std::unexpected(error(str(kExpectedIdent)));
  }
  return {};
}

ReadResult<std::uint16_t> Reader::read_hex4() {
  // The subtraction is unsigned, so index_ must not lie past the end of the text. With fewer than
  // four characters left, the cursor jumps to the end and the error is placed there.
  if (text_.size() - index_ < 4) {
    index_ = text_.size();
    return std::unexpected(error(str(kEofString)));
  }
  std::uint16_t value = 0;
  for (int i = 0; i < 4; ++i) {
    int digit = hex_value(text_[index_++]);
    if (digit < 0) return std::unexpected(error(str(kInvalidEscape)));
    // Each digit shifts the earlier ones up by four bits: for 00e9 the value goes 0, 0, 0xE, 0xE9.
    value = static_cast<std::uint16_t>((value << 4) | digit);
  }
  return value;
}

ReadResult<void> Reader::read_escape(std::string& out) {
  auto next = peek();
  if (!next) return std::unexpected(error(str(kEofString)));
  ++index_;
  switch (*next) {
    case '"':
      out += '"';
      return {};
    case '\\':
      out += '\\';
      return {};
    case '/':
      out += '/';
      return {};
    case 'b':
      out += '\b';
      return {};
    case 'f':
      out += '\f';
      return {};
    case 'n':
      out += '\n';
      return {};
    case 'r':
      out += '\r';
      return {};
    case 't':
      out += '\t';
      return {};
    case 'u':
      break;
    default:
      return std::unexpected(error(str(kInvalidEscape)));
  }
  auto first = read_hex4();
  if (!first) return std::unexpected(std::move(first.error()));
  std::uint32_t code = *first;
  // The second half of a surrogate pair cannot stand first, so it is refused before any pairing is
  // tried.
  if (code >= 0xDC00 && code <= 0xDFFF) return std::unexpected(error(str(kLoneSurrogate)));
  if (code >= 0xD800 && code <= 0xDBFF) {
    for (char expected : std::string_view("\\u")) {
      auto c = peek();
      if (!c) return std::unexpected(error(str(kEofString)));
      ++index_;
      if (*c != expected) return std::unexpected(error(str(kEndOfHexEscape)));
    }
    auto second = read_hex4();
    if (!second) return std::unexpected(std::move(second.error()));
    if (*second < 0xDC00 || *second > 0xDFFF) return std::unexpected(error(str(kLoneSurrogate)));
    code = 0x10000 + ((code - 0xD800) << 10) + (*second - 0xDC00);
  }
  utf8::append(out, code);
  return {};
}

// The opening quote must already be consumed; on success the cursor stands just after the closing
// one. Runs of ordinary characters are appended in one piece, and only a quote, a backslash or a
// control character breaks a run. Passing false for utf8 skips the final validity check.
ReadResult<std::string> Reader::read_string(bool utf8) {
  std::string out;
  for (;;) {
    std::size_t start = index_;
    while (index_ < text_.size()) {
      // Without the unsigned cast, bytes from 0x80 up could be negative where char is signed and
      // would be mistaken for control characters.
      auto c = static_cast<unsigned char>(text_[index_]);
      if (c == '"' || c == '\\' || c < 0x20) break;
      ++index_;
    }
    out.append(text_.substr(start, index_ - start));
    if (index_ == text_.size()) return std::unexpected(error(str(kEofString)));
    char c = text_[index_++];
    if (c == '"') break;
    if (c != '\\') return std::unexpected(error(str(kControlCharacter)));
    if (auto escaped = read_escape(out); !escaped)
      return std::unexpected(std::move(escaped.error()));
  }
  if (utf8 && !utf8::is_valid(out)) return std::unexpected(error(str(kInvalidCodePoint)));
  return out;
}

// A minus sign has already been eaten by the caller and comes in as negative, so the text from
// start holds digits first. The grammar is checked here character by character, and only then is
// the slice converted.
ReadResult<Reader::Number> Reader::read_number(bool negative) {
  std::size_t start = index_;
  auto first = peek();
  if (!first) return std::unexpected(error(str(kEofValue)));
  ++index_;
  if (!is_digit(*first)) return std::unexpected(error(str(kInvalidNumber)));
  // A leading zero must be the whole integer part: 0 and 0.5 pass, while 01 is refused at the 1.
  if (*first == '0' && peek() && is_digit(*peek())) {
    return std::unexpected(peek_error(str(kInvalidNumber)));
  }
  while (peek() && is_digit(*peek())) ++index_;
  bool integer = true;
  if (peek() == '.') {
    integer = false;
    ++index_;
    std::size_t digits = index_;
    while (peek() && is_digit(*peek())) ++index_;
    // No digit was read after the point. Text that simply ends, as in "1.", is reported as an
    // early end, and anything else, as in "1.x", as a bad number.
    if (index_ == digits) {
      return std::unexpected(peek_error(str(peek() ? kInvalidNumber : kEofValue)));
    }
  }
  if (peek() == 'e' || peek() == 'E') {
    integer = false;
    ++index_;
    if (peek() == '+' || peek() == '-') ++index_;
    auto digit = peek();
    if (!digit) return std::unexpected(error(str(kEofValue)));
    ++index_;
    if (!is_digit(*digit)) return std::unexpected(error(str(kInvalidNumber)));
    while (peek() && is_digit(*peek())) ++index_;
  }
  std::string_view digits = text_.substr(start, index_ - start);
  Number number{Number::Kind::Float};
  if (integer) {
    std::uint64_t magnitude = 0;
    auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), magnitude);
    // An integer above the 64-bit unsigned range fails this conversion and falls through to the
    // floating-point path, so 18446744073709551616 is held as a float.
    if (ec == std::errc()) {
      if (!negative) {
        number.kind = Number::Kind::Unsigned;
        number.unsigned_value = magnitude;
        return number;
      }
      // -0 and integers below the signed range are held as floats.
      if (magnitude != 0 && magnitude <= std::uint64_t{1} << 63) {
        number.kind = Number::Kind::Negative;
        // Negating in unsigned arithmetic reaches the lowest signed value without overflow: a
        // magnitude of 2^63 stays 2^63 after the subtraction and converts to -2^63.
        number.negative_value = static_cast<std::int64_t>(0 - magnitude);
        return number;
      }
    }
  }
  // strtod needs a terminating zero, which a view into the text does not have at this point, so
  // the slice is copied first.
  std::string literal(digits);
  double value = std::strtod(literal.c_str(), nullptr);
  // A literal such as 1e400 becomes infinity and is refused, whereas one too small for a double,
  // such as 1e-400, is accepted at or near zero.
  if (std::isinf(value)) return std::unexpected(error(str(kNumberOutOfRange)));
  number.float_value = negative ? -value : value;
  return number;
}

// --- Reader: containers -----------------------------------------------------------------------

ReadResult<bool> Reader::next_element(bool& first) {
  // True means that the cursor stands where an element must begin; false leaves it on the closing
  // bracket, which end_array consumes. The caller starts with first set to true and passes the
  // same variable each time, since it decides whether a comma is due.
  auto c = peek_token();
  if (!c) return std::unexpected(peek_error(str(kEofList)));
  if (*c == ']') return false;
  if (first) {
    first = false;
    return true;
  }
  if (*c != ',') return std::unexpected(peek_error(str(kExpectedListCommaOrEnd)));
  eat();
  c = peek_token();
  if (!c) return std::unexpected(peek_error(str(kEofValue)));
  // A comma promises another element, so [1,] fails here instead of ending the list.
  if (*c == ']') return std::unexpected(peek_error(str(kTrailingComma)));
  return true;
}

// An empty optional means that the object is over, with its brace left for end_object. After a key
// has been returned, the cursor is past its closing quote, and object_colon must run before the
// value is read.
ReadResult<std::optional<std::string>> Reader::next_key(bool& first) {
  auto c = peek_token();
  if (!c) return std::unexpected(peek_error(str(kEofObject)));
  if (*c == '}') return std::nullopt;
  if (first) {
    first = false;
  } else {
    if (*c != ',') return std::unexpected(peek_error(str(kExpectedObjectCommaOrEnd)));
    eat();
    c = peek_token();
    if (!c) return std::unexpected(peek_error(str(kEofValue)));
  }
  // Reached with a brace only after a comma, because a brace in first position has already
  // returned above.
  if (*c == '}') return std::unexpected(peek_error(str(kTrailingComma)));
  if (*c != '"') return std::unexpected(peek_error(str(kKeyMustBeString)));
  eat();
  auto key = read_string();
  if (!key) return std::unexpected(std::move(key.error()));
  return std::move(*key);
}

ReadResult<void> Reader::object_colon() {
  auto c = peek_token();
  if (!c) return std::unexpected(peek_error(str(kEofObject)));
  if (*c != ':') return std::unexpected(peek_error(str(kExpectedColon)));
  eat();
  return {};
}

ReadResult<void> Reader::end_array() {
  auto c = peek_token();
  if (!c) return std::unexpected(peek_error(str(kEofList)));
  if (*c == ']') {
    eat();
    return {};
  }
  if (*c == ',') {
    eat();
    // Surplus elements end up here when a record in array form stops reading early. With two
    // fields, [1,2,3] leaves the second comma; the 3 after it gives trailing characters, while
    // [1,2,] gives a trailing comma.
    if (peek_token() == ']') return std::unexpected(peek_error(str(kTrailingComma)));
  }
  return std::unexpected(peek_error(str(kTrailingCharacters)));
}

ReadResult<void> Reader::end_object() {
  auto c = peek_token();
  if (!c) return std::unexpected(peek_error(str(kEofObject)));
  if (*c == '}') {
    eat();
    return {};
  }
  return std::unexpected(peek_error(str(*c == ',' ? kTrailingComma : kTrailingCharacters)));
}

ReadResult<void> Reader::end_of_text() {
  if (peek_token()) return std::unexpected(peek_error(str(kTrailingCharacters)));
  return {};
}

// --- Reader: whole values ---------------------------------------------------------------------

// Reads one value without recursion. `keep` builds it (and counts nesting); otherwise the
// value is only checked.
ReadResult<std::optional<nlohmann::json>> Reader::scan(bool keep) {
  // A skipped value may nest as deep as the text allows, so its stack holds two flags a level;
  // the values being built (and their pending keys) are kept only when the value is.
  struct Open {
    bool object;
    // True until the first element or key has been met; next_element and next_key clear it.
    bool first;
  };
  struct Building {
    nlohmann::json value;
    // Holds the key read by next_key until its value is complete; it stays empty for arrays.
    std::string key;
  };
  std::vector<Open> open;
  std::vector<Building> building;
  // The outer loop reads the start of one value; the inner loop attaches a finished value and
  // closes containers. For [1,2] the bracket pushes a level, 1 is appended and the comma eaten, 2
  // is appended, and the closing bracket completes the array, which is then returned.
  for (;;) {
    auto c = peek_token();
    if (!c) return std::unexpected(peek_error(str(kEofValue)));
    // Stays empty after an opening bracket, which tells the inner loop to ask for a first element
    // or key instead of attaching something.
    std::optional<nlohmann::json> done;
    switch (*c) {
      case 'n':
      case 't':
      case 'f': {
        eat();
        // c holds a copy of the first letter, so it can still choose the word after the cursor has
        // moved on.
        auto ident = read_ident(*c == 'n' ? "ull" : *c == 't' ? "rue" : "alse");
        if (!ident) return std::unexpected(std::move(ident.error()));
        done = *c == 'n' ? nlohmann::json(nullptr) : nlohmann::json(*c == 't');
        break;
      }
      case '"': {
        eat();
        auto text = read_string();
        if (!text) return std::unexpected(std::move(text.error()));
        // A skipped string is still decoded and checked, but only a null takes its place, because
        // done must be set to show that the value is complete.
        done = keep ? nlohmann::json(std::move(*text)) : nlohmann::json();
        break;
      }
      case '[':
      case '{':
        if (keep) {
          if (auto entered = enter(); !entered) return std::unexpected(std::move(entered.error()));
          building.push_back({*c == '{' ? nlohmann::json::object() : nlohmann::json::array(), {}});
        }
        eat();
        open.push_back({*c == '{', true});
        break;
      default: {
        if (*c != '-' && !is_digit(*c)) return std::unexpected(peek_error(str(kExpectedValue)));
        if (*c == '-') eat();
        auto number = read_number(*c == '-');
        if (!number) return std::unexpected(std::move(number.error()));
        done = json_number(*number);
      }
    }
    // Close every container that the value completes; stop where another value must begin.
    for (;;) {
      if (done) {
        // No container is left, so this was the outermost value. A skip returns an empty optional
        // inside a successful result.
        if (open.empty()) return keep ? std::move(done) : std::optional<nlohmann::json>();
        if (keep) {
          Building& top = building.back();
          if (top.value.is_object()) {
            // Assignment lets a repeated key replace the earlier value, so {"a":1,"a":2} builds an
            // object in which a is 2.
            top.value[top.key] = std::move(*done);
          } else {
            top.value.push_back(std::move(*done));
          }
        }
        done.reset();
      }
      // The stack cannot be empty here: a completed outermost value has returned above, and an
      // opening bracket has just pushed its level.
      Open& top = open.back();
      if (!top.object) {
        auto more = next_element(top.first);
        if (!more) return std::unexpected(std::move(more.error()));
        if (*more) break;
        if (auto end = end_array(); !end) return std::unexpected(std::move(end.error()));
      } else {
        auto key = next_key(top.first);
        if (!key) return std::unexpected(std::move(key.error()));
        if (*key) {
          if (keep) building.back().key = std::move(**key);
          if (auto colon = object_colon(); !colon) return std::unexpected(std::move(colon.error()));
          break;
        }
        if (auto end = end_object(); !end) return std::unexpected(std::move(end.error()));
      }
      open.pop_back();
      // A closed container is itself a finished value, so the loop goes round once more and hands
      // it to its parent. In [[1]] the first closing bracket completes the inner array, and the
      // next pass appends it to the outer one. The value is moved out before the pop, which
      // destroys its slot.
      done.emplace();
      if (keep) {
        leave();
        *done = std::move(building.back().value);
        building.pop_back();
      }
    }
  }
}

ReadResult<nlohmann::json> Reader::read_any() {
  auto value = scan(true);
  if (!value) return std::unexpected(std::move(value.error()));
  // With keep set, a successful scan returns a filled optional, so the second dereference is
  // valid.
  return std::move(**value);
}

ReadResult<void> Reader::skip_any() {
  auto value = scan(false);
  if (!value) return std::unexpected(std::move(value.error()));
  return {};
}

// Expects the cursor on the first character of the value. A scalar is consumed so that its content
// can be named, and if it is malformed that error is returned instead. An array or object is named
// by kind only, and its contents stay unread.
JsonError Reader::invalid_type(std::string_view expected) {
  std::string found;
  // At the end of the text the zero character matches no case and ends as "expected value".
  char c = peek().value_or('\0');
  switch (c) {
    case 'n':
    case 't':
    case 'f': {
      eat();
      auto ident = read_ident(c == 'n' ? "ull" : c == 't' ? "rue" : "alse");
      if (!ident) return std::move(ident.error());
      found = c == 'n' ? std::string(decode::kFoundNull) : decode::found_bool(c == 't');
      break;
    }
    case '"': {
      eat();
      auto text = read_string();
      if (!text) return std::move(text.error());
      found = decode::found_string(*text);
      break;
    }
    case '[':
      found = decode::kFoundSequence;
      break;
    case '{':
      found = decode::kFoundMap;
      break;
    default: {
      if (c != '-' && !is_digit(c)) return peek_error(str(kExpectedValue));
      if (c == '-') eat();
      auto number = read_number(c == '-');
      if (!number) return std::move(number.error());
      found = found_number(*number);
    }
  }
  return error(decode::invalid_type(found, expected));
}

// --- Value kinds ------------------------------------------------------------------------------

namespace {

// The common frame of a typed value: end of text, then the value, and a position for an error
// that has none yet.
template <class T, class F>
ReadResult<T> typed(Reader& reader, F read_value) {
  // read_value is handed the first character while it is still unconsumed, so each kind has to eat
  // its own opening quote, bracket or sign.
  auto c = reader.peek_token();
  if (!c) return std::unexpected(reader.peek_error(str(kEofValue)));
  ReadResult<T> value = read_value(*c);
  if (!value) return std::unexpected(reader.fix_position(std::move(value.error())));
  return value;
}

// Reads the contents of an array or object whose opening bracket is next, then its closing
// bracket; a failure inside wins over one at the end.
template <class F>
ReadResult<void> bracketed(Reader& reader, bool object, F read_contents) {
  if (auto entered = reader.enter(); !entered) return entered;
  reader.eat();
  auto contents = read_contents();
  // The closing bracket is tried even after the contents have failed, though that result is then
  // dropped. leave runs on both outcomes, giving back the level that enter took.
  auto end = object ? reader.end_object() : reader.end_array();
  reader.leave();
  if (!contents) return contents;
  return end;
}

}  // namespace

ReadResult<std::string> read_text(Reader& reader) {
  return typed<std::string>(reader, [&](char c) -> ReadResult<std::string> {
    if (c != '"') return std::unexpected(reader.invalid_type("a string"));
    reader.eat();
    return reader.read_string();
  });
}

ReadResult<bool> read_bool(Reader& reader) {
  return typed<bool>(reader, [&](char c) -> ReadResult<bool> {
    if (c != 't' && c != 'f') return std::unexpected(reader.invalid_type("a boolean"));
    reader.eat();
    auto ident = reader.read_ident(c == 't' ? "rue" : "alse");
    if (!ident) return std::unexpected(std::move(ident.error()));
    return c == 't';
  });
}

// A number outside the range and a number of the wrong kind get different messages. With a max of
// 255, both 300 and -1 are invalid values, while 1.5 is an invalid type; so is -0, because
// read_number holds it as a float.
ReadResult<std::uint64_t> read_unsigned(Reader& reader, std::uint64_t max,
                                        std::string_view type_word) {
  return typed<std::uint64_t>(reader, [&](char c) -> ReadResult<std::uint64_t> {
    if (c != '-' && !is_digit(c)) return std::unexpected(reader.invalid_type(type_word));
    if (c == '-') reader.eat();
    auto number = reader.read_number(c == '-');
    if (!number) return std::unexpected(std::move(number.error()));
    switch (number->kind) {
      case Reader::Number::Kind::Unsigned:
        if (number->unsigned_value <= max) return number->unsigned_value;
        [[fallthrough]];
      case Reader::Number::Kind::Negative:
        return std::unexpected(JsonError(decode::invalid_value(found_number(*number), type_word)));
      case Reader::Number::Kind::Float:
        break;
    }
    return std::unexpected(JsonError(decode::invalid_type(found_number(*number), type_word)));
  });
}

// out is handed on untouched to read_element, which must know its real type. The first failing
// element ends the loop, so whatever earlier calls stored in out remains there.
ReadResult<void> read_sequence(Reader& reader, std::string_view expected,
                               ReadResult<void> (*read_element)(Reader&, void*), void* out) {
  return typed<void>(reader, [&](char c) -> ReadResult<void> {
    if (c != '[') return std::unexpected(reader.invalid_type(expected));
    return bracketed(reader, false, [&]() -> ReadResult<void> {
      bool first = true;
      for (;;) {
        auto more = reader.next_element(first);
        if (!more) return std::unexpected(std::move(more.error()));
        if (!*more) return {};
        if (auto element = read_element(reader, out); !element) return element;
      }
    });
  });
}

ReadResult<std::vector<std::uint8_t>> read_bytes(Reader& reader) {
  return typed<std::vector<std::uint8_t>>(
      reader, [&](char c) -> ReadResult<std::vector<std::uint8_t>> {
        if (c == '"') {
          reader.eat();
          // Bytes need not be text, so the UTF-8 check is turned off; escapes are still decoded,
          // and "A\n" gives 0x41 and 0x0A.
          auto text = reader.read_string(false);
          if (!text) return std::unexpected(std::move(text.error()));
          return std::vector<std::uint8_t>(text->begin(), text->end());
        }
        if (c == '[') return read_list<std::uint8_t>(reader);
        return std::unexpected(reader.invalid_type(decode::kFoundByteArray));
      });
}

// --- Records ----------------------------------------------------------------------------------

namespace {

// Sizes the set of seen fields in read_object_form, whose index is not range-checked, so a record
// may describe at most this many fields.
constexpr std::size_t kMaxFields = 32;

ReadResult<void> read_field(Reader& reader, const FieldSpec& field, void* record) {
  // No other JSON value starts with n, so one letter is enough to recognise null. The record's
  // member is left as it was, but the key still counts as seen.
  if (field.optional() && reader.peek_token() == 'n') {
    reader.eat();
    return reader.read_ident("ull");
  }
  return field.read(reader, record);
}

ReadResult<void> read_object_form(Reader& reader, const RecordSpec& spec, void* record) {
  std::bitset<kMaxFields> seen;
  bool first = true;
  for (;;) {
    auto key = reader.next_key(first);
    if (!key) return std::unexpected(std::move(key.error()));
    if (!*key) break;
    // The field count itself serves as the index of an unknown key.
    std::size_t index = spec.fields.size();
    for (std::size_t i = 0; i < spec.fields.size(); ++i) {
      if (spec.fields[i].key == **key) index = i;
    }
    // Only described fields are held to one occurrence; a repeated unknown key goes to extra or is
    // skipped again.
    if (index < spec.fields.size() && seen[index]) {
      return std::unexpected(JsonError(decode::duplicate_field(spec.fields[index].key)));
    }
    if (auto colon = reader.object_colon(); !colon) return colon;
    ReadResult<void> read;
    if (index < spec.fields.size()) {
      seen[index] = true;
      read = read_field(reader, spec.fields[index], record);
    } else if (spec.extra != nullptr) {
      read = spec.extra(reader, record, std::move(**key));
    } else {
      read = reader.skip_any();
    }
    if (!read) return read;
  }
  // Absent fields are looked for only after the whole object has been read, so an error in a value
  // is reported first; among several missing fields the earliest in the table is named.
  for (std::size_t i = 0; i < spec.fields.size(); ++i) {
    if (!seen[i] && !spec.fields[i].optional()) {
      return std::unexpected(JsonError(decode::missing_field(spec.fields[i].key)));
    }
  }
  return {};
}

ReadResult<void> read_array_form(Reader& reader, const RecordSpec& spec, void* record) {
  bool first = true;
  for (std::size_t i = 0; i < spec.fields.size(); ++i) {
    // Fields are matched by position, and an optional one still needs its place, which null can
    // fill. With two fields, [1] stops at i = 1 and reports a length of 1. Elements beyond the
    // last field are left for end_array to refuse.
    auto more = reader.next_element(first);
    if (!more) return std::unexpected(std::move(more.error()));
    if (!*more) {
      return std::unexpected(JsonError(
          decode::invalid_length(i, decode::struct_length_text(spec.name, spec.fields.size()))));
    }
    if (auto read = read_field(reader, spec.fields[i], record); !read) return read;
  }
  return {};
}

}  // namespace

ReadResult<void> read_record(Reader& reader, const RecordSpec& spec, void* record) {
  return typed<void>(reader, [&](char c) -> ReadResult<void> {
    // A record that takes extra keys can only be an object, so for it an opening bracket is a
    // wrong type.
    bool array_form = c == '[' && spec.extra == nullptr;
    if (c != '{' && !array_form)
      return std::unexpected(reader.invalid_type(decode::struct_text(spec.name)));
    return bracketed(reader, c == '{', [&] {
      return array_form ? read_array_form(reader, spec, record)
                        : read_object_form(reader, spec, record);
    });
  });
}

}  // namespace c2pa::json
