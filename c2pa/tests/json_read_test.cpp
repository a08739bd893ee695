// The JSON text reader: its syntax messages and the record forms, each with the position at
// which the failure is reported.
#include <gtest/gtest.h>

#include "c2pa/json_reader.hpp"
#include "support/bytes.hpp"

namespace c2pa::json {
namespace {

// A record of the value kinds the local API's records use.
struct Item {
  // A member that is not an optional has to be present in the text: `{}` is refused over `name`,
  // and `{"name":"a"}` over `size`.
  std::string name;
  // Both an absent key and a null leave this empty. A null still counts as the key having been
  // seen, so `{"flag":null,"flag":null}` is refused as a duplicate.
  std::optional<bool> flag;
  // The 0 only initialises the member. Input without `size` is refused, so a `size=0` in an
  // expected text was read from the input.
  std::uint64_t size = 0;
  // Filled either from a string, whose UTF-8 bytes are taken as they are, or from a list of
  // integers from 0 to 255.
  std::optional<std::vector<std::uint8_t>> bytes;

  static ReadResult<Item> read_json(Reader& reader) {
    // The order of this table is part of the format. It gives each member its place in the array
    // form, so `["a",null,7,null]` sets `name` to a and `size` to 7, and it decides which missing
    // field is named first. The number of entries shows up in the message for a short array.
    static constexpr FieldSpec kFields[] = {
        field<&Item::name>("name"),
        field<&Item::flag>("flag"),
        field<&Item::size>("size"),
        field<&Item::bytes>("bytes"),
    };
    // The name given here is what the messages print after "expected struct".
    return read_record<Item>(reader, {"Item", kFields});
  }
};

// The span only borrows the text, so the string behind it has to live until the parse is over.
std::span<const std::uint8_t> bytes_of(std::string_view text) {
  return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

// Success and failure both end as one string, so one column of the table covers both. dump()
// writes a normal form: blanks are gone and object keys are sorted, which is why
// `{"b":1,"a":2,"a":3}` is expected as `{"a":3,"b":1}`.
std::string read_value(std::string_view text) {
  auto value = parse_whole<nlohmann::json>(bytes_of(text));
  return value ? value->dump() : value.error().fmt();
}

std::string read_item(std::string_view text) {
  auto item = parse_whole<Item>(bytes_of(text));
  if (!item) return item.error().fmt();
  std::string out = item->name + " size=" + std::to_string(item->size);
  // Written only when the optional holds a value, so an absent flag and a false one give different
  // texts.
  if (item->flag) out += std::string(" flag=") + (*item->flag ? "true" : "false");
  if (item->bytes) out += " bytes=" + pryv_test::hex(*item->bytes);
  return out;
}

// The strings are owned because some rows join their input at run time; a view of such a temporary
// would dangle once the table is built.
struct Case {
  std::string name;
  std::string input;
  std::string expected;
};

TEST(JsonReader, SyntaxMessagesCarryTheirPosition) {
  // Lines count from 1 and the column is the number of bytes taken on the current line, so empty
  // text fails at column 0. The offending byte is included: `x` fails at column 1. Bad UTF-8 is
  // reported only after the closing quote, hence column 3 for a three-byte text.
  // 18446744073709551615 is the largest 64-bit integer; one more turns into a floating point
  // value, as does `-0`.
  const Case cases[] = {
      {"empty text", "", "EOF while parsing a value at line 1 column 0"},
      {"blank text", "  \n ", "EOF while parsing a value at line 2 column 1"},
      {"open list", "[1,2", "EOF while parsing a list at line 1 column 4"},
      {"open object", R"({"a":1)", "EOF while parsing an object at line 1 column 6"},
      {"open string", R"("abc)", "EOF while parsing a string at line 1 column 4"},
      {"open escape", R"("\u12)", "EOF while parsing a string at line 1 column 5"},
      {"missing colon", R"({"a" 1})", "expected `:` at line 1 column 6"},
      {"missing comma in a list", "[1 2]", "expected `,` or `]` at line 1 column 4"},
      {"missing comma in an object", R"({"a":1 "b":2})", "expected `,` or `}` at line 1 column 8"},
      {"no value", "x", "expected value at line 1 column 1"},
      {"no value on the third line", "[\n1,\nx]", "expected value at line 3 column 1"},
      {"cut literal", "tru", "EOF while parsing a value at line 1 column 3"},
      {"misspelt literal", "trux", "expected ident at line 1 column 4"},
      {"key not a string", "{1:2}", "key must be a string at line 1 column 2"},
      {"comma before ]", "[1,]", "trailing comma at line 1 column 4"},
      {"comma before }", R"({"a":1,})", "trailing comma at line 1 column 8"},
      {"second value", "1 2", "trailing characters at line 1 column 3"},
      {"leading zero", "01", "invalid number at line 1 column 2"},
      {"lone minus", "-", "EOF while parsing a value at line 1 column 1"},
      {"minus and a letter", "-a", "invalid number at line 1 column 2"},
      {"point at the end", "1.", "EOF while parsing a value at line 1 column 2"},
      {"point without digits", "1.e", "invalid number at line 1 column 3"},
      {"exponent without digits", "1e+x", "invalid number at line 1 column 4"},
      {"number too large", "1e400", "number out of range at line 1 column 5"},
      {"bad escape", R"("\x")", "invalid escape at line 1 column 3"},
      {"bad hex escape", R"("\u12G4")", "invalid escape at line 1 column 6"},
      {"high surrogate alone", R"("\uD800")", "unexpected end of hex escape at line 1 column 8"},
      {"low surrogate alone", R"("\uDC00")",
       "lone leading surrogate in hex escape at line 1 column 7"},
      {"high surrogate and no low", R"("\uD800\u0041")",
       "lone leading surrogate in hex escape at line 1 column 13"},
      {"bad UTF-8", "\"\xFF\"", "invalid unicode code point at line 1 column 3"},
      {"raw control character", "\"a\x01\"",
       "control character (\\u0000-\\u001F) found while parsing a string at line 1 column 3"},
      {"127 nested lists", std::string(127, '[') + std::string(127, ']'),
       std::string(127, '[') + std::string(127, ']')},
      {"128 nested lists", std::string(128, '[') + std::string(128, ']'),
       "recursion limit exceeded at line 1 column 128"},
      {"surrogate pair", R"("\uD83D\uDE00\n\/")", "\"\xF0\x9F\x98\x80\\n/\""},
      {"repeated key keeps the last, keys in order", R"({"b":1,"a":2,"a":3})", R"({"a":3,"b":1})"},
      {"integers and floats", "[0,-5,18446744073709551615,18446744073709551616,-0,2.5e0]",
       "[0,-5,18446744073709551615,1.8446744073709552e+19,-0.0,2.5]"},
  };
  for (const auto& c : cases) EXPECT_EQ(read_value(c.input), c.expected) << c.name;
}

TEST(JsonReader, RecordFormsAndTheirRefusals) {
  // At 200 levels this is deeper than the 128 at which the value reader gives up, so the row using
  // it shows that skipping an unknown key is not bound by that limit.
  const std::string deep = std::string(200, '[') + std::string(200, ']');
  // A duplicate is reported at the end of the second key, before its value is read: in
  // `{"name":"a","name":"b"}` that key ends at column 18. A missing field is known only once the
  // object closes, so `{"name":"a"}` fails at column 12, its last byte.
  const Case cases[] = {
      {"object", R"({"size":1,"name":"a","flag":true})", "a size=1 flag=true"},
      {"array", R"(["a",null,7,null])", "a size=7"},
      {"null optional is none", R"({"name":"a","flag":null,"size":0})", "a size=0"},
      {"unknown key, deeply nested, skipped", R"({"x":)" + deep + R"(,"name":"a","size":0})",
       "a size=0"},
      {"unknown key malformed", R"({"x":[1,],"name":"a","size":0})",
       "trailing comma at line 1 column 9"},
      {"missing field after the brace", "{}", "missing field `name` at line 1 column 2"},
      {"first missing required field", R"({"name":"a"})",
       "missing field `size` at line 1 column 12"},
      {"duplicate field", R"({"name":"a","name":"b"})",
       "duplicate field `name` at line 1 column 18"},
      {"duplicate null field", R"({"flag":null,"flag":null})",
       "duplicate field `flag` at line 1 column 19"},
      {"short array", R"(["a"])",
       "invalid length 1, expected struct Item with 4 elements at line 1 column 5"},
      {"long array", R"(["a",null,1,null,2])", "trailing characters at line 1 column 18"},
      {"array comma before ]", R"(["a",null,1,null,])", "trailing comma at line 1 column 18"},
      {"record null", "null", "invalid type: null, expected struct Item at line 1 column 4"},
      {"record a number", "5",
       "invalid type: integer `5`, expected struct Item at line 1 column 1"},
      {"text a number", R"({"name":5})",
       "invalid type: integer `5`, expected a string at line 1 column 9"},
      {"size negative", R"({"name":"a","size":-1})",
       "invalid value: integer `-1`, expected usize at line 1 column 21"},
      {"size a fraction", R"({"name":"a","size":2.5})",
       "invalid type: floating point `2.5`, expected usize at line 1 column 22"},
      {"size above 64 bits", R"({"name":"a","size":18446744073709551616})",
       "invalid type: floating point `18446744073709552000`, expected usize at line 1 column 39"},
      {"size at its top", R"({"name":"a","size":18446744073709551615})",
       "a size=18446744073709551615"},
      {"flag a text", R"({"name":"a","flag":"true"})",
       "invalid type: string \"true\", expected a boolean at line 1 column 25"},
      {"flag misspelt", R"({"name":"a","flag":tru})", "expected ident at line 1 column 23"},
      {"flag null misspelt", R"({"name":"a","flag":nul})", "expected ident at line 1 column 23"},
      {"bytes from a text, unchecked", R"({"name":"a","size":0,"bytes":"a\u00ff"})",
       "a size=0 bytes=61C3BF"},
      {"bytes from integers", R"({"name":"a","size":0,"bytes":[1,2,255]})",
       "a size=0 bytes=0102FF"},
      {"byte above 255", R"({"name":"a","size":0,"bytes":[1,256]})",
       "invalid value: integer `256`, expected u8 at line 1 column 35"},
      {"bytes an object", R"({"name":"a","size":0,"bytes":{}})",
       "invalid type: map, expected byte array at line 1 column 29"},
      {"trailing blanks", "{\"name\":\"a\",\"size\":0} \t\r\n", "a size=0"},
      {"trailing text", R"({"name":"a","size":0} x)", "trailing characters at line 1 column 23"},
  };
  for (const auto& c : cases) EXPECT_EQ(read_item(c.input), c.expected) << c.name;
}

TEST(JsonReader, ErrorWithoutPositionShowsOnlyItsMessage) {
  // Errors made from an already parsed value have no place in a text to point at; the message then
  // has to stand without the "at line" ending.
  JsonError error("missing field `url`");
  EXPECT_FALSE(error.has_position());
  EXPECT_EQ(error.fmt(), "missing field `url`");
  EXPECT_EQ(JsonError("m", 2, 5).fmt(), "m at line 2 column 5");
}

}  // namespace
}  // namespace c2pa::json
