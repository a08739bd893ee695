// The ways services, gateways and the JSON encoders in common use write a text that they quote,
// for the tests of what the service must still recognise under them.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace pryv_test {

// Every byte as "%XX", in upper or lower case.
std::string percent_escaped(std::string_view text, bool upper_case = true);

// Escaped for a JSON string: '"', '\' and '/' with a backslash, and, as encoders that keep JSON
// safe inside HTML do, "+ < > &" as "\u002b" and the like.
std::string json_escaped(std::string_view text, bool html_safe = false);

// Every byte as "\u00XX".
std::string every_character_json_escaped(std::string_view text);

struct Writing {
  std::string name;
  std::string text;
};

// `text` as sent, and in each of the writings above, alone and within one another (JSON in a
// link, a link in JSON, escaped twice for a link, JSON quoted in JSON), the percent sign alone
// escaped, and JSON in a link quoted in JSON again.
std::vector<Writing> writings_of(std::string_view text);

}  // namespace pryv_test
