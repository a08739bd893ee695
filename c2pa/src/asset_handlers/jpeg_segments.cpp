#include "asset_handlers/jpeg_segments.hpp"

#include <algorithm>

#include "c2pa/endian.hpp"

namespace c2pa::jpeg_io {

namespace {

constexpr std::uint8_t kSoi = 0xD8;
constexpr std::uint8_t kEoi = 0xD9;
constexpr std::uint8_t kSos = 0xDA;
constexpr std::uint8_t kTem = 0x01;
constexpr std::uint8_t kPngSignature[] = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};

bool is_restart(std::uint8_t marker) { return marker >= 0xD0 && marker <= 0xD7; }

bool starts_with(std::span<const std::uint8_t> content, std::size_t at, std::string_view text) {
  return content.size() >= at + text.size() &&
         std::equal(text.begin(), text.end(), content.begin() + static_cast<std::ptrdiff_t>(at),
                    [](char a, std::uint8_t b) { return static_cast<std::uint8_t>(a) == b; });
}

// The end of the coded data that starts at `pos`: the first marker other than a stuffed zero
// byte or a restart marker. Fill bytes before that marker stay with the coded data.
std::size_t entropy_end(std::span<const std::uint8_t> b, std::size_t pos) {
  while (pos < b.size()) {
    if (b[pos] != 0xFF || pos + 1 >= b.size()) {
      ++pos;
      continue;
    }
    std::uint8_t next = b[pos + 1];
    if (next == 0x00 || is_restart(next)) {
      pos += 2;
    } else if (next == 0xFF) {
      ++pos;
    } else {
      return pos;
    }
  }
  return pos;
}

}  // namespace

ContentKind recognise(std::span<const std::uint8_t> content) {
  if (content.size() > 4 && content[0] == 0xFF && content[1] == kSoi && content[2] == 0xFF) {
    return ContentKind::Jpeg;
  }
  if (content.size() > 7 &&
      std::equal(std::begin(kPngSignature), std::end(kPngSignature), content.begin())) {
    return ContentKind::Png;
  }
  if (content.size() >= 13 && starts_with(content, 0, "RIFF") && starts_with(content, 8, "WEBP")) {
    return ContentKind::WebP;
  }
  return ContentKind::Unknown;
}

std::expected<JpegImage, std::string> parse_jpeg(std::span<const std::uint8_t> b) {
  if (b.size() < 2 || b[0] != 0xFF || b[1] != kSoi) {
    return std::unexpected("missing start-of-image marker");
  }
  JpegImage image;
  std::size_t pos = 2;
  for (;;) {
    if (pos >= b.size()) return std::unexpected("missing end-of-image marker");
    if (b[pos] != 0xFF)
      return std::unexpected("expected a marker at offset " + std::to_string(pos));
    while (pos < b.size() && b[pos] == 0xFF) ++pos;
    if (pos >= b.size()) return std::unexpected("missing end-of-image marker");
    std::uint8_t marker = b[pos++];
    if (marker == kEoi) {
      image.trailer.assign(b.begin() + static_cast<std::ptrdiff_t>(pos), b.end());
      return image;
    }
    if (marker == 0x00 || marker == kSoi) {
      return std::unexpected("unexpected marker at offset " + std::to_string(pos - 1));
    }
    JpegSegment segment;
    segment.marker = marker;
    if (is_restart(marker) || marker == kTem) {
      segment.has_length = false;
    } else {
      if (b.size() - pos < 2) return std::unexpected("truncated segment length");
      std::size_t length = endian::load_be<std::uint16_t>(b.subspan(pos, 2));
      if (length < 2 || b.size() - pos < length) {
        return std::unexpected("invalid segment length at offset " + std::to_string(pos));
      }
      segment.data.assign(b.begin() + static_cast<std::ptrdiff_t>(pos + 2),
                          b.begin() + static_cast<std::ptrdiff_t>(pos + length));
      pos += length;
    }
    if (marker == kSos) {
      std::size_t end = entropy_end(b, pos);
      segment.entropy.assign(b.begin() + static_cast<std::ptrdiff_t>(pos),
                             b.begin() + static_cast<std::ptrdiff_t>(end));
      pos = end;
    }
    image.segments.push_back(std::move(segment));
  }
}

std::optional<std::vector<std::uint8_t>> encode_jpeg(const JpegImage& image) {
  std::vector<std::uint8_t> out = {0xFF, kSoi};
  for (const auto& segment : image.segments) {
    out.push_back(0xFF);
    out.push_back(segment.marker);
    if (segment.has_length) {
      if (segment.data.size() > 0xFFFF - 2) return std::nullopt;
      endian::append_be<std::uint16_t>(out, static_cast<std::uint16_t>(segment.data.size() + 2));
    }
    out.insert(out.end(), segment.data.begin(), segment.data.end());
    out.insert(out.end(), segment.entropy.begin(), segment.entropy.end());
  }
  out.push_back(0xFF);
  out.push_back(kEoi);
  out.insert(out.end(), image.trailer.begin(), image.trailer.end());
  return out;
}

}  // namespace c2pa::jpeg_io
