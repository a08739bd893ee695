/*
 * Pins down how assertion labels are split, compared and rebuilt, and how assertions are made from
 * CBOR, JSON and UUID data. Most tests run a table of inputs with expected results through one
 * function and name the failing row by its input. The label tests cover versions, instance numbers
 * and thumbnail formats; the later ones check stored data, content types and exact error texts.
 */
#include "c2pa/assertion.hpp"

#include <gtest/gtest.h>

namespace c2pa {
namespace {

TEST(AssertionLabels, VersionFromLabel) {
  struct Case {
    std::string_view label;
    std::optional<std::uint64_t> version;
  };
  // The version must be a whole number filling the last part after ".v", so "v3x" and "v2__1" give
  // none, while a plus sign is accepted. The two long numbers are the largest 64-bit value and one
  // more, which must give none and not wrap to 0. The last label is split in two literals because
  // the "2" would otherwise join the hex escape before it.
  const Case cases[] = {
      {"c2pa.ingredient.v3", 3},
      {"c2pa.ingredient.v+2", 2},
      {"c2pa.ingredient.v-2", {}},
      {"c2pa.ingredient.v", {}},
      {"v", {}},
      {"c2pa.ingredient.v3x", {}},
      {"c2pa.actions", {}},
      {"c2pa.actions.vx", {}},
      {"c2pa.ingredient.v2__1", {}},
      {"x.v18446744073709551615", UINT64_MAX},
      {"x.v18446744073709551616", {}},
      {"x.\xC3\xA9"
       "2",
       {}},
  };
  for (const auto& c : cases) EXPECT_EQ(version_from_label(c.label), c.version) << c.label;
}

TEST(AssertionLabels, FullAndBaseLabels) {
  struct Case {
    std::string_view stored;
    std::optional<std::uint64_t> version;
    std::string_view label;
    std::string_view base;
  };
  // Versions 1 and none add nothing to the label, while 2 appends ".v2". Repeated version parts
  // collapse for the c2pa label, but the schema.org one keeps its own ".v2" as part of the base.
  // An instance number is dropped from an ingredient thumbnail and kept in "c2pa.ingredient__1".
  const Case cases[] = {
      {"c2pa.actions", std::nullopt, "c2pa.actions", "c2pa.actions"},
      {"c2pa.actions", 1, "c2pa.actions", "c2pa.actions"},
      {"c2pa.actions", 2, "c2pa.actions.v2", "c2pa.actions"},
      {"c2pa.actions.v2.v2", 2, "c2pa.actions.v2", "c2pa.actions"},
      {"schema.org.Thing.v2", 2, "schema.org.Thing.v2.v2", "schema.org.Thing.v2"},
      {"c2pa.thumbnail.ingredient__1.jpeg", std::nullopt, "c2pa.thumbnail.ingredient.jpeg",
       "c2pa.thumbnail.ingredient.jpeg"},
      {"c2pa.thumbnail.claim.jpeg", std::nullopt, "c2pa.thumbnail.claim.jpeg",
       "c2pa.thumbnail.claim.jpeg"},
      {"c2pa.ingredient__1", std::nullopt, "c2pa.ingredient__1", "c2pa.ingredient__1"},
  };
  for (const auto& c : cases) {
    auto a = Assertion::make(c.stored, c.version, CborData{});
    EXPECT_EQ(a.label(), c.label) << c.stored;
    EXPECT_EQ(a.base_label(), c.base) << c.stored;
  }
  // The two labels differ only in their version, and that must not make them unequal.
  EXPECT_TRUE(Assertion::label_eq(Assertion::make("c2pa.hash.data", std::nullopt, CborData{}),
                                  Assertion::make("c2pa.hash.data.v2", 2, CborData{})));
}

TEST(AssertionLabels, Thumbnails) {
  struct FormatCase {
    std::string_view label;
    std::string_view format;
  };
  // The format comes from the part after the thumbnail's kind, in lower case and cut at an
  // underscore, so "PNG_x" gives "png". A label that is not a thumbnail's gives "none" even when
  // it ends in ".png".
  const FormatCase formats[] = {{"c2pa.thumbnail.claim", "none"},
                                {"my.thumbnail.set.PNG_x", "png"},
                                {"c2pa.thumbnail.claim.JPEG", "jpeg"},
                                {"c2pa.thumbnail.ingredient__2.png", "png"},
                                {"c2pa.other.label.png", "none"}};
  for (const auto& c : formats)
    EXPECT_EQ(thumbnail_format_from_label(c.label), c.format) << c.label;

  struct InstanceCase {
    std::string_view label;
    std::optional<std::uint64_t> instance;
  };
  // Only ingredient thumbnails yield an instance here: the claim thumbnail with "__1" gives none,
  // as does a suffix that is not a number.
  const InstanceCase instances[] = {{"c2pa.thumbnail.ingredient__2.jpeg", 2},
                                    {"c2pa.thumbnail.ingredient.jpeg", {}},
                                    {"c2pa.thumbnail.ingredient__x.jpeg", {}},
                                    {"c2pa.thumbnail.claim__1.jpeg", {}}};
  for (const auto& c : instances) EXPECT_EQ(split_instance_label(c.label), c.instance) << c.label;

  struct LabelCase {
    std::string_view format;
    std::string_view label;
  };
  // A media type with one slash contributes its second half, while "image/a/b" is kept whole.
  // "jpg" becomes "jpeg" only in lower case; "JPG" passes through unchanged.
  const LabelCase labels[] = {{"image/webp", "c2pa.thumbnail.claim.webp"},
                              {"jpg", "c2pa.thumbnail.claim.jpeg"},
                              {"image/jpeg", "c2pa.thumbnail.claim.jpeg"},
                              {"JPG", "c2pa.thumbnail.claim.JPG"},
                              {"png", "c2pa.thumbnail.claim.png"},
                              {"image/svg+xml", "c2pa.thumbnail.claim.svg+xml"},
                              {"image/a/b", "c2pa.thumbnail.claim.image/a/b"}};
  for (const auto& c : labels) {
    EXPECT_EQ(thumbnail_label_for_format(kClaimThumbnail, c.format), c.label) << c.format;
  }
}

TEST(AssertionLabels, InstancesInLabelsAndUris) {
  struct Case {
    std::string_view text;
    std::string_view label;
    std::uint64_t instance;
  };
  // Instance 0 stands for no instance, so a missing, zero or unreadable suffix gives 0 with the
  // label still cut at the underscores. With two suffixes, as in "__1__2", neither number counts.
  // For a URI only the last path segment matters.
  const Case cases[] = {
      {"c2pa.actions", "c2pa.actions", 0},
      {"c2pa.actions__2", "c2pa.actions", 2},
      {"c2pa.actions__0", "c2pa.actions", 0},
      {"c2pa.actions__x", "c2pa.actions", 0},
      {"c2pa.actions__1__2", "c2pa.actions", 0},
      {"self#jumbf=c2pa.assertions/c2pa.hash.data__1", "c2pa.hash.data", 1},
      {"self#jumbf=/c2pa/urn:uuid:x/c2pa.assertions/c2pa.thumbnail.ingredient__3.jpeg",
       "c2pa.thumbnail.ingredient.jpeg", 3},
      {"c2pa.thumbnail.ingredient", "c2pa.thumbnail.ingredient", 0},
  };
  for (const auto& c : cases) {
    auto [label, instance] = assertion_label_and_instance(c.text);
    EXPECT_EQ(label, c.label) << c.text;
    EXPECT_EQ(instance, c.instance) << c.text;
  }
  // Zero writes no suffix, so a label without an instance survives being split and joined again.
  EXPECT_EQ(label_with_instance("c2pa.actions", 0), "c2pa.actions");
  EXPECT_EQ(label_with_instance("c2pa.actions", 2), "c2pa.actions__2");
  // An ingredient thumbnail takes its number before the format, whereas the claim thumbnail below
  // gets it at the very end.
  EXPECT_EQ(label_with_instance("c2pa.thumbnail.ingredient.jpeg", 1),
            "c2pa.thumbnail.ingredient__1.jpeg");
  EXPECT_EQ(label_with_instance("c2pa.thumbnail.claim.jpeg", 1), "c2pa.thumbnail.claim.jpeg__1");
}

TEST(Assertion, FromDataAndJson) {
  // The label is given as a URI, and only its last segment is stored.
  auto a = Assertion::from_data("self#jumbf=c2pa.assertions/c2pa.actions.v2__1", "application/cbor",
                                CborData{{0xa0}});
  EXPECT_EQ(a.stored_label(), "c2pa.actions.v2__1");
  EXPECT_EQ(a.version(), std::nullopt);  // the instance suffix hides the version part
  auto j = Assertion::from_json("my.label", std::vector<std::uint8_t>{'{', '}'});
  ASSERT_TRUE(j.has_value());
  EXPECT_EQ(j->content_type(), "application/json");
  EXPECT_EQ(kind_word(j->data()), "json");
  // The byte 0xFF cannot occur in UTF-8, so this fails on the encoding before any JSON syntax
  // matters. The full message is compared, including how it words a missing version.
  auto bad = Assertion::from_json("my.label", std::vector<std::uint8_t>{0xff});
  ASSERT_FALSE(bad.has_value());
  EXPECT_EQ(bad.error().fmt(),
            "could not decode assertion my.label (version (no version), content type json): binary "
            "data could not be interpreted as UTF-8");
  auto u = Assertion::from_uuid("u", std::string(32, 'a'), {1});
  EXPECT_EQ(u.content_type(), "application/octet-stream");
  EXPECT_EQ(kind_word(u.data()), "uuid");
}

TEST(Assertion, FreeAssertionsOfAManifestDefinition) {
  struct Case {
    const char* name;
    std::string json;  // empty: the case is CBOR
    std::vector<std::uint8_t> cbor;
    bool ok;
  };
  // Each input must hold exactly one complete value: blanks around JSON are allowed, a second
  // value or a trailing byte is not. The valid CBOR map pairs the text "a" with 1, and the next
  // row drops that 1.
  const Case cases[] = {
      {"JSON with blanks, kept byte for byte", " { \"a\" : [1, 2.50] }\n", {}, true},
      {"a bare JSON number", "1", {}, true},
      {"an unfinished JSON object", "{", {}, false},
      {"two JSON values", "{} {}", {}, false},
      {"JSON with a trailing comma", "[1,]", {}, false},
      {"a CBOR map", "", {0xA1, 0x61, 0x61, 0x01}, true},
      {"a CBOR map cut short", "", {0xA1, 0x61, 0x61}, false},
      {"a CBOR item and a stray byte", "", {0x01, 0x02}, false},
      {"no CBOR at all", "", {}, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // An empty JSON text selects the CBOR path, so the last row, with both fields empty, tests
    // empty CBOR input.
    auto made = c.json.empty() ? Assertion::from_cbor_typed({"my.label", c.cbor})
                               : Assertion::from_json_typed({"my.label", c.json});
    // A mismatch ends the test here, since the lines below read the error or the value and need
    // the matching one to exist.
    ASSERT_EQ(made.has_value(), c.ok);
    if (!c.ok) {
      // JSON and CBOR failures share one message, so a single comparison covers every rejected
      // row.
      EXPECT_EQ(made.error().fmt(), "unable to encode assertion data");
      continue;
    }
    EXPECT_EQ(made->stored_label(), "my.label");
    EXPECT_EQ(made->version(), std::nullopt);
    if (c.json.empty()) {
      EXPECT_EQ(made->data(), AssertionData(CborData{c.cbor}));
      EXPECT_EQ(made->content_type(), "application/cbor");
    } else {
      // Compares against the input text itself, so reformatting would show: the first row's outer
      // blanks and its "2.50" must survive.
      EXPECT_EQ(made->data(), AssertionData(JsonData{c.json}));
      EXPECT_EQ(made->content_type(), "application/json");
    }
  }
}

}  // namespace
}  // namespace c2pa
