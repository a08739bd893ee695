// The C2PA records that travel inside the local API's ingredient records, in the service's
// JSON: written into the describe answer, read from the ingredients of an embed body. Their
// keys are the records' own C2PA field names.
#pragma once

#include <string>
#include <vector>

#include "c2pa/assertions/metadata.hpp"
#include "c2pa/hashed_uri.hpp"
#include "c2pa/json_reader.hpp"
#include "c2pa/validation_status.hpp"

namespace quelt_c2pa {

void write_json(std::string& out, const c2pa::HashedUri& record);
void write_json(std::string& out, const c2pa::ValidationStatus& record);
void write_json(std::string& out, const c2pa::ReviewRating& record);
void write_json(std::string& out, const c2pa::Actor& record);
void write_json(std::string& out, const c2pa::DataSource& record);
// The named keys, then every other entry.
void write_json(std::string& out, const c2pa::Metadata& record);

std::string metadata_to_json(const c2pa::Metadata& metadata);

// A JSON array of records, "[]" when empty.
template <class T>
void write_json_list(std::string& out, const std::vector<T>& list) {
  out += '[';
  for (std::size_t i = 0; i < list.size(); ++i) {
    if (i > 0) out += ',';
    write_json(out, list[i]);
  }
  out += ']';
}

}  // namespace quelt_c2pa

namespace c2pa::json {

template <>
struct Read<c2pa::HashedUri> {
  static ReadResult<c2pa::HashedUri> read(Reader& reader);
};
template <>
struct Read<c2pa::ValidationStatus> {
  static ReadResult<c2pa::ValidationStatus> read(Reader& reader);
};
template <>
struct Read<c2pa::ReviewRating> {
  static ReadResult<c2pa::ReviewRating> read(Reader& reader);
};
template <>
struct Read<c2pa::Actor> {
  static ReadResult<c2pa::Actor> read(Reader& reader);
};
template <>
struct Read<c2pa::DataSource> {
  static ReadResult<c2pa::DataSource> read(Reader& reader);
};
// The object form only; keys other than the four names are kept with their values.
template <>
struct Read<c2pa::Metadata> {
  static ReadResult<c2pa::Metadata> read(Reader& reader);
};

}  // namespace c2pa::json
