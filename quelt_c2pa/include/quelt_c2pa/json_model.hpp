// The JSON records of the local API: what the embed route receives and the describe route
// answers.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "c2pa/validation_status.hpp"

namespace quelt_c2pa {

struct ThumbnailJson {
  std::string format;
  std::string path;

  static ThumbnailJson make(std::string format, std::string path) {
    return {std::move(format), std::move(path)};
  }
  void serialize(std::string& out) const;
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
  std::optional<std::string> hash;

  // Compact JSON; `thumbnail` is written as null when absent, other absent members are left out.
  void serialize(std::string& out) const;
  std::string to_json() const;
};

// The manifest definition the embed route receives.
struct ManifestJson {
  std::optional<std::string> vendor;
  std::string claim_generator;
};

// Reads a request body as a `ManifestJson`; the error is the reader's message with its position.
std::expected<ManifestJson, std::string> parse_manifest_json(std::span<const std::uint8_t> body);

// The file extension for a thumbnail of `format` (a MIME type or an extension).
std::string_view thumbnail_extension(std::string_view format);

void serialize_validation_status(std::string& out, const c2pa::ValidationStatus& status);

}  // namespace quelt_c2pa
