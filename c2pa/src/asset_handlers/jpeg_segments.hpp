// JPEG files as an ordered list of marker segments, enough to add and remove segments and
// write the file back with every other byte as it was.
#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <variant>
#include <vector>

#include "c2pa/stream.hpp"

namespace c2pa::jpeg_io {

enum class ContentKind { Jpeg, Png, WebP, Unknown };

// What the first bytes say the content is.
ContentKind recognise(std::span<const std::uint8_t> content);

inline constexpr std::uint8_t kApp1 = 0xE1;
inline constexpr std::uint8_t kApp11 = 0xEB;

struct JpegSegment {
  std::uint8_t marker = 0;
  bool has_length = true;             // false for the markers that stand alone (RSTn, TEM)
  std::vector<std::uint8_t> data;     // after the length field
  std::vector<std::uint8_t> entropy;  // the coded data after a start-of-scan segment

  // Bytes in the file: marker, length field, data and coded data.
  std::uint64_t file_size() const {
    return 2 + (has_length ? 2 : 0) + data.size() + entropy.size();
  }
};

// Start-of-image, `segments`, end-of-image, then whatever followed the end-of-image marker.
struct JpegImage {
  std::vector<JpegSegment> segments;
  std::vector<std::uint8_t> trailer;
};

// A segment as a file holds it, found without taking its data into memory.
struct SegmentHead {
  std::uint8_t marker = 0;
  bool has_length = true;
  std::uint64_t data_at = 0;  // the offset of the data, after the length field
  std::uint64_t data_length = 0;
  std::uint64_t entropy_length = 0;  // the coded data, right after the data
  std::vector<std::uint8_t> prefix;  // the first bytes of the data

  // Bytes in the file as `encode_jpeg` writes them.
  std::uint64_t file_size() const {
    return 2 + (has_length ? 2 : 0) + data_length + entropy_length;
  }
};

struct JpegLayout {
  std::vector<SegmentHead> segments;
  // False when the file has fill bytes before a marker, which an edit through `parse_jpeg` and
  // `encode_jpeg` drops, moving every later byte.
  bool as_encoded = true;
  // What follows the end-of-image marker: from here to the end of the file.
  std::uint64_t trailer_at = 0;
  std::uint64_t length = 0;
};

// One segment of a file being written: one of the source file's, or a new one.
using SegmentSource = std::variant<const SegmentHead*, const JpegSegment*>;

// The segments of the file in `stream`, read in bounded pieces, each with at most
// `prefix_length` bytes of its data. Fails where `parse_jpeg` fails.
std::expected<JpegLayout, std::string> scan_jpeg(Stream& stream, std::size_t prefix_length);

// Writes what `encode_jpeg` writes for `segments`, the source's data, coded data and trailer
// copied from `from` in bounded pieces; a trailer that names its bytes by their offsets is told
// where they now are.
Result<void> encode_jpeg_to(Stream& from, const JpegLayout& layout,
                            std::span<const SegmentSource> segments, Stream& to);

// Fails with a description of what is malformed.
std::expected<JpegImage, std::string> parse_jpeg(std::span<const std::uint8_t> content);
// Walks a JPEG stream from its start by the rules of parse_jpeg, one segment at a time, and hands
// `visit` each segment whose marker `wanted` accepts (without its coded data). Only those
// segments' data is read; everything else is passed over, so memory stays at one segment whatever
// the file's size, and nothing is read past the length the stream has when the walk starts.
// True when the stream is a JPEG that parse_jpeg would take, false when it would refuse it.
Result<bool> scan_jpeg(Stream& stream, const std::function<bool(std::uint8_t marker)>& wanted,
                       const std::function<void(JpegSegment&&)>& visit);
// The first bytes of the stream, enough for recognise(); the stream is left at its start.
Result<std::vector<std::uint8_t>> leading_bytes(Stream& stream);

// None when a segment's data does not fit a length field.
std::optional<std::vector<std::uint8_t>> encode_jpeg(const JpegImage& image);

}  // namespace c2pa::jpeg_io
