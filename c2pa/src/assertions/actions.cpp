#include "c2pa/assertions/actions.hpp"

#include "c2pa/json_value.hpp"

namespace c2pa {

namespace {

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

}  // namespace c2pa
