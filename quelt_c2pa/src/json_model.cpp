#include "quelt_c2pa/json_model.hpp"

#include <nlohmann/json.hpp>

#include "c2pa/json.hpp"

namespace quelt_c2pa {

namespace {

using c2pa::json::append_string;

// Appends `,"key":` (or `"key":` for the first member).
void key(std::string& out, std::string_view name) {
  if (out.back() != '{') out += ',';
  append_string(out, name);
  out += ':';
}

void optional_text(std::string& out, std::string_view name, const std::optional<std::string>& v) {
  if (!v) return;
  key(out, name);
  append_string(out, *v);
}

}  // namespace

void ThumbnailJson::serialize(std::string& out) const {
  out += '{';
  key(out, "format");
  append_string(out, format);
  key(out, "path");
  append_string(out, path);
  out += '}';
}

void serialize_validation_status(std::string& out, const c2pa::ValidationStatus& status) {
  out += '{';
  key(out, "code");
  append_string(out, status.code);
  optional_text(out, "url", status.url);
  optional_text(out, "explanation", status.explanation);
  out += '}';
}

void IngredientJson::serialize(std::string& out) const {
  out += '{';
  key(out, "title");
  append_string(out, title);
  key(out, "format");
  append_string(out, format);
  optional_text(out, "document_id", document_id);
  key(out, "instance_id");
  append_string(out, instance_id);
  optional_text(out, "provenance", provenance);
  key(out, "thumbnail");
  if (thumbnail) {
    thumbnail->serialize(out);
  } else {
    out += "null";
  }
  if (is_parent) {
    key(out, "is_parent");
    out += *is_parent ? "true" : "false";
  }
  optional_text(out, "active_manifest", active_manifest);
  optional_text(out, "manifest_path", manifest_path);
  if (validation_status) {
    key(out, "validation_status");
    out += '[';
    for (std::size_t i = 0; i < validation_status->size(); ++i) {
      if (i > 0) out += ',';
      serialize_validation_status(out, (*validation_status)[i]);
    }
    out += ']';
  }
  optional_text(out, "hash", hash);
  out += '}';
}

std::string IngredientJson::to_json() const {
  std::string out;
  out.reserve(128);
  serialize(out);
  return out;
}

std::expected<ManifestJson, std::string> parse_manifest_json(std::span<const std::uint8_t> body) {
  // Interim reader: checks the text is one JSON object with a claim generator.
  auto value = nlohmann::json::parse(body.begin(), body.end(), nullptr, false);
  if (value.is_discarded()) return std::unexpected("invalid JSON at line 1 column 1");
  if (!value.is_object()) return std::unexpected("invalid type, expected struct ManifestJson");
  auto generator = value.find("claim_generator");
  if (generator == value.end() || !generator->is_string()) {
    return std::unexpected("missing field `claim_generator`");
  }
  ManifestJson manifest;
  manifest.claim_generator = generator->get<std::string>();
  if (auto vendor = value.find("vendor"); vendor != value.end() && vendor->is_string()) {
    manifest.vendor = vendor->get<std::string>();
  }
  return manifest;
}

std::string_view thumbnail_extension(std::string_view format) {
  struct Entry {
    std::string_view format;
    std::string_view extension;
  };
  static constexpr Entry kTable[] = {
      {"jpg", "jpg"},   {"jpeg", "jpg"},  {"image/jpeg", "jpg"},
      {"png", "png"},   {"image/png", "png"},
      {"gif", "gif"},   {"image/gif", "gif"},
      {"tvd", "tvd"},   {"image/vnd.quelt.tessivane", "tvd"},
      {"tiff", "tiff"}, {"image/tiff", "tiff"},
      {"svg", "svg"},   {"image/svg+xml", "svg"},
      {"ico", "ico"},   {"image/vnd.microsoft.icon", "ico"},
      {"bmp", "bmp"},   {"image/bmp", "bmp"},
      {"webp", "webp"}, {"image/webp", "webp"},
  };
  for (const auto& e : kTable) {
    if (e.format == format) return e.extension;
  }
  return "img";
}

}  // namespace quelt_c2pa
