/*
 * Makes small JPEG and PNG pictures for tests, variants with an altered pixel byte, added metadata
 * or odd chunks, and compact files that declare large pictures. The tiny pictures are a fixed
 * gradient run through the image encoders; the variants edit the encoded bytes or the parsed JPEG
 * segments and put the file together again. The bombs are written byte by byte, with one
 * compressed row repeated or shared instead of a whole picture.
 */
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
    // The cast wraps at 256, so byte 36 is 252 and byte 37 is 3.
    img->pixels[i] = static_cast<std::uint8_t>(i * 7);
  }
  return std::move(*img);
}

Bytes text_bytes(std::string_view text) { return Bytes(text.begin(), text.end()); }

// The caller has to make sure that four bytes exist at `at`.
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
    // Flipping the low bit of 0xFE would give 0xFF, the start of a marker. The byte after an 0xFF
    // is a stuffed zero or a marker code and must stay as it is.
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
  // Only segments with entropy-coded data hold a scan; the first of them is changed.
  auto scan = std::ranges::find_if(image->segments,
                                   [](const auto& segment) { return !segment.entropy.empty(); });
  if (scan == image->segments.end()) throw std::runtime_error("a JPEG without a scan");
  change_coded_byte(scan->entropy);
  return *c2pa::jpeg_io::encode_jpeg(*image);
}

// The image data of a one-chunk PNG, inflated, changed in its last sample (which no other
// sample is filtered against) and deflated again; the chunk takes its new length and CRC.
Bytes png_with_changed_idat(const Bytes& png) {
  // Chunks start after the 8-byte signature. Each takes 12 bytes besides its data: length, type
  // and CRC. A 13-byte IHDR at 8 therefore puts the next chunk at 33.
  for (std::size_t at = 8; at + 12 <= png.size();) {
    const std::uint32_t length = read_be32(png, at);
    if (std::string_view(reinterpret_cast<const char*>(&png[at + 4]), 4) != "IDAT") {
      at += std::size_t{length} + 12;
      continue;
    }
    // The inflated rows must fit in 64 KiB or uncompress fails. A picture of 16 by 8 pixels in
    // 8-bit RGB takes 8 rows of 49 bytes, 392 in all.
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
    // The CRC covers the type and the data. The 8 bytes left out are the length in front and the
    // space for the CRC itself.
    write_be32(chunk, chunk.size() - 4,
               static_cast<std::uint32_t>(crc32(0, &chunk[4], chunk.size() - 8)));
    // The rest of the file resumes after the old chunk, so this uses the old length, not that of
    // the new data.
    return cat({Bytes(png.begin(), png.begin() + at), chunk,
                Bytes(png.begin() + at + 12 + length, png.end())});
  }
  throw std::runtime_error("a PNG without image data");
}

void append_be32(Bytes& bytes, std::uint32_t value) {
  bytes.resize(bytes.size() + 4);
  write_be32(bytes, bytes.size() - 4, value);
}

void append_le(Bytes& bytes, std::uint32_t value, int size) {
  for (int i = 0; i < size; ++i) bytes.push_back(static_cast<std::uint8_t>(value >> (8 * i)));
}

// `count` zero bytes as one raw deflate block that ends on a full flush: it refers to nothing
// before it, so copies of it one after another inflate to copies of the zeros.
Bytes deflated_zeros(std::size_t count) {
  z_stream z{};
  // The negative window size asks for raw deflate without a zlib header or checksum, so that the
  // caller can join blocks and frame them once.
  if (deflateInit2(&z, 9, Z_DEFLATED, -15, 9, Z_DEFAULT_STRATEGY) != Z_OK) {
    throw std::runtime_error("deflateInit2");
  }
  Bytes zeros(count);
  Bytes out(deflateBound(&z, count) + 64);
  z.next_in = zeros.data();
  z.avail_in = static_cast<uInt>(count);
  z.next_out = out.data();
  z.avail_out = static_cast<uInt>(out.size());
  // A full flush ends on a byte boundary and resets the dictionary; Z_FINISH would mark the block
  // as the last one and stop a decoder there.
  const int status = deflate(&z, Z_FULL_FLUSH);
  out.resize(out.size() - z.avail_out);
  // The state is freed before the checks so that a throw does not leak it.
  deflateEnd(&z);
  if (status != Z_OK || z.avail_in != 0) throw std::runtime_error("deflate");
  return out;
}

}  // namespace

