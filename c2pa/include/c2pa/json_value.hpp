// Records read from JSON values in memory: the typed assertions of a manifest definition. The
// same record forms as from JSON text (an object, or an array of the fields in order), but the
// value is already parsed: its objects visit their keys in byte order, hold each key once, and
// errors carry no position.
#pragma once

#include <cstdint>
#include <nlohmann/json.hpp>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "c2pa/decode_messages.hpp"
#include "c2pa/json_map.hpp"
#include "c2pa/json_reader.hpp"
#include "c2pa/record_fields.hpp"

namespace c2pa::json {

// What was found, as the error texts name a value.
std::string found_value(const nlohmann::json& value);

ReadResult<std::string> text_from_value(nlohmann::json& value);
// A string's bytes as they stand, or an array of integers 0 to 255.
ReadResult<std::vector<std::uint8_t>> bytes_from_value(nlohmann::json& value);
ReadResult<std::uint8_t> u8_from_value(const nlohmann::json& value);
// An object's entries.
ReadResult<JsonMap> map_from_value(nlohmann::json& value);

template <class T>
struct FromValue;

// An array whose elements are each read by `read_element`.
template <class T, class ReadElement = FromValue<T>>
ReadResult<std::vector<T>> list_from_value(nlohmann::json value) {
  if (!value.is_array())
    return std::unexpected(JsonError(decode::invalid_type(found_value(value), "a sequence")));
  std::vector<T> out;
  out.reserve(value.size());
  for (auto& element : value) {
    auto read = ReadElement::read(element);
    if (!read) return std::unexpected(std::move(read.error()));
    out.push_back(std::move(*read));
  }
  return out;
}

template <>
struct FromValue<std::string> {
  static ReadResult<std::string> read(nlohmann::json& v) { return text_from_value(v); }
};
template <>
struct FromValue<std::vector<std::uint8_t>> {
  static ReadResult<std::vector<std::uint8_t>> read(nlohmann::json& v) {
    return bytes_from_value(v);
  }
};
template <>
struct FromValue<std::uint8_t> {
  static ReadResult<std::uint8_t> read(nlohmann::json& v) { return u8_from_value(v); }
};
template <>
struct FromValue<JsonMap> {
  static ReadResult<JsonMap> read(nlohmann::json& v) { return map_from_value(v); }
};
template <>
struct FromValue<nlohmann::json> {
  static ReadResult<nlohmann::json> read(nlohmann::json& v) { return std::move(v); }
};
template <class T>
requires requires(nlohmann::json v) {
  { T::from_json_value(std::move(v)) } -> std::same_as<ReadResult<T>>;
}
struct FromValue<T> {
  static ReadResult<T> read(nlohmann::json& v) { return T::from_json_value(std::move(v)); }
};
template <class T>
struct FromValue<std::vector<T>> {
  static ReadResult<std::vector<T>> read(nlohmann::json& v) {
    return list_from_value<T>(std::move(v));
  }
};

using ValueField = Field<nlohmann::json, JsonError>;

struct ValueRecord {
  // "Action": the texts say "struct Action" and "struct Action with 8 elements".
  std::string_view name;
  std::span<const ValueField> fields;
  bool array_form;
  // Set for a record that keeps the entries of unknown keys.
  void (*extra)(void* record, std::string key, nlohmann::json value) = nullptr;
};

ReadResult<void> record_from_value(nlohmann::json& value, const ValueRecord& spec, void* record);

template <class R>
ReadResult<R> record_from_value(nlohmann::json& value, const ValueRecord& spec) {
  return filled<R, JsonError>([&](void* record) { return record_from_value(value, spec, record); });
}

// The field `key` held in `Member`: optional when the member is an std::optional, else
// `presence`.
template <auto Member, Presence presence = Presence::Required>
constexpr ValueField value_field(std::string_view key) {
  return member_field<nlohmann::json, JsonError, Member, FromValue<FieldValue<Member>>, presence>(
      key);
}

// The `extra` of a record that keeps unknown keys in the map `Member`; a later key replaces.
template <auto Member>
void keep_extra(void* record, std::string key, nlohmann::json value) {
  using Class = typename detail::MemberOf<decltype(Member)>::Class;
  (static_cast<Class*>(record)->*Member)[std::move(key)] = std::move(value);
}

}  // namespace c2pa::json
