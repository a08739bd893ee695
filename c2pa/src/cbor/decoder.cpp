/*
 * Decodes CBOR from a byte span held by a Decoder that moves one position forward through it. Each
 * item starts with a head: the initial byte, its major type and an argument that is a value, a
 * length or a count. The typed readers take the head behind its tags, check the major type and
 * then consume the body. Tags and containers share one nesting budget: enter takes a unit and
 * leave gives it back once the value is complete. Errors come back as values, and after one the
 * units already taken are not returned.
 */
#include "c2pa/cbor/decoder.hpp"

#include <bit>
#include <cmath>
#include <limits>

#include "c2pa/decode_messages.hpp"
#include "c2pa/utf8.hpp"

namespace c2pa::cbor {

namespace {

using Kind = CborDecodeError::Kind;

// Indexed by the numeric value of Kind, so the order must follow the enum. The first entry is
// empty because a Message error carries its own text.
constexpr std::string_view kKindTexts[] = {
    "",
    "EOF while parsing a value",
    "EOF while parsing an array",
    "EOF while parsing a map",
    "length out of range",
    "invalid UTF-8",
    "unassigned type",
    "unexpected code",
    "trailing data",
    "recursion limit exceeded",
    "array too short",
    "array too long",
};

// Same order as the texts above, since both tables are indexed by the same Kind value. Only the
// debug form uses these.
constexpr std::string_view kKindNames[] = {
    "Message",
    "EofWhileParsingValue",
    "EofWhileParsingArray",
    "EofWhileParsingMap",
    "LengthOutOfRange",
    "InvalidUtf8",
    "UnassignedType",
    "UnexpectedCode",
    "TrailingData",
    "RecursionLimitExceeded",
    "ArrayTooShort",
    "ArrayTooLong",
};

// Ends an indefinite-length string, array or map. As a head it would split into major type 7 with
// info 31, which is why read_head tests for it by value.
constexpr std::uint8_t kBreak = 0xFF;

// How many leading bytes of `bytes` form valid UTF-8.
std::size_t valid_utf8_prefix(std::string_view bytes) {
  std::size_t valid = 0;
  while (valid < bytes.size()) {
    std::size_t n = utf8::sequence_length(bytes.substr(valid));
    // A zero length stands for a malformed or cut-off sequence, so the count stops at its first
    // byte. For the bytes 'a', 'b', 0xFF the result is 2.
    if (n == 0) break;
    valid += n;
  }
  return valid;
}

// Splits the 16 bits into sign, 5 exponent bits and 10 mantissa bits. For 0x3C00 the exponent is
// 15 and the mantissa 0, which gives 1024 × 2^-10 = 1.
double half_to_double(std::uint16_t bits) {
  int exponent = (bits >> 10) & 0x1F;
  int mantissa = bits & 0x3FF;
  double magnitude;
  if (exponent == 0) {
    // Exponent 0 holds zero and the subnormals, which have no implied leading bit. The smallest,
    // 0x0001, is 2^-24.
    magnitude = std::ldexp(mantissa, -24);
  } else if (exponent == 31) {
    magnitude = mantissa == 0 ? std::numeric_limits<double>::infinity()
                              : std::numeric_limits<double>::quiet_NaN();
  } else {
    // Adding 1024 restores the implied leading bit. The 25 is the exponent bias of 15 plus the 10
    // mantissa bits, because the mantissa is used here as a whole number.
    magnitude = std::ldexp(mantissa + 1024, exponent - 25);
  }
  // The sign goes on last, so 0x8000 becomes negative zero and not plain zero.
  return (bits & 0x8000) != 0 ? -magnitude : magnitude;
}

// Expects a head that is_float accepts. Any initial byte other than 0xF9 and 0xFA is read as a
// 64-bit double.
double float_of(const Head& head) {
  switch (head.initial) {
    case 0xF9:
      return half_to_double(static_cast<std::uint16_t>(head.argument));
    case 0xFA:
      // The argument holds the raw bits of the float. Widening them to double loses nothing.
      return std::bit_cast<float>(static_cast<std::uint32_t>(head.argument));
    default:
      return std::bit_cast<double>(head.argument);
  }
}

bool is_float(const Head& head) { return head.initial >= 0xF9 && head.initial <= 0xFB; }

}  // namespace

// --- CborDecodeError --------------------------------------------------------------------------

CborDecodeError CborDecodeError::message(std::string text) {
  // A message has no position, so its offset is 0, which fmt leaves out.
  CborDecodeError error(Kind::Message, 0);
  error.message_ = std::move(text);
  return error;
}

std::string CborDecodeError::text() const {
  if (kind_ == Kind::Message) return message_;
  return std::string(kKindTexts[static_cast<std::size_t>(kind_)]);
}

std::string CborDecodeError::fmt() const {
  std::string out = text();
  if (offset_ != 0) out += " at offset " + std::to_string(offset_);
  return out;
}

std::string CborDecodeError::fmt_debug() const {
  std::string out = "CborDecodeError { kind: ";
  out += kKindNames[static_cast<std::size_t>(kind_)];
  if (kind_ == Kind::Message) out += ", message: " + debug_quoted(message_);
  return out + ", offset: " + std::to_string(offset_) + " }";
}

// --- Decoder ----------------------------------------------------------------------------------

std::optional<std::uint8_t> Decoder::peek() const {
  if (at_end()) return std::nullopt;
  return input_[position_];
}

// Gives the number that follows the initial byte. The info must be at most 27, which read_head
// ensures by dealing with 28 to 31 first.
DecodeResult<std::uint64_t> Decoder::read_argument(std::uint8_t info) {
  if (info < 24) return info;
  // Info 24, 25, 26 and 27 stand for 1, 2, 4 and 8 bytes.
  std::size_t width = std::size_t{1} << (info - 24);
  // The error points at the end of the input, where the missing bytes would have been. Nothing of
  // the argument is consumed in that case.
  if (input_.size() - position_ < width)
    return std::unexpected(CborDecodeError(Kind::EofWhileParsingValue, input_.size()));
  std::uint64_t value = 0;
  // CBOR numbers are big-endian, so each byte shifts the earlier ones up. The bytes 0x01 0x00 give
  // 256.
  for (std::size_t i = 0; i < width; ++i) value = (value << 8) | input_[position_++];
  return value;
}

DecodeResult<Head> Decoder::read_head() {
  if (at_end()) return std::unexpected(error(Kind::EofWhileParsingValue));
  std::uint8_t initial = input_[position_++];
  Head head{initial, static_cast<std::uint8_t>(initial >> 5), 0, false};
  std::uint8_t info = initial & 0x1F;
  // This must come before the test for info 31. The major 7 check there would let the break byte
  // through as an indefinite head.
  if (initial == kBreak) return std::unexpected(error(Kind::UnexpectedCode));
  if (info >= 28 && info <= 30) return std::unexpected(error(Kind::UnassignedType));
  if (info == 31) {
    // Integers and tags have no indefinite form. With the break byte already refused, an
    // indefinite head has a major type from 2 to 5.
    if (head.major < 2 || head.major == 6) return std::unexpected(error(Kind::UnassignedType));
    head.indefinite = true;
    return head;
  }
  if (head.major == 7) {
    // Of major type 7, only false, true, null and undefined (info 20 to 23) and the three float
    // widths (25 to 27) pass. A float's bits are then read like any other argument.
    if (info < 20 || info == 24) return std::unexpected(error(Kind::UnassignedType));
    if (info < 24) {
      head.argument = info;
      return head;
    }
  }
  auto argument = read_argument(info);
  if (!argument) return std::unexpected(std::move(argument.error()));
  head.argument = *argument;
  return head;
}

// Tag numbers are dropped and only the tags are counted. Each one costs a unit of budget, so a
// long chain of tags ends in an error. The caller must give back `tags` units once the tagged
// value has been read.
DecodeResult<Head> Decoder::read_head_after_tags(unsigned& tags) {
  for (;;) {
    auto head = read_head();
    if (!head || head->major != 6) return head;
    if (auto entered = enter(); !entered) return std::unexpected(std::move(entered.error()));
    ++tags;
  }
}

DecodeResult<void> Decoder::enter() {
  // The last unit is never handed out. A budget of 3 allows two nested levels, and the third call
  // fails.
  if (budget_ == 1) return std::unexpected(error(Kind::RecursionLimitExceeded));
  --budget_;
  return {};
}

// Returns a view into the input, not a copy, and moves the position past it only on success.
DecodeResult<std::span<const std::uint8_t>> Decoder::read_span(std::uint64_t length) {
  // Catches a length whose end position would not fit in 64 bits. It is reported apart from a
  // length that merely runs past the input.
  if (length > std::numeric_limits<std::uint64_t>::max() - position_) {
    return std::unexpected(error(Kind::LengthOutOfRange));
  }
  if (length > input_.size() - position_) {
    return std::unexpected(CborDecodeError(Kind::EofWhileParsingValue, input_.size()));
  }
  auto span = input_.subspan(position_, length);
  position_ += length;
  return span;
}

// Collects the body of a byte string or a text, whichever the head announces. Only text is checked
// as UTF-8, so callers that take a byte string as text must check it themselves.
DecodeResult<std::string> Decoder::read_string_body(const Head& head) {
  bool text = head.major == 3;
  std::string out;
  if (!head.indefinite) {
    // Kept because read_span moves the position. With a start of 5 and the first bad byte at index
    // 2 of the body, the error names offset 7.
    std::uint64_t start = position_;
    auto span = read_span(head.argument);
    if (!span) return std::unexpected(std::move(span.error()));
    out.assign(span->begin(), span->end());
    if (text) {
      std::size_t valid = valid_utf8_prefix(out);
      if (valid != out.size())
        return std::unexpected(CborDecodeError(Kind::InvalidUtf8, start + valid));
    }
    return out;
  }
  for (;;) {
    // At the end of the input peek gives nothing, which differs from the break byte, so read_head
    // below reports the missing data.
    if (peek() == kBreak) {
      skip_byte();
      break;
    }
    auto chunk = read_head();
    if (!chunk) return std::unexpected(std::move(chunk.error()));
    // Each chunk must be a definite string of the same major type, so chunks cannot nest or mix
    // bytes with text.
    if (chunk->major != head.major || chunk->indefinite) {
      return std::unexpected(error(Kind::UnexpectedCode));
    }
    auto span = read_span(chunk->argument);
    if (!span) return std::unexpected(std::move(span.error()));
    out.append(span->begin(), span->end());
  }
  // Checked on the joined text, not chunk by chunk, so a character may be split between two
  // chunks.
  if (text && !utf8::is_valid(out)) return std::unexpected(error(Kind::InvalidUtf8));
  return out;
}

// Consumes the rest of an item whose head was already read. Nesting is kept in a vector instead of
// the call stack, while enter still limits its depth.
DecodeResult<void> Decoder::skip_body(const Head& first) {
  // One frame per open array, map or tag: what is left of it.
  struct Frame {
    // Elements of an array, pairs of a map, or the single item behind a tag. It has no meaning for
    // an indefinite container.
    std::uint64_t remaining;
    bool indefinite;
    bool map;
    bool value_next;  // a map's key was read, its value comes next
  };
  std::vector<Frame> open;
  // Consumes a leaf completely, but for a container or tag only opens a frame. The loop below then
  // reads what it holds.
  auto begin = [&](const Head& head) -> DecodeResult<void> {
    switch (head.major) {
      case 2:
        // A definite byte string needs no check and is passed over without a copy. Text and
        // chunked strings take the full path, so invalid UTF-8 fails even in a value that is being
        // skipped.
        if (!head.indefinite) {
          auto span = read_span(head.argument);
          if (!span) return std::unexpected(std::move(span.error()));
          return {};
        }
        [[fallthrough]];
      case 3: {
        auto body = read_string_body(head);
        if (!body) return std::unexpected(std::move(body.error()));
        return {};
      }
      case 4:
      case 5:
      case 6: {
        if (auto entered = enter(); !entered) return entered;
        std::uint64_t remaining = head.major == 6 ? 1 : head.argument;
        open.push_back({remaining, head.indefinite, head.major == 5, false});
        return {};
      }
      default:
        return {};
    }
  };
  if (auto begun = begin(first); !begun) return begun;
  while (!open.empty()) {
    Frame& top = open.back();
    bool done = false;
    // A map can end only between pairs. When a value is due the test is left out, and a break byte
    // there is refused by read_head.
    if (!top.value_next) {
      if (top.indefinite) {
        auto next = peek();
        if (!next) {
          return std::unexpected(
              error(top.map ? Kind::EofWhileParsingMap : Kind::EofWhileParsingArray));
        }
        if (*next == kBreak) {
          skip_byte();
          done = true;
        }
      } else {
        done = top.remaining == 0;
      }
    }
    if (done) {
      open.pop_back();
      leave();
      continue;
    }
    // A pair takes two passes. For a map with one pair, the key sets value_next and leaves
    // remaining at 1. The value clears the flag and brings it to 0, and the next pass closes the
    // frame.
    if (top.map && !top.value_next) {
      top.value_next = true;
    } else {
      top.value_next = false;
      if (!top.indefinite) --top.remaining;
    }
    auto head = read_head();
    if (!head) return std::unexpected(std::move(head.error()));
    // Opening a frame may reallocate the vector and invalidate `top`, so its counters are updated
    // before this call.
    if (auto begun = begin(*head); !begun) return begun;
  }
  return {};
}

DecodeResult<void> Decoder::skip_item() {
  auto head = read_head();
  if (!head) return std::unexpected(std::move(head.error()));
  return skip_body(*head);
}

// Builds the error for a value of the wrong type, describing what was found. The head must already
// be read. A string's body is consumed for the description, while arrays and maps are left unread.
CborDecodeError Decoder::invalid_type(const Head& head, std::string_view expected) {
  std::string found;
  switch (head.major) {
    case 0:
      found = decode::found_unsigned(head.argument);
      break;
    case 1:
      found = decode::found_negative(head.argument);
      break;
    case 2:
    case 3: {
      auto body = read_string_body(head);
      // A damaged string is reported as such, in place of the type mismatch.
      if (!body) return std::move(body.error());
      found = head.major == 2 ? std::string(decode::kFoundByteArray) : decode::found_string(*body);
      break;
    }
    case 4:
      found = decode::kFoundSequence;
      break;
    case 5:
      found = decode::kFoundMap;
      break;
    default:
      if (head.initial == 0xF4 || head.initial == 0xF5) {
        found = decode::found_bool(head.initial == 0xF5);
      } else if (is_float(head)) {
        found = decode::found_float(float_of(head));
      } else {
        // Undefined is described as null too.
        found = decode::kFoundNull;
      }
  }
  return CborDecodeError::message(decode::invalid_type(found, expected));
}

// To be called after the last value: it succeeds only when the input is used up.
DecodeResult<void> Decoder::finish() {
  if (at_end()) return {};
  skip_byte();
  return std::unexpected(error(Kind::TrailingData));
}

// --- Value kinds ------------------------------------------------------------------------------

namespace {

// Reads a value's head behind its tags; `read_value` takes the head and the decoder and gives
// the value, after which the tags' budget is given back.
template <class F>
auto with_head(Decoder& decoder, F read_value)
    -> decltype(read_value(decoder, std::declval<const Head&>())) {
  unsigned tags = 0;
  auto head = decoder.read_head_after_tags(tags);
  if (!head) return std::unexpected(std::move(head.error()));
  auto value = read_value(decoder, *head);
  // Units taken by the value's own container are returned by `read_value`, so only those of the
  // tags are left here.
  if (value) decoder.leave(tags);
  return value;
}

// Reads an array of integers from 0 to 255 as bytes. The head must be that of an array, because
// open_container does not check the major type.
DecodeResult<std::vector<std::uint8_t>> read_small_integers(Decoder& decoder, const Head& head) {
  auto sequence = open_container(decoder, head);
  if (!sequence) return std::unexpected(std::move(sequence.error()));
  std::vector<std::uint8_t> out;
  // The declared count may be far larger than the input, so no more than 4096 bytes are reserved
  // ahead. Longer lists grow as elements are actually read.
  out.reserve(std::min<std::uint64_t>(sequence->remaining.value_or(0), 4096));
  for (;;) {
    auto more = next_element(decoder, *sequence);
    if (!more) return std::unexpected(std::move(more.error()));
    if (!*more) break;
    auto byte = read_unsigned(decoder, 0xFF, "u8");
    if (!byte) return std::unexpected(std::move(byte.error()));
    out.push_back(static_cast<std::uint8_t>(*byte));
  }
  decoder.leave(sequence->units);
  return out;
}

constexpr std::string_view kAnyJson = "any valid JSON value";

// Takes text only, whereas read_text also accepts a byte string that holds valid UTF-8.
DecodeResult<std::string> read_first_json_key(Decoder& decoder) {
  return with_head(decoder, [](Decoder& d, const Head& head) -> DecodeResult<std::string> {
    if (head.major == 3) return d.read_string_body(head);
    return std::unexpected(d.invalid_type(head, "a string key"));
  });
}

}  // namespace

// Takes one unit of budget, which the caller gives back through `units` after the last element. A
// missing `remaining` marks an indefinite container. For a map it counts pairs, not single items.
DecodeResult<Sequence> open_container(Decoder& decoder, const Head& head) {
  if (auto entered = decoder.enter(); !entered) return std::unexpected(std::move(entered.error()));
  Sequence sequence{std::nullopt, 1};
  if (!head.indefinite) sequence.remaining = head.argument;
  return sequence;
}

namespace {

// Says whether another element follows and counts it at once, so the caller must read exactly one
// element, or one pair, after each true. False on an indefinite container means its break byte was
// consumed, so asking again would look at the data behind it.
DecodeResult<bool> next_item(Decoder& decoder, Sequence& open, Kind eof) {
  if (open.remaining) {
    if (*open.remaining == 0) return false;
    --*open.remaining;
    return true;
  }
  auto next = decoder.peek();
  if (!next) return std::unexpected(decoder.error(eof));
  if (*next != kBreak) return true;
  decoder.skip_byte();
  return false;
}

}  // namespace

DecodeResult<bool> next_entry(Decoder& decoder, Sequence& entries) {
  return next_item(decoder, entries, Kind::EofWhileParsingMap);
}

DecodeResult<bool> next_element(Decoder& decoder, Sequence& sequence) {
  return next_item(decoder, sequence, Kind::EofWhileParsingArray);
}

DecodeResult<Sequence> begin_sequence(Decoder& decoder, std::string_view expected) {
  unsigned tags = 0;
  auto head = decoder.read_head_after_tags(tags);
  if (!head) return std::unexpected(std::move(head.error()));
  if (head->major != 4) return std::unexpected(decoder.invalid_type(*head, expected));
  auto sequence = open_container(decoder, *head);
  // Adds the tags to the container's own unit, so one leave with `units` returns everything. An
  // array behind two tags has 3 units.
  if (sequence) sequence->units += tags;
  return sequence;
}

DecodeResult<std::string> read_text(Decoder& decoder) {
  return with_head(decoder, [](Decoder& d, const Head& head) -> DecodeResult<std::string> {
    if (head.major == 3) return d.read_string_body(head);
    if (head.major != 2) return std::unexpected(d.invalid_type(head, "a string"));
    auto bytes = d.read_string_body(head);
    // A byte string passes as text when its content is valid UTF-8. If reading it failed, that
    // error is returned unchanged below.
    if (bytes && !utf8::is_valid(*bytes)) {
      return std::unexpected(
          CborDecodeError::message(decode::invalid_value(decode::kFoundByteArray, "a string")));
    }
    return bytes;
  });
}

DecodeResult<std::string> read_uri_text(Decoder& decoder) { return read_text(decoder); }

// Accepts three forms: a byte string, a text taken as its UTF-8 bytes, or an array of small
// integers.
DecodeResult<std::vector<std::uint8_t>> read_bytes(Decoder& decoder) {
  return with_head(decoder,
                   [](Decoder& d, const Head& head) -> DecodeResult<std::vector<std::uint8_t>> {
                     if (head.major == 4) return read_small_integers(d, head);
                     if (head.major != 2 && head.major != 3)
                       return std::unexpected(d.invalid_type(head, "byte array"));
                     auto body = d.read_string_body(head);
                     if (!body) return std::unexpected(std::move(body.error()));
                     return std::vector<std::uint8_t>(body->begin(), body->end());
                   });
}

// Stricter than read_bytes: only an array of integers is accepted, and a byte string is a type
// error.
DecodeResult<std::vector<std::uint8_t>> read_byte_list(Decoder& decoder) {
  return with_head(decoder,
                   [](Decoder& d, const Head& head) -> DecodeResult<std::vector<std::uint8_t>> {
                     if (head.major == 4) return read_small_integers(d, head);
                     return std::unexpected(d.invalid_type(head, "a sequence"));
                   });
}

// Separates a wrong value from a wrong type. With a max of 255, both 256 and -1 are invalid
// values, while a text is an invalid type.
DecodeResult<std::uint64_t> read_unsigned(Decoder& decoder, std::uint64_t max,
                                          std::string_view type_word) {
  return with_head(decoder, [&](Decoder& d, const Head& head) -> DecodeResult<std::uint64_t> {
    if (head.major == 0 && head.argument <= max) return head.argument;
    if (head.major == 0) {
      return std::unexpected(CborDecodeError::message(
          decode::invalid_value(decode::found_unsigned(head.argument), type_word)));
    }
    if (head.major == 1) {
      return std::unexpected(CborDecodeError::message(
          decode::invalid_value(decode::found_negative(head.argument), type_word)));
    }
    return std::unexpected(d.invalid_type(head, type_word));
  });
}

DecodeResult<bool> read_bool(Decoder& decoder) {
  return with_head(decoder, [](Decoder& d, const Head& head) -> DecodeResult<bool> {
    if (head.initial == 0xF4 || head.initial == 0xF5) return head.initial == 0xF5;
    return std::unexpected(d.invalid_type(head, "a boolean"));
  });
}

// Calls itself for nested values. The depth is limited by the budget that open_container and the
// tags draw on.
DecodeResult<nlohmann::json> read_json_value(Decoder& decoder) {
  return with_head(decoder, [](Decoder& d, const Head& head) -> DecodeResult<nlohmann::json> {
    switch (head.major) {
      case 0:
        return nlohmann::json(head.argument);
      case 1:
        // CBOR stores a negative number as n, meaning -1 - n. The largest n accepted gives exactly
        // the smallest 64-bit integer, and anything above would not fit.
        if (head.argument > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
          return std::unexpected(CborDecodeError::message(
              decode::invalid_value(decode::found_negative(head.argument), kAnyJson)));
        }
        return nlohmann::json(-1 - static_cast<std::int64_t>(head.argument));
      case 3: {
        auto text = d.read_string_body(head);
        if (!text) return std::unexpected(std::move(text.error()));
        return nlohmann::json(std::move(*text));
      }
      case 4: {
        auto sequence = open_container(d, head);
        if (!sequence) return std::unexpected(std::move(sequence.error()));
        auto array = nlohmann::json::array();
        for (;;) {
          auto more = next_element(d, *sequence);
          if (!more) return std::unexpected(std::move(more.error()));
          if (!*more) break;
          auto element = read_json_value(d);
          if (!element) return element;
          array.push_back(std::move(*element));
        }
        d.leave(sequence->units);
        return array;
      }
      case 5: {
        auto entries = open_container(d, head);
        if (!entries) return std::unexpected(std::move(entries.error()));
        auto object = nlohmann::json::object();
        for (bool first = true;; first = false) {
          auto more = next_entry(d, *entries);
          if (!more) return std::unexpected(std::move(more.error()));
          if (!*more) break;
          // The first key sets the value apart as an object; later ones are plain texts.
          auto key = first ? read_first_json_key(d) : read_text(d);
          if (!key) return std::unexpected(std::move(key.error()));
          auto value = read_json_value(d);
          if (!value) return value;
          // When a key occurs twice, the later value replaces the earlier one.
          object[*key] = std::move(*value);
        }
        d.leave(entries->units);
        return object;
      }
      case 7:
        if (head.initial == 0xF4 || head.initial == 0xF5)
          return nlohmann::json(head.initial == 0xF5);
        if (is_float(head)) {
          double value = float_of(head);
          // JSON has no infinity or NaN, so both become null.
          if (!std::isfinite(value)) return nlohmann::json(nullptr);
          return nlohmann::json(value);
        }
        return nlohmann::json(nullptr);
      // Reached by byte strings, which have no JSON counterpart. Tags were already taken off by
      // with_head.
      default:
        return std::unexpected(d.invalid_type(head, kAnyJson));
    }
  });
}

// Unlike an object in read_json_value, each key, the first included, may be a byte string with
// valid UTF-8. A repeated key keeps its last value.
DecodeResult<JsonMap> read_text_map(Decoder& decoder) {
  return with_head(decoder, [](Decoder& d, const Head& head) -> DecodeResult<JsonMap> {
    if (head.major != 5) return std::unexpected(d.invalid_type(head, "a map"));
    auto entries = open_container(d, head);
    if (!entries) return std::unexpected(std::move(entries.error()));
    JsonMap map;
    for (;;) {
      auto more = next_entry(d, *entries);
      if (!more) return std::unexpected(std::move(more.error()));
      if (!*more) break;
      auto key = read_text(d);
      if (!key) return std::unexpected(std::move(key.error()));
      auto value = read_json_value(d);
      if (!value) return std::unexpected(std::move(value.error()));
      map[std::move(*key)] = std::move(*value);
    }
    d.leave(entries->units);
    return map;
  });
}

}  // namespace c2pa::cbor
