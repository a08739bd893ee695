// SWF files built from a few lines for the SWF tests, and a reader of the tags a file holds.
#pragma once

#include <cstdint>
#include <cstdio>
#include <optional>
#include <string>

#include "zlib_test_support.hpp"

namespace xmp_test {

inline std::string Le16(std::uint16_t value) {
  return {static_cast<char>(value), static_cast<char>(value >> 8)};
}

inline std::string Le32(std::uint32_t value) { return Le16(value & 0xFFFF) + Le16(value >> 16); }

inline std::uint32_t ReadLe32(const std::string& bytes, size_t at) {
  std::uint32_t value = 0;
  for (size_t i = 4; i-- > 0;) value = (value << 8) | static_cast<std::uint8_t>(bytes[at + i]);
  return value;
}

// A tag in short form when it fits and longForm is not asked for.
inline std::string SwfTag(std::uint16_t id, const std::string& content, bool longForm = false) {
  if (!longForm && content.size() < 63) {
    return Le16(static_cast<std::uint16_t>((id << 6) | content.size())) + content;
  }
  return Le16(static_cast<std::uint16_t>((id << 6) | 63)) +
         Le32(static_cast<std::uint32_t>(content.size())) + content;
}

// A frame rectangle of 15-bit fields (9 bytes), then frame rate and count: the first tag is at 21.
inline const std::string kSwfMovieHeader("\x78\x00\x05\x5F\x00\x00\x0F\xA0\x00\x00\x18\x01\x00",
                                         13);

// An uncompressed file holding the tags; its length field is right unless one is given.
inline std::string Swf(const std::string& tags, std::optional<std::uint32_t> lengthField = {}) {
  const std::string body = kSwfMovieHeader + tags;
  return "FWS\x0A" + Le32(lengthField.value_or(static_cast<std::uint32_t>(8 + body.size()))) + body;
}

// The same file with its body compressed; the length field is kept.
inline std::string CompressedSwf(const std::string& fws) {
  return "CWS" + fws.substr(3, 5) + Compressed(fws.substr(8), 15);
}

// The uncompressed form of a file, headed as it is ("FWS" or "CWS").
inline std::string ExpandedSwf(const std::string& file) {
  if (file.compare(0, 3, "CWS") != 0) return file;
  return file.substr(0, 8) + Inflated(file.substr(8), 15);
}

// The tags of an uncompressed file from the first one: FileAttributes as "FA" with its first
// flag byte, Metadata as "M" with "L" or "S" for its header form, others by id.
inline std::string SwfTagsOf(const std::string& expanded, std::string* metadata = nullptr) {
  std::string shown;
  for (size_t at = 21; at + 2 <= expanded.size();) {
    const auto code =
        static_cast<std::uint16_t>(static_cast<std::uint8_t>(expanded[at]) |
                                   (static_cast<std::uint8_t>(expanded[at + 1]) << 8));
    const std::uint16_t id = code >> 6;
    size_t length = code & 63;
    size_t header = 2;
    if (length == 63) {
      length = ReadLe32(expanded, at + 2);
      header = 6;
    }
    if (!shown.empty()) shown += ' ';
    if (id == 69) {
      char flags[8] = "";
      if (length > 0) std::snprintf(flags, sizeof(flags), "%02X", expanded[at + 2] & 0xFF);
      shown += std::string("FA(") + flags + ")";
    } else if (id == 77) {
      shown += header == 6 ? "ML" : "MS";
      if (metadata != nullptr) *metadata = expanded.substr(at + header, length);
    } else {
      shown += std::to_string(id);
    }
    at += header + length;
  }
  return shown;
}

}  // namespace xmp_test
