/*
 * Writes JSON in compact form, without added spaces or line breaks, at the end of a string the
 * caller owns. append_value walks arrays and objects by recursion and sends text through
 * append_string, while ObjectWriter places the commas between members.
 */
#include <nlohmann/json.hpp>

#include "c2pa/json.hpp"

namespace c2pa::json {

void append_string(std::string& out, std::string_view text) {
  static constexpr char kHex[] = "0123456789abcdef";
  out += '"';
  for (unsigned char c : text) {
    switch (c) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\b':
        out += "\\b";
        break;
      case '\t':
        out += "\\t";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\f':
        out += "\\f";
        break;
      case '\r':
        out += "\\r";
        break;
      default:
        if (c < 0x20) {
          out += "\\u00";
          out += kHex[c >> 4];
          out += kHex[c & 0xf];
        } else {
          out += static_cast<char>(c);
        }
    }
  }
  out += '"';
}

void append_value(std::string& out, const nlohmann::json& value) {
  switch (value.type()) {
    case nlohmann::json::value_t::string:
      append_string(out, value.get_ref<const std::string&>());
      break;
    case nlohmann::json::value_t::array: {
      out += '[';
      bool first = true;
      for (const auto& element : value) {
        if (!first) out += ',';
        first = false;
        append_value(out, element);
      }
      out += ']';
      break;
    }
    case nlohmann::json::value_t::object: {
      ObjectWriter object(out);
      // key returns the output string with the name and colon already written, so the member's
      // value lands directly after them.
      for (const auto& [key, member] : value.items()) append_value(object.key(key), member);
      break;
    }
    default:
      // Numbers, booleans and null, as the JSON library spells them.
      out += value.dump();
  }
}

std::string& ObjectWriter::key(std::string_view name) {
  if (!first_) out_ += ',';
  first_ = false;
  append_string(out_, name);
  out_ += ':';
  return out_;
}

}  // namespace c2pa::json
