// The lenient CBOR reader of the data-model records. A record is accepted as a map keyed by
// field name (text or bytes) or field index, or as an array of its fields in order; each of
// definite or indefinite length and behind any tags, which are dropped. Unknown keys are
// skipped, a repeated key fails, the first missing required field is named.
//
// Bad input never crashes the reader: at most 127 arrays, maps and tags may be open at once,
// skipped values are walked without recursion, and no declared length is trusted for memory.
#pragma once

#include <concepts>
#include <cstdint>
#include <expected>
#include <nlohmann/json.hpp>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "c2pa/error.hpp"
#include "c2pa/json_map.hpp"
#include "c2pa/record_fields.hpp"

namespace c2pa::cbor {

class CborDecodeError final : public ErrorSource {
 public:
  enum class Kind : std::uint8_t {
    Message,
    EofWhileParsingValue,
    EofWhileParsingArray,
    EofWhileParsingMap,
    LengthOutOfRange,
    InvalidUtf8,
    UnassignedType,
    UnexpectedCode,
    TrailingData,
    RecursionLimitExceeded,
    ArrayTooShort,
    ArrayTooLong,
  };

  CborDecodeError(Kind kind, std::uint64_t offset) : kind_(kind), offset_(offset) {}
  // A record-level fault; it carries no offset.
  static CborDecodeError message(std::string text);

  Kind kind() const { return kind_; }
  std::uint64_t offset() const { return offset_; }
  // The kind's text, or the message.
  std::string text() const;
  // The text, then " at offset " and the offset unless it is 0.
  std::string fmt() const override;
  std::string fmt_debug() const override;

 private:
  Kind kind_;
  std::uint64_t offset_;
  std::string message_;
};

template <class T>
using DecodeResult = std::expected<T, CborDecodeError>;

// One item's head: the major type, and the argument (a value, a length or a count) unless the
// item has an indefinite length.
struct Head {
  std::uint8_t initial;
  std::uint8_t major;
  std::uint64_t argument;
  bool indefinite;
};

// The reader state of one decode: the input, the position, the nesting budget.
class Decoder {
 public:
  explicit Decoder(std::span<const std::uint8_t> input) : input_(input) {}

  std::uint64_t position() const { return position_; }
  bool at_end() const { return position_ == input_.size(); }
  // The next byte, not consumed.
  std::optional<std::uint8_t> peek() const;
  void skip_byte() { ++position_; }

  // Reads a head. A break where an item must start and the reserved initial bytes fail.
  DecodeResult<Head> read_head();
  // Reads heads until one that is not a tag; each tag takes a unit of the nesting budget, which
  // `leave(tags)` gives back once the tagged item has been read.
  DecodeResult<Head> read_head_after_tags(unsigned& tags);

  DecodeResult<void> enter();
  void leave(unsigned units = 1) { budget_ += units; }

  // The rest of a string item whose head was read: its bytes, chunks joined. Text is checked
  // for UTF-8.
  DecodeResult<std::string> read_string_body(const Head& head);
  // Steps over the rest of the item whose head was read, nested items included, without
  // recursion.
  DecodeResult<void> skip_body(const Head& head);
  DecodeResult<void> skip_item();

  // The refusal of the item whose head was read at a position that wants `expected`: the
  // invalid-type message naming it, or the byte-level error met while reading it to its end.
  CborDecodeError invalid_type(const Head& head, std::string_view expected);
  // The whole-buffer check after a record: nothing may follow it.
  DecodeResult<void> finish();

  CborDecodeError error(CborDecodeError::Kind kind) const { return {kind, position_}; }

 private:
  DecodeResult<std::uint64_t> read_argument(std::uint8_t info);
  DecodeResult<std::span<const std::uint8_t>> read_span(std::uint64_t length);

