// The record reader, from both sides: the forms a record is accepted in and every way it is
// refused, with the exact texts and offsets.
#include <gtest/gtest.h>

#include <functional>

#include "c2pa/assertions/ingredient.hpp"
#include "c2pa/assertions/metadata.hpp"
#include "c2pa/assertions/tst_container.hpp"
#include "c2pa/cbor/decoder.hpp"
#include "c2pa/hashed_uri.hpp"
#include "c2pa/validation_status.hpp"
#include "support/bytes.hpp"

namespace c2pa::cbor {
namespace {

using pryv_test::hex;
using pryv_test::unhex;

// A record of the field kinds that only the hash, Merkle and claim records use.
struct Probe {
  // A plain u32. The table pins its range: 4294967295 reads even when written in an 8-byte head,
  // while 4294967296 and -1 are refused with "expected u32".
  std::uint32_t small = 0;
  // Takes the whole unsigned 64-bit range. The row with eight FF bytes must come back as
  // 18446744073709551615.
  std::optional<std::uint64_t> big;
  // Accepts a CBOR boolean only. F5 reads as true, but the integer 1 is refused and not converted.
  std::optional<bool> flag;
  // Read as an array of integers, 83 01 02 03. Unlike the hash of HashedUri, which takes either
  // form, a byte string such as 43 010203 is refused here.
  std::optional<std::vector<std::uint8_t>> list;
  // A text that may stand behind a tag. The rows try D820 (tag 32) and D821 (tag 33), and both
  // give the bare text.
  std::optional<std::string> uri;
  // Keys must be texts, and a repeated key is not an error: the later value wins, so "a" sent as 1
  // and then as true ends as {"a":true}. Named record fields behave differently and refuse a
  // repeat.
  std::optional<JsonMap> hints;
  // An enum value that arrives in several shapes: its name, its index (0 for parentOf, 1 for
  // componentOf), a one-pair map from either to null, or a two-element array whose second element
  // is null or undefined.
  std::optional<IngredientRelationship> relationship;

