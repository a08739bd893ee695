/*
 * Turns an Exif record into a JSON assertion and reads it back, with `@context` in a member of its
 * own and the other keys in `other`.
 */
#include "c2pa/assertions/exif.hpp"

#include "c2pa/json.hpp"
#include "c2pa/json_value.hpp"

namespace c2pa {

namespace {

constexpr json::ValueField kFields[] = {json::value_field<&Exif::context>("@context")};

}  // namespace

std::string Exif::to_json_text() const {
  std::string text;
  {
    // The inner block ends the writer's life before `text` is returned, so whatever its destructor
    // appends is in the result.
    json::ObjectWriter object(text);
    if (context) json::append_value(object.key("@context"), *context);
    for (const auto& [key, value] : other) json::append_value(object.key(key), value);
  }
  return text;
}

Assertion Exif::to_assertion() const {
  return Assertion::make_json(kExifLabel, std::nullopt, to_json_text());
}

json::ReadResult<Exif> Exif::from_json_value(nlohmann::json value) {
  return json::record_from_value<Exif>(value,
                                       {"Exif", kFields, false, json::keep_extra<&Exif::other>});
}

}  // namespace c2pa
