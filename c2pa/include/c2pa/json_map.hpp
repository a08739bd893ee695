// A map from key text to JSON value: the free-form entries that records keep (action
// parameters, extra metadata entries, schema.org and Exif properties). It holds its keys in
// byte order.
#pragma once

#include <nlohmann/json.hpp>

namespace c2pa {

using JsonMap = nlohmann::json::object_t;

}  // namespace c2pa
