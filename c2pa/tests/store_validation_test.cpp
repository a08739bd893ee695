/*
 * Builds signed stores around one active claim, verifies them against an asset file and compares
 * the logged status codes, errors and signature counts with what is expected. A table of
 * ingredient setups drives most of this: each setup becomes a separately signed claim, a reference
 * recorded in the active claim, and optionally a change made after signing. The store is then
 * serialized and read back, so verification works on parsed bytes rather than on the objects just
 * built. The log's stop flag decides whether a failure is collected and verification goes on, or
 * is returned as an error.
 */
#include <gtest/gtest.h>

#include <algorithm>

#include "c2pa/assertions/ingredient.hpp"
#include "c2pa/jumbf/labels.hpp"
#include "c2pa/store.hpp"
#include "c2pa/utils/hash_utils.hpp"
#include "support/signed_store.hpp"
#include "support/temp_dir.hpp"

namespace c2pa {
namespace {

using pryv_test::Bytes;
using Relationship = IngredientRelationship;
using Codes = std::vector<std::string>;

constexpr std::string_view kActive = "urn:uuid:7b000000-0000-4000-8000-0000000000aa";

// One ingredient of the active claim and the manifest it references.
struct IngredientSetup {
  // The label of the ingredient's manifest. The cases fill this struct by position, so a new field
  // belongs at the end; inserting one earlier would shift the meaning of the existing
  // initializers.
  std::string manifest;
  Relationship relationship = Relationship::ParentOf;
  // Whether the manifest's claims travel in the store.
  bool in_store = true;
  // Whether the ingredient references a manifest at all.
  bool referenced = true;
  // The reference's URL in place of the manifest's absolute URI.
  std::optional<std::string> url = std::nullopt;
  // One byte of the manifest's claim changed after the active claim recorded its hash.
  bool altered = false;
  // The reference holds the digest of the manifest box's contents (what follows its 8-byte
  // header), as other writers record it, instead of the digest of the claim.
  bool box_digest = false;
};

// Holds the signing identity shared by the suite and, for each test, a fresh directory and asset.
class StoreValidation : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    pki_ = std::make_unique<pryv_test::TestPki>();
    signer_ = std::make_unique<pryv_test::Identity>(pki_->issue({}));
  }
  // The identity was issued by the PKI, so it is released first, in reverse order of creation.
  static void TearDownTestSuite() {
    signer_.reset();
    pki_.reset();
  }

  void SetUp() override { pryv_test::write_bytes(asset_, "the active manifest's asset"); }

  // The result points into the suite's statics, so it is usable only between suite setup and
  // teardown.
  static pryv_test::Signer signer() { return {pki_.get(), signer_.get(), {}, {}}; }

  // The signed claim of an ingredient's own store, as a reader sees it, and the bytes of that
  // store.
  std::pair<Claim, Bytes> ingredient_claim(std::string_view label) const {
    pryv_test::write_bytes(dir_ / "ingredient.jpg", "an ingredient's asset");
    Store store;
    pryv_test::commit_signed(store, pryv_test::claim_for_asset(label, dir_ / "ingredient.jpg"),
                             signer());
    // The claim is copied out because the store it was read from is a temporary that ends with
    // this statement.
    return {*pryv_test::read_back(store).active_claim(), pryv_test::store_bytes(store)};
  }