  static DecodeResult<Probe> deserialize(Decoder& decoder) {
    // The order here is part of what is tested, because a field's position is also its integer
    // key: small is 0, big 1, and so on to relationship at 6. The table addresses Probe by these
    // indexes alone, so inserting or moving an entry changes the meaning of its rows.
    static constexpr FieldSpec kFields[] = {
        field<&Probe::small>("small"),
        field<&Probe::big>("big"),
        field<&Probe::flag>("flag"),
        field<&Probe::list, ByteList>("list"),
        field<&Probe::uri, UriText>("uri"),
        field<&Probe::hints>("hints"),
        field<&Probe::relationship>("relationship"),
    };
    return read_record<Probe>(decoder, {"Probe", kFields});
  }
};

// The CBOR text item of a short text, in hex.
std::string txt(std::string_view text) {
  // The length sits in the low five bits of the head byte, which works up to 23 bytes; from 24 on
  // the sum would mean a longer head or another type. "url" gives 0x63, followed by 75 72 6C. The
  // braces make a vector holding this one byte, not a vector of that size.
  std::vector<std::uint8_t> item{static_cast<std::uint8_t>(0x60 + text.size())};
  item.insert(item.end(), text.begin(), text.end());
  return hex(item);
}

// Builds deep nesting without long literals: "81" 125 times, followed by "80", is 125 one-element
// arrays around an empty one, 126 levels in all.
std::string repeat(std::string_view hex_bytes, int times) {
  std::string out;
  for (int i = 0; i < times; ++i) out += hex_bytes;
  return out;
}

// An absent text prints as "-", so a real text of "-" would look the same. Inputs should avoid
// that value.
std::string opt(const std::optional<std::string>& text) { return text.value_or("-"); }

// Printing the hash as hex makes its wire forms comparable. A byte string, a chunked byte string
// and an integer list of 1, 2, 3 all print 010203, and the text "abc" prints 616263.
std::string describe(const HashedUri& r) {
  return "url=" + r.url + " alg=" + opt(r.alg) + " hash=" + hex(r.hash);
}
// A null url and a missing url both print "-", which is how the rows show that null counts as
// absent.
std::string describe(const ValidationStatus& r) {
  return "code=" + r.code + " url=" + opt(r.url) + " explanation=" + opt(r.explanation);
}
std::string describe(const TstContainer& r) {
  std::string out = "tokens=[";
  // A comma goes in before every token but the first. The first is recognised by the opening
  // bracket still being the last character, as hex digits never end in one.
  for (const auto& token : r.tst_tokens) out += (out.back() == '[' ? "" : ",") + hex(token.val);
  return out + "]";
}
std::string describe(const ReviewRating& r) {
  // The value goes through to_string so that a byte-sized integer prints as a number, 3, and not
  // as the character with that code.
  return r.explanation + "/" + opt(r.code) + "/" + std::to_string(r.value);
}
// Shows two fields only. The array row for this record carries a third element, an empty array,
// which has to be read but does not appear in the text compared.
std::string describe(const DataSource& r) {
  return "type=" + r.type + " details=" + opt(r.details);
}
std::string describe(const Actor& r) {
  // Only the number of credentials is printed, so a row cannot notice a difference in their
  // contents.
  return "identifier=" + opt(r.identifier) +
         " credentials=" + (r.credentials ? std::to_string(r.credentials->size()) : "-");
}
// Keys without a field of their own are gathered in the other map and shown as JSON, so a row
// proves both that dateTime and reviewRatings were taken out and that the rest was kept.
std::string describe(const Metadata& r) {
  std::string out = "dateTime=" + opt(r.date_time);
  if (r.review_ratings) {
    out += " ratings=";
    // Each rating ends in ";", so the list stays readable with several entries. This call needs
    // the ReviewRating overload to be declared earlier.
    for (const auto& rating : *r.review_ratings) out += describe(rating) + ";";
  }
  return out + " other=" + nlohmann::json(r.other).dump();
}
// The number is printed in every case and the optional fields only when they hold a value. A row
// expecting "small=0 flag=true" therefore also checks that nothing else was set.
std::string describe(const Probe& r) {
  std::string out = "small=" + std::to_string(r.small);
  if (r.big) out += " big=" + std::to_string(*r.big);
  // The std::string is needed because two character pointers cannot be added.
  if (r.flag) out += std::string(" flag=") + (*r.flag ? "true" : "false");
  if (r.list) out += " list=" + hex(*r.list);
  if (r.uri) out += " uri=" + *r.uri;
  if (r.hints) out += " hints=" + nlohmann::json(*r.hints).dump();
  if (r.relationship) {
    // Whatever is not ParentOf prints as componentOf, so a third enum value would need its own
    // branch here.
    out += *r.relationship == IngredientRelationship::ParentOf ? " parentOf" : " componentOf";
  }
  return out;
}

// Decodes a whole buffer as R: the record described, or the error's display text.
template <class R>
std::string decode(std::string_view input) {
  // Table inputs have spaces between groups of bytes, so this relies on unhex skipping them.
  auto bytes = unhex(input);
  auto record = decode_cbor_record<R>(bytes);
  // Success and failure share one string, so a row needs a single expected text. Input that is
  // wrongly accepted fails by showing the record where the error was expected. New describe
  // overloads belong above this template, since ordinary lookup of the name happens where the
  // template is defined.
  return record ? describe(*record) : record.error().fmt();
}

struct Case {
  std::string name;
  // Every decode<R> has the same signature whatever R is, which lets one table mix rows for
  // different record types.
  std::function<std::string(std::string_view)> decode;
  std::string input;
  // Either the output of describe or the full error text, offset included where the error prints
  // one.
  std::string expected;
};

// Complete encoded items with their head bytes, ready to be joined into a map: kUrl is 63 75 72
// 6C. They are built during static initialization, and cases() is called later, from a test body.
const std::string kUrl = txt("url"), kAlg = txt("alg"), kHash = txt("hash");
const std::string kU = txt("u");

// Offsets in the expected texts count bytes consumed when the fault is found. For a stray byte
// after a 13-byte record, that byte has been read, giving 14. A definite array of four stops after
// its third element, giving 8. The indefinite one must first read the next byte to look for the
// break, giving 9. Changing the length of a key or value in a row shifts its offset.
std::vector<Case> cases() {
  auto H = decode<HashedUri>;
  auto V = decode<ValidationStatus>;
  auto T = decode<TstContainer>;
  auto M = decode<Metadata>;
  auto R = decode<ReviewRating>;
  auto D = decode<DataSource>;
  auto A = decode<Actor>;
  auto P = decode<Probe>;
  const std::string full = "url=u alg=sha256 hash=010203";
  // Shared by many rows on purpose: maps, arrays, tagged and indefinite forms must all yield this
  // same record.
  const std::string no_alg = "url=u alg=- hash=010203";
  const std::string code_c = "A1" + txt("code") + txt("c");
  // The head A2 promises two pairs, so a row must append exactly one key and one value, such as
  // "02 F5".
  const std::string probe = "A2 00 00 ";  // small = 0, then one more field
  // These four bytes put the relationship value at offset 4. That explains the array rows: "80"
  // fails at 5, "81 00" at 6, and "83 00 F6 00" at 7, before its extra element.
  const std::string relationship = probe + "06 ";
  // Several rows work in pairs around a limit. With the record's map as one level, 126 nested
  // arrays pass and 127 fail. Other rows fix which fault wins: with url and hash both missing, url
  // is named, and a duplicate dateTime is reported ahead of an earlier integer key. A null still
  // counts as a first occurrence, so a second alg is a duplicate. The list declaring 2^64-1
  // credentials must end in a plain EOF, so that count cannot be used as a size to allocate.
  return {
      // Forms that read.
      {"text keys", H, "A3" + kUrl + kU + kAlg + txt("sha256") + kHash + "43010203", full},
      {"index keys", H, "A3 00" + kU + "01" + txt("sha256") + "02 43010203", full},
      {"byte-string keys", H,
       "A3 43 75726C" + kU + "43 616C67" + txt("sha256") + "44 68617368 43010203", full},
      {"keys in any order, indefinite map", H, "BF" + kHash + "43010203" + kUrl + kU + "FF",
       no_alg},
      {"record behind a tag", H, "D818 A2" + kUrl + kU + kHash + "43010203", no_alg},
      {"array with a null alg", H, "83" + kU + "F6 43010203", no_alg},
      {"indefinite array", H, "9F" + kU + "F6 43010203 FF", no_alg},
      {"unknown keys skipped, even twice", H,
       "A6" + kUrl + kU + "03 00" + txt("URL") + txt("v") + txt("extra") + "80" + txt("extra") +
           "A0" + kHash + "43010203",
       no_alg},
      {"alg null is absent", H, "A3" + kUrl + kU + kAlg + "F6" + kHash + "43010203", no_alg},
      {"hash as a text", H, "A2" + kUrl + kU + kHash + txt("abc"), "url=u alg=- hash=616263"},
      {"hash as integers", H, "A2" + kUrl + kU + kHash + "83 01 02 03", no_alg},
      {"hash as an indefinite byte string", H, "A2" + kUrl + kU + kHash + "5F 4101 420203 FF",
       no_alg},
      {"126 nested arrays under an unknown key", H,
       "A3" + kUrl + kU + kHash + "43010203" + txt("x") + repeat("81", 125) + "80", no_alg},
      {"text key in two chunks", T, "A1 7F 63747374 66546F6B656E73 FF 80", "tokens=[]"},

      // Refusals of the forms.
      {"empty buffer", H, "", "EOF while parsing a value"},
      {"one stray byte after the record", H, "A2" + kUrl + kU + kHash + "40 00",
       "trailing data at offset 14"},
      {"array one short", H, "82" + kU + "F6",
       "invalid length 2, expected struct HashedUri with 3 elements"},
      {"array one long", H, "84" + kU + "F6 43010203 00", "trailing data at offset 8"},
      {"indefinite array one long", H, "9F" + kU + "F6 43010203 00 FF",
       "trailing data at offset 9"},
      {"indefinite array without its break", H, "9F" + kU + "F6 43010203",
       "EOF while parsing an array at offset 8"},
      {"digest where alg stands", H, "82" + kU + "42 FFFE",
       "invalid value: byte array, expected a string"},
      {"url twice", H, "A2" + kUrl + kU + kUrl + txt("v"), "duplicate field `url`"},
      {"url by name and by index", H, "A2" + kUrl + kU + "00" + txt("v"), "duplicate field `url`"},
      {"alg null, then again", H, "A3" + kAlg + "F6" + kAlg + txt("x") + kUrl + kU,
       "duplicate field `alg`"},
      {"hash missing", H, "A1" + kUrl + kU, "missing field `hash`"},
      {"url and hash missing", H, "A0", "missing field `url`"},
      {"hash element above 255", H, "A2" + kUrl + kU + kHash + "82 01 190100",
       "invalid value: integer `256`, expected u8"},
      {"undefined in an optional text", H, "A3" + kUrl + kU + kAlg + "F7" + kHash + "40",
       "invalid type: null, expected a string"},
      {"null record", H, "F6", "invalid type: null, expected struct HashedUri"},
      {"integer record", H, "05", "invalid type: integer `5`, expected struct HashedUri"},
      {"text record", H, txt("a\"b"), "invalid type: string \"a\\\"b\", expected struct HashedUri"},
      {"negative key", H, "A1 20 00", "invalid type: integer `-1`, expected field identifier"},
      {"float key", H, "A1 F93E00 00",
       "invalid type: floating point `1.5`, expected field identifier"},
      {"bad UTF-8 in a skipped value", H, "A3" + kUrl + kU + txt("x") + "61 FF" + kHash + "40",
       "invalid UTF-8 at offset 10"},
      {"127 nested arrays under an unknown key", H,
       "A3" + kUrl + kU + kHash + "43010203" + txt("x") + repeat("81", 126) + "80",
       "recursion limit exceeded at offset 145"},
      {"127 nested tags under an unknown key", H, "A2" + txt("x") + repeat("C6", 127) + "00",
       "recursion limit exceeded at offset 130"},
      {"break where an item starts", H, "A1" + kUrl + "FF", "unexpected code at offset 6"},
      {"reserved initial byte", H, "1C", "unassigned type at offset 1"},
      {"string length past 64 bits", H, "A1" + kUrl + "7B FFFFFFFFFFFFFFFF",
       "length out of range at offset 14"},
      {"string past the end", H, "A1" + kUrl + "65 616263",
       "EOF while parsing a value at offset 9"},
      {"byte-string chunk in an indefinite text", T, "A1 7F 63747374 41 54 FF 80",
       "unexpected code at offset 7"},
      {"huge declared list with nothing after it", A,
       "A1" + txt("credentials") + "9B FFFFFFFFFFFFFFFF", "EOF while parsing a value at offset 22"},

      // Validation statuses.
      {"status with code only", V, code_c, "code=c url=- explanation=-"},
      {"status url null", V, "A2" + txt("code") + txt("c") + kUrl + "F6",
       "code=c url=- explanation=-"},
      {"status with an unknown array", V, "A2" + txt("code") + txt("c") + txt("x") + "82 01 02",
       "code=c url=- explanation=-"},
      {"status url undefined", V, "A2" + txt("code") + txt("c") + kUrl + "F7",
       "invalid type: null, expected a string"},
      {"status url null twice", V, "A3" + txt("code") + txt("c") + kUrl + "F6" + kUrl + "F6",
       "duplicate field `url`"},
      {"status code twice", V, "A2" + txt("code") + txt("c") + txt("code") + txt("c"),
       "duplicate field `code`"},
      {"status with url only", V, "A1" + kUrl + kU, "missing field `code`"},

      // Time-stamp containers.
      {"no tokens", T, "A1" + txt("tstTokens") + "80", "tokens=[]"},
      {"tokens as map and array", T,
       "A1" + txt("tstTokens") + "82 A1" + txt("val") + "43010203 81 43010203",
       "tokens=[010203,010203]"},
      {"unknown key beside the tokens", T, "A2" + txt("x") + "01" + txt("tstTokens") + "80",
       "tokens=[]"},
      {"token without val", T, "A1" + txt("tstTokens") + "81 A0", "missing field `val`"},
      {"token as an empty array", T, "A1" + txt("tstTokens") + "81 80",
       "invalid length 0, expected struct TstToken with 1 element"},
      {"tokens not an array", T, "A1" + txt("tstTokens") + "A0",
       "invalid type: map, expected a sequence"},

      // Metadata and its records.
      {"metadata as an array", M, "80", "invalid type: sequence, expected struct Metadata"},
      {"metadata keeps the later of a repeated key", M, "A2" + txt("a") + "01" + txt("a") + "02",
       "dateTime=- other={\"a\":2}"},
      {"metadata named and other keys", M,
       "BF" + txt("dateTime") + txt("d") + txt("reviewRatings") + "81 A2" + txt("explanation") +
           txt("e") + txt("value") + "03" + txt("x") + "05 FF",
       "dateTime=d ratings=e/-/3; other={\"x\":5}"},
      {"metadata integer key", M, "A1 01" + txt("x"),
       "invalid type: integer `1`, expected a string"},
      {"metadata byte-string value", M, "A1" + txt("b") + "41 01",
       "invalid type: byte array, expected any valid JSON value"},
      {"metadata NaN value is null", M, "A1" + txt("n") + "F9 7E00",
       "dateTime=- other={\"n\":null}"},
      {"metadata object with byte-string keys", M, "A1" + txt("o") + "A2" + txt("a") + "01 4162 02",
       "dateTime=- other={\"o\":{\"a\":1,\"b\":2}}"},
      {"metadata object whose first key is bytes", M, "A1" + txt("o") + "A1 4161 01",
       "invalid type: byte array, expected a string key"},
      {"metadata integer below 64 bits", M, "A1" + txt("n") + "3B FFFFFFFFFFFFFFFF",
       "invalid value: integer `-18446744073709551616`, expected any valid JSON value"},
      {"metadata dateTime twice", M, "A2" + txt("dateTime") + txt("d") + txt("dateTime") + txt("e"),
       "duplicate field `dateTime`"},
      {"a member fault comes before a bad other key", M,
       "A3 01 00" + txt("dateTime") + txt("d") + txt("dateTime") + txt("e"),
       "duplicate field `dateTime`"},
      {"rating without explanation and value", R, "A0", "missing field `explanation`"},
      {"rating value 300", R, "A2" + txt("explanation") + txt("e") + txt("value") + "19012C",
       "invalid value: integer `300`, expected u8"},
      {"rating value -1", R, "A2" + txt("explanation") + txt("e") + txt("value") + "20",
       "invalid value: integer `-1`, expected u8"},
      {"data source details null", D, "A2" + txt("type") + txt("t") + txt("details") + "F6",
       "type=t details=-"},
      {"data source as an array", D, "83" + txt("t") + txt("d") + "80", "type=t details=d"},
      {"actor identifier twice", A,
       "A2" + txt("identifier") + txt("i") + txt("identifier") + txt("j"),
       "duplicate field `identifier`"},

      // The other field kinds.
      {"u32 at its top in an 8-byte head", P, "A1 00 1B 00000000FFFFFFFF", "small=4294967295"},
      {"u32 overflow", P, "A1 00 1B 0000000100000000",
       "invalid value: integer `4294967296`, expected u32"},
      {"negative unsigned", P, "A1 00 20", "invalid value: integer `-1`, expected u32"},
      {"u64 by index", P, probe + "01 1B FFFFFFFFFFFFFFFF", "small=0 big=18446744073709551615"},
      {"boolean", P, probe + "02 F5", "small=0 flag=true"},
      {"integer for a boolean", P, probe + "02 01",
       "invalid type: integer `1`, expected a boolean"},
      {"byte list", P, probe + "03 83 010203", "small=0 list=010203"},
      {"byte string for a byte list", P, probe + "03 43 010203",
       "invalid type: byte array, expected a sequence"},
      {"uri under tag 32", P, probe + "04 D820" + kU, "small=0 uri=u"},
      {"uri under tag 33", P, probe + "04 D821" + kU, "small=0 uri=u"},
      {"text map keeps the later key", P, probe + "05 A2" + txt("a") + "01" + txt("a") + "F5",
       "small=0 hints={\"a\":true}"},
      {"text map with an integer key", P, probe + "05 A1 01 01",
       "invalid type: integer `1`, expected a string"},
      {"text map as an array", P, probe + "05 80", "invalid type: sequence, expected a map"},
      {"relationship by name", P, relationship + txt("componentOf"), "small=0 componentOf"},
      {"relationship by index", P, relationship + "01", "small=0 componentOf"},
      {"relationship in a map", P, relationship + "A1" + txt("componentOf") + "F6",
       "small=0 componentOf"},
      {"relationship in an array", P, relationship + "82 00 F7", "small=0 parentOf"},
      {"relationship in an indefinite array", P, relationship + "9F 00 F6 FF", "small=0 parentOf"},
      {"relationship index 2", P, relationship + "02",
       "invalid value: integer `2`, expected variant index 0 <= i < 2"},
      {"relationship name in the wrong case", P, relationship + txt("parentof"),
       "unknown variant `parentof`, expected `parentOf` or `componentOf`"},
      {"relationship empty array", P, relationship + "80", "array too short at offset 5"},
      {"relationship array of one", P, relationship + "81 00", "array too long at offset 6"},
      {"relationship array of three", P, relationship + "83 00 F6 00", "trailing data at offset 7"},
      {"tagged relationship map", P, relationship + "C1 A1 00 F6",
       "invalid type: map, expected variant identifier"},
      {"relationship boolean", P, relationship + "F5",
       "invalid type: boolean `true`, expected variant identifier"},
  };
}

TEST(CborRecordReader, AcceptsAndRefusesAsTheTable) {
  // EXPECT_EQ carries on after a mismatch, so one run reports every failing row, and the name
  // tells which row it was.
  for (const auto& c : cases()) EXPECT_EQ(c.decode(c.input), c.expected) << c.name;
}

// The table compares display text only. This checks the parts behind it: the kind, the numeric
// offset and the message.
TEST(CborRecordReader, ErrorCarriesKindOffsetAndMessage) {
  auto trailing = decode_cbor_record<HashedUri>(unhex("A2 63 75726C 61 75 64 68617368 40 00"));
  EXPECT_EQ(trailing.error().kind(), CborDecodeError::Kind::TrailingData);
  // The record takes 13 bytes and the stray 00 is the fourteenth, already read when the error is
  // made.
  EXPECT_EQ(trailing.error().offset(), 14u);
  // Here auto copies the error out of the temporary result, so it stays valid for the checks and
  // for the wrapping below.
  auto missing = decode_cbor_record<HashedUri>(unhex("A1 63 75726C 61 75")).error();
  EXPECT_EQ(missing.kind(), CborDecodeError::Kind::Message);
  // A message error has no position: its offset is 0, and its display text has no "at offset"
  // part.
  EXPECT_EQ(missing.offset(), 0u);
  EXPECT_EQ(missing.text(), "missing field `hash`");
  // The library's error carries it whole.
  Error wrapped(Error::Kind::CborError, std::make_shared<CborDecodeError>(missing));
  // The outer error adds no prefix or kind name. Its text is exactly that of the decode error it
  // holds.
  EXPECT_EQ(wrapped.fmt(), "missing field `hash`");
}

}  // namespace
}  // namespace c2pa::cbor
