/*
 * Rewrites a text in the escaped forms that links and JSON give it. Three escapers do the work,
 * and `writings_of` combines them into a list of named forms; in a nested call the inner escape is
 * applied first.
 */
#include "support/escapes.hpp"

#include <cstdio>

namespace pryv_test {

std::string percent_escaped(std::string_view text, bool upper_case) {
  std::string out;
  // Unsigned, because a negative char would be widened to an int and print as more than two
  // digits.
  for (const unsigned char c : text) {
    char escape[4];
    std::snprintf(escape, sizeof escape, upper_case ? "%%%02X" : "%%%02x", c);
    out += escape;
  }
  return out;
}

std::string json_escaped(std::string_view text, bool html_safe) {
  std::string out;
  for (const char c : text) {
    // JSON permits an escaped slash without requiring it. Control characters pass unchanged, so
    // the result fits a JSON string just for text without them.
    if (c == '"' || c == '\\' || c == '/') {
      out += '\\';
      out += c;
    } else if (html_safe && (c == '+' || c == '<' || c == '>' || c == '&')) {
      char escape[8];
      std::snprintf(escape, sizeof escape, "\\u%04x", static_cast<unsigned>(c));
      out += escape;
    } else {
      out += c;
    }
  }
  return out;
}

std::string every_character_json_escaped(std::string_view text) {
  std::string out;
  // Goes byte by byte, so the escapes name the right characters for ASCII text alone; a two-byte
  // UTF-8 character would become two escapes.
  for (const unsigned char c : text) {
    char escape[8];
    std::snprintf(escape, sizeof escape, "\\u%04X", static_cast<unsigned>(c));
    out += escape;
  }
  return out;
}

std::vector<Writing> writings_of(std::string_view text) {
  std::string percent_alone;
  // "a%2Fb" becomes "a%252Fb", which one decoding turns back into the text.
  for (const char c : text) percent_alone += c == '%' ? std::string("%25") : std::string(1, c);
  const std::string html_safe = json_escaped(text, true);
  // A slash quoted twice shows the nesting: / becomes \/ and then \\\/.
  return {
      {"as sent", std::string(text)},
      {"escaped in a JSON string", json_escaped(text)},
      {"escaped by an encoder that keeps JSON safe in HTML", html_safe},
      {"every character a JSON escape", every_character_json_escaped(text)},
      {"every character percent-escaped", percent_escaped(text)},
      {"every character percent-escaped in lower case", percent_escaped(text, false)},
      {"the percent sign alone escaped", percent_alone},
      {"JSON in a link", percent_escaped(html_safe, false)},
      {"a link in JSON", every_character_json_escaped(percent_escaped(text))},
      {"escaped twice for a link", percent_escaped(percent_escaped(text), false)},
      {"JSON quoted in JSON", json_escaped(html_safe)},
      {"JSON in a link quoted in JSON", json_escaped(percent_escaped(html_safe))},
  };
}

}  // namespace pryv_test
