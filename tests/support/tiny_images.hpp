// Tiny real pictures made by the project's own encoders, for tests that need image files whose
// pixels a decoder reads.
#pragma once

#include <string>
#include <string_view>

#include "support/bytes.hpp"

namespace pryv_test {

// A 16 × 8 RGB gradient with a different value in every sample.
Bytes tiny_jpeg();
Bytes tiny_png();

// The tiny JPEG with an XMP packet in an APP1 segment after its start.
Bytes jpeg_with_xmp(std::string_view packet);

// An XMP packet whose description records `address` as the asset's provenance.
std::string xmp_with_provenance(std::string_view address);

// The JPEG or PNG file with its pixels changed a little and still a picture: a JPEG's scan has
// one coded byte changed, a PNG's one-chunk image data the last sample of its last row. Every
// other chunk and segment stays as it was.
Bytes with_pixel_byte_changed(const Bytes& image);

}  // namespace pryv_test
