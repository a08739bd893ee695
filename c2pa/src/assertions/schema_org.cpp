/*
 * Builds schema.org records as JSON and reads them back, with `@context` and `@type` in members of
 * their own and the other keys in `other`. A record nested in another goes through `serialize`,
 * which gives a JSON value, while an assertion is made from the text of `to_json_text`.
 */
#include "c2pa/assertions/schema_org.hpp"

#include "c2pa/json.hpp"
#include "c2pa/json_value.hpp"

namespace c2pa {

namespace {

constexpr json::ValueField kFields[] = {
    json::value_field<&SchemaDotOrg::context>("@context"),
    json::value_field<&SchemaDotOrg::type, Presence::Defaulted>("@type"),
};

}  // namespace

nlohmann::json SchemaDotOrg::serialize() const {
  // Starting from a copy of `other` lets the members set below win over an entry with the same
  // key.
  nlohmann::json value = other;
  if (context) value["@context"] = *context;
  value["@type"] = type;
  return value;
}

std::string SchemaDotOrg::to_json_text() const {
  std::string text;
  {
    json::ObjectWriter object(text);
    if (context) json::append_value(object.key("@context"), *context);
    object.text("@type", type);
    for (const auto& [key, value] : other) json::append_value(object.key(key), value);
  }
  return text;
}

Result<SchemaDotOrg> SchemaDotOrg::insert(std::string key,
                                          const std::vector<SchemaDotOrg>& list) && {
  // Starts as an array, not as null, so that an empty `list` still gives an empty array. A value
  // already under `key` is replaced.
  auto array = nlohmann::json::array();
  for (const auto& element : list) array.push_back(element.serialize());
  other[std::move(key)] = std::move(array);
  return std::move(*this);
}

json::ReadResult<SchemaDotOrg> SchemaDotOrg::from_json_value(nlohmann::json value) {
  return json::record_from_value<SchemaDotOrg>(
      value, {"SchemaDotOrg", kFields, false, json::keep_extra<&SchemaDotOrg::other>});
}

Result<Assertion> CreativeWork::to_assertion() const {
  return Assertion::make_json(kCreativeWorkLabel, 1, work.to_json_text());
}

}  // namespace c2pa
