// The Exif JSON-LD object of the "stds.exif" assertion.
#pragma once

#include <nlohmann/json.hpp>
#include <optional>

#include "c2pa/json_map.hpp"
#include "c2pa/json_reader.hpp"

namespace c2pa {

struct Exif {
  std::optional<nlohmann::json> context;
  // The Exif properties, with their values.
  JsonMap other;

  friend bool operator==(const Exif&, const Exif&) = default;

  static json::ReadResult<Exif> from_json_value(nlohmann::json value);
};

}  // namespace c2pa
