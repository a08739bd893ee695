/*
 * Builds claims over an asset, signs them into a store and turns stores into bytes and back. A
 * claim from claim_for_asset goes to commit_signed, which signs it with the keys of a Signer and
 * may pass the signature through an edit such as add_time_stamp's. Errors the library returns are
 * thrown as runtime_error by checked.
 */
#include "support/signed_store.hpp"

#include <stdexcept>

#include "c2pa/assertions/data_hash.hpp"
#include "c2pa/stream.hpp"
#include "c2pa/utils/hash_utils.hpp"

namespace pryv_test {

namespace {

template <class T>
T checked(c2pa::Result<T> result, const char* what) {
  if (!result) throw std::runtime_error(std::string(what) + ": " + result.error().fmt());
  if constexpr (!std::is_void_v<T>) return std::move(*result);
}

}  // namespace

c2pa::Claim claim_for_asset(std::string_view label, const std::filesystem::path& asset) {
  auto claim = c2pa::Claim::with_label("pryv-test/1.0", label);
  claim.format = "image/jpeg";
  claim.instance_id = "xmp:iid:" + std::string(label);
  auto data_hash = c2pa::DataHash::make(kDataHashName, "sha256");
  auto file = checked(c2pa::FileStream::open(asset), "open asset");
  checked(data_hash.gen_hash(file), "hash asset");
  checked(claim.add_data_hash(data_hash), "add data hash");
  return claim;
}

void commit_signed(c2pa::Store& store, c2pa::Claim claim, const Signer& signer) {
  checked(store.append_claim(std::move(claim)), "commit claim");
  // The bytes are taken from the claim inside the store, after the append, so that the signature
  // covers what the store holds. The edit runs after signing, so a change it makes is not signed
  // again.
  c2pa::Claim& active = *store.active_claim();
  const Bytes bytes = checked(active.cbor_bytes(), "claim bytes");
  auto parts = claim_signature(*signer.pki, *signer.identity, signer.alg, bytes);
  if (signer.edit) signer.edit(parts, bytes);
  active.set_signature_bytes(parts.encode());
}

SignatureEdit add_time_stamp(TestPki& pki, const Identity& tsa, std::string gen_time, CoseAlg alg,
                             std::optional<Bytes> stamped) {
  // pki and tsa are held by reference and must outlive the edit; the time and the bytes are its
  // own.
  return [&pki, &tsa, gen_time = std::move(gen_time), alg, stamped = std::move(stamped)](
             CoseSign1Parts& parts, std::span<const std::uint8_t> claim) {
    const Bytes covered = stamped.value_or(Bytes(claim.begin(), claim.end()));
    const Bytes token =
        pki.time_stamp_at(tsa, gen_time, c2pa::utils::sha256(countersignature_tbs(alg, covered)));
    parts.unprotected.emplace_back(cbor_text("sigTst"), tst_container(std::span(&token, 1)));
  };
}

Bytes store_bytes(const c2pa::Store& store) { return checked(store.write_jumbf(0), "write store"); }

Bytes first_manifest_box_contents(std::span<const std::uint8_t> store) {
  auto be32 = [&](std::size_t at) {
    if (at + 4 > store.size()) throw std::runtime_error("store cut short");
    return std::size_t{store[at]} << 24 | std::size_t{store[at + 1]} << 16 |
           std::size_t{store[at + 2]} << 8 | std::size_t{store[at + 3]};
  };
  // be32(8) is the description box's length, just past the root's 8-byte header. If it is 30, the
  // manifest box starts at 38; with a length of 500 it ends at 538, and bytes 46 to 537 are
  // returned.
  const std::size_t manifest = 8 + be32(8);
  const std::size_t end = manifest + be32(manifest);
  if (end > store.size()) throw std::runtime_error("store cut short");
  return Bytes(store.begin() + manifest + 8, store.begin() + end);
}

c2pa::Store read_back(const c2pa::Store& store) {
  c2pa::StatusLog log(true);
  return checked(c2pa::Store::from_jumbf(store_bytes(store), log), "read store");
}

}  // namespace pryv_test
