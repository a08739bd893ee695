// The ingredient assertion: one asset that went into the asset a claim describes, as the claim
// stores it (the manifest-level ingredient also holds the thumbnail image and the store bytes).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "c2pa/assertion.hpp"
#include "c2pa/assertions/metadata.hpp"
#include "c2pa/cbor/decoder.hpp"
#include "c2pa/cbor/encoder.hpp"
#include "c2pa/error.hpp"
#include "c2pa/hashed_uri.hpp"
#include "c2pa/validation_status.hpp"

namespace c2pa {

inline constexpr std::string_view kIngredientLabel = "c2pa.ingredient";

enum class IngredientRelationship : std::uint8_t { ParentOf, ComponentOf };

// The relationship as an identifier ("parentOf", "componentOf", 0 or 1), or wrapped in a
// one-entry map or a two-element array with null beside it.
cbor::DecodeResult<IngredientRelationship> read_ingredient_relationship(cbor::Decoder& decoder);

namespace cbor {
template <>
struct Read<IngredientRelationship> {
  static DecodeResult<IngredientRelationship> read(Decoder& d) {
    return read_ingredient_relationship(d);
  }
};
}  // namespace cbor

struct IngredientAssertion {
  std::string title;
  std::string format;
  std::optional<std::string> document_id;
  std::string instance_id;
  // The ingredient's active manifest and the hash of its claim.
  std::optional<HashedUri> c2pa_manifest;
  std::optional<std::vector<ValidationStatus>> validation_status;
  IngredientRelationship relationship = IngredientRelationship::ComponentOf;
  std::optional<HashedUri> thumbnail;
  std::optional<Metadata> metadata;

  friend bool operator==(const IngredientAssertion&, const IngredientAssertion&) = default;

  // A component, with none of the optional fields.
  static IngredientAssertion make(std::string title, std::string format, std::string instance_id,
                                  std::optional<std::string> document_id = std::nullopt);

  // "c2pa.ingredient", version 1, CBOR.
  Result<Assertion> to_assertion() const;
  static Result<IngredientAssertion> from_assertion(const Assertion& assertion);

  void serialize(cbor::Encoder& encoder) const;
  static cbor::DecodeResult<IngredientAssertion> deserialize(cbor::Decoder& decoder);
};

}  // namespace c2pa