  // The store of a signed active claim for the asset with these ingredients, as read back.
  Store store_with(const std::vector<IngredientSetup>& ingredients, bool update_manifest = false) {
    // The asset must already be on disk here, which SetUp takes care of.
    auto claim = pryv_test::claim_for_asset(kActive, asset_);
    if (update_manifest) {
      // An update manifest has no hard binding of its own.
      claim.claim_assertions.clear();
      claim.assertions.clear();
      claim.update_manifest = true;
    }
    for (const auto& setup : ingredients) {
      auto ingredient =
          IngredientAssertion::make("ingredient.jpg", "image/jpeg", "xmp:iid:" + setup.manifest);
      ingredient.relationship = setup.relationship;
      auto [own, own_store] = ingredient_claim(setup.manifest);
      if (setup.referenced) {
        // The digest is taken from the unaltered claim or box, and before the claim is moved into
        // the active claim below. A later change to the stored bytes therefore shows up as a hash
        // mismatch.
        ingredient.c2pa_manifest = HashedUri{
            setup.url.value_or(jumbf::manifest_uri(setup.manifest)), "sha256",
            setup.box_digest ? utils::sha256(pryv_test::first_manifest_box_contents(own_store))
                             : own.hash_of_bytes()};
      }
      // Ingredient claims are keyed by label, so two setups with the same label leave one claim in
      // the store but still add two references.
      if (setup.in_store) claim.ingredient_claims[setup.manifest] = {std::move(own)};
      EXPECT_TRUE(claim.add_ingredient_assertion(ingredient));
    }
    Store store;
    pryv_test::commit_signed(store, std::move(claim), signer());
    // Alteration comes after signing, so that both the recorded hash and the ingredient's own
    // signature stop matching. An altered setup also needs in_store, since its claim is looked up
    // in the store.
    for (const auto& setup : ingredients) {
      if (!setup.altered) continue;
      auto& bytes = *store.claim_by_label(setup.manifest)->loaded_bytes;
      // Overwriting one letter of the text keeps the claim's length and structure, so it can still
      // be read back and fails on its content rather than on parsing.
      auto at = std::ranges::search(bytes, std::string_view("pryv-test")).begin();
      *at = 'q';
    }
    return pryv_test::read_back(store);
  }

  // Keeps order and duplicates, so the expected lists also pin down the sequence of failures.
  static Codes codes(const std::vector<ValidationStatus>& statuses) {
    Codes out;
    for (const auto& status : statuses) out.push_back(status.code);
    return out;
  }

  // Must stay declared before asset_, whose initializer uses it.
  pryv_test::TempDir dir_;
  std::filesystem::path asset_ = dir_ / "asset.jpg";
  static inline std::unique_ptr<pryv_test::TestPki> pki_;
  static inline std::unique_ptr<pryv_test::Identity> signer_;
};

TEST_F(StoreValidation, WithoutAnActiveClaim) {
  // With nothing to verify, the error is returned whether or not the log stops at failures.
  for (bool stop : {false, true}) {
    StatusLog log(stop);
    auto verified = Store().verify_store(asset_, log);
    ASSERT_FALSE(verified);
    EXPECT_EQ(verified.error().kind(), Error::Kind::ProvenanceMissing);
    ASSERT_EQ(log.items().size(), 1u);
    EXPECT_EQ(log.items()[0].label, "Unknown");
    EXPECT_EQ(log.items()[0].description, "could not find active manifest");
    EXPECT_EQ(log.items()[0].function, "verify_store");
    EXPECT_EQ(log.items()[0].code, "claim.missing");
  }
}

