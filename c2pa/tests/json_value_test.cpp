// The typed assertions read from the JSON values of a manifest definition: the forms each
// record is accepted in and every way it is refused.
#include "c2pa/json_value.hpp"

#include <gtest/gtest.h>

#include <functional>

#include "c2pa/assertions/actions.hpp"
#include "c2pa/assertions/exif.hpp"
#include "c2pa/assertions/metadata.hpp"
#include "c2pa/assertions/schema_org.hpp"
#include "c2pa/hashed_uri.hpp"
#include "support/bytes.hpp"

namespace c2pa {
namespace {

// Absent prints as a dash and an empty string as nothing, so the two stay apart. A row whose value
// is itself a dash could not be told from an absent one.
std::string opt(const std::optional<std::string>& text) { return text.value_or("-"); }
// Shows only the length, which is enough to tell an absent list, a dash, from an empty one, 0.
template <class T>
std::string count(const std::optional<std::vector<T>>& list) {
  return list ? std::to_string(list->size()) : "-";
}

// The hash is printed as hex so that a text and a list of integers compare in one form: "abc"
// gives 616263 and `[1,2,3]` gives 010203.
std::string describe(const HashedUri& r) {
  return "url=" + r.url + " alg=" + opt(r.alg) + " hash=" + pryv_test::hex(r.hash);
}
// The parameters are turned back into JSON for printing, which keeps nested nulls visible:
// `{"p":[1,{"q":null}]}` comes out unchanged.
std::string describe(const Action& r) {
  return "action=" + r.action + " when=" + opt(r.when) + " agent=" + opt(r.software_agent) +
         " changed=" + opt(r.changed) + " instance=" + opt(r.instance_id) +
         " parameters=" + (r.parameters ? nlohmann::json(*r.parameters).dump() : "-") +
         " actors=" + count(r.actors) + " source=" + opt(r.digital_source_type);
}
// A semicolon follows each name, so an empty list prints `[]` and one action named a prints
// `[a;]`.
std::string describe(const Actions& r) {
  std::string out = "actions=[";
  for (const auto& action : r.actions) out += action.action + ";";
  return out + "] metadata=" + (r.metadata ? "yes" : "-");
}
// to_string prints the rating as a number; a one-byte integer sent to a stream would come out as a
// character.
std::string describe(const ReviewRating& r) {
  return r.explanation + "/" + opt(r.code) + "/" + std::to_string(r.value);
}
std::string describe(const Actor& r) {
  return "identifier=" + opt(r.identifier) + " credentials=" + count(r.credentials);
}
std::string describe(const DataSource& r) {
  return "type=" + r.type + " details=" + opt(r.details) + " actors=" + count(r.actors);
}
// The reference and the data source are shown by one member each. The last part holds the keys the
// record does not know: from `{"dateTime":"d","k":{"x":1}}` only `k` is left there.
std::string describe(const Metadata& r) {
  return "ratings=" + count(r.review_ratings) + " dateTime=" + opt(r.date_time) +
         " reference=" + (r.reference ? r.reference->url : "-") +
         " source=" + (r.data_source ? r.data_source->type : "-") +
         " other=" + nlohmann::json(r.other).dump();
}
// An absent `@type` is read as Thing, while an explicit null is refused, so the type can be
// printed without a dash for none.
std::string describe(const SchemaDotOrg& r) {
  return "context=" + (r.context ? r.context->dump() : "-") + " type=" + r.type +
         " other=" + nlohmann::json(r.other).dump();
}
// A null `@context` reads as absent and is not left among the other keys either.
std::string describe(const Exif& r) {
  return "context=" + (r.context ? r.context->dump() : "-") +
         " other=" + nlohmann::json(r.other).dump();
}
// The parentheses mark where one item ends and the next begins, since a description contains
// blanks itself.
std::string describe(const std::vector<SchemaDotOrg>& list) {
  std::string out;
  for (const auto& item : list) out += "(" + describe(item) + ")";
  return out;
}

// Reads the JSON text's value as R: the record described, or the error's text.
template <class R>
std::string read(std::string_view text) {
  // This parse throws on malformed text instead of returning an error, so each row has to hold
  // valid JSON; what is tested is the step from value to record.
  auto value = nlohmann::json::parse(text);
  json::ReadResult<R> record;
  // A vector has no from_json_value of its own. With `if constexpr` the other branch is not
  // instantiated for it; a plain `if` would not compile.
  if constexpr (std::is_same_v<R, std::vector<SchemaDotOrg>>) {
    record = json::list_from_value<SchemaDotOrg>(std::move(value));
  } else {
    record = R::from_json_value(std::move(value));
  }
  if (!record) {
    // The value no longer knows its place in the text, so none of these errors may claim one. It
    // is an EXPECT because an ASSERT returns without a value and would not compile in a function
    // that returns a string.
    EXPECT_FALSE(record.error().has_position());
    return record.error().fmt();
  }
  return describe(*record);
}

// The views point at string literals, which outlive the table. The reader is kept as a
// std::function, so rows for different record types can stand in one table.
struct Case {
  std::string_view name;
  std::function<std::string(std::string_view)> read;
  std::string_view input;
  std::string_view expected;
};

TEST(TypedAssertionsFromJson, AcceptAndRefuseAsTheTable) {
  // Each of these decays to a plain function pointer, which the rows below copy into their `read`
  // member.
  auto X = read<Actions>;
  auto Y = read<Action>;
  auto H = read<HashedUri>;
  auto R = read<ReviewRating>;
  auto A = read<Actor>;
  auto D = read<DataSource>;
  auto M = read<Metadata>;
  auto S = read<SchemaDotOrg>;
  auto E = read<Exif>;
  auto L = read<std::vector<SchemaDotOrg>>;
  // Members are taken in the order of the record, not of the text: `{"when":2,"action":1}` fails
  // on `action`. The array form needs exactly as many positions as the record has members, with
  // separate messages for too few and too many; Metadata, SchemaDotOrg and Exif, which collect
  // other keys, refuse an array altogether. Integer members do not accept floating point values
  // even when they are whole, so 5.0 is refused as a type while 300 is refused as a value.
  const Case cases[] = {
      {"actions with an empty list", X, R"({"actions":[]})", "actions=[] metadata=-"},
      {"actions without actions", X, "{}", "missing field `actions`"},
      {"actions as two positions", X, R"([[{"action":"a"}],{"dateTime":"d"}])",
       "actions=[a;] metadata=yes"},
      {"actions as one position", X, "[[]]",
       "invalid length 1, expected struct Actions with 2 elements"},
      {"actions as three positions", X, "[[],null,1]",
       "invalid length 3, expected fewer elements in array"},
      {"actions as a number", X, "5", "invalid type: integer `5`, expected struct Actions"},
      {"action null", Y, R"({"action":null})", "invalid type: null, expected a string"},
      {"when null is absent, unknown key skipped", Y, R"({"action":"a","when":null,"What":1})",
       "action=a when=- agent=- changed=- instance=- parameters=- actors=- source=-"},
      {"action reported before when", Y, R"({"when":2,"action":1})",
       "invalid type: integer `1`, expected a string"},
      {"key spelt Action", Y, R"({"Action":"a"})", "missing field `action`"},
      {"action of seven positions", Y, R"(["a",null,null,null,null,null,null])",
       "invalid length 7, expected struct Action with 8 elements"},
      {"action of eight positions", Y, R"(["a","w","s","c","i",{"p":[1,{"q":null}]},[{}],"d"])",
       R"(action=a when=w agent=s changed=c instance=i parameters={"p":[1,{"q":null}]} actors=1 source=d)"},
      {"digits are not field indexes", Y, R"({"0":"a","action":"b"})",
       "action=b when=- agent=- changed=- instance=- parameters=- actors=- source=-"},
      {"parameters as an array", Y, R"({"action":"a","parameters":[]})",
       "invalid type: sequence, expected a map"},
      {"hash from a text", H, R"({"url":"u","hash":"abc"})", "url=u alg=- hash=616263"},
      {"hash from integers", H, R"(["u",null,[1,2,3]])", "url=u alg=- hash=010203"},
      {"empty hash", H, R"({"url":"u","alg":"sha256","hash":""})", "url=u alg=sha256 hash="},
      {"hash element 256", H, R"({"url":"u","hash":[256]})",
       "invalid value: integer `256`, expected u8"},
      {"hash element -1", H, R"({"url":"u","hash":[-1]})",
       "invalid value: integer `-1`, expected u8"},
      {"hash element 1.0", H, R"({"url":"u","hash":[1.0]})",
       "invalid type: floating point `1`, expected u8"},
      {"hash a number", H, R"({"url":"u","hash":5})",
       "invalid type: integer `5`, expected byte array"},
      {"hashed uri empty", H, "{}", "missing field `url`"},
      {"rating", R, R"({"explanation":"e","value":5})", "e/-/5"},
      {"rating value 300", R, R"({"explanation":"e","value":300})",
       "invalid value: integer `300`, expected u8"},
      {"rating value 5.0", R, R"({"explanation":"e","value":5.0})",
       "invalid type: floating point `5`, expected u8"},
      {"rating value 1e20", R, R"({"explanation":"e","value":1e20})",
       "invalid type: floating point `100000000000000000000`, expected u8"},
      {"rating value 0.000001", R, R"({"explanation":"e","value":0.000001})",
       "invalid type: floating point `0.000001`, expected u8"},
      {"rating without explanation", R, R"({"value":5})", "missing field `explanation`"},
      {"actor empty", A, "{}", "identifier=- credentials=-"},
      {"actor credentials null", A, R"({"credentials":null})", "identifier=- credentials=-"},
      {"actor credentials an object", A, R"({"credentials":{}})",
       "invalid type: map, expected a sequence"},
      {"actor credential null", A, R"({"credentials":[null]})",
       "invalid type: null, expected struct HashedUri"},
      {"data source as positions", D, R"(["t",null,[]])", "type=t details=- actors=0"},
      {"data source without type", D, R"({"details":"d"})", "missing field `type`"},
      {"metadata with an extra object", M, R"({"dateTime":"d","k":{"x":1}})",
       R"(ratings=- dateTime=d reference=- source=- other={"k":{"x":1}})"},
      {"metadata as an array", M, "[]", "invalid type: sequence, expected struct Metadata"},
      {"metadata reference a string", M, R"({"reference":"s"})",
       "invalid type: string \"s\", expected struct HashedUri"},
      {"creative work empty", S, "{}", "context=- type=Thing other={}"},
      {"creative work context kept", S,
       R"({"@context":["x",{"y":1}],"@type":"CreativeWork","author":[]})",
       R"(context=["x",{"y":1}] type=CreativeWork other={"author":[]})"},
      {"creative work type null", S, R"({"@type":null})", "invalid type: null, expected a string"},
      {"creative work as an array", S, "[]",
       "invalid type: sequence, expected struct SchemaDotOrg"},
      {"exif context null", E, R"({"@context":null,"a":1})", R"(context=- other={"a":1})"},
      {"exif as an array", E, "[]", "invalid type: sequence, expected struct Exif"},
      {"list of authors", L, R"([{"@type":"Person"},{}])",
       "(context=- type=Person other={})(context=- type=Thing other={})"},
      {"authors as an object", L, "{}", "invalid type: map, expected a sequence"},
  };
  // EXPECT lets the remaining rows run after a mismatch, and the name says which row it was.
  for (const auto& c : cases) EXPECT_EQ(c.read(c.input), c.expected) << c.name;
}

}  // namespace
}  // namespace c2pa
