// Helpers of the MPEG-4 handler's tests: movies made by ffmpeg, a reader of the box layout that
// is independent of the handler's own, and the handler driven through a file object.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "XMPFiles/XMPFiles.hpp"
#include "exiftool_support.hpp"
#include "support/bmff_boxes.hpp"
#include "support/temp_dir.hpp"
#include "xmp_files_support.hpp"
#include "xmpcore/TXMPMeta.hpp"

namespace mpeg4_test {

inline bool FfmpegAvailable() {
  return std::system("ffmpeg -version > /dev/null 2>&1") == 0 &&
         std::system("ffprobe -version > /dev/null 2>&1") == 0;
}

// A short movie from ffmpeg's test sources; extra arguments come before the output path.
inline void MakeMovie(const std::filesystem::path& path, const std::string& extra,
                      const std::string& rate = "25") {
  const std::string command = "ffmpeg -v error -y -f lavfi -i testsrc=size=32x24:rate=" + rate +
                              ":duration=0.4 "
                              "-f lavfi -i sine=duration=0.4 -c:v mpeg4 -c:a aac -shortest " +
                              extra + " " + xmp_test::Quoted(path.string());
  ASSERT_EQ(std::system(command.c_str()), 0) << command;
}

// The digest of every decoded frame: equal digests mean the media data was left alone.
inline std::string FrameDigests(const std::filesystem::path& path) {
  return xmp_test::Output("ffmpeg -v error -i " + xmp_test::Quoted(path.string()) +
                          " -f framemd5 - 2>&1");
}

inline std::string ReadFile(const std::filesystem::path& path) {
  return pryv_test::read_text(path);
}

// The value's big-endian bytes.
inline pryv_test::Bytes BigEndianBytes(XMP_Uns64 value, int width) {
  pryv_test::Bytes out;
  for (int i = width - 1; i >= 0; --i) out.push_back(static_cast<XMP_Uns8>(value >> (8 * i)));
  return out;
}

inline XMP_Uns64 BE(const std::string& bytes, size_t at, int width) {
  XMP_Uns64 value = 0;
  for (int i = 0; i < width; ++i) value = (value << 8) | static_cast<XMP_Uns8>(bytes[at + i]);
  return value;
}

struct Box {
  std::string type;
  size_t offset = 0;
  size_t size = 0;
  size_t header = 8;
};

// The boxes that tile the range; 64-bit and to-the-end sizes included.
inline std::vector<Box> BoxesIn(const std::string& bytes, size_t start, size_t end) {
  std::vector<Box> boxes;
  while (start + 8 <= end) {
    Box box{bytes.substr(start + 4, 4), start, static_cast<size_t>(BE(bytes, start, 4)), 8};
    if (box.size == 0) box.size = end - start;
    if (box.size == 1) {
      box.size = static_cast<size_t>(BE(bytes, start + 8, 8));
      box.header = 16;
    }
    if (box.type == "uuid") box.header += 16;
    if (box.size < box.header || start + box.size > end) break;
    boxes.push_back(box);
    start += box.size;
  }
  return boxes;
}

inline std::string TopLevelTypes(const std::string& bytes) {
  std::string types;
  for (const Box& box : BoxesIn(bytes, 0, bytes.size())) {
    if (!types.empty()) types += " ";
    types += box.type;
  }
  return types;
}

// The content of the first box down the path ("moov/udta/XMP_"), or none.
inline std::optional<std::string> ContentAt(const std::string& bytes, const std::string& path) {
  size_t start = 0;
  size_t end = bytes.size();
  for (size_t at = 0; at < path.size(); at += 5) {
    const std::string type = path.substr(at, 4);
    bool found = false;
    for (const Box& box : BoxesIn(bytes, start, end)) {
      if (box.type != type) continue;
      start = box.offset + box.header;
      end = box.offset + box.size;
      found = true;
      break;
    }
    if (!found) return std::nullopt;
  }
  return bytes.substr(start, end - start);
}

inline constexpr char kXMPUUID[] =
    "\xBE\x7A\xCF\xCB\x97\xA9\x42\xE8\x9C\x71\x99\x94\x91\xE3\xAF\xAC";

// The packets of the top-level XMP boxes, in file order.
inline std::vector<std::string> TopLevelPackets(const std::string& bytes) {
  std::vector<std::string> packets;
  for (const Box& box : BoxesIn(bytes, 0, bytes.size())) {
    if (box.type == "uuid" && bytes.compare(box.offset + 8, 16, kXMPUUID, 16) == 0) {
      packets.push_back(bytes.substr(box.offset + 24, box.size - 24));
    }
  }
  return packets;
}

inline std::string Text(const pryv_test::Bytes& bytes) {
  return std::string(bytes.begin(), bytes.end());
}

// Opens the file with the flags given, lets the edit change its XMP, puts it and closes.
inline void Update(const std::filesystem::path& path, const xmp_test::XMPEdit& edit,
                   XMP_OptionBits openFlags = OpenForUpdate) {
  XMPFiles files;
  ASSERT_TRUE(files.Open(nullptr, path.c_str(), kXMP_UnknownFile, openFlags));
  xmp_test::EditAndClose(files, edit, 0);
}

// The file's XMP as the handler reads it.
inline TXMPMeta Read(const std::filesystem::path& path, XMP_OptionBits openFlags = 0) {
  XMPFiles files;
  TXMPMeta meta;
  EXPECT_TRUE(files.Open(nullptr, path.c_str(), kXMP_UnknownFile, openFlags));
  files.GetXMP(&meta, nullptr, nullptr, nullptr);
  files.CloseFile(0);
  return meta;
}

inline std::string Property(const TXMPMeta& meta, const char* ns, const char* path) {
  std::string value;
  return meta.ReadProperty(ns, path, &value, nullptr) ? value : "(absent)";
}

}  // namespace mpeg4_test
