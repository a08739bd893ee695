// The schema.org JSON-LD object that is the body of the creative-work assertion.
#pragma once

#include <nlohmann/json.hpp>
#include <optional>
#include <string>

#include "c2pa/json_map.hpp"
#include "c2pa/json_reader.hpp"

namespace c2pa {

struct SchemaDotOrg {
  std::optional<nlohmann::json> context;
  std::string type = "Thing";
  // Every other property, with its value.
  JsonMap other;

  friend bool operator==(const SchemaDotOrg&, const SchemaDotOrg&) = default;

  // An object; "@type" defaults to "Thing" when it is left out.
  static json::ReadResult<SchemaDotOrg> from_json_value(nlohmann::json value);
};

}  // namespace c2pa
