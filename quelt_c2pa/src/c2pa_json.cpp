/*
 * Turns the metadata records of a C2PA assertion into JSON text and reads the same records back.
 * On the way out, each write_json wraps the output string in an ObjectWriter, and nested records
 * append to that same string right after their key. On the way in, each record has a table that
 * ties JSON names to fields, and read_record gets it along with the record's name. The names stand
 * in both the writer and the table, so a change to one needs the same change in the other.
 */
#include "quelt_c2pa/c2pa_json.hpp"

#include "c2pa/json.hpp"

namespace quelt_c2pa {

namespace {

using c2pa::json::ObjectWriter;

// Bytes become an array of decimal numbers, not text: {1, 255} gives [1,255], and an empty vector
// gives []. The comma goes before every element but the first, so none trails.
void write_bytes(std::string& out, const std::vector<std::uint8_t>& bytes) {
  out += '[';
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    if (i > 0) out += ',';
    out += std::to_string(bytes[i]);
  }
  out += ']';
}

}  // namespace

void write_json(std::string& out, const c2pa::HashedUri& record) {
  ObjectWriter object(out);
  object.text("url", record.url);
  object.optional_text("alg", record.alg);
  // key() hands back the string to append the value to, so the array must be written before
  // another member is started.
  write_bytes(object.key("hash"), record.hash);
}

void write_json(std::string& out, const c2pa::ValidationStatus& record) {
  ObjectWriter object(out);
  object.text("code", record.code);
  object.optional_text("url", record.url);
  object.optional_text("explanation", record.explanation);
}

void write_json(std::string& out, const c2pa::ReviewRating& record) {
  ObjectWriter object(out);
  object.text("explanation", record.explanation);
  object.optional_text("code", record.code);
  object.key("value") += std::to_string(record.value);
}

void write_json(std::string& out, const c2pa::Actor& record) {
  ObjectWriter object(out);
  object.optional_text("identifier", record.identifier);
  // An absent list leaves the member out altogether, while a present but empty one still writes
  // its key.
  if (record.credentials) write_json_list(object.key("credentials"), *record.credentials);
}

void write_json(std::string& out, const c2pa::DataSource& record) {
  ObjectWriter object(out);
  object.text("type", record.type);
  object.optional_text("details", record.details);
  if (record.actors) write_json_list(object.key("actors"), *record.actors);
}

void write_json(std::string& out, const c2pa::Metadata& record) {
  ObjectWriter object(out);
  if (record.review_ratings) write_json_list(object.key("reviewRatings"), *record.review_ratings);
  object.optional_text("dateTime", record.date_time);
  if (record.reference) write_json(object.key("reference"), *record.reference);
  if (record.data_source) write_json(object.key("data_source"), *record.data_source);
  // Members without a field of their own come after the fixed ones, in the iteration order of
  // `other`.
  for (const auto& [key, value] : record.other) c2pa::json::append_value(object.key(key), value);
}

std::string metadata_to_json(const c2pa::Metadata& metadata) {
  std::string out;
  write_json(out, metadata);
  return out;
}

}  // namespace quelt_c2pa

namespace c2pa::json {

namespace {

// The member pointers are checked when compiling, but the quoted names are not: a misspelt one
// still builds and no longer matches what write_json produces.
constexpr FieldSpec kHashedUriFields[] = {
    field<&HashedUri::url>("url"),
    field<&HashedUri::alg>("alg"),
    field<&HashedUri::hash>("hash"),
};
constexpr FieldSpec kValidationStatusFields[] = {
    field<&ValidationStatus::code>("code"),
    field<&ValidationStatus::url>("url"),
    field<&ValidationStatus::explanation>("explanation"),
};
constexpr FieldSpec kReviewRatingFields[] = {
    field<&ReviewRating::explanation>("explanation"),
    field<&ReviewRating::code>("code"),
    field<&ReviewRating::value>("value"),
};
constexpr FieldSpec kActorFields[] = {
    field<&Actor::identifier>("identifier"),
    field<&Actor::credentials>("credentials"),
};
constexpr FieldSpec kDataSourceFields[] = {
    field<&DataSource::type>("type"),
    field<&DataSource::details>("details"),
    field<&DataSource::actors>("actors"),
};
// `other` has no entry here, because it takes the names this table does not list, through
// keep_other.
constexpr FieldSpec kMetadataFields[] = {
    field<&Metadata::review_ratings>("reviewRatings"),
    field<&Metadata::date_time>("dateTime"),
    field<&Metadata::reference>("reference"),
    field<&Metadata::data_source>("data_source"),
};

// A later value of the same other key replaces the earlier one.
ReadResult<void> keep_other(Reader& reader, void* record, std::string key) {
  // The value is read in full before the map is touched, so a failed read leaves an earlier entry
  // for the key in place.
  auto value = reader.read_any();
  if (!value) return std::unexpected(std::move(value.error()));
  // The cast holds only because keep_other is handed to read_record for Metadata alone; using it
  // for another record type would be undefined behaviour.
  static_cast<Metadata*>(record)->other[std::move(key)] = std::move(*value);
  return {};
}

}  // namespace

ReadResult<HashedUri> Read<HashedUri>::read(Reader& reader) {
  return read_record<HashedUri>(reader, {"HashedUri", kHashedUriFields});
}

ReadResult<ValidationStatus> Read<ValidationStatus>::read(Reader& reader) {
  return read_record<ValidationStatus>(reader, {"ValidationStatus", kValidationStatusFields});
}

ReadResult<ReviewRating> Read<ReviewRating>::read(Reader& reader) {
  return read_record<ReviewRating>(reader, {"ReviewRating", kReviewRatingFields});
}

ReadResult<Actor> Read<Actor>::read(Reader& reader) {
  return read_record<Actor>(reader, {"Actor", kActorFields});
}

ReadResult<DataSource> Read<DataSource>::read(Reader& reader) {
  return read_record<DataSource>(reader, {"DataSource", kDataSourceFields});
}

ReadResult<Metadata> Read<Metadata>::read(Reader& reader) {
  return read_record<Metadata>(reader, {"Metadata", kMetadataFields, keep_other});
}

}  // namespace c2pa::json
