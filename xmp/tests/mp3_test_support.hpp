// Helpers of the ID3 and MP3 tests: ID3v2 frames and tags of each version, ID3v1 tags and audio
// bytes built from a few lines, and a reader of a tag's frames that is independent of the
// handler's own.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace mp3_test {

inline std::string BigEndian(std::uint32_t value, int width) {
  std::string out;
  for (int i = width - 1; i >= 0; --i) out += static_cast<char>((value >> (8 * i)) & 0xFF);
  return out;
}

inline std::string Synchsafe(std::uint32_t value) {
  std::string out;
  for (int i = 3; i >= 0; --i) out += static_cast<char>((value >> (7 * i)) & 0x7F);
  return out;
}

inline std::uint32_t FromSynchsafe(const std::string& bytes, size_t at) {
  std::uint32_t value = 0;
  for (int i = 0; i < 4; ++i)
    value = (value << 7) | (static_cast<std::uint8_t>(bytes[at + i]) & 0x7F);
  return value;
}

inline std::uint32_t FromBigEndian(const std::string& bytes, size_t at, int width) {
  std::uint32_t value = 0;
  for (int i = 0; i < width; ++i) value = (value << 8) | static_cast<std::uint8_t>(bytes[at + i]);
  return value;
}

// One frame of a version 2.2, 2.3 or 2.4 tag.
inline std::string Frame(int version, const std::string& id, const std::string& content,
                         std::uint16_t flags = 0) {
  const auto size = static_cast<std::uint32_t>(content.size());
  if (version == 2) return id + BigEndian(size, 3) + content;
  return id + (version == 4 ? Synchsafe(size) : BigEndian(size, 4)) + BigEndian(flags, 2) + content;
}

// A text frame's content: encoding 0 (ISO 8859-1) and the text.
inline std::string Latin1Text(const std::string& text) { return std::string(1, '\0') + text; }

// A comment frame's content in ISO 8859-1: language, empty descriptor, text.
inline std::string Comment(const std::string& text, const std::string& language = "eng") {
  return std::string(1, '\0') + language + std::string(1, '\0') + text;
}

// The private frame that holds a packet, as this system writes it.
inline std::string XMPContent(const std::string& packet) {
  return std::string("XMP\0", 4) + packet + std::string(1, '\0');
}

inline std::string Tag(int version, const std::string& frames, size_t padding = 0,
                       std::uint8_t flags = 0) {
  const std::string body = frames + std::string(padding, '\0');
  return "ID3" + std::string(1, static_cast<char>(version)) + std::string(1, '\0') +
         std::string(1, static_cast<char>(flags)) +
         Synchsafe(static_cast<std::uint32_t>(body.size())) + body;
}

// Bytes standing for audio: MPEG frame headers and data no two places of which are alike.
inline std::string Audio(size_t frames = 4) {
  std::string out;
  for (size_t f = 0; f < frames; ++f) {
    out += "\xFF\xFB\x90\x64";
    for (int i = 0; i < 413; ++i) out += static_cast<char>((f * 31 + i * 7 + 1) % 251 + 1);
  }
  return out;
}

struct V1 {
  std::string title, artist, album, year, comment;
  int track = 0;
  int genre = 255;
};

inline std::string ID3v1(const V1& v) {
  const auto field = [](const std::string& text, size_t width) {
    std::string out = text.substr(0, width);
    out.resize(width, '\0');
    return out;
  };
  std::string tag = "TAG" + field(v.title, 30) + field(v.artist, 30) + field(v.album, 30) +
                    field(v.year, 4) + field(v.comment, 30);
  if (v.track != 0) {
    tag[125] = 0;
    tag[126] = static_cast<char>(v.track);
  }
  tag += static_cast<char>(v.genre);
  return tag;
}

struct TagFrame {
  std::string id;
  std::string content;
  std::uint16_t flags = 0;
};

struct TagLayout {
  int version = 0;
  std::uint8_t flags = 0;
  size_t size = 0;  // with the header
  std::vector<TagFrame> frames;
  size_t padding = 0;
};

// The tag at the start of the bytes: its frames up to the padding.
inline TagLayout FramesOf(const std::string& bytes) {
  TagLayout tag;
  if (bytes.compare(0, 3, "ID3") != 0) return tag;
  tag.version = bytes[3];
  tag.flags = static_cast<std::uint8_t>(bytes[5]);
  tag.size = FromSynchsafe(bytes, 6) + 10;
  const size_t header = tag.version == 2 ? 6 : 10;
  size_t at = 10;
  while (at + header <= tag.size && bytes[at] != 0) {
    TagFrame frame;
    frame.id = bytes.substr(at, tag.version == 2 ? 3 : 4);
    size_t size = 0;
    if (tag.version == 2) {
      size = FromBigEndian(bytes, at + 3, 3);
    } else {
      size = tag.version == 4 ? FromSynchsafe(bytes, at + 4) : FromBigEndian(bytes, at + 4, 4);
      frame.flags = static_cast<std::uint16_t>(FromBigEndian(bytes, at + 8, 2));
    }
    frame.content = bytes.substr(at + header, size);
    tag.frames.push_back(frame);
    at += header + size;
  }
  tag.padding = tag.size - at;
  return tag;
}

// The ids of the frames in order, blank-separated.
inline std::string IdsOf(const TagLayout& tag) {
  std::string ids;
  for (const TagFrame& frame : tag.frames) ids += (ids.empty() ? "" : " ") + frame.id;
  return ids;
}

inline const TagFrame* FindFrame(const TagLayout& tag, const std::string& id) {
  for (const TagFrame& frame : tag.frames) {
    if (frame.id == id) return &frame;
  }
  return nullptr;
}

}  // namespace mp3_test
