/*
 * Binds a BMFF asset by a digest over the bytes outside its excluded boxes, and reads and writes
 * that binding as a CBOR assertion. Generating and checking take the same path: the exclusions are
 * resolved into byte ranges against the asset at hand, and the rest is hashed. `gen_hash` stores
 * the digest that the two verifying methods compare with, so it must have run, or a stored
 * assertion must have been decoded, before they are called.
 */
#include "c2pa/assertions/bmff_hash.hpp"

#include "assertions/hard_binding.hpp"
#include "asset_handlers/bmff_io.hpp"
#include "c2pa/assertions/cbor_assertion.hpp"
#include "c2pa/stream.hpp"
#include "c2pa/utils/hash_utils.hpp"

namespace c2pa {

namespace {

// `initHash` is read as a `ByteList` because `serialize` writes it as an array of integers, unlike
// the byte strings in `hashes`.
constexpr cbor::FieldSpec kMerkleMapFields[] = {
    cbor::field<&MerkleMap::unique_id>("uniqueId"),
    cbor::field<&MerkleMap::local_id>("localId"),
    cbor::field<&MerkleMap::count>("count"),
    cbor::field<&MerkleMap::alg>("alg"),
    cbor::field<&MerkleMap::init_hash, cbor::ByteList>("initHash"),
    cbor::field<&MerkleMap::hashes>("hashes"),
};

constexpr cbor::FieldSpec kBmffMerkleMapFields[] = {
    cbor::field<&BmffMerkleMap::unique_id>("uniqueId"),
    cbor::field<&BmffMerkleMap::local_id>("localId"),
    cbor::field<&BmffMerkleMap::location>("location"),
    cbor::field<&BmffMerkleMap::hashes>("hashes"),
};

constexpr cbor::FieldSpec kBmffHashFields[] = {
    cbor::field<&BmffHash::exclusions>("exclusions"),
    cbor::field<&BmffHash::alg>("alg"),
    cbor::field<&BmffHash::hash>("hash"),
    cbor::field<&BmffHash::merkle>("merkle"),
    cbor::field<&BmffHash::name>("name"),
    cbor::field<&BmffHash::url, cbor::UriText>("url"),
};

// The digest of `stream` outside the boxes that `exclusions` select.
Result<std::vector<std::uint8_t>> digest_outside(Stream& stream,
                                                 const std::vector<ExclusionsMap>& exclusions,
                                                 std::string_view alg) {
  // The exclusions select boxes rather than offsets, so they have to be resolved against the very
  // stream that is hashed next; ranges taken from another asset would not fit.
  auto ranges = bmff_io::bmff_exclusion_ranges(stream, exclusions);
  if (!ranges) return fail(std::move(ranges.error()));
  return utils::hash_stream_with_exclusions(alg, stream, std::move(*ranges));
}

}  // namespace

// --- MerkleMap --------------------------------------------------------------------------------

void MerkleMap::serialize(cbor::Encoder& encoder) const {
  // Five entries are written always and `alg` only when set, so the size is 5 or 6. It has to
  // match the entries that follow, since the map has a definite length.
  encoder.map(5 + cbor::count_present(alg));
  encoder.text("uniqueId");
  encoder.unsigned_integer(unique_id);
  encoder.text("localId");
  encoder.unsigned_integer(local_id);
  encoder.text("count");
  encoder.unsigned_integer(count);
  encoder.optional_text_entry("alg", alg);
  encoder.text("initHash");
  // An array with one integer per byte: the two bytes 01 FF go out as 82 01 18 FF, where a byte
  // string would be 42 01 FF.
  encoder.array(init_hash.size());
  for (std::uint8_t byte : init_hash) encoder.unsigned_integer(byte);
  encoder.text("hashes");
  encoder.array(hashes.size());
  for (const auto& digest : hashes) encoder.bytes(digest);
}

cbor::DecodeResult<MerkleMap> MerkleMap::deserialize(cbor::Decoder& decoder) {
  return cbor::read_record<MerkleMap>(decoder, {"MerkleMap", kMerkleMapFields});
}

cbor::DecodeResult<BmffMerkleMap> BmffMerkleMap::deserialize(cbor::Decoder& decoder) {
  return cbor::read_record<BmffMerkleMap>(decoder, {"BmffMerkleMap", kBmffMerkleMapFields});
}

// --- BmffHash ---------------------------------------------------------------------------------

BmffHash BmffHash::make(std::string_view name, std::string_view alg,
                        std::optional<std::string> url) {
  // Only the name, algorithm and location are filled in; `hash` stays empty until `gen_hash`.
  return hard_binding::named<BmffHash>(name, alg, std::move(url));
}

// The digest is computed into a local first, so a failure leaves the earlier `hash` and `path` as
// they were. `path` is kept in memory only: `serialize` does not write it.
Result<void> BmffHash::gen_hash(const std::filesystem::path& asset) {
  auto digest = gen_hash_from_file(asset);
  if (!digest) return fail(std::move(digest.error()));
  hash = std::move(*digest);
  path = asset.string();
  return {};
}

Result<std::vector<std::uint8_t>> BmffHash::gen_hash_from_file(
    const std::filesystem::path& asset) const {
  // A `url` marks the asset as remote, which is refused before any file is opened.
  if (url) return fail(hard_binding::remote_not_supported());
  auto file = FileStream::open(asset);
  if (!file) return fail(std::move(file.error()));
  // An empty digest comes back from `generated` as an error, so `gen_hash` cannot store one.
  return hard_binding::generated(digest_outside(*file, exclusions, alg.value_or("sha256")));
}

Result<void> BmffHash::verify_hash(std::span<const std::uint8_t> data,
                                   std::optional<std::string_view> alg) const {
  // The boxes are found through a stream over `data`, while the hashing below works on `data`
  // itself. Both see the same bytes, so the ranges fit.
  ByteViewStream stream(data);
  auto ranges = bmff_io::bmff_exclusion_ranges(stream, exclusions);
  // A failure to resolve the ranges keeps its own error, whereas a failure in the hashing below is
  // turned into a mismatch by `compare`.
  if (!ranges) return fail(std::move(ranges.error()));
  return hard_binding::compare(
      utils::hash_bytes_with_exclusions(hard_binding::algorithm(this->alg, alg), data,
                                        std::move(*ranges)),
      hash);
}

Result<void> BmffHash::verify_asset_hash(const std::filesystem::path& path,
                                         std::optional<std::string_view> alg) const {
  auto file = FileStream::open(path);
  if (!file) return fail(std::move(file.error()));
  auto ranges = bmff_io::bmff_exclusion_ranges(*file, exclusions);
  if (!ranges) return fail(std::move(ranges.error()));
  // Digested by its path, so that a whole-file digest wanted alongside shares the read.
  return hard_binding::compare(
      utils::hash_file_with_exclusions(hard_binding::algorithm(this->alg, alg), path,
                                       std::move(*ranges)),
      hash);
}

Result<Assertion> BmffHash::to_assertion() const {
  return cbor_assertion(kBmffHashLabel, 1, *this);
}

Result<BmffHash> BmffHash::from_assertion(const Assertion& assertion) {
  return decode_cbor_assertion<BmffHash>(assertion, 1);
}

// Entries go out in the order of `kBmffHashFields`. Another order would change the encoded bytes,
// and with them any digest taken over the assertion.
void BmffHash::serialize(cbor::Encoder& encoder) const {
  // `exclusions` and `hash` are written even when empty; a record that also has `alg` and `name`
  // gives 2 + 2 = 4 entries.
  encoder.map(2 + cbor::count_present(alg, merkle, name, url));
  encoder.text("exclusions");
  encoder.array_of(exclusions);
  encoder.optional_text_entry("alg", alg);
  encoder.text("hash");
  encoder.bytes(hash);
  encoder.optional_list_entry("merkle", merkle);
  encoder.optional_text_entry("name", name);
  encoder.optional_text_entry("url", url);
}

cbor::DecodeResult<BmffHash> BmffHash::deserialize(cbor::Decoder& decoder) {
  return cbor::read_record<BmffHash>(decoder, {"BmffHash", kBmffHashFields});
}

}  // namespace c2pa
