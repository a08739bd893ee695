// Feeds arbitrary bytes to the CBOR record reader. The first byte picks the record; a record
// that reads must write and read back as itself.
#include <cstdint>
#include <cstdlib>
#include <span>

#include "c2pa/assertions/ingredient.hpp"
#include "c2pa/assertions/metadata.hpp"
#include "c2pa/assertions/tst_container.hpp"
#include "c2pa/cbor/decoder.hpp"
#include "c2pa/hashed_uri.hpp"
#include "c2pa/validation_status.hpp"

namespace {

using namespace c2pa;

// Every field kind the reader has, in one record.
struct Kinds {
  std::uint32_t small = 0;
  std::optional<std::uint64_t> big;
  std::optional<std::uint8_t> tiny;
  std::optional<bool> flag;
  // Same C++ type as bytes below; the two differ only in the encoding tag given in kFields.
  std::optional<std::vector<std::uint8_t>> list;
  std::optional<std::vector<std::uint8_t>> bytes;
  std::optional<std::string> uri;
  std::optional<JsonMap> hints;
  std::optional<IngredientRelationship> relationship;
  std::optional<std::vector<std::vector<std::uint8_t>>> hashes;
  std::optional<Metadata> metadata;

  static cbor::DecodeResult<Kinds> deserialize(cbor::Decoder& decoder) {
    // ByteList and UriText override how a field is read where the C++ type alone would not tell,
    // as list and bytes are both byte vectors.
    static constexpr cbor::FieldSpec kFields[] = {
        cbor::field<&Kinds::small>("small"),
        cbor::field<&Kinds::big>("big"),
        cbor::field<&Kinds::tiny>("tiny"),
        cbor::field<&Kinds::flag>("flag"),
        cbor::field<&Kinds::list, cbor::ByteList>("list"),
        cbor::field<&Kinds::bytes>("bytes"),
        cbor::field<&Kinds::uri, cbor::UriText>("uri"),
        cbor::field<&Kinds::hints>("hints"),
        cbor::field<&Kinds::relationship>("relationship"),
        cbor::field<&Kinds::hashes>("hashes"),
        cbor::field<&Kinds::metadata>("metadata"),
    };
    return cbor::read_record<Kinds>(decoder, {"Kinds", kFields});
  }
};

// R needs serialize and operator== besides its decoder. Values are compared, not bytes, so input
// that encodes the same record in another way is no failure.
template <class R>
void read_and_round_trip(std::span<const std::uint8_t> bytes) {
  auto record = cbor::decode_cbor_record<R>(bytes);
  // A refusal is a normal outcome, but its messages are still built so that formatting runs on
  // errors from arbitrary input.
  if (!record) {
    (void)record.error().fmt();
    (void)record.error().fmt_debug();
    return;
  }
  cbor::Encoder encoder;
  record->serialize(encoder);
  auto again = cbor::decode_cbor_record<R>(encoder.data());
  // The failed read is tested first, since again may be dereferenced only when it holds a record.
  // Aborting is what makes the fuzzer report the input.
  if (!again || !(*again == *record)) std::abort();
}

// For records that are only decoded: Kinds, for one, defines neither serialize nor operator==.
template <class R>
void read_only(std::span<const std::uint8_t> bytes) {
  auto record = cbor::decode_cbor_record<R>(bytes);
  if (!record) (void)record.error().fmt();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // Without a selector byte, data[0] would be out of bounds and size - 1 would wrap around.
  if (size == 0) return 0;
  std::span<const std::uint8_t> bytes(data + 1, size - 1);
  // The remainder is 0 to 8, so default takes only 8: byte 17 reads Kinds, byte 9 reads HashedUri.
  // A new case needs a larger divisor to be reached.
  switch (data[0] % 9) {
    case 0:
      read_and_round_trip<HashedUri>(bytes);
      break;
    case 1:
      read_and_round_trip<ValidationStatus>(bytes);
      break;
    case 2:
      read_and_round_trip<Metadata>(bytes);
      break;
    case 3:
      read_and_round_trip<Actor>(bytes);
      break;
    case 4:
      read_and_round_trip<DataSource>(bytes);
      break;
    case 5:
      read_and_round_trip<ReviewRating>(bytes);
      break;
    case 6:
      read_only<TstContainer>(bytes);
      break;
    case 7:
      read_and_round_trip<IngredientAssertion>(bytes);
      break;
    default:
      read_only<Kinds>(bytes);
      break;
  }
  return 0;
}
