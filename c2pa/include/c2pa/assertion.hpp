// An assertion of a claim in untyped form, and the grammar of assertion labels.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "c2pa/error.hpp"

namespace c2pa {

struct JsonData {
  std::string text;
  friend bool operator==(const JsonData&, const JsonData&) = default;
};
struct BinaryData {
  std::vector<std::uint8_t> bytes;
  friend bool operator==(const BinaryData&, const BinaryData&) = default;
};
struct CborData {
  std::vector<std::uint8_t> bytes;
  friend bool operator==(const CborData&, const CborData&) = default;
};
struct UuidData {
  std::string id;  // 32 lower-case hexadecimal digits
  std::vector<std::uint8_t> bytes;
  friend bool operator==(const UuidData&, const UuidData&) = default;
};

using AssertionData = std::variant<JsonData, BinaryData, CborData, UuidData>;

// "json", "binary", "cbor" or "uuid".
std::string_view kind_word(const AssertionData& data);

struct JsonAssertion {
  std::string label;
  std::string data;
};

struct CborAssertion {
  std::string label;
  std::vector<std::uint8_t> data;
};

class Assertion {
 public:
  // Content type "application/cbor"; producers of other data replace it.
  static Assertion make(std::string_view label, std::optional<std::uint64_t> version,
                        AssertionData data);
  // JSON text, content type "application/json".
  static Assertion make_json(std::string_view label, std::optional<std::uint64_t> version,
                             std::string text);
  // For data read from a manifest store: `label_or_uri` may be a label or a JUMBF URI.
  static Assertion from_data(std::string_view label_or_uri, std::string content_type,
                             AssertionData data);
  static std::expected<Assertion, AssertionDecodeError> from_json(
      std::string_view label, std::span<const std::uint8_t> bytes);
  static Assertion from_uuid(std::string_view label, std::string id,
                             std::vector<std::uint8_t> bytes);
  // A free assertion of a manifest definition. The text or bytes are stored as given, not
  // re-encoded; data that is not one well-formed JSON value or CBOR item is AssertionEncoding.
  static Result<Assertion> from_json_typed(const JsonAssertion& assertion);
  static Result<Assertion> from_cbor_typed(const CborAssertion& assertion);

  // The full label: the base label, and ".v" with the version when it is 2 or more.
  std::string label() const;
  std::string base_label() const;
  // The label as stored.
  const std::string& stored_label() const { return label_; }
  std::optional<std::uint64_t> version() const { return version_; }
  const AssertionData& data() const { return data_; }
  const std::string& content_type() const { return content_type_; }
  void set_content_type(std::string content_type) { content_type_ = std::move(content_type); }

  static bool label_eq(const Assertion& a, const Assertion& b) {
    return a.base_label() == b.base_label();
  }

  friend bool operator==(const Assertion&, const Assertion&) = default;

 private:
  Assertion(std::string label, std::optional<std::uint64_t> version, AssertionData data,
            std::string content_type)
      : label_(std::move(label)),
        version_(version),
        data_(std::move(data)),
        content_type_(std::move(content_type)) {}

  std::string label_;
  std::optional<std::uint64_t> version_;
  AssertionData data_;
  std::string content_type_;
};

inline constexpr std::string_view kClaimThumbnail = "c2pa.thumbnail.claim";
inline constexpr std::string_view kIngredientThumbnail = "c2pa.thumbnail.ingredient";

std::optional<std::uint64_t> version_from_label(std::string_view label);
// "c2pa.thumbnail.claim", "c2pa.thumbnail.ingredient" or "none".
std::string_view thumbnail_base_label(std::string_view label);
// The lower-cased image format of a thumbnail label, or "none".
std::string thumbnail_format_from_label(std::string_view label);
// The instance number of an ingredient-thumbnail label.
std::optional<std::uint64_t> split_instance_label(std::string_view label);
std::string thumbnail_label_for_format(std::string_view base, std::string_view format);

// The label and instance number in a label or a JUMBF URI.
std::pair<std::string, std::uint64_t> assertion_label_and_instance(std::string_view label_or_uri);
std::string label_with_instance(std::string_view label, std::uint64_t instance);

}  // namespace c2pa
