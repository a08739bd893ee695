// Tiny real pictures made by the project's own encoders, for tests that need image files whose
// pixels a decoder reads.
#pragma once

#include <cstdint>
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

// Real, decodable black pictures that declare far more pixels than their files hold bytes, as
// image bombs do: an RGB PNG whose rows all deflate to the same few bytes, and a grey deflated
// TIFF of one-row strips that all share one piece of compressed data.
Bytes png_bomb(std::uint32_t width, std::uint32_t height);
Bytes tiff_bomb(std::uint32_t width, std::uint32_t height);

// A PNG chunk of `type` holding `data`, with its checksum.
Bytes png_chunk(std::string_view type, const Bytes& data);

// The PNG with `count` empty chunks of a private kind put after its header chunk.
Bytes png_with_empty_chunks(const Bytes& png, std::size_t count);

// The PNG with a chunk of `type` put after its header chunk: its length field declares `declared`
// bytes, and a keyword, `held` bytes of text and the checksum of what it holds follow, then the
// rest of the file.
Bytes png_with_chunk_declaring(const Bytes& png, std::string_view type, std::uint32_t declared,
                               std::size_t held);

}  // namespace pryv_test
