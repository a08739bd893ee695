// The JSON text reader of the local API and its records. Its error texts, with their position
// suffix " at line L column C", reach callers in 400 bodies, so they are fixed: the messages
// and where a failure is found follow one reading discipline, the same for every record.
//
// A record is read from an object (members in any order) or an array of its fields in order;
// unknown keys are skipped; a repeated key fails; the first missing required key is named;
// null stands for an absent optional member. At most 127 arrays and objects may be open at
// once; the value of an unknown key is skipped without that limit and without recursion.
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

namespace c2pa::json {

class JsonError final : public ErrorSource {
 public:
  // Line 0 stands for no position (an error found away from any text).
  explicit JsonError(std::string message, std::uint64_t line = 0, std::uint64_t column = 0)
      : message_(std::move(message)), line_(line), column_(column) {}

  const std::string& message() const { return message_; }
  std::uint64_t line() const { return line_; }
  std::uint64_t column() const { return column_; }
  bool has_position() const { return line_ != 0; }
  std::string fmt() const override;
  std::string fmt_debug() const override;

 private:
  std::string message_;
  std::uint64_t line_;
  std::uint64_t column_;
};

template <class T>
using ReadResult = std::expected<T, JsonError>;

class Reader {
 public:
  explicit Reader(std::string_view text) : text_(text) {}
  explicit Reader(std::span<const std::uint8_t> bytes)
      : text_(reinterpret_cast<const char*>(bytes.data()), bytes.size()) {}

  // Skips whitespace; the next byte, not consumed, or none at the end of the text.
  std::optional<char> peek_token();
  void eat() { ++index_; }

  // An error at the bytes read so far, or counting the next byte too.
  JsonError error(std::string message) const;
  JsonError peek_error(std::string message) const;
  // An error without a position gets the current one.
  JsonError fix_position(JsonError error) const;

  // One more array or object open; fails when 127 already are.
  ReadResult<void> enter();
  void leave() { ++remaining_depth_; }

  // A string after its opening quote: escapes decoded; `utf8` checks that it is UTF-8.
  ReadResult<std::string> read_string(bool utf8 = true);
  // `null`, `true` or `false` after its first letter.
  ReadResult<void> read_ident(std::string_view rest);

  struct Number {
    enum class Kind : std::uint8_t { Unsigned, Negative, Float } kind;
    std::uint64_t unsigned_value = 0;
    std::int64_t negative_value = 0;
    double float_value = 0;
  };
  // A number at its first digit, after the minus sign of a negative one.
  ReadResult<Number> read_number(bool negative);

  // One value of any kind, objects keeping one member per key (the last); nesting counts.
  ReadResult<nlohmann::json> read_any();
  // One well-formed value of any kind, thrown away; nesting does not count.
  ReadResult<void> skip_any();

  // The refusal of the value at the next byte where `expected` is wanted. The value is read to
  // name what was found, so a malformed one gives its own syntax error instead.
  JsonError invalid_type(std::string_view expected);

  // Inside an array whose `[` was eaten: whether another element follows.
  ReadResult<bool> next_element(bool& first);
  // Inside an object whose `{` was eaten: the next key, or none at `}`.
  ReadResult<std::optional<std::string>> next_key(bool& first);
  ReadResult<void> object_colon();
  // The closing `]` or `}`, and the errors of what stands there instead.
  ReadResult<void> end_array();
  ReadResult<void> end_object();
  // Only whitespace may follow the whole text's value.
  ReadResult<void> end_of_text();

 private:
  JsonError error_at(std::string message, std::size_t index) const;
  std::optional<char> peek() const {
    if (index_ >= text_.size()) return std::nullopt;
    return text_[index_];
  }
  ReadResult<void> read_escape(std::string& out);
  ReadResult<std::uint16_t> read_hex4();
  ReadResult<std::optional<nlohmann::json>> scan(bool keep);

