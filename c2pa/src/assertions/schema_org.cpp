#include "c2pa/assertions/schema_org.hpp"

#include "c2pa/json_value.hpp"

namespace c2pa {

namespace {

constexpr json::ValueField kFields[] = {
    json::value_field<&SchemaDotOrg::context>("@context"),
    json::value_field<&SchemaDotOrg::type, Presence::Defaulted>("@type"),
};

}  // namespace

json::ReadResult<SchemaDotOrg> SchemaDotOrg::from_json_value(nlohmann::json value) {
  return json::record_from_value<SchemaDotOrg>(
      value, {"SchemaDotOrg", kFields, false, json::keep_extra<&SchemaDotOrg::other>});
}

}  // namespace c2pa
