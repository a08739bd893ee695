// Compact JSON text as the local API writes it: no blanks, members in the record's order.
#pragma once

#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <string_view>

namespace c2pa::json {

// Appends `text` as a JSON string: quote and backslash escaped, control characters as \b \t \n
// \f \r or \u00XX, everything else (the solidus and non-ASCII bytes included) as it stands.
void append_string(std::string& out, std::string_view text);

// Appends a JSON value as it holds it, objects with their keys in byte order.
void append_value(std::string& out, const nlohmann::json& value);

// Writes the members of one object: `{`, each member with a `,` before all but the first, `}`.
class ObjectWriter {
 public:
  explicit ObjectWriter(std::string& out) : out_(out) { out_ += '{'; }
  ~ObjectWriter() { out_ += '}'; }
  ObjectWriter(const ObjectWriter&) = delete;
  ObjectWriter& operator=(const ObjectWriter&) = delete;

  // Starts a member; the value is appended to the returned text.
  std::string& key(std::string_view name);
  void text(std::string_view name, std::string_view value) { append_string(key(name), value); }
  // Nothing for an absent text.
  void optional_text(std::string_view name, const std::optional<std::string>& value) {
    if (value) text(name, *value);
  }

 private:
  std::string& out_;
  bool first_ = true;
};

}  // namespace c2pa::json
