/*
 * Reads and writes ingredient assertions as CBOR, mostly through a field table. The relationship,
 * a choice of two names, has a reader that accepts more forms than the writer produces: a bare
 * name or index, or that identifier wrapped with a null in a one-entry map or a two-element array.
 * The wrapped forms are opened first and then share the reader of the bare form. `serialize`
 * writes the bare name only.
 */
#include "c2pa/assertions/ingredient.hpp"

#include "c2pa/assertions/cbor_assertion.hpp"
#include "c2pa/decode_messages.hpp"

namespace c2pa {

namespace {

using cbor::CborDecodeError;
using cbor::Decoder;
using cbor::DecodeResult;
using Kind = CborDecodeError::Kind;

// Position and enum value are the same number: the reader casts the position to
// `IngredientRelationship` and `serialize` indexes with the enum, so the order here must follow
// the order of the enum.
constexpr std::string_view kNames[] = {"parentOf", "componentOf"};

constexpr cbor::FieldSpec kFields[] = {
    cbor::field<&IngredientAssertion::title>("dc:title"),
    cbor::field<&IngredientAssertion::format>("dc:format"),
    cbor::field<&IngredientAssertion::document_id>("documentID"),
    cbor::field<&IngredientAssertion::instance_id>("instanceID"),
    cbor::field<&IngredientAssertion::c2pa_manifest>("c2pa_manifest"),
    cbor::field<&IngredientAssertion::validation_status>("validationStatus"),
    cbor::field<&IngredientAssertion::relationship>("relationship"),
    cbor::field<&IngredientAssertion::thumbnail>("thumbnail"),
    cbor::field<&IngredientAssertion::metadata>("metadata"),
};

// Takes a name, as text or as a byte string, or an unsigned index, in each case after any tags.
// The text `parentOf` and the integer 0 therefore give the same relationship.
DecodeResult<IngredientRelationship> read_identifier(Decoder& decoder) {
  unsigned tags = 0;
  auto head = decoder.read_head_after_tags(tags);
  if (!head) return std::unexpected(std::move(head.error()));
  std::optional<IngredientRelationship> relationship;
  if (head->major == 2 || head->major == 3) {
    auto name = decoder.read_string_body(*head);
    if (!name) return std::unexpected(std::move(name.error()));
    for (std::size_t i = 0; i < std::size(kNames); ++i) {
      if (kNames[i] == *name) relationship = static_cast<IngredientRelationship>(i);
    }
    if (!relationship) {
      return std::unexpected(CborDecodeError::message("unknown variant `" + *name +
                                                      "`, expected `parentOf` or `componentOf`"));
    }
  } else if (head->major == 0) {
    // Checked before the cast, because a value such as 2 would make an enum without a name, and
    // `serialize` would then index past the end of `kNames`.
    if (head->argument >= std::size(kNames)) {
      return std::unexpected(CborDecodeError::message(decode::invalid_value(
          decode::found_unsigned(head->argument), "variant index 0 <= i < 2")));
    }
    relationship = static_cast<IngredientRelationship>(head->argument);
  } else {
    return std::unexpected(decoder.invalid_type(*head, "variant identifier"));
  }
  // What was counted in `tags` on the way in is handed back once the value has been read; the
  // error paths skip this because they give up on the input.
  decoder.leave(tags);
  return *relationship;
}

// The null or undefined beside a wrapped identifier.
DecodeResult<void> read_unit(Decoder& decoder) {
  unsigned tags = 0;
  auto head = decoder.read_head_after_tags(tags);
  if (!head) return std::unexpected(std::move(head.error()));
  if (head->initial != 0xF6 && head->initial != 0xF7) {
    return std::unexpected(decoder.invalid_type(*head, "unit"));
  }
  decoder.leave(tags);
  return {};
}

// An element of a wrapped array must follow: an error when the array has ended.
DecodeResult<void> element_follows(Decoder& decoder, cbor::Sequence& array, Kind ended) {
  // With a definite length the element is counted off here, so that the later check for surplus
  // elements sees the true remainder. With an indefinite one the end is the break byte 0xFF, which
  // is only peeked at and stays unread.
  if (array.remaining) {
    if (*array.remaining == 0) return std::unexpected(decoder.error(ended));
    --*array.remaining;
    return {};
  }
  auto next = decoder.peek();
  if (!next) return std::unexpected(decoder.error(Kind::EofWhileParsingArray));
  if (*next == 0xFF) return std::unexpected(decoder.error(ended));
  return {};
}

}  // namespace

DecodeResult<IngredientRelationship> read_ingredient_relationship(Decoder& decoder) {
  auto initial = decoder.peek();
  // Only the one-byte head of a map with exactly one entry counts as a wrapper. Any other map goes
  // to `read_identifier`, which refuses it as the wrong type.
  bool map = initial == 0xA1;
  // 0x80 to 0x9B are the array heads with a definite length, 0x9F the indefinite one. The test is
  // on the very first byte, so a tagged array is not taken for a wrapper: `read_identifier` passes
  // over the tag, meets the array and refuses it. Empty input ends up there too and fails on
  // reading the head.
  bool array = initial && ((*initial >= 0x80 && *initial <= 0x9B) || *initial == 0x9F);
  if (!map && !array) return read_identifier(decoder);
  auto head = decoder.read_head();
  if (!head) return std::unexpected(std::move(head.error()));
  auto open = cbor::open_container(decoder, *head);
  if (!open) return std::unexpected(std::move(open.error()));
  if (array) {
    if (auto first = element_follows(decoder, *open, Kind::ArrayTooShort); !first) {
      return std::unexpected(std::move(first.error()));
    }
  }
  auto relationship = read_identifier(decoder);
  if (!relationship) return relationship;
  if (array) {
    if (auto second = element_follows(decoder, *open, Kind::ArrayTooLong); !second) {
      return std::unexpected(std::move(second.error()));
    }
  }
  if (auto unit = read_unit(decoder); !unit) return std::unexpected(std::move(unit.error()));
  if (array) {
    // The array must end here. 82 00 F6 is accepted as index 0 with its null, while 83 00 F6 00
    // still has an element left and is refused as trailing data.
    auto more = cbor::next_element(decoder, *open);
    if (!more) return std::unexpected(std::move(more.error()));
    if (*more) {
      if (!open->remaining) decoder.skip_byte();
      return std::unexpected(decoder.error(Kind::TrailingData));
    }
  }
  decoder.leave(open->units);
  return relationship;
}

IngredientAssertion IngredientAssertion::make(std::string title, std::string format,
                                              std::string instance_id,
                                              std::optional<std::string> document_id) {
  // The relationship and the optional members not passed in keep their defaults, to be set by the
  // caller.
  IngredientAssertion record;
  record.title = std::move(title);
  record.format = std::move(format);
  record.document_id = std::move(document_id);
  record.instance_id = std::move(instance_id);
  return record;
}

Result<Assertion> IngredientAssertion::to_assertion() const {
  return cbor_assertion(kIngredientLabel, 1, *this);
}

Result<IngredientAssertion> IngredientAssertion::from_assertion(const Assertion& assertion) {
  return decode_cbor_assertion<IngredientAssertion>(assertion, 1);
}

void IngredientAssertion::serialize(cbor::Encoder& encoder) const {
  // Title, format, instance ID and relationship are written always. With a document ID and a
  // thumbnail as well, the size is 4 + 2 = 6.
  encoder.map(
      4 + cbor::count_present(document_id, c2pa_manifest, validation_status, thumbnail, metadata));
  encoder.text_entry("dc:title", title);
  encoder.text_entry("dc:format", format);
  encoder.optional_text_entry("documentID", document_id);
  encoder.text_entry("instanceID", instance_id);
  encoder.optional_entry("c2pa_manifest", c2pa_manifest);
  encoder.optional_list_entry("validationStatus", validation_status);
  encoder.text_entry("relationship", kNames[static_cast<std::size_t>(relationship)]);
  encoder.optional_entry("thumbnail", thumbnail);
  encoder.optional_entry("metadata", metadata);
}

cbor::DecodeResult<IngredientAssertion> IngredientAssertion::deserialize(Decoder& decoder) {
  return cbor::read_record<IngredientAssertion>(decoder, {"Ingredient", kFields});
}

}  // namespace c2pa
