/*
 * Checks the JUMBF URI helpers as plain string functions, with no claim or box built. The builders
 * are compared with literal results, while the parsers run over one shared table in which a row
 * gives the same URI to five functions. Reading a row across shows where their answers part, since
 * one may find a label where another finds none.
 */
#include <gtest/gtest.h>

#include "c2pa/jumbf/labels.hpp"

namespace c2pa::jumbf {
namespace {

TEST(JumbfLabels, Builders) {
  EXPECT_EQ(manifest_uri("urn:uuid:M"), "self#jumbf=/c2pa/urn:uuid:M");
  EXPECT_EQ(assertion_uri("M", "c2pa.hash.data"),
            "self#jumbf=/c2pa/M/c2pa.assertions/c2pa.hash.data");
  EXPECT_EQ(signature_uri("M"), "self#jumbf=/c2pa/M/c2pa.signature");
  EXPECT_EQ(credential_uri("M", "did:x"), "self#jumbf=/c2pa/M/c2pa.credentials/did:x");
  // Shortening drops "/c2pa/M/" together with its leading slash, so a relative URI goes on
  // straight after the equals sign.
  EXPECT_EQ(relative_assertion_uri(assertion_uri("M", "c2pa.hash.data")),
            "self#jumbf=c2pa.assertions/c2pa.hash.data");
}

TEST(JumbfLabels, Parsers) {
  struct Case {
    std::string_view uri;
    // The text between the first and second equals signs, so "/c2pa/M=x" ends at M. A path
    // starting "c2pa/" gains a leading slash, but a bare "c2pa" does not.
    std::string_view path;
    // A c2pa path with nothing after its third segment comes back as it was given, and so does a
    // path outside c2pa.
    std::string_view relative;
    std::optional<std::string> manifest;
    // Taken from the segment after c2pa.assertions, not from the end: "A/x" gives A here but x as
    // the last segment.
    std::optional<std::string> assertion;
    // Not optional: a trailing slash or an empty path gives an empty string.
    std::string_view last;
  };
  const Case kCases[] = {
      {"self#jumbf=/c2pa/M/c2pa.assertions/A", "/c2pa/M/c2pa.assertions/A",
       "self#jumbf=c2pa.assertions/A", "M", "A", "A"},
      {"self#jumbf=c2pa.assertions/A", "c2pa.assertions/A", "self#jumbf=c2pa.assertions/A",
       std::nullopt, "A", "A"},
      {"self#jumbf=/c2pa/M/c2pa.assertions/A/x", "/c2pa/M/c2pa.assertions/A/x",
       "self#jumbf=c2pa.assertions/A/x", "M", "A", "x"},
      // Segment 3 is not compared when shortening.
      {"self#jumbf=/c2pa/M/c2pa.other/A", "/c2pa/M/c2pa.other/A", "self#jumbf=c2pa.other/A", "M",
       std::nullopt, "A"},
      {"self#jumbf=/c2pa/M", "/c2pa/M", "self#jumbf=/c2pa/M", "M", std::nullopt, "M"},
      {"self#jumbf=c2pa/M", "/c2pa/M", "self#jumbf=c2pa/M", "M", std::nullopt, "M"},
      {"c2pa/M", "/c2pa/M", "c2pa/M", "M", std::nullopt, "M"},
      {"self#jumbf=/c2pa", "/c2pa", "self#jumbf=/c2pa", std::nullopt, std::nullopt, "c2pa"},
      {"self#jumbf=/other/M/c2pa.assertions/A", "/other/M/c2pa.assertions/A",
       "self#jumbf=/other/M/c2pa.assertions/A", std::nullopt, std::nullopt, "A"},
      {"self#jumbf=/c2pa/M/c2pa.signature", "/c2pa/M/c2pa.signature",
       "self#jumbf=/c2pa/M/c2pa.signature", "M", std::nullopt, "c2pa.signature"},
      {"self#jumbf=c2pa.signature", "c2pa.signature", "self#jumbf=c2pa.signature", std::nullopt,
       std::nullopt, "c2pa.signature"},
      {"self#jumbf=/c2pa/M/c2pa.claim", "/c2pa/M/c2pa.claim", "self#jumbf=/c2pa/M/c2pa.claim", "M",
       std::nullopt, "c2pa.claim"},
      {"self#jumbf=c2pa.assertions", "c2pa.assertions", "self#jumbf=c2pa.assertions", std::nullopt,
       std::nullopt, "c2pa.assertions"},
      {"self#jumbf=/c2pa/M/", "/c2pa/M/", "self#jumbf=/c2pa/M/", "M", std::nullopt, ""},
      {"self#jumbf=/c2pa/M=x", "/c2pa/M", "self#jumbf=/c2pa/M=x", "M", std::nullopt, "M"},
      {"self#jumbf=", "", "self#jumbf=", std::nullopt, std::nullopt, ""},
      {"c2pa", "c2pa", "c2pa", std::nullopt, std::nullopt, "c2pa"},
  };
  for (const auto& c : kCases) {
    EXPECT_EQ(normalize_jumbf_uri(c.uri), c.path) << c.uri;
    EXPECT_EQ(relative_assertion_uri(c.uri), c.relative) << c.uri;
    EXPECT_EQ(manifest_label_from_uri(c.uri), c.manifest) << c.uri;
    EXPECT_EQ(assertion_label_from_uri(c.uri), c.assertion) << c.uri;
    EXPECT_EQ(last_uri_segment(c.uri), c.last) << c.uri;
  }
}

}  // namespace
}  // namespace c2pa::jumbf
