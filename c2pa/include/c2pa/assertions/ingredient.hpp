// The ingredient assertion: one asset that went into the asset a claim describes.
#pragma once

#include <cstdint>

#include "c2pa/cbor/decoder.hpp"

namespace c2pa {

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

}  // namespace c2pa
