// The two forms in which a record is read: a map keyed by field, an array of fields in order.
#include <bitset>

#include "c2pa/cbor/decoder.hpp"
#include "c2pa/decode_messages.hpp"

namespace c2pa::cbor {

namespace {

using Kind = CborDecodeError::Kind;

// The encoded null, which stands for an absent optional field.
constexpr std::uint8_t kNull = 0xF6;
// Size of the bitset that records the fields seen. A record with more fields would index past it.
constexpr std::size_t kMaxFields = 32;

// The field a map key names, or none.
DecodeResult<std::optional<std::size_t>> read_key(Decoder& decoder, const RecordSpec& spec) {
  unsigned tags = 0;
  auto head = decoder.read_head_after_tags(tags);
  if (!head) return std::unexpected(std::move(head.error()));
  std::optional<std::size_t> field;
  if (head->major == 0) {
    // An integer key is the field's position in the spec, starting at 0. A number beyond the last
    // field counts as an unknown key, not an error.
    if (head->argument < spec.fields.size()) field = static_cast<std::size_t>(head->argument);
  } else if (head->major == 2 || head->major == 3) {
    auto key = decoder.read_string_body(*head);
    if (!key) return std::unexpected(std::move(key.error()));
    for (std::size_t i = 0; i < spec.fields.size(); ++i) {
      if (spec.fields[i].key == *key) field = i;
    }
  } else {
    return std::unexpected(decoder.invalid_type(*head, "field identifier"));
  }
  decoder.leave(tags);
  return field;
}

DecodeResult<void> read_value(Decoder& decoder, const FieldSpec& field, void* record) {
  // Null leaves the member as it was. Only a bare null is caught here: one behind a tag goes to
  // the field's own reader.
  if (field.optional() && decoder.peek() == kNull) {
    decoder.skip_byte();
    return {};
  }
  return field.read(decoder, record);
}

DecodeResult<void> read_map_form(Decoder& decoder, const RecordSpec& spec, Sequence& entries,
                                 void* record) {
  std::bitset<kMaxFields> seen;
  for (;;) {
    auto more = next_entry(decoder, entries);
    if (!more) return std::unexpected(std::move(more.error()));
    if (!*more) break;
    auto key = read_key(decoder, spec);
    if (!key) return std::unexpected(std::move(key.error()));
    if (!*key) {
      // The value of an unknown key must still be consumed, or it would be taken for the next key.
      if (auto skipped = decoder.skip_item(); !skipped) return skipped;
      continue;
    }
    const FieldSpec& field = spec.fields[**key];
    // Fields are tracked by position, so a field given once by name and once by number is also a
    // duplicate.
    if (seen[**key])
      return std::unexpected(CborDecodeError::message(decode::duplicate_field(field.key)));
    seen[**key] = true;
    if (auto read = read_value(decoder, field, record); !read) return read;
  }
  for (std::size_t i = 0; i < spec.fields.size(); ++i) {
    // An optional field may be missing. One given as null was already marked as seen.
    if (!seen[i] && !spec.fields[i].optional()) {
      return std::unexpected(CborDecodeError::message(decode::missing_field(spec.fields[i].key)));
    }
  }
  return {};
}

// Each field needs an element, optional ones too, where null fills the gap. Extra elements are an
// error, whereas the map form skips unknown keys.
DecodeResult<void> read_array_form(Decoder& decoder, const RecordSpec& spec, Sequence& elements,
                                   void* record) {
  for (std::size_t i = 0; i < spec.fields.size(); ++i) {
    bool present;
    if (elements.remaining) {
      present = *elements.remaining > 0;
    } else {
      auto next = decoder.peek();
      if (!next) return std::unexpected(decoder.error(Kind::EofWhileParsingArray));
      present = *next != 0xFF;
    }
    if (!present) {
      // `i` is the number of elements actually found before the array ended.
      return std::unexpected(CborDecodeError::message(
          decode::invalid_length(i, decode::struct_length_text(spec.name, spec.fields.size()))));
    }
    // Done by hand because next_element is not used here, and a stale count would show up as
    // trailing data below.
    if (elements.remaining) --*elements.remaining;
    if (auto read = read_value(decoder, spec.fields[i], record); !read) return read;
  }
  if (elements.remaining) {
    if (*elements.remaining > 0) return std::unexpected(decoder.error(Kind::TrailingData));
    return {};
  }
  if (decoder.at_end()) return std::unexpected(decoder.error(Kind::EofWhileParsingArray));
  // Behind the last field of an indefinite array only the break byte may follow. The byte is
  // consumed in either case.
  bool closed = decoder.peek() == 0xFF;
  decoder.skip_byte();
  if (!closed) return std::unexpected(decoder.error(Kind::TrailingData));
  return {};
}

}  // namespace

// Fills `record` in place through the field readers, so after an error it may hold some of the
// fields.
DecodeResult<void> read_record(Decoder& decoder, const RecordSpec& spec, void* record) {
  unsigned tags = 0;
  auto head = decoder.read_head_after_tags(tags);
  if (!head) return std::unexpected(std::move(head.error()));
  if (head->major != 4 && head->major != 5) {
    return std::unexpected(decoder.invalid_type(*head, decode::struct_text(spec.name)));
  }
  auto open = open_container(decoder, *head);
  if (!open) return std::unexpected(std::move(open.error()));
  auto read = head->major == 5 ? read_map_form(decoder, spec, *open, record)
                               : read_array_form(decoder, spec, *open, record);
  // Returns the container's unit and those of its tags together, and only after a complete read.
  if (read) decoder.leave(open->units + tags);
  return read;
}

}  // namespace c2pa::cbor
