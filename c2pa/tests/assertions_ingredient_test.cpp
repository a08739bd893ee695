/*
 * Checks how an ingredient record turns into CBOR and back. The first test compares whole
 * encodings through testing::expect_golden, the second feeds hand-made maps to the decoder, and
 * the third wraps a record as an Assertion and unwraps it again. Expected bytes are put together
 * as hex text from the shared constants below, so a map's leading count byte has to be kept in
 * step with the pairs that follow it.
 */
#include <gtest/gtest.h>

#include "c2pa/assertions/ingredient.hpp"
#include "cbor_golden.hpp"

namespace c2pa {
namespace {

using testing::GoldenCase;
using testing::text_item;

// One URI names its hash algorithm and the other leaves it out, so the nine-field case carries
// both forms.
const HashedUri kManifest{"self#jumbf=/c2pa/m", "sha256", {0xAA}};
const HashedUri kThumbnail{
    "self#jumbf=c2pa.assertions/c2pa.thumbnail.ingredient.jpeg", std::nullopt, {0xBB}};

// The bytes come from testing::written instead of being spelled out here, so the cases using them
// check where a URI stands in the record more than how it is encoded.
std::string hashed_uri_hex(const HashedUri& uri) { return pryv_test::hex(testing::written(uri)); }

// Two pairs without a map head. Together with kInstance and a relationship they make four, hence
// the A4 heads below. kInstance stays separate because documentID is written between the two.
const std::string kRequired =
    text_item("dc:title") + text_item("t") + text_item("dc:format") + text_item("image/jpeg");
const std::string kInstance = text_item("instanceID") + text_item("xmp:iid:1");

TEST(IngredientAssertion, WritesAndReadsBack) {
  auto parent = IngredientAssertion::make("t", "image/jpeg", "xmp:iid:1");
  parent.relationship = IngredientRelationship::ParentOf;
  auto every = IngredientAssertion::make("t", "image/jpeg", "xmp:iid:1", "xmp:did:1");
  every.c2pa_manifest = kManifest;
  every.validation_status = std::vector<ValidationStatus>{{"c", std::nullopt, std::nullopt}};
  every.thumbnail = kThumbnail;
  // Set but empty, which is not the same as unset: the key is still written, with the empty
  // indefinite map BF FF as its value.
  every.metadata = Metadata{};
  const GoldenCase<IngredientAssertion> cases[] = {
      {"a parent with the required fields", parent,
       "A4" + kRequired + kInstance + text_item("relationship") + text_item("parentOf")},
      {"all nine fields", every,
       "A9" + kRequired + text_item("documentID") + text_item("xmp:did:1") + kInstance +
           text_item("c2pa_manifest") + hashed_uri_hex(kManifest) + text_item("validationStatus") +
           "81 A1" + text_item("code") + text_item("c") + text_item("relationship") +
           text_item("componentOf") + text_item("thumbnail") + hashed_uri_hex(kThumbnail) +
           text_item("metadata") + "BF FF"},
  };
  for (const auto& c : cases) testing::expect_golden(c);
}

TEST(IngredientAssertion, ReadingAMap) {
  struct Case {
    const char* name;
    std::string hex;
    std::string error;  // empty: reads as `component`
  };
  auto component = IngredientAssertion::make("t", "image/jpeg", "xmp:iid:1");
  const std::string relationship = text_item("relationship");
  // The first three rows must decode to the same record: variant index 1 stands for componentOf, a
  // null validationStatus counts as unset, and an unknown key is skipped with its whole array.
  // When two required fields are absent, the error names the title.
  const Case cases[] = {
      {"relationship by index", "A4" + kRequired + kInstance + relationship + "01", ""},
      {"validationStatus null",
       "A5" + kRequired + kInstance + text_item("validationStatus") + "F6" + relationship + "01",
       ""},
      {"an unknown key",
       "A5" + kRequired + text_item("other") + "82 01 02" + kInstance + relationship + "01", ""},
      {"neither title nor relationship",
       "A2" + text_item("dc:format") + text_item("image/jpeg") + kInstance,
       "missing field `dc:title`"},
      {"relationship 2", "A4" + kRequired + kInstance + relationship + "02",
       "invalid value: integer `2`, expected variant index 0 <= i < 2"},
      {"relationship in the wrong case",
       "A4" + kRequired + kInstance + relationship + text_item("parentof"),
       "unknown variant `parentof`, expected `parentOf` or `componentOf`"},
  };
  for (const auto& c : cases) {
    auto read = cbor::decode_cbor_record<IngredientAssertion>(pryv_test::unhex(c.hex));
    if (c.error.empty()) {
      ASSERT_TRUE(read.has_value()) << c.name << ": " << read.error().fmt();
      EXPECT_EQ(*read, component) << c.name;
    } else {
      ASSERT_FALSE(read.has_value()) << c.name;
      EXPECT_EQ(read.error().fmt(), c.error) << c.name;
    }
  }
}

TEST(IngredientAssertion, AssertionRoundTripAndRefusals) {
  auto record = IngredientAssertion::make("t", "image/jpeg", "xmp:iid:1");
  // A record from make starts as ComponentOf, and the comparisons with `component` in the test
  // above rely on that too.
  EXPECT_EQ(record.relationship, IngredientRelationship::ComponentOf);
  auto assertion = record.to_assertion();
  ASSERT_TRUE(assertion.has_value());
  EXPECT_EQ(assertion->label(), "c2pa.ingredient");
  EXPECT_EQ(assertion->version(), 1u);
  EXPECT_EQ(assertion->content_type(), "application/cbor");
  auto back = IngredientAssertion::from_assertion(*assertion);
  ASSERT_TRUE(back.has_value());
  EXPECT_EQ(*back, record);

  struct Case {
    const char* name;
    Assertion assertion;
    std::string cause;
  };
  // The first row reuses the CBOR of the good assertion, so the version is all that can be
  // refused. The second has no version, and what is refused is the data type.
  const Case cases[] = {
      {"version 2", Assertion::make("c2pa.ingredient", 2, std::get<CborData>(assertion->data())),
       "the assertion version is too new: expected no later than 1, found 2"},
      {"JSON data", Assertion::make_json("c2pa.ingredient", std::nullopt, "{}"),
       "the assertion had an unexpected data type: expected cbor, found json"},
  };
  for (const auto& c : cases) {
    auto read = IngredientAssertion::from_assertion(c.assertion);
    ASSERT_FALSE(read.has_value()) << c.name;
    // The decode error comes as a pointer that is null for other kinds of error, so it is checked
    // before the line below follows it.
    ASSERT_NE(read.error().assertion_decode_error(), nullptr) << c.name;
    EXPECT_EQ(read.error().assertion_decode_error()->source.fmt(), c.cause) << c.name;
  }
}

}  // namespace
}  // namespace c2pa