  std::string_view text_;
  std::size_t index_ = 0;
  int remaining_depth_ = 128;
};

// --- Value kinds ------------------------------------------------------------------------------

ReadResult<std::string> read_text(Reader& reader);
ReadResult<bool> read_bool(Reader& reader);
// A non-negative integer up to `max`; `type_word` names the type in refusals ("usize", "u8").
ReadResult<std::uint64_t> read_unsigned(Reader& reader, std::uint64_t max,
                                        std::string_view type_word);
// A string's bytes (not checked for UTF-8) or an array of integers 0 to 255.
ReadResult<std::vector<std::uint8_t>> read_bytes(Reader& reader);

// An array of elements, each read by `read_element`; refused with `expected`.
ReadResult<void> read_sequence(Reader& reader, std::string_view expected,
                               ReadResult<void> (*read_element)(Reader&, void*), void* out);

template <class T>
struct Read;

template <class T, class ReadElement = Read<T>>
ReadResult<std::vector<T>> read_list(Reader& reader) {
  std::vector<T> out;
  auto read = read_sequence(
      reader, "a sequence",
      [](Reader& r, void* list) -> ReadResult<void> {
        auto element = ReadElement::read(r);
        if (!element) return std::unexpected(std::move(element.error()));
        static_cast<std::vector<T>*>(list)->push_back(std::move(*element));
        return {};
      },
      &out);
  if (!read) return std::unexpected(std::move(read.error()));
  return out;
}

template <>
struct Read<std::string> {
  static ReadResult<std::string> read(Reader& r) { return read_text(r); }
};
template <>
struct Read<bool> {
  static ReadResult<bool> read(Reader& r) { return read_bool(r); }
};
template <>
struct Read<std::uint8_t> {
  static ReadResult<std::uint8_t> read(Reader& r) {
    auto value = read_unsigned(r, 0xFF, "u8");
    if (!value) return std::unexpected(std::move(value.error()));
    return static_cast<std::uint8_t>(*value);
  }
};
template <>
struct Read<std::uint64_t> {
  static ReadResult<std::uint64_t> read(Reader& r) { return read_unsigned(r, UINT64_MAX, "usize"); }
};
template <>
struct Read<std::vector<std::uint8_t>> {
  static ReadResult<std::vector<std::uint8_t>> read(Reader& r) { return read_bytes(r); }
};
template <>
struct Read<nlohmann::json> {
  static ReadResult<nlohmann::json> read(Reader& r) { return r.read_any(); }
};
template <class T>
requires requires(Reader& r) {
  { T::read_json(r) } -> std::same_as<ReadResult<T>>;
}
struct Read<T> {
  static ReadResult<T> read(Reader& r) { return T::read_json(r); }
};
template <class T>
struct Read<std::vector<T>> {
  static ReadResult<std::vector<T>> read(Reader& r) { return read_list<T>(r); }
};

// --- Records ----------------------------------------------------------------------------------

using FieldSpec = Field<Reader, JsonError>;

struct RecordSpec {
  // "ManifestJson": the texts say "struct ManifestJson" and "struct ManifestJson with 6 elements".
  std::string_view name;
  std::span<const FieldSpec> fields;
  // Set for a record that keeps the members of unknown keys (object form only): reads the value
  // and keeps it under `key`.
  ReadResult<void> (*extra)(Reader&, void* record, std::string key) = nullptr;
};

// Reads one record in either form into `record`, which holds the initial value of every field.
ReadResult<void> read_record(Reader& reader, const RecordSpec& spec, void* record);

template <class R>
ReadResult<R> read_record(Reader& reader, const RecordSpec& spec) {
  return filled<R, JsonError>([&](void* record) { return read_record(reader, spec, record); });
}

// The field `key` held in `Member`, read by the kind its type chooses unless `Reader` is given;
// an std::optional member is an optional field.
template <auto Member, class Reader = void>
constexpr FieldSpec field(std::string_view key) {
  using Kind = std::conditional_t<std::is_void_v<Reader>, Read<FieldValue<Member>>, Reader>;
  return member_field<json::Reader, JsonError, Member, Kind>(key);
}

// One record from a whole text: exactly one value, then only whitespace.
template <class R>
ReadResult<R> parse_whole(std::span<const std::uint8_t> text) {
  Reader reader(text);
  auto record = Read<R>::read(reader);
  if (!record) return record;
  if (auto end = reader.end_of_text(); !end) return std::unexpected(std::move(end.error()));
  return record;
}

}  // namespace c2pa::json
