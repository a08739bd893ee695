// Chunk files built from a few lines for the tests of the RIFF and IFF chunk framework and of the
// WAVE and AIFF handlers: chunks in either byte order, container chunks, and the numbers inside.
#pragma once

#include <algorithm>
#include <cstdint>
#include <string>
#include <string_view>

#include "XMPFiles/FormatSupport/IFF/ChunkTreeManager.hpp"

namespace xmp_test {

inline std::string Le16(std::uint16_t value) {
  return {static_cast<char>(value & 0xFF), static_cast<char>(value >> 8)};
}

inline std::string Le32(std::uint32_t value) {
  std::string bytes(4, '\0');
  for (int i = 0; i < 4; ++i) bytes[i] = static_cast<char>(value >> (8 * i));
  return bytes;
}

inline std::string Le64(std::uint64_t value) {
  return Le32(static_cast<std::uint32_t>(value)) + Le32(static_cast<std::uint32_t>(value >> 32));
}

inline std::string Be32(std::uint32_t value) {
  std::string bytes(4, '\0');
  for (int i = 0; i < 4; ++i) bytes[3 - i] = static_cast<char>(value >> (8 * i));
  return bytes;
}

inline std::uint32_t ReadLe32(const std::string& bytes, size_t at) {
  std::uint32_t value = 0;
  for (int i = 3; i >= 0; --i) value = (value << 8) | static_cast<std::uint8_t>(bytes.at(at + i));
  return value;
}

inline std::uint32_t ReadBe32(const std::string& bytes, size_t at) {
  std::uint32_t value = 0;
  for (int i = 0; i < 4; ++i) value = (value << 8) | static_cast<std::uint8_t>(bytes.at(at + i));
  return value;
}

// A chunk with its size written as given (the body's length by default) and a pad byte after an
// odd body.
inline std::string RiffChunkSized(std::string_view id, std::string_view body, std::uint32_t size) {
  std::string chunk = std::string(id) + Le32(size) + std::string(body);
  if (body.size() % 2 != 0) chunk += '\0';
  return chunk;
}

inline std::string RiffChunk(std::string_view id, std::string_view body) {
  return RiffChunkSized(id, body, static_cast<std::uint32_t>(body.size()));
}

inline std::string IffChunk(std::string_view id, std::string_view body) {
  std::string chunk =
      std::string(id) + Be32(static_cast<std::uint32_t>(body.size())) + std::string(body);
  if (body.size() % 2 != 0) chunk += '\0';
  return chunk;
}

// A plain WAVE file: 'RIFF' of type 'WAVE' around the chunks given.
inline std::string Wave(std::string_view chunks) {
  return RiffChunk("RIFF", "WAVE" + std::string(chunks));
}

// The format chunk of 16-bit mono sound at 8000 Hz.
inline std::string WaveFmt() {
  return RiffChunk("fmt ", Le16(1) + Le16(1) + Le32(8000) + Le32(16000) + Le16(2) + Le16(16));
}

inline std::string Aiff(std::string_view chunks, std::string_view type = "AIFF") {
  return IffChunk("FORM", std::string(type) + std::string(chunks));
}

// The chunks in [start, end) of a RIFF (little-endian) or IFF (big-endian) file other than those
// that hold the packet, as "id:body|" with their raw bodies (the sound by its size); a LIST is
// listed by its children.
inline std::string NativeChunksIn(const std::string& bytes, size_t start, size_t end, bool big) {
  std::string out;
  for (size_t at = start; at + 8 <= end;) {
    const std::string id = bytes.substr(at, 4);
    const size_t size =
        std::min<size_t>(big ? ReadBe32(bytes, at + 4) : ReadLe32(bytes, at + 4), end - at - 8);
    const std::string body = bytes.substr(at + 8, size);
    if (id == "LIST") {
      out += "LIST:" + body.substr(0, 4) + "[" +
             NativeChunksIn(bytes, at + 12, at + 8 + size, big) + "]";
    } else if (id == "data" || id == "SSND") {
      out += id + "(" + std::to_string(size) + ")|";  // the sound is checked by decoding it
    } else if (id != "_PMX" && !(id == "APPL" && body.starts_with("XMP "))) {
      out += id + ":" + body + "|";
    }
    at += 8 + size + (size & 1);
  }
  return out;
}

inline std::string NativeChunks(const std::string& bytes) {
  return NativeChunksIn(bytes, 12, bytes.size(), bytes.starts_with("FORM"));
}

// The chunk's body in memory as text.
inline std::string BodyText(const IFF_RIFF::Chunk& chunk) {
  const std::span<const XMP_Uns8> body = IFF_RIFF::BodyOf(chunk);
  return std::string(body.begin(), body.end());
}

// A path from its notation: steps separated by '/', id and type by ':'.
inline IFF_RIFF::ChunkPathSpec PathOf(std::string_view notation) {
  IFF_RIFF::ChunkPathSpec path;
  while (!notation.empty()) {
    const size_t slash = notation.find('/');
    const std::string_view step = notation.substr(0, slash);
    const auto code = [](std::string_view four) { return ReadBe32(std::string(four), 0); };
    const XMP_Uns32 type = step.size() > 5 ? code(step.substr(5, 4)) : IFF_RIFF::kNoType;
    path.append({code(step.substr(0, 4)), type});
    notation = slash == std::string_view::npos ? std::string_view() : notation.substr(slash + 1);
  }
  return path;
}

}  // namespace xmp_test
