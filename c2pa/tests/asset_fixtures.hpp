// Tiny asset files made by the tests, and file helpers for the container-handler tests.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <string_view>
#include <vector>

#include "c2pa/asset_handler.hpp"
#include "support/bmff_boxes.hpp"
#include "support/bytes.hpp"
#include "support/jpeg_trailer.hpp"
#include "support/temp_dir.hpp"
#include "support/tiny_images.hpp"

namespace c2pa::test {

using pryv_test::Bytes;

inline Bytes read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(in), {});
}

inline void write_file(const std::filesystem::path& path, const Bytes& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()),
            static_cast<std::streamsize>(bytes.size()));
}

inline Bytes text_bytes(std::string_view text) { return Bytes(text.begin(), text.end()); }

// The peak resident memory of this process so far, in KiB.
inline std::uint64_t peak_rss_kib() {
  std::ifstream status("/proc/self/status");
  for (std::string line; std::getline(status, line);) {
    if (line.starts_with("VmHWM:")) return std::stoull(line.substr(6));
  }
  return 0;
}

// A case of an in-place patch: a file, a new store, and whether the patch may be made.
struct PatchCase {
  const char* name;
  Bytes file;
  Bytes store;
  bool patched;
};

// Where a case may be patched, the patch writes exactly what a full save writes; elsewhere it
// fails and leaves the file as it was.
inline void expect_patch_or_nothing(AssetHandler& handler, const std::string& extension,
                                    const PatchCase& c) {
  SCOPED_TRACE(c.name);
  pryv_test::TempDir dir;
  const auto patched = dir / ("patched." + extension);
  const auto saved = dir / ("saved." + extension);
  write_file(patched, c.file);
  write_file(saved, c.file);
  ASSERT_EQ(handler.patcher()->patch_pryv_store(patched, c.store).has_value(), c.patched);
  if (c.patched) {
    ASSERT_TRUE(handler.save_pryv_store(saved, c.store).has_value());
  }
  EXPECT_EQ(read_file(patched), read_file(saved));
}

// The save's first pass takes the placeholder's place from a plan instead of writing it: the plan
// must name the very ranges and length the written placeholder gives, and leave the file alone.
// A file with a store already is planned as it stands, and not rewritten either way.
// The plan of a save's first pass against the placeholder store written in its stead. A plan
// that says the store is only inserted promises that the written file is the content with the
// store's bytes added at their place and nothing else changed.
inline void expect_planned_as_written(AssetHandler& handler, const std::string& extension,
                                      const Bytes& content, bool has_store, bool inserted_only) {
  pryv_test::TempDir dir;
  const auto planned_path = dir / ("planned." + extension);
  const auto written_path = dir / ("written." + extension);
  write_file(planned_path, content);
  write_file(written_path, content);
  auto planned = handler.planned_object_locations(planned_path);
  ASSERT_TRUE(planned.has_value()) << planned.error().fmt();
  EXPECT_EQ(read_file(planned_path), content);
  auto written = handler.object_locations(written_path);
  ASSERT_TRUE(written.has_value()) << written.error().fmt();
  EXPECT_EQ(planned->locations, *written);
  EXPECT_EQ(planned->length.has_value(), !has_store);
  EXPECT_EQ(planned->length.value_or(content.size()), std::filesystem::file_size(written_path));
  EXPECT_EQ(read_file(written_path) != content, !has_store);
  EXPECT_EQ(planned->inserted_only, inserted_only);
  if (planned->inserted_only) {
    Bytes outside = read_file(written_path);
    for (auto it = planned->locations.rbegin(); it != planned->locations.rend(); ++it) {
      if (it->kind != ObjectKind::ManifestStore) continue;
      ASSERT_LE(it->offset + it->length, outside.size());
      outside.erase(outside.begin() + static_cast<std::ptrdiff_t>(it->offset),
                    outside.begin() + static_cast<std::ptrdiff_t>(it->offset + it->length));
    }
    EXPECT_EQ(outside, content);
  }
}

