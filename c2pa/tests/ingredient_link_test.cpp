/*
 * Checks what link_into_claim leaves behind in a new claim: an ingredient assertion and, depending
 * on the case, the ingredient's own claims and a new thumbnail assertion. A small store with one
 * claim is serialized and handed to ingredients as bytes, next to the label of their active
 * manifest. The tests then look at both the returned link and the claim that was changed. Expected
 * hashes are read back from that claim, so what is pinned is which object a reference names, not
 * fixed digest values.
 */
#include <gtest/gtest.h>

#include <algorithm>

#include "c2pa/assertions/ingredient.hpp"
#include "c2pa/assertions/thumbnail.hpp"
#include "c2pa/claim.hpp"
#include "c2pa/ingredient.hpp"
#include "c2pa/jumbf/labels.hpp"
#include "c2pa/store.hpp"
#include "support/bytes.hpp"

namespace c2pa {
namespace {

using pryv_test::Bytes;

constexpr std::string_view kManifest = "pryv:urn:uuid:ingredient-manifest";
const Bytes kImage = {0xFF, 0xD8, 0xFF, 0xD9};
const ValidationStatus kValidated{"claimSignature.validated", std::nullopt, std::nullopt};
const ValidationStatus kMismatch{"assertion.dataHash.mismatch", std::nullopt, std::nullopt};

// The store of an ingredient: one signed claim with a claim thumbnail and an Exif assertion.
Bytes ingredient_store() {
  Claim claim = Claim::with_label("pryv-test/1.0", kManifest);
  claim.format = "image/jpeg";
  claim.instance_id = "xmp:iid:ingredient";
  EXPECT_TRUE(
      claim.add_thumbnail(assertions::Thumbnail::make("c2pa.thumbnail.claim.jpeg", kImage)));
  EXPECT_TRUE(claim.add_assertion(Assertion::make_json("stds.exif", std::nullopt, "{}")));
  // Filler in place of a real signature. Nothing in these tests verifies it; the statuses of an
  // ingredient are set by hand instead.
  claim.set_signature_bytes(Bytes(64, 0x51));
  Store store;
  store.push_claim(claim.label, std::move(claim));
  return *store.write_jumbf(0);
}

// Returns the first assertion whose label matches exactly. The reference points into the claim's
// own list, so use it before the claim gets further assertions.
const ClaimAssertion& only_entry(const Claim& claim, std::string_view label) {
  auto found = std::ranges::find_if(claim.claim_assertions, [&](const ClaimAssertion& entry) {
    return entry.assertion.label() == label;
  });
  EXPECT_NE(found, claim.claim_assertions.end()) << label;
  return *found;
}

TEST(LinkIntoClaim, AssertionFromTheIngredient) {
  struct Case {
    const char* name;
    bool parent;
    bool store;
    // No value stands for an ingredient that never got a status, and the linked record must keep
    // that absence rather than hold an empty list.
    std::optional<std::vector<ValidationStatus>> statuses;
    bool image;
    // Where the thumbnail reference points: into the ingredient's manifest, to a new assertion,
    // or nowhere.
    enum class Thumb { Manifest, Added, None } thumbnail;
  };
  using Thumb = Case::Thumb;
  // The ingredient's claim thumbnail is referenced when statuses are recorded and none of them is
  // a failure. A single mismatch beside a success, or no statuses at all, leads to the
  // ingredient's own image, which then becomes a new assertion of the claim.
  const Case kCases[] = {
      {"a component without store or image", false, false, std::nullopt, false, Thumb::None},
      {"a parent", true, false, std::nullopt, false, Thumb::None},
      {"an image of its own", false, false, std::nullopt, true, Thumb::Added},
      {"a store whose statuses are all successes: its own claim thumbnail", false, true,
       std::vector{kValidated}, true, Thumb::Manifest},
      {"a store read without statuses: the image", true, true, std::nullopt, true, Thumb::Added},
      {"a store with a failure: the image", false, true, std::vector{kValidated, kMismatch}, true,
       Thumb::Added},
  };
  const Bytes store = ingredient_store();
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    Ingredient ingredient("in.jpg", "image/jpeg", "xmp:iid:in");
    ingredient.set_document_id("xmp:did:in");
    if (c.parent) ingredient.set_is_parent();
    if (c.store) ingredient.set_manifest_data(store).set_active_manifest(std::string(kManifest));
    if (c.image) ingredient.set_thumbnail("image/jpeg", kImage);
    // For a case without statuses the loop runs zero times, so the ingredient's list is never
    // created.
    for (const auto& status : c.statuses.value_or(std::vector<ValidationStatus>{})) {
      ingredient.add_validation_status(status);
    }
    Claim claim = Claim::with_label("pryv-test/1.0", "pryv:urn:uuid:new");

    auto linked = ingredient.link_into_claim(claim, std::nullopt);
    ASSERT_TRUE(linked) << linked.error().fmt();
    const ClaimAssertion& entry = only_entry(claim, "c2pa.ingredient");
    EXPECT_EQ(linked->hash, entry.hash);
    auto record = IngredientAssertion::from_assertion(entry.assertion);
    ASSERT_TRUE(record) << record.error().fmt();

    IngredientAssertion expected =
        IngredientAssertion::make("in.jpg", "image/jpeg", "xmp:iid:in", "xmp:did:in");
    expected.relationship =
        c.parent ? IngredientRelationship::ParentOf : IngredientRelationship::ComponentOf;
    expected.validation_status = c.statuses;
    if (c.store) {
      // Linking files the ingredient's claims under the manifest label, and the record must hold
      // the hash of the claim found there.
      const Claim& own = claim.ingredient_claims.at(std::string(kManifest)).front();
      expected.c2pa_manifest =
          HashedUri{jumbf::manifest_uri(kManifest), "sha256", own.hash_of_bytes()};
      // Both sides of the final comparison come from the same claim, so two empty hashes would
      // agree. This rules that out.
      EXPECT_FALSE(expected.c2pa_manifest->hash.empty());
    }
    switch (c.thumbnail) {
      // The thumbnail is already in the ingredient's manifest, so the reference is a URI that
      // names this manifest, with the hash from the manifest's own entry.
      case Thumb::Manifest: {
        const Claim& own = claim.ingredient_claims.at(std::string(kManifest)).front();
        expected.thumbnail =
            HashedUri{jumbf::assertion_uri(kManifest, "c2pa.thumbnail.claim.jpeg"), std::nullopt,
                      only_entry(own, "c2pa.thumbnail.claim.jpeg").hash};
        break;
      }
      // The image was added to the claim being built, so the URI is relative and carries no
      // manifest label.
      case Thumb::Added:
        expected.thumbnail =
            HashedUri{"self#jumbf=c2pa.assertions/c2pa.thumbnail.ingredient.jpeg", std::nullopt,
                      only_entry(claim, "c2pa.thumbnail.ingredient.jpeg").hash};
        break;
      case Thumb::None:
        break;
    }
    EXPECT_EQ(*record, expected);
    // The ingredient assertion alone makes one entry and an added thumbnail makes two. A thumbnail
    // referenced in the manifest must not add an entry.
    EXPECT_EQ(claim.claim_assertions.size(), c.thumbnail == Thumb::Added ? 2u : 1u);
  }
}

TEST(LinkIntoClaim, RedactionsAndRefusals) {
  const Bytes store = ingredient_store();
  const std::vector<std::string> redactions = {"stds.exif"};
  for (bool parent : {true, false}) {
    SCOPED_TRACE(parent ? "a parent's store is redacted" : "a component's is not");
    Ingredient ingredient("in.jpg", "image/jpeg", "xmp:iid:in");
    ingredient.set_manifest_data(store).set_active_manifest(std::string(kManifest));
    if (parent) ingredient.set_is_parent();
    Claim claim = Claim::with_label("pryv-test/1.0", "pryv:urn:uuid:new");
    // Both runs pass the same redaction list, so the parent flag alone decides whether it is
    // applied.
    ASSERT_TRUE(ingredient.link_into_claim(claim, redactions));
    const Claim& own = claim.ingredient_claims.at(std::string(kManifest)).front();
    const bool exif_kept = std::ranges::any_of(own.claim_assertions, [](const auto& entry) {
      return entry.assertion.label() == "stds.exif";
    });
    EXPECT_EQ(exif_kept, !parent);
    if (parent) {
      // The request gives a bare label, while the claim records the full URI, which tells in whose
      // manifest the assertion was redacted.
      EXPECT_EQ(claim.redacted_assertions,
                std::vector<std::string>{jumbf::assertion_uri(kManifest, "stds.exif")});
    } else {
      EXPECT_FALSE(claim.redacted_assertions);
    }
  }

  // A store without an active manifest label cannot be linked, because nothing says which of its
  // claims is the ingredient's.
  Ingredient no_label("in.jpg", "image/jpeg", "xmp:iid:in");
  no_label.set_manifest_data(store).set_thumbnail("image/jpeg", kImage);
  Claim claim = Claim::with_label("pryv-test/1.0", "pryv:urn:uuid:new");
  auto refused = no_label.link_into_claim(claim, std::nullopt);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().kind(), Error::Kind::IngredientNotFound);
  // A refusal must leave the claim as it was, without even the thumbnail that was set. The next
  // case depends on this, as it reuses the claim.
  EXPECT_TRUE(claim.claim_assertions.empty());
  EXPECT_TRUE(claim.ingredient_claims.empty());

