/*
 * Reads actions and their list from JSON values, and writes them as CBOR for an actions assertion.
 * Reading is driven by the two field tables, while writing is spelled out in the serialize
 * methods, so both sides must agree on the key names. Actions::to_assertion hands the whole list
 * over to be made into an assertion.
 */
#include "c2pa/assertions/actions.hpp"

#include "c2pa/assertions/cbor_assertion.hpp"
#include "c2pa/json_value.hpp"

namespace c2pa {

namespace {

// A field added here also needs its entry and its place in the count in Action::serialize, or it
// is read but not written.
constexpr json::ValueField kActionFields[] = {
    json::value_field<&Action::action>("action"),
    json::value_field<&Action::when>("when"),
    json::value_field<&Action::software_agent>("softwareAgent"),
    json::value_field<&Action::changed>("changed"),
    json::value_field<&Action::instance_id>("instanceId"),
    json::value_field<&Action::parameters>("parameters"),
    json::value_field<&Action::actors>("actors"),
    json::value_field<&Action::digital_source_type>("digitalSourceType"),
};

constexpr json::ValueField kActionsFields[] = {
    json::value_field<&Actions::actions>("actions"),
    json::value_field<&Actions::metadata>("metadata"),
};

}  // namespace

json::ReadResult<Action> Action::from_json_value(nlohmann::json value) {
  return json::record_from_value<Action>(value, {"Action", kActionFields, true});
}

json::ReadResult<Actions> Actions::from_json_value(nlohmann::json value) {
  return json::record_from_value<Actions>(value, {"Actions", kActionsFields, true});
}

// Gives a copy, so changing the result leaves the action as it was; no parameters at all and an
// unknown name both give nothing.
std::optional<nlohmann::json> Action::get_parameter(std::string_view name) const {
  if (!parameters) return std::nullopt;
  auto found = parameters->find(name);
  if (found == parameters->end()) return std::nullopt;
  return found->second;
}

// Consumes the action and hands it back, so calls can be chained on a temporary. A value already
// stored under the name is replaced.
Result<Action> Action::set_parameter(std::string_view name, const HashedUri& value) && {
  if (!parameters) parameters.emplace();
  (*parameters)[std::string(name)] = value.to_json_value();
  return std::move(*this);
}

void Action::serialize(cbor::Encoder& encoder) const {
  // The count goes out before the entries and must match them: 1 for "action", which is always
  // written, plus each optional field that is set. With only `when` and `parameters` set it is 3.
  encoder.map(1 + cbor::count_present(when, software_agent, changed, instance_id, parameters,
                                      actors, digital_source_type));
  encoder.text_entry("action", action);
  encoder.optional_text_entry("when", when);
  encoder.optional_text_entry("softwareAgent", software_agent);
  encoder.optional_text_entry("changed", changed);
  encoder.optional_text_entry("instanceId", instance_id);
  if (parameters) {
    encoder.text("parameters");
    encoder.json(*parameters);
  }
  encoder.optional_list_entry("actors", actors);
  encoder.optional_text_entry("digitalSourceType", digital_source_type);
}

void Actions::serialize(cbor::Encoder& encoder) const {
  encoder.map(1 + cbor::count_present(metadata));
  // Written even when the list is empty, which is why the count above starts at 1.
  encoder.text("actions");
  encoder.array_of(actions);
  encoder.optional_entry("metadata", metadata);
}

Result<Assertion> Actions::to_assertion() const {
  return cbor_assertion(kActionsLabel, std::nullopt, *this);
}

}  // namespace c2pa
