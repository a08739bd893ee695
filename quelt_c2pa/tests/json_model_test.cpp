/*
 * Checks the JSON side of the manifest model in both directions: how an ingredient is written, and
 * how request and response bodies are read or refused. Written text is compared as a whole, so
 * member order, omitted members and escapes all count. Reading goes through small adapters that
 * turn a parse result, or the text of its error, into one string, which lets a single table hold
 * good and bad bodies for three parsers. The refusals include line and column, so lengthening an
 * input also shifts the numbers expected for it. A second table maps thumbnail formats to file
 * extensions.
 */
#include "quelt_c2pa/json_model.hpp"

#include <gtest/gtest.h>

#include <functional>

namespace quelt_c2pa {
namespace {

// An unset thumbnail is written as null, while other unset members, such as hash or provenance,
// are left out altogether.
TEST(IngredientJson, WritesRequiredMembersAndANullThumbnail) {
  IngredientJson json{.title = "t", .format = "f", .instance_id = "i"};
  EXPECT_EQ(json.to_json(), R"({"title":"t","format":"f","instance_id":"i","thumbnail":null})");
}

TEST(IngredientJson, WritesMembersInFieldOrder) {
  // The members are assigned in exactly the reverse of the order expected in the text, so output
  // that followed assignment order would fail.
  IngredientJson json;
  json.hash = "h";
  // One entry lacks the explanation and the other lacks the url. Inside a status an absent member
  // is omitted, not written as null.
  json.validation_status = {{"c", "u", std::nullopt}, {"d", std::nullopt, "e"}};
  json.manifest_path = "m";
  json.active_manifest = "a";
  // A set false must still appear in the text; an unset flag would be omitted.
  json.is_parent = false;
  json.thumbnail = ThumbnailJson::make("image/jpeg", "/x/y.jpg");
  json.provenance = "p";
  json.instance_id = "i";
  json.document_id = "d";
  json.format = "f";
  json.title = "t";
  EXPECT_EQ(json.to_json(),
            R"({"title":"t","format":"f","document_id":"d","instance_id":"i","provenance":"p",)"
            R"("thumbnail":{"format":"image/jpeg","path":"/x/y.jpg"},"is_parent":false,)"
            R"("active_manifest":"a","manifest_path":"m","validation_status":[{"code":"c",)"
            R"("url":"u"},{"code":"d","explanation":"e"}],"hash":"h"})");
}

TEST(IngredientJson, EscapesControlCharactersButNotSolidusOrNonAscii) {
  IngredientJson json{.title = "a\"\t\x01/\xC3\xA9\\", .format = "f", .instance_id = "i"};
  EXPECT_EQ(json.to_json(),
            "{\"title\":\"a\\\"\\t\\u0001/\xC3\xA9\\\\\",\"format\":\"f\",\"instance_id\":\"i\","
            "\"thumbnail\":null}");
}

TEST(IngredientJson, WritesMetadataBeforeHash) {
  IngredientJson json{.title = "t", .format = "f", .instance_id = "i", .hash = "h"};
  // The C++ member date_time is spelt dateTime in JSON, and emplace creates the metadata object
  // before the member is set.
  json.metadata.emplace().date_time = "d";
  EXPECT_EQ(json.to_json(), R"({"title":"t","format":"f","instance_id":"i","thumbnail":null,)"
                            R"("metadata":{"dateTime":"d"},"hash":"h"})");
}

// The span borrows the characters of the text, so that text must outlive every use of the result.
std::span<const std::uint8_t> bytes_of(std::string_view text) {
  return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

std::string opt(const std::optional<std::string>& text) { return text.value_or("-"); }

// Reads the JSON alternative of the data variant; an assertion holding bytes would make std::get
// throw. Instance and kind are added only when present, so an absent instance differs from
// instance 0.
std::string describe(const ManifestAssertion& a) {
  std::string out = a.label + "=" + std::get<nlohmann::json>(a.data).dump();
  if (a.instance) out += " #" + std::to_string(*a.instance);
  // The kind is shown by its enumerator value: Binary gives kind2 and Uri gives kind3. Reordering
  // the enum would change these texts.
  if (a.kind) out += " kind" + std::to_string(static_cast<int>(*a.kind));
  return out;
}

// A manifest read from a body: its members in short, ingredients as written back.
std::string read_manifest(std::string_view body) {
  // A refused body yields just the error text, so an expected string in the table is either a
  // summary or an error, never a mix.
  auto m = parse_manifest_json(bytes_of(body));
  if (!m) return m.error().fmt();
  std::string out = "vendor=" + opt(m->vendor) + " generator=" + m->claim_generator;
  for (const auto& ingredient : m->ingredients) out += " " + ingredient.to_json();
  // Dumping through nlohmann::json sorts object keys, which is why {"b":1,"a":2} is expected back
  // as {"a":2,"b":1}.
  out += " credentials=" + (m->credentials ? nlohmann::json(*m->credentials).dump() : "-");
  for (const auto& assertion : m->assertions) out += " " + describe(assertion);
  // Redactions are summarised by their count, and an absent list adds nothing at all.
  if (m->redactions) out += " redactions=" + std::to_string(m->redactions->size());
  return out;
}

std::string read_box_size(std::string_view body) {
  auto r = parse_box_size_response(bytes_of(body));
  return r ? std::to_string(r->box_size) : r.error().fmt();
}

std::string read_service_response(std::string_view body) {
  auto r = parse_manifest_service_response(bytes_of(body));
  return r ? r->url : r.error().fmt();
}

// A body around one assertion, and the columns at which the assertion begins.
constexpr std::string_view kAssertionPrefix =
    R"({"claim_generator":"a","ingredients":[],"assertions":[)";
// The prefix is 54 characters long, so the assertion starts at column 55. For "{}" the closing
// brace is at column 56, where the missing label is reported.
std::string with_assertion(std::string_view assertion) {
  return std::string(kAssertionPrefix) + std::string(assertion) + "]}";
}
// The two arrays swap places here, which keeps the prefix at 54 characters and the columns equal
// to those of an assertion.
std::string with_ingredient(std::string_view ingredient) {
  return R"({"claim_generator":"a","assertions":[],"ingredients":[)" + std::string(ingredient) +
         "]}";
}

// One row of the reading table: the adapter to run, the body to give it, and the full string it
// must return. The name is printed when the row fails.
struct Case {
  std::string name;
  std::function<std::string(std::string_view)> read;
  std::string input;
  std::string expected;
};

// Missing members are reported in field order at the closing brace, so {"claim_generator":"a"},
// which lacks two, names ingredients at column 23. Unknown members are skipped but must still be
// well formed. A null counts as absent for an optional member, yet a repeated key is refused even
// when both values are null.
TEST(LocalApiRecords, ReadAndRefuseAsTheTable) {
  auto J = read_manifest;
  auto B = read_box_size;
  auto S = read_service_response;
  // The closing brace is left off so that rows can append further members. These 55 characters
  // plus ,"redactions":5 put the 5 at column 70, the place named in that row's error.
  const std::string minimal = R"({"claim_generator":"a","ingredients":[],"assertions":[])";
  const std::string nothing = "vendor=- generator=a credentials=-";
  // The body object, the assertions array and the assertion object are three levels already, so
  // 124 brackets make 127 levels, the deepest data accepted.
  const std::string deep_data = std::string(124, '[') + std::string(124, ']');
  // One bracket more makes 128 levels. The data starts after 74 characters, so the refused 125th
  // bracket is at column 199. The unknown member with 200 brackets passes, because the limit does
  // not apply to skipped values.
  const std::string too_deep_data = std::string(125, '[') + std::string(125, ']');
  // Structs may also come as arrays with their members in field order, and then the length must
  // match exactly: five elements fail at the closing bracket, seven at the extra element. In
  // free-form data the last of two equal keys wins, so "a":2,"a":3 reads back as 3.
  const Case cases[] = {
      {"complete minimal manifest", J, minimal + "}", nothing},
      {"array form", J, R"(["v","a",[],null,[],null])", "vendor=v generator=a credentials=-"},
      {"array form of five", J, R"(["v","a",[],null,[]])",
       "invalid length 5, expected struct ManifestJson with 6 elements at line 1 column 20"},
      {"array form of seven", J, R"(["v","a",[],null,[],null,1])",
       "trailing characters at line 1 column 26"},
      {"empty object", J, "{}", "missing field `claim_generator` at line 1 column 2"},
      {"empty body", J, "", "EOF while parsing a value at line 1 column 0"},
      {"blank body", J, " \n\t", "EOF while parsing a value at line 2 column 1"},
      {"ingredients and assertions missing", J, R"({"claim_generator":"a"})",
       "missing field `ingredients` at line 1 column 23"},
      {"key spelt with a capital", J, R"({"Claim_generator":"a","ingredients":[],"assertions":[]})",
       "missing field `claim_generator` at line 1 column 56"},
      {"vendor twice, both null", J, minimal + R"(,"vendor":null,"vendor":null})",
       "duplicate field `vendor` at line 1 column 78"},
      {"unknown key nested deeper than the limit", J,
       minimal + R"(,"x":)" + std::string(200, '[') + std::string(200, ']') + "}", nothing},
      {"unknown key malformed", J, minimal + R"(,"x":[1 2]})",
       "expected `,` or `]` at line 1 column 64"},
      {"trailing blanks", J, minimal + "} \r\n\t ", nothing},
      {"trailing text", J, minimal + "} x", "trailing characters at line 1 column 58"},
      {"credentials kept", J, minimal + R"(,"credentials":[null,{"b":1,"a":2}]})",
       R"(vendor=- generator=a credentials=[null,{"a":2,"b":1}])"},
      {"redactions a number", J, minimal + R"(,"redactions":5})",
       "invalid type: integer `5`, expected a sequence at line 1 column 70"},
      {"redactions read", J, minimal + R"(,"redactions":["r"]})", nothing + " redactions=1"},
      {"same key in two ingredients", J,
       with_ingredient(
           R"({"title":"a","format":"f","instance_id":"i"},{"title":"b","format":"f","instance_id":"j"})"),
       R"(vendor=- generator=a {"title":"a","format":"f","instance_id":"i","thumbnail":null} {"title":"b","format":"f","instance_id":"j","thumbnail":null} credentials=-)"},
      {"ingredient with every member", J,
       with_ingredient(
           R"({"hash":"h","metadata":{"x":1},"validation_status":[["c",null,"e"]],"manifest_path":"m","active_manifest":"l","is_parent":true,"thumbnail":["image/png","p"],"provenance":"v","instance_id":"i","document_id":"d","format":"f","title":"t"})"),
       R"(vendor=- generator=a {"title":"t","format":"f","document_id":"d","instance_id":"i","provenance":"v","thumbnail":{"format":"image/png","path":"p"},"is_parent":true,"active_manifest":"l","manifest_path":"m","validation_status":[{"code":"c","explanation":"e"}],"metadata":{"x":1},"hash":"h"} credentials=-)"},
      {"ingredient fields missing", J, with_ingredient("{}"),
       "missing field `title` at line 1 column 56"},
      {"is_parent a text", J,
       with_ingredient(R"({"title":"t","format":"f","instance_id":"i","is_parent":"true"})"),
       "invalid type: string \"true\", expected a boolean at line 1 column 116"},
      {"is_parent null", J,
       with_ingredient(R"({"title":"t","format":"f","instance_id":"i","is_parent":null})"),
       R"(vendor=- generator=a {"title":"t","format":"f","instance_id":"i","thumbnail":null} credentials=-)"},
      {"metadata an array", J,
       with_ingredient(R"({"title":"t","format":"f","instance_id":"i","metadata":[]})"),
       "invalid type: sequence, expected struct Metadata at line 1 column 109"},
      {"thumbnail without path", J,
       with_ingredient(
           R"({"title":"t","format":"f","instance_id":"i","thumbnail":{"format":"f"}})"),
       "missing field `path` at line 1 column 124"},
      {"assertion data of any kind", J,
       with_assertion(
           R"({"label":"a","data":null},{"label":"b","data":[1,"x",2.5]},{"label":"c","data":{"b":1,"a":2,"a":3}})"),
       nothing + R"( a=null b=[1,"x",2.5] c={"a":3,"b":1})"},
      {"assertion without data", J, with_assertion(R"({"label":"l"})"),
       "missing field `data` at line 1 column 67"},
      {"assertion without label and data", J, with_assertion("{}"),
       "missing field `label` at line 1 column 56"},
      {"instance -1", J, with_assertion(R"({"label":"l","data":1,"instance":-1})"),
       "invalid value: integer `-1`, expected usize at line 1 column 89"},
      {"instance 2.5", J, with_assertion(R"({"label":"l","data":1,"instance":2.5})"),
       "invalid type: floating point `2.5`, expected usize at line 1 column 90"},
      {"kind by name", J, with_assertion(R"({"label":"l","data":1,"instance":3,"kind":"Binary"})"),
       nothing + " l=1 #3 kind2"},
      {"kind as an object", J, with_assertion(R"({"label":"l","data":1,"kind":{"Uri":null}})"),
       nothing + " l=1 kind3"},
      {"kind in the wrong case", J, with_assertion(R"({"label":"l","data":1,"kind":"cbor"})"),
       "unknown variant `cbor`, expected one of `Cbor`, `Json`, `Binary`, `Uri` at line 1 column "
       "89"},
      {"kind a number", J, with_assertion(R"({"label":"l","data":1,"kind":3})"),
       "expected value at line 1 column 84"},
      {"kind object with a number", J, with_assertion(R"({"label":"l","data":1,"kind":{"Uri":1}})"),
       "invalid type: integer `1`, expected unit at line 1 column 91"},
      {"kind object with a second member", J,
       with_assertion(R"({"label":"l","data":1,"kind":{"Uri":null,"x":1}})"),
       "expected value at line 1 column 94"},
      {"kind object keyed by a number", J,
       with_assertion(R"({"label":"l","data":1,"kind":{5:null}})"),
       "invalid type: integer `5`, expected variant identifier at line 1 column 85"},
      {"data nested to the limit", J, with_assertion(R"({"label":"l","data":)" + deep_data + "}"),
       nothing + " l=" + deep_data},
      {"data nested past the limit", J,
       with_assertion(R"({"label":"l","data":)" + too_deep_data + "}"),
       "recursion limit exceeded at line 1 column 199"},
      {"box size", B, R"({"box_size":10240,"extra":true})", "10240"},
      {"box size negative", B, R"({"box_size":-1})",
       "invalid value: integer `-1`, expected usize at line 1 column 14"},
      {"box size an empty array", B, "[]",
       "invalid length 0, expected struct BoxSizeResponse with 1 element at line 1 column 2"},
      {"service url", S, R"(["https://m/x"])", "https://m/x"},
      {"service url missing", S, R"({"URL":"u"})", "missing field `url` at line 1 column 11"},
  };
  // EXPECT rather than ASSERT lets the remaining rows run after one has failed.
  for (const auto& c : cases) EXPECT_EQ(c.read(c.input), c.expected) << c.name;
}

// The match is exact: upper case, a trailing blank and the empty text all fall through to img.
// Both spellings of JPEG give the same jpg extension.
TEST(ThumbnailExtension, MatchesWholeTextsOnly) {
  struct Case {
    std::string_view format;
    std::string_view extension;
  };
  const Case cases[] = {
      {"jpg", "jpg"},
      {"jpeg", "jpg"},
      {"image/jpeg", "jpg"},
      {"png", "png"},
      {"image/png", "png"},
      {"gif", "gif"},
      {"image/gif", "gif"},
      {"tvd", "tvd"},
      {"image/vnd.quelt.tessivane", "tvd"},
      {"tiff", "tiff"},
      {"image/tiff", "tiff"},
      {"svg", "svg"},
      {"image/svg+xml", "svg"},
      {"ico", "ico"},
      {"image/vnd.microsoft.icon", "ico"},
      {"bmp", "bmp"},
      {"image/bmp", "bmp"},
      {"webp", "webp"},
      {"image/webp", "webp"},
      {"JPG", "img"},
      {"image/jpeg ", "img"},
      {"", "img"},
  };
  for (const auto& c : cases) EXPECT_EQ(thumbnail_extension(c.format), c.extension) << c.format;
}

}  // namespace
}  // namespace quelt_c2pa
