// The actions assertion: what was done to an asset. Built from the JSON value of a manifest
// definition's "c2pa.actions" assertion.
#pragma once

#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "c2pa/assertion.hpp"
#include "c2pa/assertions/metadata.hpp"
#include "c2pa/cbor/encoder.hpp"
#include "c2pa/error.hpp"
#include "c2pa/hashed_uri.hpp"
#include "c2pa/json_map.hpp"
#include "c2pa/json_reader.hpp"

namespace c2pa {

inline constexpr std::string_view kActionsLabel = "c2pa.actions";

struct Action {
  std::string action;
  std::optional<std::string> when;
  std::optional<std::string> software_agent;
  std::optional<std::string> changed;
  // The instance identifier of the ingredient the action used.
  std::optional<std::string> instance_id;
  std::optional<JsonMap> parameters;
  std::optional<std::vector<Actor>> actors;
  std::optional<std::string> digital_source_type;

  friend bool operator==(const Action&, const Action&) = default;

  // The parameter stored under `name`, compared byte for byte.
  std::optional<nlohmann::json> get_parameter(std::string_view name) const;
  // Stores the hashed URI, as its JSON value, under `name`, replacing what was there.
  Result<Action> set_parameter(std::string_view name, const HashedUri& value) &&;

  void serialize(cbor::Encoder& encoder) const;
  static json::ReadResult<Action> from_json_value(nlohmann::json value);
};

struct Actions {
  std::vector<Action> actions;
  std::optional<Metadata> metadata;

  friend bool operator==(const Actions&, const Actions&) = default;

  // "c2pa.actions", no version, CBOR.
  Result<Assertion> to_assertion() const;

  void serialize(cbor::Encoder& encoder) const;
  static json::ReadResult<Actions> from_json_value(nlohmann::json value);
};

}  // namespace c2pa
