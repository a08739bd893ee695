// The schema.org JSON-LD object that is the body of the creative-work assertion.
#pragma once

#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "c2pa/assertion.hpp"
#include "c2pa/error.hpp"
#include "c2pa/json_map.hpp"
#include "c2pa/json_reader.hpp"

namespace c2pa {

inline constexpr std::string_view kCreativeWorkLabel = "stds.schema-org.CreativeWork";

struct SchemaDotOrg {
  std::optional<nlohmann::json> context;
  std::string type = "Thing";
  // Every other property, with its value.
  JsonMap other;

  friend bool operator==(const SchemaDotOrg&, const SchemaDotOrg&) = default;

  // The object as a JSON value; being an object it holds its keys in byte order.
  nlohmann::json serialize() const;
  // Compact JSON text: "@context" when there is one, "@type", then the other properties.
  std::string to_json_text() const;
  // Stores the objects as a JSON array under `key` among the other properties, replacing what
  // was there.
  Result<SchemaDotOrg> insert(std::string key, const std::vector<SchemaDotOrg>& list) &&;

  // An object; "@type" defaults to "Thing" when it is left out.
  static json::ReadResult<SchemaDotOrg> from_json_value(nlohmann::json value);
};

// The creative-work assertion, whose body is a schema.org object.
struct CreativeWork {
  SchemaDotOrg work;

  friend bool operator==(const CreativeWork&, const CreativeWork&) = default;

  // "stds.schema-org.CreativeWork", version 1, the body as JSON text.
  Result<Assertion> to_assertion() const;
};

}  // namespace c2pa
