// Query strings read into the query records of the C2PA routes.
#pragma once

#include <expected>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace pryv_helper::query {

enum class FieldKind { Text, YesNo, Word };

struct Field {
  std::string_view name;
  bool required = false;
  FieldKind kind = FieldKind::Text;
  std::span<const std::string_view> words = {};  // the accepted words of a `Word` field
};

// Decodes form-encoded text: "+" is a blank, percent escapes are bytes. The bytes come as they
// are, UTF-8 or not; a text field holding other bytes is refused by `read`.
std::string form_decode(std::string_view text);

// The given fields by name, decoded and checked; or the refusal's message (without the
// "Query deserialize error: " that the server puts before it).
std::expected<std::map<std::string, std::string, std::less<>>, std::string> read(
    std::string_view query, std::span<const Field> fields);

}  // namespace pryv_helper::query
