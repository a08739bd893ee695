// JPEG files as an ordered list of marker segments, enough to add and remove segments and
// write the file back with every other byte as it was.
#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <span>
#include <string>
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
