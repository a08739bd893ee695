#include "query.hpp"

#include <algorithm>

#include "c2pa/utf8.hpp"

namespace pryv_helper::query {

namespace {

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

std::string backquoted(std::string_view text) {
  std::string out(1, '`');
  out += text;
  out += '`';
  return out;
}

std::optional<std::string> check_value(const Field& field, const std::string& value) {
  switch (field.kind) {
    case FieldKind::Text:
      // The text fields name files, and the service must act on the file named or on none. The
      // system would read a name only up to a NUL, which names another file. Bytes that are no
      // UTF-8 could name a file as they are, but the answers and the log carry the name as text:
      // any text made of them would be another name, a file of which may stand beside it.
      if (value.find('\0') != std::string::npos) {
        return "a NUL byte in field " + backquoted(field.name);
      }
      if (!c2pa::utf8::is_valid(value)) {
        return "bytes that are not UTF-8 in field " + backquoted(field.name);
      }
      return std::nullopt;
    case FieldKind::YesNo:
      if (value == "true" || value == "false") return std::nullopt;
      return "provided string was not `true` or `false`";
    case FieldKind::Word: {
      if (std::ranges::find(field.words, value) != field.words.end()) return std::nullopt;
      std::string message =
          "unknown variant " + backquoted(c2pa::utf8::lossy(value)) + ", expected one of ";
      for (std::size_t i = 0; i < field.words.size(); ++i) {
        if (i > 0) message += ", ";
        message += backquoted(field.words[i]);
      }
      return message;
    }
  }
  return std::nullopt;
}

}  // namespace

std::string form_decode(std::string_view text) {
  std::string bytes;
  bytes.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (c == '+') {
      bytes += ' ';
    } else if (c == '%' && i + 2 < text.size() && hex_value(text[i + 1]) >= 0 &&
               hex_value(text[i + 2]) >= 0) {
      bytes += static_cast<char>(hex_value(text[i + 1]) * 16 + hex_value(text[i + 2]));
      i += 2;
    } else {
      bytes += c;
    }
  }
  return bytes;
}

std::expected<std::map<std::string, std::string, std::less<>>, std::string> read(
    std::string_view query, std::span<const Field> fields) {
  std::map<std::string, std::string, std::less<>> values;
  std::size_t start = 0;
  while (start <= query.size()) {
    std::size_t end = query.find('&', start);
    if (end == std::string_view::npos) end = query.size();
    std::string_view pair = query.substr(start, end - start);
    start = end + 1;
    if (pair.empty()) continue;
    std::size_t eq = pair.find('=');
    std::string key = form_decode(pair.substr(0, eq));
    std::string value = eq == std::string_view::npos ? std::string() : form_decode(pair.substr(eq + 1));
    auto field = std::ranges::find(fields, key, &Field::name);
    if (field == fields.end()) continue;
    if (values.contains(key)) return std::unexpected("duplicate field " + backquoted(key));
    if (auto message = check_value(*field, value)) return std::unexpected(*message);
    values.emplace(std::move(key), std::move(value));
  }
  for (const auto& field : fields) {
    if (field.required && !values.contains(field.name)) {
      return std::unexpected("missing field " + backquoted(field.name));
    }
  }
  return values;
}

}  // namespace pryv_helper::query