  // A store without the ingredient's own claim: described, but not linked.
  Ingredient elsewhere("in.jpg", "image/jpeg", "xmp:iid:in");
  elsewhere.set_manifest_data(store).set_active_manifest("pryv:urn:uuid:other");
  auto unlinked = elsewhere.link_into_claim(claim, std::nullopt);
  ASSERT_TRUE(unlinked) << unlinked.error().fmt();
  // This ingredient has no image, so the last assertion is its record and not a thumbnail.
  EXPECT_FALSE(
      IngredientAssertion::from_assertion(claim.claim_assertions.back().assertion)->c2pa_manifest);
}

// The first ingredient keeps the bare label and later ones get a suffix that starts at 1, so the
// third ends in __2. The returned URL must include the suffix, or links to different ingredients
// would be the same.
TEST(LinkIntoClaim, IngredientsAreNumberedInLinkingOrder) {
  Claim claim = Claim::with_label("pryv-test/1.0", "pryv:urn:uuid:new");
  std::vector<std::string> urls;
  for (const char* id : {"xmp:iid:a", "xmp:iid:b", "xmp:iid:c"}) {
    auto linked = Ingredient("x.jpg", "image/jpeg", id).link_into_claim(claim, std::nullopt);
    ASSERT_TRUE(linked) << linked.error().fmt();
    urls.push_back(linked->url);
  }
  EXPECT_EQ(urls, (std::vector<std::string>{"self#jumbf=c2pa.assertions/c2pa.ingredient",
                                            "self#jumbf=c2pa.assertions/c2pa.ingredient__1",
                                            "self#jumbf=c2pa.assertions/c2pa.ingredient__2"}));
}

}  // namespace
}  // namespace c2pa
