/*
 * Converts assertion metadata and the records nested in it to CBOR, and reads them from CBOR or
 * from JSON values. Each type has one table per input format, and both list the same keys, so a
 * new member belongs in both tables and in `serialize`. Three of the types leave the CBOR reading
 * to `read_record`; `Metadata` reads its map itself, because keys it has no member for are kept in
 * `other` as JSON. That takes two passes, the named members first and the others afterwards.
 */
#include "c2pa/assertions/metadata.hpp"

#include <bitset>

#include "c2pa/decode_messages.hpp"
#include "c2pa/json_value.hpp"

namespace c2pa {

namespace {

constexpr cbor::FieldSpec kReviewRatingCbor[] = {
    cbor::field<&ReviewRating::explanation>("explanation"),
    cbor::field<&ReviewRating::code>("code"),
    cbor::field<&ReviewRating::value>("value"),
};
constexpr json::ValueField kReviewRatingValue[] = {
    json::value_field<&ReviewRating::explanation>("explanation"),
    json::value_field<&ReviewRating::code>("code"),
    json::value_field<&ReviewRating::value>("value"),
};

constexpr cbor::FieldSpec kActorCbor[] = {
    cbor::field<&Actor::identifier>("identifier"),
    cbor::field<&Actor::credentials>("credentials"),
};
constexpr json::ValueField kActorValue[] = {
    json::value_field<&Actor::identifier>("identifier"),
    json::value_field<&Actor::credentials>("credentials"),
};

constexpr cbor::FieldSpec kDataSourceCbor[] = {
    cbor::field<&DataSource::type>("type"),
    cbor::field<&DataSource::details>("details"),
    cbor::field<&DataSource::actors>("actors"),
};
constexpr json::ValueField kDataSourceValue[] = {
    json::value_field<&DataSource::type>("type"),
    json::value_field<&DataSource::details>("details"),
    json::value_field<&DataSource::actors>("actors"),
};

// The named members of a metadata map; every other key is kept as it comes.
constexpr cbor::FieldSpec kMetadataCbor[] = {
    cbor::field<&Metadata::review_ratings>("reviewRatings"),
    cbor::field<&Metadata::date_time>("dateTime"),
    cbor::field<&Metadata::reference>("reference"),
    cbor::field<&Metadata::data_source>("data_source"),
};
constexpr json::ValueField kMetadataValue[] = {
    json::value_field<&Metadata::review_ratings>("reviewRatings"),
    json::value_field<&Metadata::date_time>("dateTime"),
    json::value_field<&Metadata::reference>("reference"),
    json::value_field<&Metadata::data_source>("data_source"),
};

// Which named member a metadata key names: only texts and byte strings name one.
cbor::DecodeResult<std::optional<std::size_t>> metadata_key(cbor::Decoder& decoder) {
  unsigned tags = 0;
  auto head = decoder.read_head_after_tags(tags);
  if (!head) return std::unexpected(std::move(head.error()));
  std::optional<std::size_t> member;
  // A key of another kind, such as an integer, is skipped whole and leaves `member` empty. The
  // caller then treats its entry like one with an unknown name.
  if (head->major == 2 || head->major == 3) {
    auto key = decoder.read_string_body(*head);
    if (!key) return std::unexpected(std::move(key.error()));
    // The position found serves the caller twice, as index into `kMetadataCbor` and as bit in its
    // record of members seen.
    for (std::size_t i = 0; i < std::size(kMetadataCbor); ++i) {
      if (kMetadataCbor[i].key == *key) member = i;
    }
  } else if (auto skipped = decoder.skip_body(*head); !skipped) {
    return std::unexpected(std::move(skipped.error()));
  }
  decoder.leave(tags);
  return member;
}

}  // namespace

// --- ReviewRating -----------------------------------------------------------------------------

void ReviewRating::serialize(cbor::Encoder& encoder) const {
  // `explanation` and `value` are written always, so only `code` changes the size.
  encoder.map(code ? 3 : 2);
  encoder.text_entry("explanation", explanation);
  encoder.optional_text_entry("code", code);
  encoder.text("value");
  encoder.unsigned_integer(value);
}

cbor::DecodeResult<ReviewRating> ReviewRating::deserialize(cbor::Decoder& decoder) {
  return cbor::read_record<ReviewRating>(decoder, {"ReviewRating", kReviewRatingCbor});
}

json::ReadResult<ReviewRating> ReviewRating::from_json_value(nlohmann::json value) {
  return json::record_from_value<ReviewRating>(value, {"ReviewRating", kReviewRatingValue, true});
}

// --- Actor ------------------------------------------------------------------------------------

void Actor::serialize(cbor::Encoder& encoder) const {
  // Both members are optional, so an actor with neither is written as an empty map.
  encoder.map(cbor::count_present(identifier, credentials));
  encoder.optional_text_entry("identifier", identifier);
  encoder.optional_list_entry("credentials", credentials);
}

cbor::DecodeResult<Actor> Actor::deserialize(cbor::Decoder& decoder) {
  return cbor::read_record<Actor>(decoder, {"Actor", kActorCbor});
}

json::ReadResult<Actor> Actor::from_json_value(nlohmann::json value) {
  return json::record_from_value<Actor>(value, {"Actor", kActorValue, true});
}

// --- DataSource -------------------------------------------------------------------------------

void DataSource::serialize(cbor::Encoder& encoder) const {
  // Only `type` is certain to be there; with `details` but no actors the size is 2.
  encoder.map(1 + cbor::count_present(details, actors));
  encoder.text_entry("type", type);
  encoder.optional_text_entry("details", details);
  encoder.optional_list_entry("actors", actors);
}

cbor::DecodeResult<DataSource> DataSource::deserialize(cbor::Decoder& decoder) {
  return cbor::read_record<DataSource>(decoder, {"DataSource", kDataSourceCbor});
}

json::ReadResult<DataSource> DataSource::from_json_value(nlohmann::json value) {
  return json::record_from_value<DataSource>(value, {"DataSource", kDataSourceValue, true});
}

// --- Metadata ---------------------------------------------------------------------------------

void Metadata::serialize(cbor::Encoder& encoder) const {
  // The indefinite length spares counting the entries in advance. Absent members are left out
  // rather than written as null.
  encoder.begin_indefinite_map();
  encoder.optional_list_entry("reviewRatings", review_ratings);
  encoder.optional_text_entry("dateTime", date_time);
  encoder.optional_entry("reference", reference);
  encoder.optional_entry("data_source", data_source);
  // `other` must not hold the key of a named member that is set as well: the key would go out
  // twice, and `deserialize` refuses a repeated named key.
  for (const auto& [key, value] : other) {
    encoder.text(key);
    encoder.json(value);
  }
  // Closes the map opened above; without the break, whatever is encoded next would be read as a
  // further entry.
  encoder.end_indefinite();
}

cbor::DecodeResult<Metadata> Metadata::deserialize(cbor::Decoder& decoder) {
  unsigned tags = 0;
  auto head = decoder.read_head_after_tags(tags);
  if (!head) return std::unexpected(std::move(head.error()));
  if (head->major != 5) return std::unexpected(decoder.invalid_type(*head, "struct Metadata"));
  auto entries = cbor::open_container(decoder, *head);
  if (!entries) return std::unexpected(std::move(entries.error()));
  Metadata metadata;
  // One bit for each row of `kMetadataCbor`, to catch a named key that comes twice.
  std::bitset<std::size(kMetadataCbor)> seen;
  // The other entries are turned into JSON only once the map has been read, from where each
  // began, so that a fault in the map's own members is found first.
  std::vector<cbor::Decoder> others;
  for (;;) {
    auto more = cbor::next_entry(decoder, *entries);
    if (!more) return std::unexpected(std::move(more.error()));
    if (!*more) break;
    // A copy, so that it stays at the start of this entry while `decoder` moves on past the key
    // and the value.
    cbor::Decoder at_key = decoder;
    auto member = metadata_key(decoder);
    if (!member) return std::unexpected(std::move(member.error()));
    if (!*member) {
      // The value still has to be passed over now, since the next key starts behind it; its
      // conversion waits for the second pass.
      if (auto skipped = decoder.skip_item(); !skipped)
        return std::unexpected(std::move(skipped.error()));
      others.push_back(at_key);
      continue;
    }
    const cbor::FieldSpec& field = kMetadataCbor[**member];
    // Tested before the value is read and marked even when that value is null, so `reference`
    // given first as null and then with content is refused as a duplicate.
    if (seen[**member]) {
      return std::unexpected(cbor::CborDecodeError::message(decode::duplicate_field(field.key)));
    }
    seen[**member] = true;
    // 0xF6 is null: it is consumed and the member keeps its default, just as if the key had been
    // absent.
    if (decoder.peek() == 0xF6) {
      decoder.skip_byte();
    } else if (auto read = field.read(decoder, &metadata); !read) {
      return std::unexpected(std::move(read.error()));
    }
  }
  // Hands back together what the tags and the map head had taken, once the whole map has been
  // read.
  decoder.leave(entries->units + tags);
  for (auto& entry : others) {
    // Each saved decoder stands at its key again, so the key is read a second time, now as the
    // text that will name the entry.
    auto key = cbor::read_text(entry);
    if (!key) return std::unexpected(std::move(key.error()));
    auto value = cbor::read_json_value(entry);
    if (!value) return std::unexpected(std::move(value.error()));
    // An unnamed key that comes twice is no error, unlike a named one: the later value replaces
    // the earlier, so `a` given as 1 and then as 2 ends up as 2.
    metadata.other[std::move(*key)] = std::move(*value);
  }
  return metadata;
}

json::ReadResult<Metadata> Metadata::from_json_value(nlohmann::json value) {
  return json::record_from_value<Metadata>(
      value, {"Metadata", kMetadataValue, false, json::keep_extra<&Metadata::other>});
}

}  // namespace c2pa
