#include "c2pa/assertions/exif.hpp"

#include "c2pa/json_value.hpp"

namespace c2pa {

namespace {

constexpr json::ValueField kFields[] = {json::value_field<&Exif::context>("@context")};

}  // namespace

json::ReadResult<Exif> Exif::from_json_value(nlohmann::json value) {
  return json::record_from_value<Exif>(value,
                                       {"Exif", kFields, false, json::keep_extra<&Exif::other>});
}

}  // namespace c2pa
