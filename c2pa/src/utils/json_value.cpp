/*
 * Decodes values from an already parsed nlohmann::json tree into text, bytes, a u8, a map or a
 * whole record. Strings, maps and extra entries are moved out instead of copied, so the tree must
 * be treated as used up afterwards, even when decoding fails partway. Errors are built from a
 * message alone, with found_value describing what was met, since a tree holds no line or column.
 */
#include "c2pa/json_value.hpp"

#include "c2pa/decode_messages.hpp"

namespace c2pa::json {

namespace {

JsonError wrong_kind(const nlohmann::json& value, std::string_view expected) {
  return JsonError(decode::invalid_type(found_value(value), expected));
}

}  // namespace

std::string found_value(const nlohmann::json& value) {
  using Type = nlohmann::json::value_t;
  switch (value.type()) {
    case Type::boolean:
      return decode::found_bool(value.get<bool>());
    case Type::number_unsigned:
      return decode::found_unsigned(value.get<std::uint64_t>());
    case Type::number_integer:
      return decode::found_signed(value.get<std::int64_t>());
    case Type::number_float:
      return decode::found_float(value.get<double>());
    case Type::string:
      return decode::found_string(value.get_ref<const std::string&>());
    case Type::array:
      return std::string(decode::kFoundSequence);
    case Type::object:
      return std::string(decode::kFoundMap);
    case Type::binary:
      return std::string(decode::kFoundByteArray);
    case Type::null:
    // A discarded value is described as null.
    case Type::discarded:
      break;
  }
  return std::string(decode::kFoundNull);
}

ReadResult<std::string> text_from_value(nlohmann::json& value) {
  if (!value.is_string()) return std::unexpected(wrong_kind(value, "a string"));
  // The text is moved out, so value remains a string but its content can no longer be relied on.
  return std::move(value.get_ref<std::string&>());
}

ReadResult<std::vector<std::uint8_t>> bytes_from_value(nlohmann::json& value) {
  if (value.is_string()) {
    const auto& text = value.get_ref<const std::string&>();
    return std::vector<std::uint8_t>(text.begin(), text.end());
  }
  if (!value.is_array()) return std::unexpected(wrong_kind(value, decode::kFoundByteArray));
  return list_from_value<std::uint8_t>(std::move(value));
}

ReadResult<std::uint8_t> u8_from_value(const nlohmann::json& value) {
  // This test accepts signed and unsigned storage alike, so the sign is examined only for the
  // signed kind. A signed 200 passes, -1 and 256 are invalid values, and 1.0 falls through to the
  // wrong-kind error.
  if (value.is_number_integer()) {
    bool negative =
        value.is_number_integer() && !value.is_number_unsigned() && value.get<std::int64_t>() < 0;
    if (!negative && value.get<std::uint64_t>() <= 0xFF) {
      return static_cast<std::uint8_t>(value.get<std::uint64_t>());
    }
    return std::unexpected(JsonError(decode::invalid_value(found_value(value), "u8")));
  }
  return std::unexpected(wrong_kind(value, "u8"));
}

ReadResult<JsonMap> map_from_value(nlohmann::json& value) {
  if (!value.is_object()) return std::unexpected(wrong_kind(value, "a map"));
  return std::move(value.get_ref<JsonMap&>());
}

ReadResult<void> record_from_value(nlohmann::json& value, const ValueRecord& spec, void* record) {
  auto read_field = [&](const ValueField& field, nlohmann::json& v) -> ReadResult<void> {
    // Null leaves an optional member of the record as it was, without calling the field's reader.
    if (field.optional() && v.is_null()) return {};
    return field.read(v, record);
  };
  if (value.is_array() && spec.array_form) {
    std::size_t count = value.size();
    for (std::size_t i = 0; i < spec.fields.size(); ++i) {
      // The length is checked on the way, so a bad early element is reported before a short array.
      // With two fields and one element, i reaches 1 and that is the length named.
      if (i == count) {
        return std::unexpected(JsonError(
            decode::invalid_length(i, decode::struct_length_text(spec.name, spec.fields.size()))));
      }
      if (auto read = read_field(spec.fields[i], value[i]); !read) return read;
    }
    if (count > spec.fields.size()) {
      return std::unexpected(JsonError(decode::invalid_length(count, "fewer elements in array")));
    }
    return {};
  }
  if (!value.is_object()) {
    return std::unexpected(wrong_kind(value, decode::struct_text(spec.name)));
  }
  // Keys in an object are unique by now, so this only serves to find missing fields, not
  // duplicates.
  std::vector<bool> seen(spec.fields.size());
  for (auto& [key, entry] : value.get_ref<JsonMap&>()) {
    std::size_t index = 0;
    while (index < spec.fields.size() && spec.fields[index].key != key) ++index;
    if (index < spec.fields.size()) {
      seen[index] = true;
      if (auto read = read_field(spec.fields[index], entry); !read) return read;
    } else if (spec.extra != nullptr) {
      // Unknown keys are ignored when the record has no extra handler.
      spec.extra(record, key, std::move(entry));
    }
  }
  for (std::size_t i = 0; i < spec.fields.size(); ++i) {
    if (!seen[i] && spec.fields[i].presence == Presence::Required) {
      return std::unexpected(JsonError(decode::missing_field(spec.fields[i].key)));
    }
  }
  return {};
}

}  // namespace c2pa::json
