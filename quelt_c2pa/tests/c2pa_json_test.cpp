// The C2PA records in the service's JSON: read from an embed body, written back into a
// describe answer.
#include "quelt_c2pa/c2pa_json.hpp"

#include <gtest/gtest.h>

#include <functional>

namespace quelt_c2pa {
namespace {

// Reads the text as R and writes it back, or gives the reading error.
template <class R>
std::string round_trip(std::string_view text) {
  auto record =
      c2pa::json::parse_whole<R>({reinterpret_cast<const std::uint8_t*>(text.data()), text.size()});
  // The error text takes the place of the output, so that one expected column serves both for
  // records that are read and for those that are refused.
  if (!record) return record.error().fmt();
  std::string out;
  write_json(out, *record);
  return out;
}

// One row of the table: the input is read as the record type that round_trip was instantiated for,
// and expected holds either the JSON written back or the full error text with its position.
struct Case {
  std::string_view name;
  std::function<std::string(std::string_view)> round_trip;
  std::string_view input;
  std::string_view expected;
};

// The expected texts fix the position in an error as well as its wording. In `{"url":"u"}` a
// missing field is reported at column 11, the closing brace. A repeated `alg` is reported at
// column 27, the closing quote of the second key, before its value is read. A hash element of 256
// is reported at column 22, its last digit.
TEST(C2paRecordsJson, ReadAndWriteBackAsTheTable) {
  // The hash may come as numbers or as a string, whose UTF-8 bytes are taken: "abc" gives 97, 98,
  // 99, and the escape for U+00FF gives the two bytes 195, 191. It is written back as numbers in
  // either case. The array form takes its elements in the order url, alg, hash, and an alg of null
  // is left out of the output.
  auto H = round_trip<c2pa::HashedUri>;
  // In array form all three elements must be there, with null for those without a value: two are
  // an invalid length, and a fourth is trailing characters.
  auto V = round_trip<c2pa::ValidationStatus>;
  // The value must fit in eight unsigned bits. 300 and -1 are invalid values, while 2.5 is an
  // invalid type, so the two kinds of mistake give different messages.
  auto R = round_trip<c2pa::ReviewRating>;
  // No field is required, so `{}` is a valid actor and is written back as such. An entry of the
  // credentials list can't be null, though.
  auto A = round_trip<c2pa::Actor>;
  auto D = round_trip<c2pa::DataSource>;
  // Entries without a field of their own are kept, even with a null value, and written after the
  // named fields in key order, nested objects included. Repeating such an entry keeps the later
  // value, whereas repeating a named field is an error. Unlike a hashed uri or a status, metadata
  // has no array form.
  auto M = round_trip<c2pa::Metadata>;
  const Case cases[] = {
      {"hashed uri without alg", H, R"({"url":"u","hash":[1,2,255]})",
       R"({"url":"u","hash":[1,2,255]})"},
      {"hashed uri with alg", H, R"({"url":"u","alg":"sha256","hash":[1,2,255]})",
       R"({"url":"u","alg":"sha256","hash":[1,2,255]})"},
      {"empty hash", H, R"({"url":"u","hash":[]})", R"({"url":"u","hash":[]})"},
      {"hash from a string", H, R"({"url":"u","hash":"abc"})", R"({"url":"u","hash":[97,98,99]})"},
      {"hash from an escaped string", H, R"({"url":"u","hash":"\u00ff"})",
       R"({"url":"u","hash":[195,191]})"},
      {"keys in any order, alg null", H, R"({"hash":[1],"url":"u","alg":null})",
       R"({"url":"u","hash":[1]})"},
      {"keys are case-sensitive", H, R"({"url":"u","URL":"v","hash":[]})",
       R"({"url":"u","hash":[]})"},
      {"array form", H, R"(["u","a",[7]])", R"({"url":"u","alg":"a","hash":[7]})"},
      {"hash missing", H, R"({"url":"u"})", "missing field `hash` at line 1 column 11"},
      {"url missing", H, R"({"hash":[]})", "missing field `url` at line 1 column 11"},
      {"alg twice", H, R"({"url":"u","alg":null,"alg":"sha256","hash":[]})",
       "duplicate field `alg` at line 1 column 27"},
      {"hash element 256", H, R"({"url":"u","hash":[256]})",
       "invalid value: integer `256`, expected u8 at line 1 column 22"},
      {"hash a number", H, R"({"url":"u","hash":1})",
       "invalid type: integer `1`, expected byte array at line 1 column 19"},
      {"hashed uri a string", H, R"("u")",
       "invalid type: string \"u\", expected struct HashedUri at line 1 column 3"},
      {"hashed uri from nothing", H, "  ", "EOF while parsing a value at line 1 column 2"},
      {"hashed uri from no value", H, "?", "expected value at line 1 column 1"},
      {"status as an array", V, R"(["c", null, null])", R"({"code":"c"})"},
      {"status array one short", V, R"(["c", null])",
       "invalid length 2, expected struct ValidationStatus with 3 elements at line 1 column 11"},
      {"status array one long", V, R"(["c", null, null, null])",
       "trailing characters at line 1 column 19"},
      {"status array comma before ]", V, R"(["c", null, null,])",
       "trailing comma at line 1 column 18"},
      {"status all fields", V, R"({"explanation":"e","url":"u","code":"c"})",
       R"({"code":"c","url":"u","explanation":"e"})"},
      {"rating without explanation", R, "{}", "missing field `explanation` at line 1 column 2"},
      {"rating value 300", R, R"({"explanation":"e","value":300})",
       "invalid value: integer `300`, expected u8 at line 1 column 30"},
      {"rating value -1", R, R"({"explanation":"e","value":-1})",
       "invalid value: integer `-1`, expected u8 at line 1 column 29"},
      {"rating value 2.5", R, R"({"explanation":"e","value":2.5})",
       "invalid type: floating point `2.5`, expected u8 at line 1 column 30"},
      {"rating with code", R, R"({"value":3,"code":"k","explanation":"e"})",
       R"({"explanation":"e","code":"k","value":3})"},
      {"actor empty", A, "{}", "{}"},
      {"actor credential null", A, R"({"credentials":[null]})",
       "invalid type: null, expected struct HashedUri at line 1 column 20"},
      {"actor with credentials", A, R"({"credentials":[{"url":"u","hash":[]}],"identifier":"i"})",
       R"({"identifier":"i","credentials":[{"url":"u","hash":[]}]})"},
      {"data source", D, R"({"type":"t","actors":[{}]})", R"({"type":"t","actors":[{}]})"},
      {"metadata keeps other entries in key order", M,
       R"({"dateTime":"d","foo":{"b":1,"a":[true,null]},"bar":null})",
       R"({"dateTime":"d","bar":null,"foo":{"a":[true,null],"b":1}})"},
      {"metadata keeps the later of a repeated entry", M, R"({"x":1,"x":"\/\t"})",
       R"({"x":"/\t"})"},
      {"metadata empty ratings list", M, R"({"reviewRatings":[]})", R"({"reviewRatings":[]})"},
      {"metadata all named keys", M,
       R"({"data_source":{"type":"t"},"reference":{"url":"u","hash":[1]},"dateTime":"d","reviewRatings":[{"explanation":"e","value":1}]})",
       R"({"reviewRatings":[{"explanation":"e","value":1}],"dateTime":"d","reference":{"url":"u","hash":[1]},"data_source":{"type":"t"}})"},
      {"metadata dateTime a number", M, R"({"dateTime":5})",
       "invalid type: integer `5`, expected a string at line 1 column 13"},
      {"metadata dateTime twice", M, R"({"dateTime":"a","dateTime":"b"})",
       "duplicate field `dateTime` at line 1 column 26"},
      {"metadata as an array", M, "[]",
       "invalid type: sequence, expected struct Metadata at line 1 column 0"},
  };
  // EXPECT lets the remaining rows run after a failure, and the name tells which row it was.
  for (const auto& c : cases) EXPECT_EQ(c.round_trip(c.input), c.expected) << c.name;
}

TEST(C2paRecordsJson, MetadataToJsonWritesAnEmptyRecordAsBraces) {
  // A record with nothing set must still give a JSON object, not an empty text or null.
  EXPECT_EQ(metadata_to_json({}), "{}");
}

}  // namespace
}  // namespace quelt_c2pa
