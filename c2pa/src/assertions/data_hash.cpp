/*
 * Binds an asset by a digest over its bytes outside a list of start-and-length exclusions, and
 * carries that digest as a CBOR assertion. To build one, the exclusions are added first, then
 * `gen_hash` fills in the digest, then `pad_to_size` may bring the encoded form to an exact size.
 * The order matters: an assertion cannot be made without a digest, and padding measures the
 * assertion, so a later change to another member can undo it.
 */
#include "c2pa/assertions/data_hash.hpp"

#include "assertions/hard_binding.hpp"
#include "c2pa/assertions/cbor_assertion.hpp"
#include "c2pa/utils/hash_utils.hpp"

namespace c2pa {

namespace {

// Lets the field table read `exclusions` element by element through the free function
// `deserialize_exclusion`.
struct ExclusionList {
  static cbor::DecodeResult<std::vector<Exclusion>> read(cbor::Decoder& decoder) {
    return cbor::read_list<Exclusion>(decoder, deserialize_exclusion);
  }
};

constexpr cbor::FieldSpec kExclusionFields[] = {
    cbor::field<&Exclusion::start>("start"),
    cbor::field<&Exclusion::length>("length"),
};

constexpr cbor::FieldSpec kFields[] = {
    cbor::field<&DataHash::exclusions, ExclusionList>("exclusions"),
    cbor::field<&DataHash::name>("name"),
    cbor::field<&DataHash::alg>("alg"),
    cbor::field<&DataHash::hash>("hash"),
    cbor::field<&DataHash::pad>("pad"),
    cbor::field<&DataHash::pad2>("pad2"),
    cbor::field<&DataHash::url, cbor::UriText>("url"),
};

Error remote() { return Error(Error::Kind::BadParam, "asset hash is remote"); }

}  // namespace

void serialize_exclusion(const Exclusion& exclusion, cbor::Encoder& encoder) {
  encoder.map(2);
  encoder.text("start");
  encoder.unsigned_integer(exclusion.start);
  encoder.text("length");
  encoder.unsigned_integer(exclusion.length);
}

cbor::DecodeResult<Exclusion> deserialize_exclusion(cbor::Decoder& decoder) {
  return cbor::read_record<Exclusion>(decoder, {"Exclusion", kExclusionFields});
}

DataHash DataHash::make(std::string_view name, std::string_view alg,
                        std::optional<std::string> url) {
  return hard_binding::named<DataHash>(name, alg, std::move(url));
}

void DataHash::add_exclusion(std::uint64_t start, std::uint64_t length) {
  // An absent list and an empty one encode differently, the first with no entry and the second as
  // an empty array, so the list is created only along with its first exclusion.
  if (!exclusions) exclusions.emplace();
  exclusions->push_back({start, length});
}

Result<void> DataHash::gen_hash(Stream& stream) {
  if (url) return fail(hard_binding::remote_not_supported());
  auto digest = hard_binding::generated(
      utils::hash_stream_with_exclusions(alg.value_or("sha256"), stream, exclusions));
  if (!digest) return fail(std::move(digest.error()));
  hash = std::move(*digest);
  return {};
}

// Appends zeros to `pad` one at a time, encoding the assertion anew after each, until its size is
// exactly `target`. Say an empty `pad` gives 76 bytes and the target is 100: 23 zeros give 99, but
// the 24th also widens the length head and gives 101. `pad` is then emptied and a `pad2` of 24 / 2
// = 12 zeros adds 5 bytes of key, 1 of head and 12 of content, giving 94, from where six zeros in
// `pad` reach 100. On failure both strings keep what the attempt left in them.
Result<void> DataHash::pad_to_size(std::size_t target) {
  auto size = [this]() -> Result<std::size_t> {
    auto assertion = to_assertion();
    if (!assertion) return fail(std::move(assertion.error()));
    return std::get<CborData>(assertion->data()).bytes.size();
  };
  for (;;) {
    auto current = size();
    if (!current) return fail(std::move(current.error()));
    // Padding only ever adds bytes, so an assertion already over the target cannot be made to fit.
    if (*current > target) return fail(Error::Kind::JumbfCreationError);
    std::size_t appended = 0;
    while (*current < target) {
      pad.push_back(0);
      ++appended;
      current = size();
      if (!current) return fail(std::move(current.error()));
    }
    if (*current == target) return {};
    // The last byte also lengthened the head of `pad` (at 24 and at 256 bytes) and stepped over
    // the target. A second string of half as many bytes moves the steps to other lengths.
    if (pad2) return fail(Error::Kind::JumbfCreationError);
    pad.clear();
    pad2.emplace(appended / 2, 0);
  }
}

Result<void> DataHash::verify_hash(std::span<const std::uint8_t> data,
                                   std::optional<std::string_view> alg) const {
  if (url) return fail(remote());
  return hard_binding::compare(
      utils::hash_bytes_with_exclusions(hard_binding::algorithm(this->alg, alg), data, exclusions),
      hash);
}

Result<void> DataHash::verify_asset_hash(const std::filesystem::path& path,
                                         std::optional<std::string_view> alg) const {
  if (url) return fail(remote());
  return hard_binding::compare(
      utils::hash_file_with_exclusions(hard_binding::algorithm(this->alg, alg), path, exclusions),
      hash);
}

Result<Assertion> DataHash::to_assertion() const {
  // This also stops `pad_to_size`, which measures through this method, when no digest has been
  // generated.
  if (hash.empty()) {
    return fail(Error(Error::Kind::BadParam, "no hash found, gen_hash must be called"));
  }
  return cbor_assertion(kDataHashLabel, 1, *this);
}

Result<DataHash> DataHash::from_assertion(const Assertion& assertion) {
  // Only this entry point refuses a label of version 0; `from_cbor_assertion`, called directly,
  // decodes without that check.
  if (version_from_label(assertion.stored_label()) == 0u) {
    return fail(assertion_decode_error(assertion, AssertionDecodeErrorKind::version_too_new(1, 0)));
  }
  return from_cbor_assertion(assertion);
}

Result<DataHash> DataHash::from_cbor_assertion(const Assertion& assertion) {
  return decode_cbor_assertion<DataHash>(assertion, 1);
}

void DataHash::serialize(cbor::Encoder& encoder) const {
  // `hash` and `pad` are written even when empty. An empty `pad` thus already has its key and head
  // in place, and each of its first 23 bytes lengthens the assertion by exactly one.
  encoder.map(2 + cbor::count_present(exclusions, name, alg, pad2, url));
  if (exclusions) {
    encoder.text("exclusions");
    encoder.array(exclusions->size());
    for (const auto& exclusion : *exclusions) serialize_exclusion(exclusion, encoder);
  }
  encoder.optional_text_entry("name", name);
  encoder.optional_text_entry("alg", alg);
  encoder.text("hash");
  encoder.bytes(hash);
  encoder.text("pad");
  encoder.bytes(pad);
  if (pad2) {
    encoder.text("pad2");
    encoder.bytes(*pad2);
  }
  encoder.optional_text_entry("url", url);
}

cbor::DecodeResult<DataHash> DataHash::deserialize(cbor::Decoder& decoder) {
  return cbor::read_record<DataHash>(decoder, {"DataHash", kFields});
}

}  // namespace c2pa
