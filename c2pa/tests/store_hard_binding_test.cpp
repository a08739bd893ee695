/*
 * Checks the assertions that bind a manifest store to its asset by a hash that leaves the store
 * itself out. `make_data_hash` describes what is left out as byte ranges, and `make_bmff_hash` as
 * box paths for movie files. The last test runs the whole sequence: a first `hard_binding_pass`,
 * writing the store, a second pass with the real hash, and writing the store again at the same
 * length. It then verifies the binding against the asset, or checks that an update manifest has
 * none.
 */
#include <gtest/gtest.h>

#include "asset_fixtures.hpp"
#include "c2pa/assertions/bmff_hash.hpp"
#include "c2pa/assertions/data_hash.hpp"
#include "c2pa/asset_handler.hpp"
#include "c2pa/store.hpp"
#include "c2pa/utils/hash_utils.hpp"
#include "support/temp_dir.hpp"

namespace c2pa {
namespace {

using pryv_test::Bytes;
using test::write_file;

constexpr auto kStore = ObjectKind::ManifestStore;
// A kind other than the store's, used to show that such ranges add nothing to the exclusions.
constexpr auto kXmp = ObjectKind::Xmp;

TEST(MakeDataHash, ExclusionFromTheStoreRanges) {
  pryv_test::TempDir dir;
  // A hundred bytes, each with a different value, so that excluding the wrong range changes the
  // hash. The length also sets the edge for the range checks: 90 + 10 = 100 still fits, 90 + 11 =
  // 101 does not.
  Bytes asset(100);
  for (std::size_t i = 0; i < asset.size(); ++i) asset[i] = static_cast<std::uint8_t>(i);
  write_file(dir / "asset.bin", asset);
  struct Case {
    const char* name;
    std::vector<ObjectLocation> locations;
    std::string alg;
    // No data hash when absent; else its exclusions.
    std::optional<std::optional<std::vector<Exclusion>>> exclusions;
    std::optional<std::string> error;
  };
  // Store ranges are sorted by offset and joined into a single exclusion: {10, 5} and {30, 5}
  // start at 10 and end at 35, which gives {10, 25}, including the bytes between them. The
  // side-car row holds an inner optional that is empty, meaning one data hash with no exclusions;
  // a plain `std::nullopt` there would mean no data hash at all.
  const Case kCases[] = {
      {"no locations", {}, "sha256", std::nullopt},
      {"no store range", {{0, 10, kXmp}}, "sha256", std::nullopt},
      {"a side-car's empty range: the whole asset",
       {{0, 0, kStore}},
       "sha256",
       std::optional<std::vector<Exclusion>>{}},
      {"one range", {{10, 20, kStore}, {40, 5, kXmp}}, "sha384", std::vector<Exclusion>{{10, 20}}},
      {"a store in segments, with what lies between them",
       {{10, 5, kStore}, {30, 5, kStore}},
       "sha512",
       std::vector<Exclusion>{{10, 25}}},
      {"sorted first",
       {{30, 5, kStore}, {60, 1, kXmp}, {10, 5, kStore}},
       "sha256",
       std::vector<Exclusion>{{10, 25}}},
      {"the end of the last range in offset order, not the largest end",
       {{10, 50, kStore}, {20, 5, kStore}},
       "sha256",
       std::vector<Exclusion>{{10, 15}}},
      {"a range that ends at the end of the file",
       {{90, 10, kStore}},
       "sha256",
       std::vector<Exclusion>{{90, 10}}},
      {"a range one byte longer",
       {{90, 11, kStore}},
       "sha256",
       std::nullopt,
       "bad parameter: data hash exclusions out of range"},
      {"out of range without a store range too",
       {{90, 11, kXmp}, {0, 200, kStore}},
       "sha256",
       std::nullopt,
       "bad parameter: data hash exclusions out of range"},
      {"an algorithm in upper case",
       {{10, 20, kStore}},
       "SHA256",
       std::nullopt,
       "type is unsupported"},
      {"an algorithm not of the three",
       {{10, 20, kStore}},
       "sha1",
       std::nullopt,
       "type is unsupported"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    // With `false` the hash is a run of zeros, with `true` it is computed from the file.
    // Exclusions and range errors must be the same in both modes.
    for (bool generate : {false, true}) {
      // Generating hashes with the fallback algorithm, so only the zero hash refuses a name.
      if (generate && c.alg != "sha256" && c.alg != "sha384" && c.alg != "sha512") continue;
      // A fresh copy for each run, so that any reordering by the call reaches neither the table
      // nor the second run.
      auto locations = c.locations;
      auto hashes = Store::make_data_hash(dir / "asset.bin", c.alg, locations, generate);
      if (c.error) {
        ASSERT_FALSE(hashes);
        EXPECT_EQ(hashes.error().fmt(), *c.error);
        continue;
      }
      ASSERT_TRUE(hashes) << hashes.error().fmt();
      if (!c.exclusions) {
        EXPECT_TRUE(hashes->empty());
        continue;
      }
      ASSERT_EQ(hashes->size(), 1u);
      const DataHash& hash = hashes->front();
      EXPECT_EQ(hash.name, "jumbf manifest");
      EXPECT_EQ(hash.alg, c.alg);
      EXPECT_EQ(hash.exclusions, *c.exclusions);
      // The placeholder must be as long as the real hash, so its length is taken from hashing no
      // bytes with the same algorithm: 32, 48 or 64 bytes.
      auto expected = generate ? *utils::hash_bytes_with_exclusions(c.alg, asset, *c.exclusions)
                               : Bytes(utils::hash_bytes_with_exclusions(c.alg, {})->size(), 0);
      EXPECT_EQ(hash.hash, expected);
    }
  }
  // The empty store range is accepted in the table above, so the failure comes from the file: it
  // has to be there even when no hash is generated.
  std::vector<ObjectLocation> any{{0, 0, kStore}};
  auto missing = Store::make_data_hash(dir / "missing.bin", "sha256", any, false);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().kind(), Error::Kind::IoError);
}

TEST(MakeBmffHash, DefaultExclusionsAndAZeroHash) {
  auto hashes = Store::make_bmff_hash("sha384");
  ASSERT_TRUE(hashes) << hashes.error().fmt();
  ASSERT_EQ(hashes->size(), 1u);
  const BmffHash& hash = hashes->front();
  EXPECT_EQ(hash.name, "jumbf manifest");
  EXPECT_EQ(hash.alg, "sha384");
  // SHA-384 gives 384 / 8 = 48 bytes. The call gets no asset, so it can only reserve the room.
  EXPECT_EQ(hash.hash, Bytes(48, 0));
  EXPECT_FALSE(hash.merkle);
  EXPECT_FALSE(hash.url);
  const Bytes version_one = {0x01, 0x00, 0x00};
  // Compared as a whole, so the order of the boxes counts, and fields that a row does not name
  // must keep their defaults. The `data` of the first row narrows the path to uuid boxes with
  // these 16 bytes at offset 8, just after the four-byte size and four-byte type of the box
  // header.
  const std::vector<ExclusionsMap> expected = {
      {.xpath = "/uuid",
       .data = std::vector<DataMap>{{8, pryv_test::unhex("D8FEC3D61B0E483C92975828877EC481")}}},
      {.xpath = "/ftyp"},
      {.xpath = "/meta/iloc"},
      {.xpath = "/mfra/tfra"},
      {.xpath = "/moov/trak/mdia/minf/stbl/stco", .subset = std::vector<SubsetMap>{{16, 0}}},
      {.xpath = "/moov/trak/mdia/minf/stbl/co64", .subset = std::vector<SubsetMap>{{16, 0}}},
      {.xpath = "/moof/traf/tfhd", .subset = std::vector<SubsetMap>{{16, 8}}, .flags = version_one},
      {.xpath = "/moof/traf/trun", .subset = std::vector<SubsetMap>{{16, 4}}, .flags = version_one},
  };
  EXPECT_EQ(hash.exclusions, expected);

  auto refused = Store::make_bmff_hash("sha1");
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().kind(), Error::Kind::UnsupportedType);
}

// The two passes around the first write of the store: the binding keeps its encoded length, so
// the store written after the second pass is as long as the one in the file.
TEST(HardBindingPasses, TheStoreKeepsItsLength) {
  struct Case {
    const char* name;
    const char* asset;
    Bytes (*bytes)();
    // Where the store is written: the asset's own name embeds it, a ".c2pa" name puts it in a
    // side-car.
    const char* output;
    bool update_manifest;
    bool bmff = false;
  };
  const Case kCases[] = {
      {"embedded in a JPEG", "a.jpg", test::tiny_jpeg, "a.jpg", false},
      {"embedded in a PNG", "a.png", test::tiny_png, "a.png", false},
      {"in a side-car", "a.jpg", test::tiny_jpeg, "a.c2pa", false},
      {"an update manifest gets no binding", "a.png", test::tiny_png, "a.png", true},
      {"embedded in a movie", "a.mp4", test::tiny_movie, "a.mp4", false, true},
      {"a movie's side-car: the hash is over the movie", "a.mp4", test::tiny_movie, "a.c2pa", false,
       true},
      {"an update manifest in a movie gets no binding", "a.mp4", test::tiny_movie, "a.mp4", true,
       true},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    // A new directory for each case, since the cases reuse file names and a store left by an
    // earlier one would change the ranges found.
    pryv_test::TempDir dir;
    write_file(dir / c.asset, c.bytes());
    Claim claim = Claim::with_label("pryv-test/1.0", "pryv:urn:uuid:binding");
    // Set before the claim is moved into the store; afterwards it is reached through
    // `active_claim`.
    claim.update_manifest = c.update_manifest;
    Store store;
    ASSERT_TRUE(store.append_claim(std::move(claim)));

    // Runs while the output holds no store yet; in the side-car cases the output file does not
    // even exist.
    ASSERT_TRUE(store.hard_binding_pass(dir / c.asset, dir / c.output, c.bmff, false));
    auto first = store.write_jumbf(0);
    ASSERT_TRUE(first);
    // Has to come before the second pass, which needs the store in its place to know which range
    // to leave out.
    ASSERT_TRUE(save_pryv_store_to_file(*first, dir / c.output, dir / c.output));
    auto updated = store.hard_binding_pass(dir / c.asset, dir / c.output, c.bmff, true);
    ASSERT_TRUE(updated) << updated.error().fmt();
    auto second = store.write_jumbf(0);
    ASSERT_TRUE(second);
    // A store of another length would move the bytes behind it, and the excluded range would no
    // longer fit the file.
    EXPECT_EQ(second->size(), first->size());

    auto bindings = store.active_claim()->hard_binding_assertions();
    // Both passes succeed for an update manifest but add nothing, so there is no hash to verify.
    if (c.update_manifest) {
      EXPECT_TRUE(bindings.empty());
      continue;
    }
    ASSERT_EQ(bindings.size(), 1u);
    // The store in the file is the first write; its range is what the real hash leaves out.
    ASSERT_TRUE(save_pryv_store_to_file(*second, dir / c.output, dir / c.output));
    Result<void> verified;
    if (c.bmff) {
      auto bmff_hash = BmffHash::from_assertion(bindings.front()->assertion);
      ASSERT_TRUE(bmff_hash);
      // A hash still all zeros would mean that the second pass left the placeholder in the claim.
      EXPECT_NE(bmff_hash->hash, Bytes(32, 0));
      verified = bmff_hash->verify_asset_hash(dir / c.asset);
    } else {
      auto data_hash = DataHash::from_assertion(bindings.front()->assertion);
      ASSERT_TRUE(data_hash);
      // Verified against the asset, not the output: in the side-car case these are different
      // files, and the image is what was hashed.
      verified = data_hash->verify_asset_hash(dir / c.asset);
    }
    EXPECT_TRUE(verified) << verified.error().fmt();
  }
}

}  // namespace
}  // namespace c2pa
