// The thumbnail assertion: a small image of the asset (the claim thumbnail) or of an ingredient,
// stored as binary data under a label that ends in its image format.
//
// It lives in c2pa::assertions because c2pa::Thumbnail already names the plain pair of format
// and image bytes that ingredients and manifests carry.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "c2pa/assertion.hpp"

namespace c2pa::assertions {

class Thumbnail {
 public:
  // `label` is "c2pa.thumbnail.claim" or "c2pa.thumbnail.ingredient" with the image format as
  // its last part; the content type follows from that format.
  static Thumbnail make(std::string_view label, std::vector<std::uint8_t> image);

  const std::string& label() const { return label_; }
  const std::string& content_type() const { return content_type_; }
  const std::vector<std::uint8_t>& image() const { return image_; }

  // The label unchanged, no version, binary data with the thumbnail's content type.
  Assertion to_assertion() const;

  friend bool operator==(const Thumbnail&, const Thumbnail&) = default;

 private:
  Thumbnail(std::string label, std::string content_type, std::vector<std::uint8_t> image)
      : label_(std::move(label)),
        content_type_(std::move(content_type)),
        image_(std::move(image)) {}

  std::string label_;
  std::string content_type_;
  std::vector<std::uint8_t> image_;
};

}  // namespace c2pa::assertions