TEST_F(StoreValidation, IngredientChecks) {
  const std::string kA = "urn:uuid:7b000000-0000-4000-8000-00000000000a";
  const std::string kB = "urn:uuid:7b000000-0000-4000-8000-00000000000b";
  const std::string kMissing = "claim.missing";
  struct Case {
    std::string name;
    std::vector<IngredientSetup> ingredients;
    bool update_manifest;
    // The expected failure codes, in logged order.
    Codes failures;
    // How many claims had their signature verified.
    long signatures;
    // The error text of the first failure, when it matters.
    std::string first_error = "";
  };
  // The signature count is one for the active claim plus one for each reference whose claim is in
  // the store. Two references to one stored manifest give 1 + 2 = 3, while two parents missing
  // from the store give 1. Those missing parents still log claim.missing twice and then
  // manifest.multipleParents, whereas a parent without a reference is not counted towards that
  // limit.
  const Case kCases[] = {
      {"no ingredients", {}, false, {}, 1},
      {"a parent whose manifest holds", {{kA}}, false, {}, 2},
      {"a parent and a component", {{kA}, {kB, Relationship::ComponentOf}}, false, {}, 3},
      {"two parents, one without a manifest: not too many",
       {{kA}, {kB, Relationship::ParentOf, false, false}},
       false,
       {},
       2},
      {"two parents whose manifests are missing still count",
       {{kA, Relationship::ParentOf, false}, {kB, Relationship::ParentOf, false}},
       false,
       {kMissing, kMissing, "manifest.multipleParents"},
       1,
       "ClaimVerification(\"ingredient: " + kA + " is missing\")"},
      {"a missing manifest named by a reference that names none",
       {{kA, Relationship::ComponentOf, false, true, "https://example.com/a.c2pa"}},
       false,
       {kMissing},
       1,
       "ClaimVerification(\"ingredient: https://example.com/a.c2pa is missing\")"},
      {"an altered ingredient claim is still verified",
       {{kA, Relationship::ParentOf, true, true, std::nullopt, true}},
       false,
       {"ingredient.hashedURI.mismatch", "claimSignature.mismatch"},
       2},
      {"a parent referenced by the digest of its manifest box",
       {{kA, Relationship::ParentOf, true, true, std::nullopt, false, true}},
       false,
       {},
       2},
      {"an altered ingredient claim fails under the box digest too",
       {{kA, Relationship::ParentOf, true, true, std::nullopt, true, true}},
       false,
       {"ingredient.hashedURI.mismatch", "claimSignature.mismatch"},
       2},
      {"two references to one manifest verify it twice",
       {{kA, Relationship::ComponentOf}, {kA, Relationship::ComponentOf}},
       false,
       {},
       3},
      {"an update manifest with one parent", {{kA}}, true, {}, 2},
      {"an update manifest without ingredients", {}, true, {"manifest.update.wrongParents"}, 1},
      {"an update manifest with a parent and a component",
       {{kA}, {kB, Relationship::ComponentOf}},
       true,
       {"manifest.update.wrongParents"},
       3},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    const Store store = store_with(c.ingredients, c.update_manifest);
    StatusLog log(false);
    auto verified = store.verify_store(asset_, log);
    // A log that doesn't stop makes verification succeed even when checks failed, so the outcome
    // has to be read from the log.
    ASSERT_TRUE(verified) << verified.error().fmt_debug();
    EXPECT_EQ(codes(log.failures()), c.failures);
    // Validated and mismatched signatures both count, as either one shows that the signature was
    // checked.
    EXPECT_EQ(std::ranges::count_if(log.items(),
                                    [](const StatusLogEntry& item) {
                                      return item.code == "claimSignature.validated" ||
                                             item.code == "claimSignature.mismatch";
                                    }),
              c.signatures);
    if (!c.first_error.empty()) {
      auto first =
          std::ranges::find_if(log.items(), [](const auto& i) { return i.error.has_value(); });
      ASSERT_NE(first, log.items().end());
      EXPECT_EQ(first->error, c.first_error);
      EXPECT_EQ(first->function, "ingredient_checks");
    }
  }
}

TEST_F(StoreValidation, ALogThatStopsEndsAtTheFirstIngredientFailure) {
  const std::string kA = "urn:uuid:7b000000-0000-4000-8000-00000000000a";
  const std::string kB = "urn:uuid:7b000000-0000-4000-8000-00000000000b";
  // The missing parent comes first and the intact one second, so a log that ends with kB's entry
  // shows that verification went no further.
  const Store store = store_with({{kB, Relationship::ParentOf, false}, {kA}});
  StatusLog log(true);
  auto verified = store.verify_store(asset_, log);
  ASSERT_FALSE(verified);
  EXPECT_EQ(verified.error().kind(), Error::Kind::ClaimVerification);
  EXPECT_EQ(log.items().back().label, jumbf::manifest_uri(kB));
  EXPECT_EQ(log.items().back().description, "ingredient not found");
}

}  // namespace
}  // namespace c2pa
