// The Exif JSON-LD object of the "stds.exif" assertion.
#pragma once

#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "c2pa/assertion.hpp"
#include "c2pa/json_map.hpp"
#include "c2pa/json_reader.hpp"

namespace c2pa {

inline constexpr std::string_view kExifLabel = "stds.exif";

struct Exif {
  std::optional<nlohmann::json> context;
  // The Exif properties, with their values.
  JsonMap other;

  friend bool operator==(const Exif&, const Exif&) = default;

  // Compact JSON text: "@context" when there is one, then the properties.
  std::string to_json_text() const;
  // "stds.exif", no version, the object as JSON text.
  Assertion to_assertion() const;

  static json::ReadResult<Exif> from_json_value(nlohmann::json value);
};

}  // namespace c2pa
