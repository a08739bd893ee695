#include "support/tiny_images.hpp"

#include <zlib.h>

#include <algorithm>
#include <stdexcept>

#include "asset_handlers/jpeg_segments.hpp"
#include "image/image.hpp"

namespace pryv_test {

namespace {

c2pa::image::Image gradient() {
  auto img = c2pa::image::Image::allocate(16, 8, 3);
  if (!img) throw std::runtime_error("cannot allocate the picture");
  for (std::size_t i = 0; i < img->pixels.size(); ++i) {
    img->pixels[i] = static_cast<std::uint8_t>(i * 7);
  }
  return std::move(*img);
}

Bytes text_bytes(std::string_view text) { return Bytes(text.begin(), text.end()); }

std::uint32_t read_be32(const Bytes& bytes, std::size_t at) {
  return std::uint32_t{bytes[at]} << 24 | std::uint32_t{bytes[at + 1]} << 16 |
         std::uint32_t{bytes[at + 2]} << 8 | bytes[at + 3];
}

void write_be32(Bytes& bytes, std::size_t at, std::uint32_t value) {
  for (int i = 0; i < 4; ++i) bytes[at + i] = static_cast<std::uint8_t>(value >> (24 - 8 * i));
}

// A byte of a JPEG scan, from the middle on, whose change neither makes nor breaks a marker.
void change_coded_byte(Bytes& coded) {
  for (std::size_t i = coded.size() / 2; i < coded.size(); ++i) {
    if (coded[i] < 0xFE && coded[i - 1] != 0xFF) {
      coded[i] ^= 0x01;
      return;
    }
  }
  throw std::runtime_error("no coded byte to change");
}

Bytes jpeg_with_changed_scan(const Bytes& jpeg) {
  auto image = c2pa::jpeg_io::parse_jpeg(jpeg);
  if (!image) throw std::runtime_error("not a JPEG: " + image.error());
  auto scan = std::ranges::find_if(image->segments,
                                   [](const auto& segment) { return !segment.entropy.empty(); });
  if (scan == image->segments.end()) throw std::runtime_error("a JPEG without a scan");
  change_coded_byte(scan->entropy);
  return *c2pa::jpeg_io::encode_jpeg(*image);
}

// The image data of a one-chunk PNG, inflated, changed in its last sample (which no other
// sample is filtered against) and deflated again; the chunk takes its new length and CRC.
Bytes png_with_changed_idat(const Bytes& png) {
  for (std::size_t at = 8; at + 12 <= png.size();) {
    const std::uint32_t length = read_be32(png, at);
    if (std::string_view(reinterpret_cast<const char*>(&png[at + 4]), 4) != "IDAT") {
      at += std::size_t{length} + 12;
      continue;
    }
    Bytes rows(1 << 16);
    uLongf rows_size = rows.size();
    if (uncompress(rows.data(), &rows_size, &png[at + 8], length) != Z_OK || rows_size == 0) {
      throw std::runtime_error("image data that does not inflate in one chunk");
    }
    rows[rows_size - 1] ^= 0x01;
    Bytes data(compressBound(rows_size));
    uLongf data_size = data.size();
    if (compress(data.data(), &data_size, rows.data(), rows_size) != Z_OK) {
      throw std::runtime_error("image data that does not deflate");
    }
    data.resize(data_size);
    Bytes chunk(8);
    write_be32(chunk, 0, static_cast<std::uint32_t>(data.size()));
    std::copy_n(&png[at + 4], 4, &chunk[4]);
    chunk.insert(chunk.end(), data.begin(), data.end());
    chunk.resize(chunk.size() + 4);
    write_be32(chunk, chunk.size() - 4,
               static_cast<std::uint32_t>(crc32(0, &chunk[4], chunk.size() - 8)));
    return cat({Bytes(png.begin(), png.begin() + at), chunk,
                Bytes(png.begin() + at + 12 + length, png.end())});
  }
  throw std::runtime_error("a PNG without image data");
}

}  // namespace

Bytes tiny_jpeg() { return *c2pa::image::encode_jpeg(gradient(), 90); }
Bytes tiny_png() { return *c2pa::image::encode_png(gradient()); }

Bytes jpeg_with_xmp(std::string_view packet) {
  auto jpeg = *c2pa::jpeg_io::parse_jpeg(tiny_jpeg());
  jpeg.segments.insert(
      jpeg.segments.begin() + 1,
      c2pa::jpeg_io::JpegSegment{
          .marker = c2pa::jpeg_io::kApp1,
          .data = cat({text_bytes("http://ns.adobe.com/xap/1.0/"), Bytes{0}, text_bytes(packet)})});
  return *c2pa::jpeg_io::encode_jpeg(jpeg);
}

std::string xmp_with_provenance(std::string_view address) {
  return "<x:xmpmeta xmlns:x=\"adobe:ns:meta/\"><rdf:RDF "
         "xmlns:rdf=\"http://www.w3.org/1999/02/22-rdf-syntax-ns#\"><rdf:Description "
         "xmlns:dcterms=\"http://purl.org/dc/terms/\" dcterms:provenance=\"" +
         std::string(address) + "\"/></rdf:RDF></x:xmpmeta>";
}

Bytes with_pixel_byte_changed(const Bytes& image) {
  if (image.size() > 2 && image[0] == 0xFF && image[1] == 0xD8) {
    return jpeg_with_changed_scan(image);
  }
  return png_with_changed_idat(image);
}

}  // namespace pryv_test
