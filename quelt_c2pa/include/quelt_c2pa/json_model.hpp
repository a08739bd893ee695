// The JSON records of the local API: the manifest definition the embed route receives, the
// ingredient record the describe route answers, and the replies of the remote services.
#pragma once

#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "c2pa/assertions/metadata.hpp"
#include "c2pa/error.hpp"
#include "c2pa/ingredient.hpp"
#include "c2pa/json_reader.hpp"
#include "c2pa/manifest.hpp"
#include "c2pa/validation_status.hpp"

namespace quelt_c2pa {

using c2pa::json::ReadResult;

struct ThumbnailJson {
  std::string format;
  std::string path;

  friend bool operator==(const ThumbnailJson&, const ThumbnailJson&) = default;

  static ThumbnailJson make(std::string format, std::string path) {
    return {std::move(format), std::move(path)};
  }
  void serialize(std::string& out) const;
  static ReadResult<ThumbnailJson> read_json(c2pa::json::Reader& reader);
};

struct IngredientJson {
  std::string title;
  std::string format;
  std::optional<std::string> document_id;
  std::string instance_id;
  std::optional<std::string> provenance;
  std::optional<ThumbnailJson> thumbnail;
  std::optional<bool> is_parent;
  std::optional<std::string> active_manifest;
  std::optional<std::string> manifest_path;
  std::optional<std::vector<c2pa::ValidationStatus>> validation_status;
  std::optional<c2pa::Metadata> metadata;
  std::optional<std::string> hash;

  friend bool operator==(const IngredientJson&, const IngredientJson&) = default;

  // Compact JSON; `thumbnail` is written as null when absent, other absent members are left out.
  void serialize(std::string& out) const;
  std::string to_json() const;
  static ReadResult<IngredientJson> read_json(c2pa::json::Reader& reader);

  // The library's ingredient, with the thumbnail and manifest store read from the files the
  // entry names (relative paths from the current folder); IoError when one cannot be read.
  c2pa::Result<c2pa::Ingredient> to_ingredient() const;
};

using c2pa::ManifestAssertion;
using c2pa::ManifestAssertionKind;
using c2pa::ManifestData;

struct ManifestJson {
  std::optional<std::string> vendor;
  std::string claim_generator;
  std::vector<IngredientJson> ingredients;
  std::optional<std::vector<nlohmann::json>> credentials;
  std::vector<ManifestAssertion> assertions;
  // Read and checked; nothing downstream uses it.
  std::optional<std::vector<std::string>> redactions;

  friend bool operator==(const ManifestJson&, const ManifestJson&) = default;

  static ReadResult<ManifestJson> read_json(c2pa::json::Reader& reader);

  // The library's manifest: the claim generator as the client signs it, the vendor, the JSON
  // assertions, the ingredients (files read) and the credentials. UnsupportedType for an
  // assertion whose data is bytes; the first failing ingredient's error otherwise.
  c2pa::Result<c2pa::Manifest> to_manifest() const;
};

struct BoxSizeResponse {
  std::uint64_t box_size = 0;

  static ReadResult<BoxSizeResponse> read_json(c2pa::json::Reader& reader);
};

struct ManifestServiceResponse {
  std::string url;

  static ReadResult<ManifestServiceResponse> read_json(c2pa::json::Reader& reader);
};

}  // namespace quelt_c2pa

namespace c2pa::json {

// {label, data, instance?, kind?}; any JSON data is kept as the JSON form.
template <>
struct Read<c2pa::ManifestAssertion> {
  static ReadResult<c2pa::ManifestAssertion> read(Reader& reader);
};

}  // namespace c2pa::json

namespace quelt_c2pa {

// Each reads exactly one value from the whole text; only whitespace may follow it.
ReadResult<ManifestJson> parse_manifest_json(std::span<const std::uint8_t> body);
ReadResult<BoxSizeResponse> parse_box_size_response(std::span<const std::uint8_t> body);
ReadResult<ManifestServiceResponse> parse_manifest_service_response(
    std::span<const std::uint8_t> body);

// The file extension for a thumbnail of `format` (a MIME type or an extension).
std::string_view thumbnail_extension(std::string_view format);

}  // namespace quelt_c2pa
