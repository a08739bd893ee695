// Helpers of the AVI tests: RIFF chunks, lists and files built from a few lines, a reader of the
// chunk layout that is independent of the handler's own, and the handler opened on bytes in
// memory.
#pragma once

#include <cstdint>
#include <string>

#include "XMPFiles/HandlerTable.hpp"
#include "XMPFiles/XMPFiles.hpp"
#include "xmp_test_support.hpp"
#include "xmpcore/TXMPMeta.hpp"

namespace riff_test {

inline std::string Le32(std::uint32_t value) {
  std::string out;
  for (int i = 0; i < 4; ++i) out += static_cast<char>((value >> (8 * i)) & 0xFF);
  return out;
}

inline std::uint32_t ReadLe32(const std::string& bytes, size_t at) {
  std::uint32_t value = 0;
  for (int i = 3; i >= 0; --i) value = (value << 8) | static_cast<std::uint8_t>(bytes[at + i]);
  return value;
}

// A chunk with its pad byte.
inline std::string Chunk(const std::string& id, const std::string& body) {
  std::string out = id + Le32(static_cast<std::uint32_t>(body.size())) + body;
  if (body.size() % 2 != 0) out += '\0';
  return out;
}

inline std::string List(const std::string& type, const std::string& children) {
  return Chunk("LIST", type + children);
}

inline std::string Riff(const std::string& type, const std::string& children) {
  return Chunk("RIFF", type + children);
}

// A junk chunk that takes size bytes, its header included.
inline std::string Junk(size_t size) { return Chunk("JUNK", std::string(size - 8, '\0')); }

// A text item with its terminator.
inline std::string Item(const std::string& id, const std::string& text) {
  return Chunk(id, text + std::string(1, '\0'));
}

// The parts of a small AVI file: its header list and its media.
inline std::string Header(const std::string& more = "") {
  return List("hdrl", Chunk("avih", std::string(56, '\x11')) + more);
}
inline std::string Media() {
  return List("movi", Chunk("00dc", "frame data one") + Chunk("01wb", "sound")) +
         Chunk("idx1", std::string(32, '\x22'));
}

// The layout of the chunks in [start, end): "id(size)" for each chunk, "id:type(size)[...]" for
// the containers this system reads (the 'movi' list is left closed), sizes with their headers.
inline std::string LayoutOf(const std::string& bytes, size_t start, size_t end, int depth = 0) {
  std::string out;
  while (start + 8 <= end) {
    const std::string id = bytes.substr(start, 4);
    const size_t size = ReadLe32(bytes, start + 4) + 8;
    if (start + size > end) break;  // no chunk: stray bytes
    if (!out.empty()) out += ' ';
    const bool container = (id == "RIFF" || id == "LIST") && size >= 12;
    const std::string type = container ? bytes.substr(start + 8, 4) : "";
    out += container ? id + ":" + type : id;
    out += "(" + std::to_string(size) + ")";
    if (container && type != "movi" && depth < 2) {
      out += "[" + LayoutOf(bytes, start + 12, std::min(end, start + size), depth + 1) + "]";
    }
    start += size + (size % 2);
  }
  if (start < end) out += " +" + std::to_string(end - start);
  return out;
}

inline std::string LayoutOf(const std::string& bytes) { return LayoutOf(bytes, 0, bytes.size()); }

// The offset of the first chunk with the id in the bytes, searched as text.
inline size_t OffsetOf(const std::string& bytes, const std::string& id) { return bytes.find(id); }

// The XMP that the AVI handler gives for the file, past its format check; "" in failure when it
// gives it.
inline TXMPMeta ReadXMPIn(XMP_IO* file, std::string* failure = nullptr) {
  TXMPMeta meta;
  const std::string outcome = xmp_test::Outcome([&] {
    XMPFiles files;
    files.OpenWithHandler(HandlerTable::Get().LookupRecord(kXMP_AVIFile), file, nullptr,
                          kXMPFiles_OpenForRead);
    files.GetXMP(&meta, nullptr, nullptr, nullptr);
  });
  if (failure != nullptr) *failure = outcome;
  return meta;
}

inline std::string Title(const TXMPMeta& meta) {
  std::string value;
  meta.ReadLocalizedText(kXMP_NS_DC, "title", "", "x-default", nullptr, &value, nullptr);
  return value;
}

}  // namespace riff_test
