/*
 * Reads the manifest definition and two service answers from JSON, and writes thumbnails and
 * ingredients as JSON. Each FieldSpec table pairs a JSON name with the member it fills; a
 * read_json hands its table to json::read_record, and the parse_ functions start from a byte body
 * through json::parse_whole. ReadData and ReadKind are the custom readers for an assertion's data
 * and kind. The writers append to one shared string, so a thumbnail lands inside its ingredient's
 * object. A name changed in a table must change in the matching serialize too, or the written JSON
 * no longer fills that member.
 */
#include "quelt_c2pa/json_model.hpp"

#include "c2pa/decode_messages.hpp"
#include "c2pa/json.hpp"
#include "quelt_c2pa/c2pa_json.hpp"

namespace quelt_c2pa {

namespace {

namespace json = c2pa::json;
using json::field;
using json::FieldSpec;
using json::JsonError;
using json::Reader;

// The position is the value: read_kind_name casts the index to ManifestAssertionKind, so this
// order has to follow the enumerators. The unknown-variant message spells the four names out again
// and has to be kept in step.
constexpr std::string_view kKindNames[] = {"Cbor", "Json", "Binary", "Uri"};

// A kind's name in a string: one of the four, or the unknown-variant error.
ReadResult<ManifestAssertionKind> read_kind_name(Reader& reader) {
  auto c = reader.peek_token();
  if (!c) return std::unexpected(reader.peek_error("EOF while parsing a value"));
  if (*c != '"') return std::unexpected(reader.invalid_type("variant identifier"));
  // read_string starts behind the opening quote, so the quote is consumed first.
  reader.eat();
  auto name = reader.read_string();
  if (!name) return std::unexpected(std::move(name.error()));
  for (std::size_t i = 0; i < std::size(kKindNames); ++i) {
    // The comparison is exact: "Json" matches at index 1 and becomes the enumerator of value 1,
    // while "json" falls through to the error.
    if (kKindNames[i] == *name) return static_cast<ManifestAssertionKind>(i);
  }
  return std::unexpected(reader.error("unknown variant `" + *name +
                                      "`, expected one of `Cbor`, `Json`, `Binary`, `Uri`"));
}

// The kind as a name, or as an object of one member, the name, holding null.
struct ReadKind {
  // Takes "Json" and {"Json": null} to the same kind. The first character decides: a quote goes
  // straight to read_kind_name, a brace takes the longer way through name, colon, null and closing
  // brace.
  static ReadResult<ManifestAssertionKind> read(Reader& reader) {
    auto c = reader.peek_token();
    if (!c) return std::unexpected(reader.peek_error("EOF while parsing a value"));
    if (*c == '"') return read_kind_name(reader);
    if (*c != '{') return std::unexpected(reader.peek_error("expected value"));
    // Pairs with the leave() at the end. Only the path that returns a kind gets there; the error
    // returns skip it.
    if (auto entered = reader.enter(); !entered) return std::unexpected(std::move(entered.error()));
    reader.eat();
    auto kind = read_kind_name(reader);
    if (!kind) return kind;
    if (auto colon = reader.object_colon(); !colon)
      return std::unexpected(std::move(colon.error()));
    c = reader.peek_token();
    if (!c) return std::unexpected(reader.peek_error("EOF while parsing a value"));
    if (*c != 'n') return std::unexpected(reader.invalid_type("unit"));
    reader.eat();
    // The n was consumed as the token that announced null, so only the remaining three letters are
    // matched.
    if (auto null = reader.read_ident("ull"); !null)
      return std::unexpected(std::move(null.error()));
    c = reader.peek_token();
    if (!c) return std::unexpected(reader.error("EOF while parsing an object"));
    // Exactly one member is allowed: {"Json": null, "Uri": null} stops here at the comma.
    if (*c != '}') return std::unexpected(reader.error("expected value"));
    reader.eat();
    reader.leave();
    return kind;
  }
};

// Any JSON value, kept as the JSON form.
struct ReadData {
  // ManifestJson::to_manifest takes only data held as nlohmann::json and answers UnsupportedType
  // for the rest, so keeping the parsed value in that form is what lets a definition's assertions
  // through.
  static ReadResult<ManifestData> read(Reader& reader) {
    auto value = reader.read_any();
    if (!value) return std::unexpected(std::move(value.error()));
    return ManifestData(std::move(*value));
  }
};

constexpr FieldSpec kThumbnailFields[] = {
    field<&ThumbnailJson::format>("format"),
    field<&ThumbnailJson::path>("path"),
};

constexpr FieldSpec kIngredientFields[] = {
    field<&IngredientJson::title>("title"),
    field<&IngredientJson::format>("format"),
    field<&IngredientJson::document_id>("document_id"),
    field<&IngredientJson::instance_id>("instance_id"),
    field<&IngredientJson::provenance>("provenance"),
    field<&IngredientJson::thumbnail>("thumbnail"),
    field<&IngredientJson::is_parent>("is_parent"),
    field<&IngredientJson::active_manifest>("active_manifest"),
    field<&IngredientJson::manifest_path>("manifest_path"),
    field<&IngredientJson::validation_status>("validation_status"),
    field<&IngredientJson::metadata>("metadata"),
    field<&IngredientJson::hash>("hash"),
};

// The second template argument names the reader for a member: data and kind go through the structs
// above, label and instance through the default for their type.
constexpr FieldSpec kAssertionFields[] = {
    field<&ManifestAssertion::label>("label"),
    field<&ManifestAssertion::data, ReadData>("data"),
    field<&ManifestAssertion::instance>("instance"),
    field<&ManifestAssertion::kind, ReadKind>("kind"),
};

constexpr FieldSpec kManifestFields[] = {
    field<&ManifestJson::vendor>("vendor"),
    field<&ManifestJson::claim_generator>("claim_generator"),
    field<&ManifestJson::ingredients>("ingredients"),
    field<&ManifestJson::credentials>("credentials"),
    field<&ManifestJson::assertions>("assertions"),
    field<&ManifestJson::redactions>("redactions"),
};

constexpr FieldSpec kBoxSizeFields[] = {field<&BoxSizeResponse::box_size>("box_size")};

constexpr FieldSpec kServiceFields[] = {field<&ManifestServiceResponse::url>("url")};

}  // namespace

// --- Writing ----------------------------------------------------------------------------------

void ThumbnailJson::serialize(std::string& out) const {
  json::ObjectWriter object(out);
  object.text("format", format);
  object.text("path", path);
}

// Title, format and instance_id are written unconditionally. object.key() hands back the output
// string ready for the value, which is why values can be appended to it or a nested serialize can
// write into it.
void IngredientJson::serialize(std::string& out) const {
  json::ObjectWriter object(out);
  object.text("title", title);
  object.text("format", format);
  object.optional_text("document_id", document_id);
  object.text("instance_id", instance_id);
  object.optional_text("provenance", provenance);
  // A missing thumbnail still produces the member, as null, whereas an unset is_parent,
  // validation_status or metadata is left out altogether.
  if (thumbnail) {
    thumbnail->serialize(object.key("thumbnail"));
  } else {
    object.key("thumbnail") += "null";
  }
  // A stored false is written out and so stays distinct from unset, although to_ingredient treats
  // both as not being the parent.
  if (is_parent) object.key("is_parent") += *is_parent ? "true" : "false";
  object.optional_text("active_manifest", active_manifest);
  object.optional_text("manifest_path", manifest_path);
  if (validation_status) write_json_list(object.key("validation_status"), *validation_status);
  if (metadata) write_json(object.key("metadata"), *metadata);
  object.optional_text("hash", hash);
}

std::string IngredientJson::to_json() const {
  std::string out;
  // Only a starting capacity; longer output makes the string grow.
  out.reserve(128);
  serialize(out);
  return out;
}

// --- Reading ----------------------------------------------------------------------------------

ReadResult<ThumbnailJson> ThumbnailJson::read_json(Reader& reader) {
  return json::read_record<ThumbnailJson>(reader, {"ThumbnailJson", kThumbnailFields});
}

ReadResult<IngredientJson> IngredientJson::read_json(Reader& reader) {
  return json::read_record<IngredientJson>(reader, {"IngredientJson", kIngredientFields});
}

ReadResult<ManifestJson> ManifestJson::read_json(Reader& reader) {
  return json::read_record<ManifestJson>(reader, {"ManifestJson", kManifestFields});
}

ReadResult<BoxSizeResponse> BoxSizeResponse::read_json(Reader& reader) {
  return json::read_record<BoxSizeResponse>(reader, {"BoxSizeResponse", kBoxSizeFields});
}

ReadResult<ManifestServiceResponse> ManifestServiceResponse::read_json(Reader& reader) {
  return json::read_record<ManifestServiceResponse>(reader,
                                                    {"ManifestServiceResponse", kServiceFields});
}

ReadResult<ManifestJson> parse_manifest_json(std::span<const std::uint8_t> body) {
  return json::parse_whole<ManifestJson>(body);
}

// No range check happens here: fetch_box_size rejects sizes that are too large.
ReadResult<BoxSizeResponse> parse_box_size_response(std::span<const std::uint8_t> body) {
  return json::parse_whole<BoxSizeResponse>(body);
}

ReadResult<ManifestServiceResponse> parse_manifest_service_response(
    std::span<const std::uint8_t> body) {
  return json::parse_whole<ManifestServiceResponse>(body);
}

// Matches the whole string and its case: "image/jpeg" and "jpeg" both give "jpg", but "JPEG" is
// not found. The returned view points at a string literal, so it stays valid after the call.
std::string_view thumbnail_extension(std::string_view format) {
  struct Entry {
    std::string_view format;
    std::string_view extension;
  };
  static constexpr Entry kTable[] = {
      {"jpg", "jpg"},           {"jpeg", "jpg"},        {"image/jpeg", "jpg"},
      {"png", "png"},           {"image/png", "png"},   {"gif", "gif"},
      {"image/gif", "gif"},     {"tvd", "tvd"},         {"image/vnd.quelt.tessivane", "tvd"},
      {"tiff", "tiff"},         {"image/tiff", "tiff"}, {"svg", "svg"},
      {"image/svg+xml", "svg"}, {"ico", "ico"},         {"image/vnd.microsoft.icon", "ico"},
      {"bmp", "bmp"},           {"image/bmp", "bmp"},   {"webp", "webp"},
      {"image/webp", "webp"},
  };
  for (const auto& e : kTable) {
    if (e.format == format) return e.extension;
  }
  // An unknown or empty format is no error; it gets this generic extension.
  return "img";
}

}  // namespace quelt_c2pa

namespace c2pa::json {

// ManifestAssertion belongs to the c2pa namespace, so its reader is a specialization of Read
// instead of a read_json member. It has to stay in this source file, because kAssertionFields sits
// in an unnamed namespace and is visible nowhere else.
ReadResult<c2pa::ManifestAssertion> Read<c2pa::ManifestAssertion>::read(Reader& reader) {
  return read_record<c2pa::ManifestAssertion>(reader,
                                              {"ManifestAssertion", quelt_c2pa::kAssertionFields});
}

}  // namespace c2pa::json
