// TIFF and DNG: the manifest store is the value of tag 52545 (type UNDEFINED) in the first
// directory, the XMP packet that of tag 700. Classic TIFF and BigTIFF, either byte order.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "asset_handlers/reading_handler.hpp"
#include "c2pa/asset_handler.hpp"

namespace c2pa::tiff_io {

inline constexpr std::uint16_t kC2paTag = 52545;
inline constexpr std::uint16_t kXmpTag = 700;
inline constexpr std::uint16_t kSubIfdsTag = 330;
inline constexpr std::uint16_t kExifIfdTag = 34665;
inline constexpr std::uint16_t kGpsIfdTag = 34853;

// The file's byte order and flavour, which every number read or written follows.
struct TiffLayout {
  bool little_endian = true;
  bool big_tiff = false;

  // The width of an entry's value field: 4 in classic TIFF, 8 in BigTIFF.
  std::size_t value_width() const { return big_tiff ? 8 : 4; }
};

struct TiffDirEntry {
  std::uint16_t tag = 0;
  std::uint16_t type = 0;
  std::uint64_t count = 0;
  // The value field's bytes as they stand in the file (4 in classic TIFF, then zeros).
  std::array<std::uint8_t, 8> value_field{};
};

enum class DirectoryKind : std::uint8_t { Page = 0, SubIfd = 1, ExifIfd = 2, GpsIfd = 3 };

struct TiffDirectory {
  std::uint64_t offset = 0;
  std::uint64_t entry_count = 0;
  DirectoryKind kind = DirectoryKind::Page;
  std::map<std::uint16_t, TiffDirEntry> entries;  // a repeated tag keeps its later entry
  std::optional<std::uint64_t> next_offset;

  const TiffDirEntry* entry_for_tag(std::uint16_t tag) const;
};

// The first directory (node 0) and the sub, Exif and GPS directories it points at, in that
// order, as its children.
struct TiffTree {
  std::vector<TiffDirectory> nodes;
  std::vector<std::size_t> root_children;
};

struct TiffStructure {
  TiffTree tree;
  std::size_t root = 0;
  TiffLayout layout;
};

// The bytes of one value of a field type; 0 for a type that no reader knows the size of.
std::size_t element_size(std::uint16_t type);

Result<TiffStructure> tiff_structure(Stream& stream);
// The directory at the stream's position.
Result<TiffDirectory> read_directory(Stream& stream, const TiffLayout& layout, DirectoryKind kind);
std::uint64_t decode_value_offset(const std::array<std::uint8_t, 8>& value_field,
                                  const TiffLayout& layout);
Result<std::vector<std::uint8_t>> find_c2pa_ifd_entry(Stream& stream);

// One entry of a directory being written; `value` holds the whole value in the file's order.
struct OutputEntry {
  std::uint16_t tag = 0;
  std::uint16_t type = 0;
  std::uint64_t count = 0;
  std::vector<std::uint8_t> value;
};
using OutputDirectory = std::map<std::uint16_t, OutputEntry>;

// Writes one new file of the source's byte order and flavour.
class TiffRewriter {
 public:
  // Writes the header, with a first-directory offset still to come.
  static Result<TiffRewriter> create(const TiffLayout& layout, Stream& output);

  Result<std::uint64_t> position();
  Result<OutputDirectory> clone_entries(const TiffDirectory& directory, Stream& source);
  // Appends the directory's strips or tiles and points its offsets at their new places.
  Result<void> copy_image_data(OutputDirectory& directory, Stream& source);
  // Writes the out-of-line values and the directory; answers the directory's offset. The
  // next-directory offset is the caller's.
  Result<std::uint64_t> write_directory(OutputDirectory& directory);

  const TiffLayout& layout() const { return layout_; }
  Stream& output() { return *output_; }

  OutputDirectory extra_entries;

 private:
  TiffRewriter(const TiffLayout& layout, Stream& output) : layout_(layout), output_(&output) {}
  TiffLayout layout_;
  Stream* output_;
};

// Writes the whole new file: the first directory with the rewriter's extra entries, and every
// other directory and datum of the source that is reachable from it, re-based.
Result<void> write_tiff_with_entries(TiffRewriter& rewriter, const TiffStructure& structure,
                                     Stream& source);

class TiffHandler final : public ReadingHandler, public AssetPatcher {
 public:
  Result<void> save_pryv_store(const std::filesystem::path& path,
                               std::span<const std::uint8_t> store) override;
  Result<std::vector<ObjectLocation>> object_locations(const std::filesystem::path& path) override;
  Result<PlannedLocations> planned_object_locations(const std::filesystem::path& path) override;
  AssetPatcher* patcher() override { return this; }
  Result<void> remove_pryv_store(const std::filesystem::path& path) override;

  Result<std::vector<std::uint8_t>> read_pryv_store_from(Stream& stream) override;
  std::optional<std::string> read_xmp(Stream& stream) override;

  Result<void> patch_pryv_store(const std::filesystem::path& path,
                                std::span<const std::uint8_t> store) override;
};

}  // namespace c2pa::tiff_io
