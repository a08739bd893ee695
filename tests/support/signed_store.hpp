// Manifest stores of the tests' own: claims built and written by the project's library and
// signed with the keys of a TestPki, the way a signing service signs them.
#pragma once

#include <filesystem>
#include <functional>
#include <span>
#include <string>
#include <string_view>

#include "c2pa/claim.hpp"
#include "c2pa/store.hpp"
#include "support/cose_sign1_builder.hpp"

namespace pryv_test {

inline constexpr std::string_view kDataHashName = "jumbf manifest";

// A claim for the asset (its format and an instance id) with a data hash over the whole file,
// as a side-car store's claim has.
c2pa::Claim claim_for_asset(std::string_view label, const std::filesystem::path& asset);

// A change to a claim signature before it is encoded: time stamps added, a part broken.
using SignatureEdit =
    std::function<void(CoseSign1Parts& parts, std::span<const std::uint8_t> claim)>;

struct Signer {
  TestPki* pki = nullptr;
  const Identity* identity = nullptr;
  CoseAlg alg = CoseAlg::Es256;
  SignatureEdit edit;
};

// Commits the claim to the store and signs the bytes the store will write for it.
void commit_signed(c2pa::Store& store, c2pa::Claim claim, const Signer& signer);

// Adds a time-stamp token that `tsa` made at `gen_time` (YYYYMMDDHHMMSSZ) over the claim; with
// `stamped` it covers those bytes instead, which gives a wrong imprint.
SignatureEdit add_time_stamp(TestPki& pki, const Identity& tsa, std::string gen_time,
                             CoseAlg alg = CoseAlg::Es256,
                             std::optional<Bytes> stamped = std::nullopt);

Bytes store_bytes(const c2pa::Store& store);
// The contents of the first manifest box of the store's bytes (what follows its 8-byte header),
// found by stepping over the root box's header and its description box. Other writers record
// an ingredient's manifest by the digest of these bytes.
Bytes first_manifest_box_contents(std::span<const std::uint8_t> store);
// The store read back from its bytes, as a reader of the asset sees it.
c2pa::Store read_back(const c2pa::Store& store);

}  // namespace pryv_test
