/*
 * Checks that a thumbnail's content type is worked out from the format part of its label, and that
 * the assertion made from it keeps the label and image bytes.
 */
#include <gtest/gtest.h>

#include "c2pa/assertions/thumbnail.hpp"

namespace c2pa::assertions {
namespace {

TEST(Thumbnail, ContentTypeFollowsTheLabelsFormat) {
  struct Case {
    std::string_view label;
    std::string_view content_type;
  };
  // The format is the fourth dot-separated part, so an instance suffix such as __2 on the third
  // part does not disturb it. Letter case is ignored. Formats outside the known set, jpg among
  // them, fall back to application/octet-stream and do not fail.
  const Case cases[] = {
      {"c2pa.thumbnail.claim.jpeg", "image/jpeg"},
      {"c2pa.thumbnail.ingredient.png", "image/png"},
      {"c2pa.thumbnail.ingredient__2.png", "image/png"},
      {"c2pa.thumbnail.claim.jpeg__3", "image/jpeg"},  // the format stops at its first "_"
      {"c2pa.thumbnail.claim.JPEG", "image/jpeg"},
      {"c2pa.thumbnail.claim.jpk2", "image/jpeg"},
      {"c2pa.thumbnail.claim.bmp", "image/bmp"},
      {"c2pa.thumbnail.claim.gif", "image/gif"},
      {"c2pa.thumbnail.claim.tiff", "image/tiff"},
      {"c2pa.thumbnail.claim.ico", "image/x-icon"},
      {"c2pa.thumbnail.claim.webp", "image/webp"},
      {"c2pa.thumbnail.claim", "application/octet-stream"},  // no format part
      {"c2pa.thumbnail.claim.jpg", "application/octet-stream"},
      {"c2pa.thumbnail.claim.jp2k", "application/octet-stream"},
      {"c2pa.thumbnail.claim.x-icon", "application/octet-stream"},
      {"c2pa.thumbnail.claim.svg+xml", "application/octet-stream"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Thumbnail::make(c.label, {}).content_type(), c.content_type) << c.label;
  }
}

TEST(Thumbnail, ToAssertion) {
  auto thumbnail = Thumbnail::make("c2pa.thumbnail.ingredient__1.png", {0x89, 'P', 'N', 'G'});
  Assertion assertion = thumbnail.to_assertion();
  EXPECT_EQ(assertion.stored_label(), "c2pa.thumbnail.ingredient__1.png");
  // The __1 in the label is an instance number and must not be taken for a version, so none is
  // reported.
  EXPECT_EQ(assertion.version(), std::nullopt);
  EXPECT_EQ(assertion.content_type(), "image/png");
  EXPECT_EQ(assertion.data(), AssertionData(BinaryData{{0x89, 'P', 'N', 'G'}}));
}

}  // namespace
}  // namespace c2pa::assertions