using pryv_test::jpeg_with_xmp;
using pryv_test::tiny_jpeg;
using pryv_test::tiny_png;

// A one-pixel grey TIFF, little-endian, with its one strip after the IFD.
inline Bytes tiny_tiff() {
  struct Entry {
    std::uint16_t tag, type;
    std::uint32_t count, value;
  };
  constexpr std::uint16_t kShort = 3, kLong = 4;
  constexpr std::uint32_t kStrip = 8 + 2 + 8 * 12 + 4;
  const Entry entries[] = {
      {256, kShort, 1, 1},      // width
      {257, kShort, 1, 1},      // height
      {258, kShort, 1, 8},      // bits per sample
      {259, kShort, 1, 1},      // no compression
      {262, kShort, 1, 1},      // black is zero
      {273, kLong, 1, kStrip},  // strip offset
      {278, kShort, 1, 1},      // rows per strip
      {279, kLong, 1, 1},       // strip byte count
  };
  Bytes out = {'I', 'I', 42, 0, 8, 0, 0, 0, 8, 0};
  auto put = [&out](std::uint32_t value, int size) {
    for (int i = 0; i < size; ++i) out.push_back(static_cast<std::uint8_t>(value >> (8 * i)));
  };
  for (const auto& e : entries) {
    put(e.tag, 2);
    put(e.type, 2);
    put(e.count, 4);
    put(e.value, 4);
  }
  put(0, 4);
  out.push_back(0x80);
  return out;
}

// A movie of the least a reader needs: a file type, a movie header and some media data.
inline Bytes tiny_movie() {
  // A movie header of 100 bytes: version 0, times, scale, duration, rate, volume, matrix, next id.
  Bytes mvhd_body(100, 0);
  mvhd_body[15] = 1;     // time scale
  mvhd_body[20] = 1;     // rate 1.0
  mvhd_body[24] = 1;     // volume 1.0
  mvhd_body[37] = 1;     // matrix a
  mvhd_body[53] = 1;     // matrix d
  mvhd_body[68] = 0x40;  // matrix w
  mvhd_body[99] = 1;     // next track id
  return pryv_test::cat(
      {pryv_test::box("ftyp", Bytes{'i', 's', 'o', 'm', 0, 0, 0, 1, 'i', 's', 'o', 'm'}),
       pryv_test::box("moov", pryv_test::box("mvhd", mvhd_body)),
       pryv_test::box("mdat", Bytes(16, 0xAA))});
}

// The tiny JPEG ending in a trailer whose entry names its data by an offset from the file's start,
// which every write that moves the image must move too.
inline Bytes tiny_jpeg_with_trailer() {
  Bytes jpeg = tiny_jpeg();
  const Bytes trailer = pryv_test::afcp_trailer(jpeg.size(), true, "caption kept by the archive");
  jpeg.insert(jpeg.end(), trailer.begin(), trailer.end());
  return jpeg;
}

// One tiny file of each format the embed route writes its XMP link into.
struct EmbeddableAsset {
  const char* name;
  Bytes (*make)();
};
inline const EmbeddableAsset kEmbeddableAssets[] = {{"photo.jpg", tiny_jpeg},
                                                    {"archived.jpg", tiny_jpeg_with_trailer},
                                                    {"photo.png", tiny_png},
                                                    {"photo.tif", tiny_tiff},
                                                    {"movie.mp4", tiny_movie}};

// A store of `n` bytes that looks like a manifest store where the handlers look: an 8-byte
// superbox header and "c2pa" 16 bytes in.
inline Bytes fake_store(std::size_t n, std::uint8_t fill = 0x5A) {
  Bytes store(n, fill);
  for (std::size_t i = 0; i < n; ++i) store[i] = static_cast<std::uint8_t>(fill + i % 251);
  if (n >= 20) std::copy_n("c2pa", 4, store.begin() + 16);
  return store;
}

}  // namespace c2pa::test
