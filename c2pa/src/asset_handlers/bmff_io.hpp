// The box tree of ISO base media files, and the byte ranges that BMFF-hash exclusions select.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "asset_handlers/reading_handler.hpp"
#include "c2pa/assertions/bmff_exclusions.hpp"
#include "c2pa/asset_handler.hpp"
#include "c2pa/error.hpp"
#include "c2pa/exclusion.hpp"
#include "c2pa/stream.hpp"

namespace c2pa::bmff_io {

enum class BmffBoxKind : std::uint8_t {
  Empty,
  Uuid,
  Ftyp,
  Mvhd,
  Mfhd,
  Free,
  Mdat,
  Moov,
  Mvex,
  Mehd,
  Trex,
  Emsg,
  Moof,
  Tkhd,
  Tfhd,
  Edts,
  Mdia,
  Elst,
  Mfra,
  Mdhd,
  Hdlr,
  Minf,
  Vmhd,
  Stbl,
  Stsd,
  Stts,
  Ctts,
  Stss,
  Stsc,
  Stsz,
  Stco,
  Co64,
  Trak,
  Traf,
  Tref,
  Treg,
  Trun,
  Udta,
  Dinf,
  Dref,
  Url,
  Smhd,
  Avc1,
  AvcC,
  Hev1,
  HvcC,
  Mp4a,
  Esds,
  Tx3g,
  VpcC,
  Vp09,
  Meta,
  Schi,
  Other,
};

inline constexpr std::array<std::uint8_t, 16> kC2paUuid = {
    0xD8, 0xFE, 0xC3, 0xD6, 0x1B, 0x0E, 0x48, 0x3C, 0x92, 0x97, 0x58, 0x28, 0x87, 0x7E, 0xC4, 0x81};

BmffBoxKind bmff_box_type(std::uint32_t code);

using NodeToken = std::size_t;

struct BmffNode {
  std::string name;
  std::optional<NodeToken> parent;
  // Right after size, type and largesize, minus 8: so a box with a 64-bit size starts 8 bytes
  // before its node's offset, and offset + size is the box's end either way.
  std::uint64_t offset = 0;
  std::uint64_t size = 0;
  bool large_size = false;
  std::optional<std::array<std::uint8_t, 16>> extended_type;
  BmffBoxKind kind = BmffBoxKind::Empty;
  std::optional<std::uint8_t> version;
  std::optional<std::uint32_t> flags;
  std::vector<NodeToken> children;

  // The box's first byte.
  std::uint64_t box_start() const { return large_size ? offset - 8 : offset; }
};

class BmffTree {
 public:
  // The root: no name, no parent, offset 0 and the stream's length as size.
  explicit BmffTree(std::uint64_t size);

  NodeToken root() const { return 0; }
  const BmffNode& node(NodeToken token) const { return nodes_[token]; }
  std::string node_path(NodeToken token) const;
  // The nodes with this path, in stream order; empty when none.
  const std::vector<NodeToken>& nodes_at(std::string_view path) const;
  bool has_paths() const { return !paths_.empty(); }

  NodeToken add(BmffNode node);

 private:
  std::vector<BmffNode> nodes_;
  std::map<std::string, std::vector<NodeToken>, std::less<>> paths_;
};

struct BoxHeader {
  std::uint64_t size;  // as the node records it
  std::string name;
  BmffBoxKind kind;
  bool large_size;
};

Result<BoxHeader> read_bmff_box_header(Stream& stream);

struct VersionAndFlags {
  std::uint8_t version;
  std::uint32_t flags;
};
Result<VersionAndFlags> read_version_and_flags(Stream& stream);

// Adds the boxes between the stream's position and `end` below `parent`.
Result<void> build_box_tree(Stream& stream, std::uint64_t end, BmffTree& tree, NodeToken parent);

// Measures the stream and builds its whole tree from the current position.
Result<BmffTree> read_box_tree(Stream& stream);

// The byte ranges the exclusions select in this stream, in exclusion order, then node order,
// then subset order; neither sorted nor merged.
Result<std::vector<Exclusion>> bmff_exclusion_ranges(Stream& stream,
                                                     const std::vector<ExclusionsMap>& exclusions);

// The first top-level C2PA box, or none.
std::optional<NodeToken> find_c2pa_uuid_boxes(const BmffTree& tree);
// Appends the C2PA box carrying `store`; 64-bit sized when it does not fit 32 bits.
void write_c2pa_uuid_box(std::vector<std::uint8_t>& out, std::span<const std::uint8_t> store);
// The length of the box `write_c2pa_uuid_box` writes for a store of this length.
std::uint64_t c2pa_uuid_box_length(std::uint64_t store_length);

// One change of a file: `old_length` bytes at `offset` became `new_length` bytes.
struct Edit {
  std::uint64_t offset = 0;
  std::uint64_t old_length = 0;
  std::uint64_t new_length = 0;
};

// Where a byte of the old file lies in the new one, after a set of non-overlapping edits.
class OffsetMap {
 public:
  explicit OffsetMap(std::vector<Edit> edits);
  // None for a byte inside a removed range, or one that would fall off the 64-bit range.
  std::optional<std::uint64_t> map(std::uint64_t old_offset) const;
  const std::vector<Edit>& edits() const { return edits_; }

 private:
  std::vector<Edit> edits_;
};

// Rewrites, in `output` (the new file), every absolute file offset that the source's boxes
// hold: chunk offsets of every track, fragment base offsets, fragment random-access offsets,
// segment-index offsets and the item locations of still images. A value the edits make
// unrepresentable is refused.
Result<void> adjust_chunk_offsets(Stream& output, const BmffTree& source_tree,
                                  const OffsetMap& offsets);

class BmffHandler final : public ReadingHandler, public AssetPatcher {
 public:
  explicit BmffHandler(std::string type) : type_(std::move(type)) {}

  Result<void> save_pryv_store(const std::filesystem::path& path,
                               std::span<const std::uint8_t> store) override;
  Result<std::vector<ObjectLocation>> object_locations(const std::filesystem::path&) override {
    return std::vector<ObjectLocation>{};
  }
  AssetPatcher* patcher() override { return this; }
  Result<void> remove_pryv_store(const std::filesystem::path& path) override;
  // A trial of the save's offset moves on the file as it is; nothing is copied or written.
  Result<void> check_store_fits(const std::filesystem::path& path,
                                std::uint64_t store_length) override;

  Result<std::vector<std::uint8_t>> read_pryv_store_from(Stream& stream) override;
  std::optional<std::string> read_xmp(Stream& stream) override;

  Result<void> patch_pryv_store(const std::filesystem::path& path,
                                std::span<const std::uint8_t> store) override;

  const std::string& type() const { return type_; }

 private:
  std::string type_;
};

}  // namespace c2pa::bmff_io