// Compresses a single row and repeats it `height` times, so the work and the file stay small
// beside the picture that a decoder would have to hold.
Bytes png_bomb(std::uint32_t width, std::uint32_t height) {
  Bytes header;
  append_be32(header, width);
  append_be32(header, height);
  header.insert(header.end(), {8, 2, 0, 0, 0});  // 8-bit RGB, not interlaced
  // Each row is its filter byte and its samples, all zero.
  const std::size_t row = std::size_t{width} * 3 + 1;
  const Bytes block = deflated_zeros(row);
  // The zlib header, which the raw blocks lack.
  Bytes stream = {0x78, 0xDA};
  stream.reserve(block.size() * height + 16);
  for (std::uint32_t y = 0; y < height; ++y)
    stream.insert(stream.end(), block.begin(), block.end());
  stream.insert(stream.end(), {0x03, 0x00});  // the last block: empty
  // Adler-32 of zeros: the first sum stays 1, the second adds it once per byte.
  append_be32(stream, static_cast<std::uint32_t>((row * height % 65521) << 16 | 1));
  return cat({Bytes{0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'}, png_chunk("IHDR", header),
              png_chunk("IDAT", stream), png_chunk("IEND", {})});
}

// Writes a little-endian TIFF with one strip per row, where every strip offset points to the same
// compressed row. Each further row costs only 8 bytes, one offset and one byte count. The height
// must be at least 2, since a single 4-byte value belongs in the directory entry itself, not at an
// offset.
Bytes tiff_bomb(std::uint32_t width, std::uint32_t height) {
  Bytes strip(compressBound(width));
  uLongf strip_size = strip.size();
  const Bytes zeros(width);
  if (compress2(strip.data(), &strip_size, zeros.data(), width, 9) != Z_OK) {
    throw std::runtime_error("compress2");
  }
  strip.resize(strip_size);
  struct Entry {
    std::uint16_t tag;
    std::uint16_t type;  // 3 short, 4 long
    std::uint32_t count;
    std::uint32_t value;
  };
  constexpr std::uint32_t kEntries = 9;
  // The header takes 8 bytes, the entry count 2, the entries 12 each and the link to the next
  // directory 4, so the offsets start at 122. For a height of 1000 the counts start at 4122 and
  // the strip at 8122.
  const std::uint32_t offsets_at = 8 + 2 + kEntries * 12 + 4;
  const std::uint32_t counts_at = offsets_at + 4 * height;
  const std::uint32_t strip_at = counts_at + 4 * height;
  // TIFF wants the entries in ascending order of tag.
  const Entry entries[kEntries] = {
      {256, 4, 1, width}, {257, 4, 1, height}, {258, 3, 1, 8},
      {259, 3, 1, 8},     {262, 3, 1, 1},      {273, 4, height, offsets_at},
      {277, 3, 1, 1},     {278, 4, 1, 1},      {279, 4, height, counts_at},
  };
  Bytes file = {'I', 'I', 42, 0, 8, 0, 0, 0};
  append_le(file, kEntries, 2);
  for (const auto& e : entries) {
    append_le(file, e.tag, 2);
    append_le(file, e.type, 2);
    append_le(file, e.count, 4);
    // A short value sits in the first bytes of the 4-byte field, and little-endian order puts it
    // there: 8 becomes 08 00 00 00.
    append_le(file, e.value, 4);
  }
  // Zero ends the chain of directories.
  append_le(file, 0, 4);
  for (std::uint32_t y = 0; y < height; ++y) append_le(file, strip_at, 4);
  for (std::uint32_t y = 0; y < height; ++y) {
    append_le(file, static_cast<std::uint32_t>(strip.size()), 4);
  }
  file.insert(file.end(), strip.begin(), strip.end());
  return file;
}

Bytes png_chunk(std::string_view type, const Bytes& data) {
  Bytes chunk;
  append_be32(chunk, static_cast<std::uint32_t>(data.size()));
  chunk.insert(chunk.end(), type.begin(), type.end());
  chunk.insert(chunk.end(), data.begin(), data.end());
  // The CRC starts at the type, past the 4 length bytes, which the stored length does not count
  // either.
  append_be32(chunk, static_cast<std::uint32_t>(crc32(0, &chunk[4], chunk.size() - 4)));
  return chunk;
}

Bytes png_with_chunk_declaring(const Bytes& png, std::string_view type, std::uint32_t declared,
                               std::size_t held) {
  // The new chunk goes right behind IHDR: 8 for the signature, 12 around the chunk and 13 of data
  // make 33.
  const std::size_t after_header = 8 + 12 + read_be32(png, 8);
  Bytes chunk;
  append_be32(chunk, declared);
  chunk.insert(chunk.end(), type.begin(), type.end());
  const std::string_view keyword = "Comment";
  chunk.insert(chunk.end(), keyword.begin(), keyword.end());
  chunk.push_back(0);
  chunk.resize(chunk.size() + held, 'x');
  // The CRC matches the bytes that are really there, so only the length can be wrong. The data
  // holds 8 + `held` bytes, the keyword with its zero included; declaring that number gives a
  // consistent chunk.
  append_be32(chunk, static_cast<std::uint32_t>(crc32(0, &chunk[4], chunk.size() - 4)));
  return cat({Bytes(png.begin(), png.begin() + after_header), chunk,
              Bytes(png.begin() + after_header, png.end())});
}

Bytes png_with_empty_chunks(const Bytes& png, std::size_t count) {
  const std::size_t after_header = 8 + 12 + read_be32(png, 8);
  // The lower-case first letter marks the chunk as ancillary, so a decoder that does not know it
  // may skip it. Each copy adds 12 bytes.
  const Bytes empty = png_chunk("prVt", {});
  Bytes out(png.begin(), png.begin() + after_header);
  out.reserve(png.size() + count * empty.size());
  for (std::size_t i = 0; i < count; ++i) out.insert(out.end(), empty.begin(), empty.end());
  out.insert(out.end(), png.begin() + after_header, png.end());
  return out;
}

Bytes tiny_jpeg() { return *c2pa::image::encode_jpeg(gradient(), 90); }
Bytes tiny_png() { return *c2pa::image::encode_png(gradient()); }

Bytes jpeg_with_xmp(std::string_view packet) {
  auto jpeg = *c2pa::jpeg_io::parse_jpeg(tiny_jpeg());
  // The XMP segment goes in behind the first segment. Its name ends in a zero byte, after which
  // the packet starts.
  jpeg.segments.insert(
      jpeg.segments.begin() + 1,
      c2pa::jpeg_io::JpegSegment{
          .marker = c2pa::jpeg_io::kApp1,
          .data = cat({text_bytes("http://ns.adobe.com/xap/1.0/"), Bytes{0}, text_bytes(packet)})});
  return *c2pa::jpeg_io::encode_jpeg(jpeg);
}

std::string xmp_with_provenance(std::string_view address) {
  // The address goes into an XML attribute unescaped, so it must not contain quotes, ampersands or
  // angle brackets.
  return "<x:xmpmeta xmlns:x=\"adobe:ns:meta/\"><rdf:RDF "
         "xmlns:rdf=\"http://www.w3.org/1999/02/22-rdf-syntax-ns#\"><rdf:Description "
         "xmlns:dcterms=\"http://purl.org/dc/terms/\" dcterms:provenance=\"" +
         std::string(address) + "\"/></rdf:RDF></x:xmpmeta>";
}

Bytes with_pixel_byte_changed(const Bytes& image) {
  // FF D8 opens a JPEG; anything else is taken for a PNG, and the call throws if no image data is
  // found in it.
  if (image.size() > 2 && image[0] == 0xFF && image[1] == 0xD8) {
    return jpeg_with_changed_scan(image);
  }
  return png_with_changed_idat(image);
}

}  // namespace pryv_test
