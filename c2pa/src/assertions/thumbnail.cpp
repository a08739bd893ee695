#include "c2pa/assertions/thumbnail.hpp"

#include <utility>

namespace c2pa::assertions {

namespace {

struct FormatType {
  std::string_view format;
  std::string_view content_type;
};

// Whole format words only: "jpg" never reaches here (labels spell it "jpeg"), and "jpk2" is the
// name the labels use for JPEG 2000.
constexpr FormatType kContentTypes[] = {
    {"jpeg", "image/jpeg"}, {"jpk2", "image/jpeg"}, {"png", "image/png"},    {"bmp", "image/bmp"},
    {"gif", "image/gif"},   {"tiff", "image/tiff"}, {"ico", "image/x-icon"}, {"webp", "image/webp"},
};

std::string_view content_type_of(std::string_view format) {
  for (const auto& entry : kContentTypes) {
    if (entry.format == format) return entry.content_type;
  }
  return "application/octet-stream";
}

}  // namespace

Thumbnail Thumbnail::make(std::string_view label, std::vector<std::uint8_t> image) {
  return Thumbnail(std::string(label),
                   std::string(content_type_of(thumbnail_format_from_label(label))),
                   std::move(image));
}

Assertion Thumbnail::to_assertion() const {
  Assertion assertion = Assertion::make(label_, std::nullopt, BinaryData{image_});
  assertion.set_content_type(content_type_);
  return assertion;
}

}  // namespace c2pa::assertions