  std::span<const std::uint8_t> input_;
  std::uint64_t position_ = 0;
  unsigned budget_ = 128;
};

// --- Value kinds ------------------------------------------------------------------------------

DecodeResult<std::string> read_text(Decoder& decoder);
// The `url` of the hash assertions: a text, whatever tag stands before it.
DecodeResult<std::string> read_uri_text(Decoder& decoder);
// A byte string, a text's bytes, or an array of integers 0 to 255.
DecodeResult<std::vector<std::uint8_t>> read_bytes(Decoder& decoder);
// Only an array of integers 0 to 255.
DecodeResult<std::vector<std::uint8_t>> read_byte_list(Decoder& decoder);
DecodeResult<std::uint64_t> read_unsigned(Decoder& decoder, std::uint64_t max,
                                          std::string_view type_word);
DecodeResult<bool> read_bool(Decoder& decoder);
DecodeResult<nlohmann::json> read_json_value(Decoder& decoder);
// A map with text keys and JSON values; a repeated key keeps the later value.
DecodeResult<JsonMap> read_text_map(Decoder& decoder);

// An open array or map: the elements or entries left (none for an indefinite length) and the
// units of nesting budget to give back when it is closed.
struct Sequence {
  std::optional<std::uint64_t> remaining;
  unsigned units;
};
// Opens the array or map whose head was read.
DecodeResult<Sequence> open_container(Decoder& decoder, const Head& head);
// Reads an array head behind its tags and opens it; another item is refused with `expected`.
DecodeResult<Sequence> begin_sequence(Decoder& decoder, std::string_view expected);
// Whether another array element follows; consumes the break of an indefinite array.
DecodeResult<bool> next_element(Decoder& decoder, Sequence& sequence);
// Whether another map entry follows; consumes the break of an indefinite map.
DecodeResult<bool> next_entry(Decoder& decoder, Sequence& entries);

template <class T, class ReadElement>
DecodeResult<std::vector<T>> read_list(Decoder& decoder, ReadElement read_element) {
  auto sequence = begin_sequence(decoder, "a sequence");
  if (!sequence) return std::unexpected(std::move(sequence.error()));
  std::vector<T> out;
  // A declared count is a claim, not a fact.
  out.reserve(std::min<std::uint64_t>(sequence->remaining.value_or(0), 4096));
  for (;;) {
    auto more = next_element(decoder, *sequence);
    if (!more) return std::unexpected(std::move(more.error()));
    if (!*more) break;
    auto element = read_element(decoder);
    if (!element) return std::unexpected(std::move(element.error()));
    out.push_back(std::move(*element));
  }
  decoder.leave(sequence->units);
  return out;
}

// --- Records ----------------------------------------------------------------------------------

using FieldSpec = Field<Decoder, CborDecodeError>;

struct RecordSpec {
  // "HashedUri": the texts say "struct HashedUri" and "struct HashedUri with 3 elements".
  std::string_view name;
  std::span<const FieldSpec> fields;
};

// Reads one record in either form into `record`, which holds the initial value of every field.
DecodeResult<void> read_record(Decoder& decoder, const RecordSpec& spec, void* record);

// How a value of type T is read, chosen by the type of the field that holds it.
template <class T>
struct Read;

template <>
struct Read<std::string> {
  static DecodeResult<std::string> read(Decoder& d) { return read_text(d); }
};
template <>
struct Read<std::vector<std::uint8_t>> {
  static DecodeResult<std::vector<std::uint8_t>> read(Decoder& d) { return read_bytes(d); }
};
template <>
struct Read<bool> {
  static DecodeResult<bool> read(Decoder& d) { return read_bool(d); }
};
template <>
struct Read<JsonMap> {
  static DecodeResult<JsonMap> read(Decoder& d) { return read_text_map(d); }
};
template <class T>
requires std::is_unsigned_v<T>
struct Read<T> {
  static DecodeResult<T> read(Decoder& d) {
    constexpr std::string_view kWord = sizeof(T) == 1   ? "u8"
                                       : sizeof(T) == 2 ? "u16"
                                       : sizeof(T) == 4 ? "u32"
                                                        : "u64";
    auto value = read_unsigned(d, static_cast<std::uint64_t>(static_cast<T>(-1)), kWord);
    if (!value) return std::unexpected(std::move(value.error()));
    return static_cast<T>(*value);
  }
};
template <class T>
requires requires(Decoder& d) {
  { T::deserialize(d) } -> std::same_as<DecodeResult<T>>;
}
struct Read<T> {
  static DecodeResult<T> read(Decoder& d) { return T::deserialize(d); }
};
template <class T>
struct Read<std::vector<T>> {
  static DecodeResult<std::vector<T>> read(Decoder& d) { return read_list<T>(d, Read<T>::read); }
};

// Kinds that the field's type alone does not choose.
struct UriText {
  static DecodeResult<std::string> read(Decoder& d) { return read_uri_text(d); }
};
struct ByteList {
  static DecodeResult<std::vector<std::uint8_t>> read(Decoder& d) { return read_byte_list(d); }
};

// The field `key` held in `Member`, read by the kind its type chooses unless `Reader` is given;
// an std::optional member is an optional field.
template <auto Member, class Reader = void>
constexpr FieldSpec field(std::string_view key) {
  using Kind = std::conditional_t<std::is_void_v<Reader>, Read<FieldValue<Member>>, Reader>;
  return member_field<Decoder, CborDecodeError, Member, Kind>(key);
}

template <class R>
DecodeResult<R> read_record(Decoder& decoder, const RecordSpec& spec) {
  return filled<R, CborDecodeError>(
      [&](void* record) { return read_record(decoder, spec, record); });
}

// One record R from a whole buffer; bytes after it fail with "trailing data".
template <class R>
DecodeResult<R> decode_cbor_record(std::span<const std::uint8_t> bytes) {
  Decoder decoder(bytes);
  auto record = R::deserialize(decoder);
  if (!record) return record;
  if (auto end = decoder.finish(); !end) return std::unexpected(std::move(end.error()));
  return record;
}

}  // namespace c2pa::cbor
