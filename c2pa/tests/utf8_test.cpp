/*
 * Compares to_lower with expected UTF-8 text, including mappings that change the number of code
 * points or depend on neighbouring letters.
 */
#include "c2pa/utf8.hpp"

#include <gtest/gtest.h>

namespace c2pa::utf8 {
namespace {

TEST(Utf8, ToLowerIsFullUnicodeLowerCasing) {
  struct Case {
    std::string_view name;
    std::string_view text;
    std::string_view lower;
  };
  // In the case with invalid bytes the literal is split after \xFF, because a hex escape takes in
  // every hex digit that follows and B is one.
  const Case kCases[] = {
      {"ASCII", "PHOTO.JPG Quelt", "photo.jpg quelt"},
      {"Latin with accents", "ÉCLAIR Ÿ", "éclair ÿ"},
      {"capital sharp s", "STRAẞE", "straße"},
      {"titlecase digraph", "ǅ", "ǆ"},
      {"Cyrillic", "МОСКВА", "москва"},
      {"dotted capital I becomes two code points", "İ", "i\u0307"},
      {"sigma at the end of a word is final", "ΟΔΟΣ", "οδος"},
      {"sigma inside a word is not", "ΣΑΣ ΚΑΙ", "σας και"},
      {"sigma after an apostrophe still ends the word", "ΑΣ'", "ας'"},
      {"a sigma alone is not final", "Σ", "σ"},
      {"bytes that are not UTF-8 are kept",
       "A\xFF"
       "B",
       "a\xFF"
       "b"},
      {"empty", "", ""},
  };
  for (const auto& c : kCases) EXPECT_EQ(to_lower(c.text), c.lower) << c.name;
}

}  // namespace
}  // namespace c2pa::utf8
