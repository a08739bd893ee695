// Helpers of the ASF tests: objects built from a few lines, with the GUIDs written out as the
// format stores them, and a reader of the object layout that is independent of the engine's own.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "support/bytes.hpp"

namespace asf_test {

inline std::string Guid(std::string_view hex) {
  const pryv_test::Bytes bytes = pryv_test::unhex(hex);
  return std::string(bytes.begin(), bytes.end());
}

inline const std::string kHeaderGuid = Guid("30 26 B2 75 8E 66 CF 11 A6 D9 00 AA 00 62 CE 6C");
inline const std::string kFilePropertiesGuid =
    Guid("A1 DC AB 8C 47 A9 CF 11 8E E4 00 C0 0C 20 53 65");
inline const std::string kContentDescriptionGuid =
    Guid("33 26 B2 75 8E 66 CF 11 A6 D9 00 AA 00 62 CE 6C");
inline const std::string kContentBrandingGuid =
    Guid("FA B3 11 22 23 BD D2 11 B4 B7 00 A0 C9 55 FC 6E");
inline const std::string kHeaderExtensionGuid =
    Guid("B5 03 BF 5F 2E A9 CF 11 8E E3 00 C0 0C 20 53 65");
inline const std::string kPaddingGuid = Guid("74 D4 06 18 DF CA 09 45 A4 BA 9A AB CB 96 AA E8");
inline const std::string kDataGuid = Guid("36 26 B2 75 8E 66 CF 11 A6 D9 00 AA 00 62 CE 6C");
inline const std::string kXMPGuid = Guid("CB CF 7A BE A9 97 E8 42 9C 71 99 94 91 E3 AF AC");
// An object no operation acts on (a Stream Properties Object).
inline const std::string kOtherGuid = Guid("91 07 DC B7 B7 A9 CF 11 8E E6 00 C0 0C 20 53 65");

inline std::string LE(std::uint64_t value, int width) {
  std::string out;
  for (int i = 0; i < width; ++i) out.push_back(static_cast<char>(value >> (8 * i)));
  return out;
}

inline std::uint64_t ReadLE(std::string_view bytes, size_t at, int width) {
  std::uint64_t value = 0;
  for (int i = width - 1; i >= 0; --i)
    value = (value << 8) | static_cast<std::uint8_t>(bytes[at + i]);
  return value;
}

// An object: its GUID, its size and its content.
inline std::string Object(const std::string& guid, const std::string& content) {
  return guid + LE(24 + content.size(), 8) + content;
}

// ASCII text as a stored UTF-16LE text with its zero unit; "" stays empty.
inline std::string UTF16(std::string_view ascii) {
  std::string out;
  for (const char c : ascii) out += std::string{c, '\0'};
  if (!ascii.empty()) out += std::string(2, '\0');
  return out;
}

inline std::string Header(const std::vector<std::string>& children, std::string trailing = {}) {
  std::string content = LE(children.size(), 4) + "\x01\x02";
  for (const std::string& child : children) content += child;
  return Object(kHeaderGuid, content + trailing);
}

// A File Properties Object of 104 bytes with the creation date given in 100 ns ticks.
inline std::string FileProperties(std::uint64_t created, bool broadcast = false) {
  std::string content(80, '\x5A');   // file ID and the fields no operation reads
  content.replace(16, 8, LE(0, 8));  // file size
  content.replace(24, 8, LE(created, 8));
  content.replace(64, 4, LE(broadcast ? 3 : 2, 4));
  return Object(kFilePropertiesGuid, content);
}

// Texts already in their stored form.
inline std::string ContentDescription(const std::string& title, const std::string& author,
                                      const std::string& copyright, const std::string& description,
                                      const std::string& rating = {}) {
  std::string content;
  for (const std::string* text : {&title, &author, &copyright, &description, &rating}) {
    content += LE(text->size(), 2);
  }
  return Object(kContentDescriptionGuid,
                content + title + author + copyright + description + rating);
}

inline std::string ContentBranding(const std::string& banner, const std::string& bannerURL,
                                   const std::string& copyrightURL) {
  return Object(kContentBrandingGuid, LE(1, 4) + LE(banner.size(), 4) + banner +
                                          LE(bannerURL.size(), 4) + bannerURL +
                                          LE(copyrightURL.size(), 4) + copyrightURL);
}

inline std::string Padding(size_t size) {
  return Object(kPaddingGuid, std::string(size - 24, '\0'));
}

inline std::string HeaderExtension(const std::vector<std::string>& children) {
  std::string data;
  for (const std::string& child : children) data += child;
  return Object(kHeaderExtensionGuid,
                std::string(16, '\x11') + LE(6, 2) + LE(data.size(), 4) + data);
}

inline std::string Data(size_t size = 64) { return Object(kDataGuid, std::string(size, '\x44')); }
inline std::string XMPObject(const std::string& packet) { return Object(kXMPGuid, packet); }
inline std::string Other(size_t size = 8) { return Object(kOtherGuid, std::string(size, '\x0B')); }

struct Found {
  std::string guid;
  size_t offset = 0;
  std::uint64_t size = 0;
  std::string Content(std::string_view file) const {
    return std::string(file.substr(offset + 24, size - 24));
  }
};

// The objects that tile the range, as long as their sizes are sound.
inline std::vector<Found> ObjectsIn(std::string_view bytes, size_t start, size_t end) {
  std::vector<Found> found;
  while (start + 24 <= end) {
    Found object{std::string(bytes.substr(start, 16)), start, ReadLE(bytes, start + 16, 8)};
    if (object.size < 24 || object.size > end - start) break;
    found.push_back(object);
    start += object.size;
  }
  return found;
}

inline std::vector<Found> TopLevel(std::string_view file) {
  return ObjectsIn(file, 0, file.size());
}

// The children of the Header Object at the file's start.
inline std::vector<Found> HeaderChildren(std::string_view file) {
  return ObjectsIn(file, 30, ReadLE(file, 16, 8));
}

inline std::vector<std::string> Guids(const std::vector<Found>& objects) {
  std::vector<std::string> guids;
  for (const Found& object : objects) guids.push_back(object.guid);
  return guids;
}

}  // namespace asf_test
