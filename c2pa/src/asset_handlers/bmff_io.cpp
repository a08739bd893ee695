/*
 * Parses ISO base media files into a tree of boxes and uses it to read, write, patch and remove
 * the manifest store held in a top-level uuid box. Changing that box's length shifts the bytes
 * behind it, so a save lists its changes as edits, copies the file with them applied, and then
 * moves the offsets other boxes hold through an OffsetMap made from the same edits. The tree
 * describes the source throughout, and places in the new file are found by mapping source
 * positions. A trial run sends the same adjustment through a stream that drops writes.
 */
#include "asset_handlers/bmff_io.hpp"

#include <algorithm>
#include <cerrno>
#include <limits>

#include "c2pa/cbor/decoder.hpp"
#include "c2pa/endian.hpp"
#include "c2pa/utf8.hpp"
#include "utils/temp_file.hpp"

namespace c2pa::bmff_io {

namespace {

// Deeper nesting than any real file has; a hostile one must not exhaust the stack.
constexpr int kMaxDepth = 64;

// The index of a name is the numeric value of its BmffBoxKind, because bmff_box_type casts the
// index to the enum. The order must therefore match the enum's, and a new name goes in at its
// enumerator's position. Entry 0 is a placeholder that the search skips.
constexpr std::string_view kKindCodes[] = {
    "",     "uuid", "ftyp", "mvhd", "mfhd", "free", "mdat", "moov", "mvex", "mehd", "trex",
    "emsg", "moof", "tkhd", "tfhd", "edts", "mdia", "elst", "mfra", "mdhd", "hdlr", "minf",
    "vmhd", "stbl", "stsd", "stts", "ctts", "stss", "stsc", "stsz", "stco", "co64", "trak",
    "traf", "tref", "treg", "trun", "udta", "dinf", "dref", "url ", "smhd", "avc1", "avcC",
    "hev1", "hvcC", "mp4a", "esds", "tx3g", "vpcC", "vp09", "meta", "schi",
};

// Boxes of these kinds have their contents walked as child boxes. Others are leaves: "stsd" and
// "dref", for example, are stepped over whole, so nothing inside them gets a path in the tree.
constexpr BmffBoxKind kContainers[] = {
    BmffBoxKind::Moov, BmffBoxKind::Mvex, BmffBoxKind::Moof, BmffBoxKind::Edts,
    BmffBoxKind::Mdia, BmffBoxKind::Mfra, BmffBoxKind::Minf, BmffBoxKind::Stbl,
    BmffBoxKind::Trak, BmffBoxKind::Traf, BmffBoxKind::Tref, BmffBoxKind::Treg,
    BmffBoxKind::Udta, BmffBoxKind::Dinf, BmffBoxKind::Meta, BmffBoxKind::Schi,
};

// A name listed here makes the walk read four bytes of version and flags before going on. For a
// container such as "meta" that also decides where its first child starts, so a wrong entry would
// misalign everything inside. "uuid" is not listed because build handles it by kind.
constexpr std::string_view kFullBoxes[] = {
    "pdin", "mvhd", "tkhd", "mdhd", "hdlr", "nmhd", "elng", "stsd", "stdp", "stts", "ctts", "cslg",
    "stss", "stsh", "elst", "dref", "stsz", "stz2", "stsc", "stco", "co64", "padb", "subs", "saiz",
    "saio", "mehd", "trex", "mfhd", "tfhd", "trun", "tfra", "mfro", "tfdt", "leva", "trep", "assp",
    "sbgp", "sgpd", "csgp", "cprt", "tsel", "kind", "meta", "xml ", "bxml", "iloc", "pitm", "ipro",
    "infe", "iinf", "iref", "ipma", "schm", "fiin", "fpar", "fecr", "gitn", "fire", "stri", "stsg",
    "stvi", "csch", "sidx", "ssix", "prft", "srpp", "vmhd", "smhd", "srat", "chnl", "dmix", "txtC",
    "mime", "uri ", "uriI", "hmhd", "sthd", "vvhd", "medc",
};

bool is_full_box(std::string_view name) {
  return std::ranges::find(kFullBoxes, name) != std::end(kFullBoxes);
}

bool is_container(BmffBoxKind kind) {
  return std::ranges::find(kContainers, kind) != std::end(kContainers);
}

Error bad_bmff() { return Error(Error::Kind::InvalidAsset, "Bad BMFF"); }

Result<std::uint64_t> position(Stream& stream) { return stream.seek(0, Stream::Whence::Current); }

Result<void> seek_to(Stream& stream, std::uint64_t offset) {
  auto r = stream.seek(static_cast<std::int64_t>(offset), Stream::Whence::Start);
  if (!r) return fail(std::move(r.error()));
  return {};
}

// Header fields as read from the stream; `header_length` counts size, type and largesize.
struct RawHeader {
  BoxHeader header;
  std::uint64_t header_length;
};

// Reads size, type and largesize; nullopt when the bytes are not there.
Result<std::optional<RawHeader>> read_raw_header(Stream& stream) {
  std::uint8_t head[8];
  // A short read is reported as an empty optional, not as an error, so that callers can choose:
  // build turns it into a malformed-box error and read_bmff_box_header into an unexpected end of
  // file.
  if (!stream.read_exact(head)) return std::optional<RawHeader>();
  auto size32 = endian::load_be<std::uint32_t>(head);
  std::uint32_t code = endian::load_be<std::uint32_t>(std::span(head + 4, 4));
  // The kind is taken from the raw four-byte code and the name from its text conversion, so bytes
  // that are not valid text do not affect the kind.
  RawHeader raw{{size32, utf8::lossy(std::string_view(reinterpret_cast<char*>(head + 4), 4)),
                 bmff_box_type(code), false},
                8};
  // A 32-bit size of 1 says that the real size follows the type as a 64-bit number.
  if (size32 == 1) {
    std::uint8_t large[8];
    if (!stream.read_exact(large)) return std::optional<RawHeader>();
    // A largesize below 8 cannot hold even its own size field.
    auto largesize = endian::load_be<std::uint64_t>(large);
    if (largesize < 8) return fail(bad_bmff());
    // The size is kept as if the header were the usual 8 bytes, and build moves node.offset
    // forward by the same 8, so offset + size is still the box's end. A box at 100 with a
    // largesize of 1000 gets offset 108 and size 992, which ends at 1100. Field positions counted
    // from node.offset thus hold for both header forms.
    raw.header.size = largesize - 8;
    raw.header.large_size = true;
    raw.header_length = 16;
  }
  return std::optional<RawHeader>(std::move(raw));
}

// One call walks the boxes of one level from the stream's current position up to end, and calls
// itself for the contents of containers. Nodes are added before their children, so tokens rise in
// file order and a parent's token is known when its children are added.
Result<void> build(Stream& stream, std::uint64_t end, BmffTree& tree, NodeToken parent, int depth) {
  for (;;) {
    auto here = position(stream);
    if (!here) return fail(std::move(here.error()));
    if (*here >= end) return {};
    auto raw = read_raw_header(stream);
    if (!raw) return fail(std::move(raw.error()));
    if (!*raw) return fail(bad_bmff());
    const BoxHeader& header = (*raw)->header;
    BmffNode node;
    node.name = header.name;
    node.parent = parent;
    node.kind = header.kind;
    node.size = header.size;
    node.large_size = header.large_size;
    node.offset = *here + ((*raw)->header_length - 8);
    // A zero size ends this call without adding a node. At the top level that ends the walk;
    // inside a container the stream stays just past the header and the caller's loop goes on from
    // there.
    if (node.size == 0) return {};
    // A box must end past its own header, or the walk would stand still or go backwards.
    if (node.size < 8 || node.offset > UINT64_MAX - node.size) return fail(bad_bmff());
    std::uint64_t box_end = node.offset + node.size;

    // The 16-byte type has to be read before the version and flags, as that is their order in the
    // box. After both, the stream stands 28 bytes past node.offset, which is where
    // read_pryv_store_from also expects the purpose text to start.
    if (node.kind == BmffBoxKind::Uuid) {
      std::array<std::uint8_t, 16> extended;
      if (auto r = stream.read_exact(extended); !r) return fail(std::move(r.error()));
      node.extended_type = extended;
    }
    if (node.kind == BmffBoxKind::Uuid || is_full_box(node.name)) {
      auto vf = read_version_and_flags(stream);
      if (!vf) return fail(std::move(vf.error()));
      node.version = vf->version;
      node.flags = vf->flags;
    }
    bool container = is_container(node.kind);
    NodeToken token = tree.add(std::move(node));
    if (container) {
      // The top-level call has depth 0, so 64 containers may be nested in one another and a
      // container inside the 64th is refused.
      if (depth >= kMaxDepth) return fail(bad_bmff());
      // A call can return before box_end when it meets a zero size, so the walk is entered again
      // until the container is used up. Each round reads at least one header, so the loop makes
      // progress.
      for (;;) {
        auto inner = position(stream);
        if (!inner) return fail(std::move(inner.error()));
        if (*inner >= box_end) break;
        if (auto r = build(stream, box_end, tree, token, depth + 1); !r) return r;
      }
    }
    // An absolute seek puts the walk back in step however many of the box's bytes were read above.
    if (auto r = seek_to(stream, box_end); !r) return r;
  }
}

std::uint32_t exclusion_flags_value(const std::vector<std::uint8_t>& flags) {
  if (flags.size() < 3) return 0;
  return (std::uint32_t{flags[0]} << 24) | (std::uint32_t{flags[1]} << 16) |
         (std::uint32_t{flags[2]} << 8);
}

// A criterion the exclusion leaves out does not restrict the match, and version and flags are also
// passed over when the box has none. Data entries must all agree. Their offsets count from
// node.offset, so in a box with a 32-bit size an entry at offset 8 compares the bytes right after
// the header. A failed read is returned as an error, not as a mismatch.
Result<bool> matches(Stream& stream, const BmffNode& node, const ExclusionsMap& exclusion) {
  if (exclusion.length && node.size != *exclusion.length) return false;
  if (exclusion.version && node.version && *node.version != *exclusion.version) return false;
  if (exclusion.flags && node.flags) {
    std::uint32_t value = exclusion_flags_value(*exclusion.flags);
    bool exact = exclusion.exact.value_or(true);
    if (exact ? *node.flags != value : (*node.flags & ~value) != 0) return false;
  }
  if (exclusion.data) {
    for (const auto& entry : *exclusion.data) {
      if (auto r = seek_to(stream, node.offset + entry.offset); !r)
        return fail(std::move(r.error()));
      std::vector<std::uint8_t> bytes(entry.value.size());
      if (auto r = stream.read_exact(bytes); !r) return fail(std::move(r.error()));
      if (bytes != entry.value) return false;
    }
  }
  return true;
}

}  // namespace

// The code is unpacked from its highest byte, matching the big-endian load: 0x75756964 becomes
// "uuid". Zero gives Empty, and a name missing from the table gives Other.
BmffBoxKind bmff_box_type(std::uint32_t code) {
  char text[4] = {static_cast<char>(code >> 24), static_cast<char>(code >> 16),
                  static_cast<char>(code >> 8), static_cast<char>(code)};
  if (code == 0) return BmffBoxKind::Empty;
  std::string_view name(text, 4);
  for (std::size_t i = 1; i < std::size(kKindCodes); ++i) {
    if (kKindCodes[i] == name) return static_cast<BmffBoxKind>(i);
  }
  return BmffBoxKind::Other;
}

// The root goes in first and so has index 0. It has no name and no parent, and its size is that of
// the whole file; the empty name is what gives paths their leading slash.
BmffTree::BmffTree(std::uint64_t size) {
  BmffNode root;
  root.size = size;
  nodes_.push_back(std::move(root));
}

// Builds the path from the node upwards: "trak", then "moov/trak", then "/moov/trak" once the
// nameless root is put in front. The root's own path would be empty and is given as "/".
std::string BmffTree::node_path(NodeToken token) const {
  std::string path = nodes_[token].name;
  for (auto parent = nodes_[token].parent; parent; parent = nodes_[*parent].parent) {
    path = nodes_[*parent].name + "/" + path;
  }
  return path.empty() ? "/" : path;
}

// Boxes with the same path share one list in the order they were added, so the chunk tables of
// several tracks come back together. The static empty list gives an unknown path something to
// refer to that outlives the call.
const std::vector<NodeToken>& BmffTree::nodes_at(std::string_view path) const {
  static const std::vector<NodeToken> kNone;
  auto it = paths_.find(path);
  return it == paths_.end() ? kNone : it->second;
}

// The parent is copied out before the node is moved from. The path is computed after the push
// because node_path looks the node up in nodes_ by its token.
NodeToken BmffTree::add(BmffNode node) {
  NodeToken token = nodes_.size();
  auto parent = node.parent;
  nodes_.push_back(std::move(node));
  if (parent) nodes_[*parent].children.push_back(token);
  paths_[node_path(token)].push_back(token);
  return token;
}

Result<BoxHeader> read_bmff_box_header(Stream& stream) {
  auto raw = read_raw_header(stream);
  if (!raw) return fail(std::move(raw.error()));
  if (!*raw) {
    return fail(
        Error::from_io(IoError::custom(IoErrorKind::UnexpectedEof, "failed to fill whole buffer")));
  }
  return (*raw)->header;
}

// The first byte is the version and the other three form a 24-bit big-endian number in the low
// bits: 00 00 00 01 gives version 0 and flags 1.
Result<VersionAndFlags> read_version_and_flags(Stream& stream) {
  std::uint8_t bytes[4];
  if (auto r = stream.read_exact(bytes); !r) return fail(std::move(r.error()));
  return VersionAndFlags{
      bytes[0], (std::uint32_t{bytes[1]} << 16) | (std::uint32_t{bytes[2]} << 8) | bytes[3]};
}

Result<void> build_box_tree(Stream& stream, std::uint64_t end, BmffTree& tree, NodeToken parent) {
  return build(stream, end, tree, parent, 0);
}

// The walk starts at the stream's current position, while the end is the full length, so the
// stream has to be at its beginning for the tree to cover the file. tree_of_file rewinds for that
// reason.
Result<BmffTree> read_box_tree(Stream& stream) {
  auto length = stream.length();
  if (!length) return fail(std::move(length.error()));
  BmffTree tree(*length);
  if (auto r = build_box_tree(stream, *length, tree, tree.root()); !r)
    return fail(std::move(r.error()));
  return tree;
}

Result<std::vector<Exclusion>> bmff_exclusion_ranges(Stream& stream,
                                                     const std::vector<ExclusionsMap>& exclusions) {
  auto tree = read_box_tree(stream);
  if (!tree) return fail(std::move(tree.error()));
  // Ranges are listed in the order of the exclusions and, within one, in the order of the boxes.
  // They are neither sorted nor merged, so overlapping exclusions give overlapping ranges.
  std::vector<Exclusion> ranges;
  for (const auto& exclusion : exclusions) {
    for (NodeToken token : tree->nodes_at(exclusion.xpath)) {
      const BmffNode& node = tree->node(token);
      auto match = matches(stream, node, exclusion);
      if (!match) return fail(std::move(match.error()));
      if (!*match) continue;
      if (!exclusion.subset) {
        ranges.push_back({node.offset, node.size});
        continue;
      }
      for (const auto& part : *exclusion.subset) {
        // A part that starts at or past the box's end is no part of the box: it leaves nothing
        // out, rather than bytes of whatever follows the box.
        if (part.offset >= node.size) continue;
        // A length of 0 stands for the rest of the box: in a box at offset 500 with size 100, a
        // part at offset 16 with length 0 gives the range 516 with length 84. A nonzero length is
        // used as given.
        std::uint64_t length = part.length != 0 ? part.length : node.size - part.offset;
        ranges.push_back({node.offset + part.offset, length});
      }
    }
  }
  return ranges;
}

namespace {

constexpr std::size_t kCopyChunk = 1 << 20;
constexpr std::string_view kManifestPurpose = "manifest";

// The auxiliary Merkle map a C2PA box may carry; only whether it decodes matters here.
struct BmffMerkleMap {
  std::uint32_t uniqueId = 0;
  std::uint32_t localId = 0;
  std::uint32_t location = 0;
  std::optional<std::vector<std::vector<std::uint8_t>>> hashes;
};

constexpr cbor::FieldSpec kMerkleFields[] = {
    cbor::field<&BmffMerkleMap::uniqueId>("uniqueId"),
    cbor::field<&BmffMerkleMap::localId>("localId"),
    cbor::field<&BmffMerkleMap::location>("location"),
    cbor::field<&BmffMerkleMap::hashes>("hashes"),
};
constexpr cbor::RecordSpec kMerkleRecord{"BmffMerkleMap", kMerkleFields};

Result<void> decode_bmff_merkle_map(std::span<const std::uint8_t> bytes) {
  cbor::Decoder decoder(bytes);
  auto map = cbor::read_record<BmffMerkleMap>(decoder, kMerkleRecord);
  if (!map) {
    return fail(Error(Error::Kind::CborError,
                      std::make_shared<cbor::CborDecodeError>(std::move(map.error()))));
  }
  return {};
}

Error bad_adjustment() { return Error(Error::Kind::InvalidAsset, "Bad BMFF offset adjustment"); }
// A file keeps most of its offsets in 32 bits; moved past 4 GiB they would wrap.
Error offset_past_32_bits() {
  return Error::other(
      "The manifest store cannot be put into this file: an offset that the file keeps in 32 bits "
      "(a chunk offset of its media, say) would pass 4 GiB");
}
Error patch_mismatch() {
  return Error(Error::Kind::InvalidAsset, "patch_pryv_store store size mismatch.");
}

// extended_type is optional, and an empty optional does not compare equal to an array, so a box
// whose type was not read does not match.
bool is_c2pa_box(const BmffNode& node) {
  return node.kind == BmffBoxKind::Uuid && node.extended_type == kC2paUuid;
}

// Only top-level boxes are considered, and they come in file order. store_edits depends on that
// order, since the first box found is the one whose place the new store takes.
std::vector<NodeToken> all_c2pa_boxes(const BmffTree& tree) {
  std::vector<NodeToken> found;
  for (NodeToken token : tree.nodes_at("/uuid")) {
    if (is_c2pa_box(tree.node(token))) found.push_back(token);
  }
  return found;
}

// Counts from box_start() because node.offset lies 8 bytes behind the first byte of a box with a
// 64-bit size. Using node.size alone would leave those 8 bytes behind when the box is cut out.
std::uint64_t box_length(const BmffNode& node) {
  return node.offset + node.size - node.box_start();
}

// The big-endian unsigned number of `width` bytes at `offset`.
Result<std::uint64_t> read_be(Stream& stream, std::uint64_t offset, std::size_t width) {
  if (auto r = seek_to(stream, offset); !r) return fail(std::move(r.error()));
  // The buffer holds eight bytes, so width must not be more than 8; the callers here pass 2, 4 or
  // 8.
  std::uint8_t bytes[8];
  if (auto r = stream.read_exact(std::span(bytes, width)); !r) return fail(std::move(r.error()));
  std::uint64_t v = 0;
  for (std::size_t i = 0; i < width; ++i) v = (v << 8) | bytes[i];
  return v;
}

Result<void> write_be(Stream& stream, std::uint64_t offset, std::size_t width, std::uint64_t v) {
  if (auto r = seek_to(stream, offset); !r) return r;
  std::uint8_t bytes[8];
  for (std::size_t i = 0; i < width; ++i)
    bytes[i] = static_cast<std::uint8_t>(v >> (8 * (width - 1 - i)));
  return stream.write_all(std::span(bytes, width));
}

// A field of the new file, found by its place in the source.
Result<std::uint64_t> read_field(Stream& output, const OffsetMap& offsets, std::uint64_t at,
                                 std::size_t width) {
  // A place inside a removed span has no counterpart in the new file, so the field cannot be read
  // and the box is treated as malformed.
  auto new_at = offsets.map(at);
  if (!new_at) return fail(bad_bmff());
  return read_be(output, *new_at, width);
}

// Moves one offset field of the new file: `at` is the field's place in the source.
Result<void> remap_field(Stream& output, const OffsetMap& offsets, std::uint64_t at,
                         std::size_t width) {
  // Two different things are mapped: where the field now lies and the offset it holds, which the
  // copy left at its old value. With 100 bytes inserted at 24, a field at 500 holding 2000 is
  // found at 600 and becomes 2100. A second run over the same file would move the value again, so
  // this must happen once per save.
  auto new_at = offsets.map(at);
  if (!new_at) return fail(bad_bmff());
  auto value = read_be(output, *new_at, width);
  if (!value) return fail(std::move(value.error()));
  // Fails when the value points into bytes that the edits take out, as no new place would be right
  // for it.
  auto moved = offsets.map(*value);
  if (!moved) return fail(bad_adjustment());
  if (width == 4 && *moved > std::numeric_limits<std::uint32_t>::max()) {
    return fail(offset_past_32_bits());
  }
  return write_be(output, *new_at, width, *moved);
}

// Where a full box's fields begin, after its header and version and flags.
std::uint64_t full_box_body(const BmffNode& node) { return node.offset + 8 + 4; }

// The table starts with a 4-byte count after the 12 bytes of header, version and flags, so the
// entries begin 16 bytes in. A box of size 24 can therefore hold at most two 4-byte entries, and a
// larger count is refused before an entry is touched.
Result<void> adjust_chunk_table(Stream& output, const BmffTree& tree, const OffsetMap& offsets,
                                std::string_view path, BmffBoxKind kind, std::size_t width) {
  for (NodeToken token : tree.nodes_at(path)) {
    const BmffNode& node = tree.node(token);
    if (node.kind != kind) return fail(bad_bmff());
    auto count = read_field(output, offsets, full_box_body(node), 4);
    if (!count) return fail(std::move(count.error()));
    // The entries must lie inside the box.
    if (node.size < 16 || *count > (node.size - 16) / width) return fail(bad_bmff());
    for (std::uint64_t i = 0; i < *count; ++i) {
      if (auto r = remap_field(output, offsets, full_box_body(node) + 4 + i * width, width); !r)
        return r;
    }
  }
  return {};
}

// A fragment's explicit base data offset, present when flag 0x000001 is set.
Result<void> adjust_fragment_bases(Stream& output, const BmffTree& tree, const OffsetMap& offsets) {
  for (NodeToken token : tree.nodes_at("/moof/traf/tfhd")) {
    const BmffNode& node = tree.node(token);
    // Without the flag the box has no such field, and the bytes at that place belong to something
    // else or lie past the box, so it must be left alone.
    if (!node.flags || (*node.flags & 1) == 0) continue;
    // 24 is 12 bytes of header, version and flags, 4 of track number and 8 of the offset itself.
    if (node.size < 24) return fail(bad_bmff());
    if (auto r = remap_field(output, offsets, full_box_body(node) + 4, 8); !r) return r;
  }
  return {};
}

// The moof offsets of the random-access table.
Result<void> adjust_random_access(Stream& output, const BmffTree& tree, const OffsetMap& offsets) {
  for (NodeToken token : tree.nodes_at("/mfra/tfra")) {
    const BmffNode& node = tree.node(token);
    // Version 1 stores the time and the moof offset in 8 bytes each, other versions in 4.
    std::size_t word = node.version == 1 ? 8 : 4;
    std::uint64_t body = full_box_body(node);
    auto sizes = read_field(output, offsets, body + 4, 4);
    if (!sizes) return fail(std::move(sizes.error()));
    auto count = read_field(output, offsets, body + 8, 4);
    if (!count) return fail(std::move(count.error()));
    // An entry is a time, a moof offset and three numbers whose lengths are stored as two bits
    // holding the length minus one, hence the + 3. With 4-byte words and all three at one byte, an
    // entry takes 11 bytes, so a box of size 46 has room for two.
    std::uint64_t entry = 2 * word + ((*sizes >> 4) & 3) + ((*sizes >> 2) & 3) + (*sizes & 3) + 3;
    std::uint64_t room = node.size < 24 ? 0 : node.size - 24;
    if (*count > room / entry) return fail(bad_bmff());
    for (std::uint64_t i = 0; i < *count; ++i) {
      // Adding one word steps over the entry's time to its moof offset, the only position in the
      // entry that refers to the file.
      if (auto r = remap_field(output, offsets, body + 12 + i * entry + word, word); !r) return r;
    }
  }
  return {};
}

// A segment index counts from its own end to the segments it indexes.
Result<void> adjust_segment_indexes(Stream& output, const BmffTree& tree,
                                    const OffsetMap& offsets) {
  for (NodeToken token : tree.nodes_at("/sidx")) {
    const BmffNode& node = tree.node(token);
    std::size_t word = node.version == 1 ? 8 : 4;
    std::uint64_t body = full_box_body(node);
    // The fixed part is two 4-byte fields, then the earliest time and the first offset at one word
    // each, then 2 reserved bytes and a 2-byte count. The 12-byte references follow.
    std::uint64_t first_offset_at = body + 8 + word;
    auto first_offset = read_field(output, offsets, first_offset_at, word);
    if (!first_offset) return fail(std::move(first_offset.error()));
    auto count = read_field(output, offsets, first_offset_at + word + 2, 2);
    if (!count) return fail(std::move(count.error()));
    std::uint64_t total = 0;
    for (std::uint64_t i = 0; i < *count; ++i) {
      auto reference = read_field(output, offsets, first_offset_at + word + 4 + i * 12, 4);
      if (!reference) return fail(std::move(reference.error()));
      // The low 31 bits are the size of the referenced piece; the top bit tells its kind and must
      // not be added in.
      total += *reference & 0x7FFFFFFF;
    }
    std::uint64_t anchor = node.offset + node.size;
    auto new_start = offsets.map(node.box_start());
    if (!new_start) return fail(bad_bmff());
    // The new anchor comes from the box's new start plus its length, not from mapping the old
    // anchor, because an insertion right at the box's end would push a mapped anchor past the new
    // bytes. For an index ending at 144 with first offset 0 and 50 bytes inserted at 144, the
    // anchor stays 144, the target becomes 194 and the field becomes 50.
    std::uint64_t new_anchor = *new_start + (anchor - node.box_start());
    if (*first_offset > std::numeric_limits<std::uint64_t>::max() - anchor - total) {
      return fail(bad_adjustment());
    }
    std::uint64_t target = anchor + *first_offset;
    auto new_target = offsets.map(target);
    auto new_end = offsets.map(target + total);
    // An edit inside the indexed span would change the segments' sizes.
    if (!new_target || !new_end || *new_target < new_anchor || *new_end - *new_target != total) {
      return fail(bad_adjustment());
    }
    if (word == 4 && *new_target - new_anchor > std::numeric_limits<std::uint32_t>::max()) {
      return fail(offset_past_32_bits());
    }
    // new_anchor - node.size is the new file's counterpart of node.offset, so adding the field's
    // distance within the box gives its new place.
    if (auto r = write_be(output, new_anchor - node.size + (first_offset_at - node.offset), word,
                          *new_target - new_anchor);
        !r)
      return r;
  }
  return {};
}

// Reads the fields of an item location table one after the other; running past its end is a
// malformed box.
class FieldCursor {
 public:
  explicit FieldCursor(std::span<const std::uint8_t> bytes) : bytes_(bytes) {}

  std::size_t at() const { return at_; }
  std::size_t left() const { return bytes_.size() - at_; }
  // The width is compared with what is left before at_ moves, so at_ cannot pass the end and
  // left() cannot wrap. A width of 0 gives 0 and moves nothing, which lets optional fields be read
  // with the same call.
  Result<std::uint64_t> take(std::size_t width) {
    if (width > left()) return fail(bad_bmff());
    std::uint64_t v = 0;
    for (std::size_t i = 0; i < width; ++i) v = (v << 8) | bytes_[at_ + i];
    at_ += width;
    return v;
  }

 private:
  std::span<const std::uint8_t> bytes_;
  std::size_t at_ = 0;
};

bool fits(std::uint64_t value, std::size_t width) {
  // Width 8 is handled apart because shifting a 64-bit value by 64 is undefined. For width 4 the
  // largest value is 2^32 - 1.
  return width == 8 || value <= (std::uint64_t{1} << (8 * width)) - 1;
}

// The range is not checked here. Callers pass positions that a FieldCursor has already read from
// the same bytes with the same width.
void put_be(std::span<std::uint8_t> bytes, std::size_t at, std::size_t width, std::uint64_t v) {
  for (std::size_t i = 0; i < width; ++i) {
    bytes[at + i] = static_cast<std::uint8_t>(v >> (8 * (width - 1 - i)));
  }
}

// One item's data in this file: its base offset field and its extents' offset fields.
struct ItemFields {
  // base_at and offset_at are positions within the table's body, while base and offset are the
  // values read there. Both are kept because the move computes from the old values and then writes
  // over them.
  std::size_t base_at = 0;
  std::uint64_t base = 0;
  struct Extent {
    std::size_t offset_at;
    std::uint64_t offset;
    std::uint64_t length;
  };
  std::vector<Extent> extents;
};

// Points one item's base offset and extent offsets at its data's new place. The base moves with
// the first extent; each extent then keeps its own distance to the data.
Result<void> move_item(std::span<std::uint8_t> body, const ItemFields& item, std::size_t base_size,
                       std::size_t offset_size, const OffsetMap& offsets) {
  auto moved_start = [&](std::uint64_t offset) -> Result<std::uint64_t> {
    // Checked before adding, since base and offset may both be 64-bit numbers from the file and
    // their sum could wrap to a plausible place.
    if (offset > std::numeric_limits<std::uint64_t>::max() - item.base) return fail(bad_bmff());
    auto moved = offsets.map(item.base + offset);
    if (!moved) return fail(bad_adjustment());
    return *moved;
  };
  std::uint64_t new_base = 0;
  // The new base is chosen so that the first extent's offset stays as it was. With base 1000 and
  // extents at 0 and 500, inserting 100 bytes at 1200 keeps the base and turns 500 into 600;
  // inserting them at 200 makes the base 1100 and leaves both offsets. Without a base field
  // new_base stays 0 and the extents carry the whole position.
  if (base_size != 0) {
    std::uint64_t first = item.extents.empty() ? 0 : item.extents.front().offset;
    auto start = moved_start(first);
    if (!start) return fail(std::move(start.error()));
    if (*start < first) return fail(bad_adjustment());
    if (!fits(*start - first, base_size)) return fail(offset_past_32_bits());
    new_base = *start - first;
    put_be(body, item.base_at, base_size, new_base);
  }
  for (const auto& extent : item.extents) {
    auto start = moved_start(extent.offset);
    if (!start) return fail(std::move(start.error()));
    // An edit inside the extent would change the data it names.
    if (extent.length != 0) {
      // The last byte is mapped, not the position after it, so an insertion directly behind the
      // extent is allowed while one within it is refused.
      auto last = offsets.map(item.base + extent.offset + extent.length - 1);
      if (!last || *last - *start != extent.length - 1) return fail(bad_adjustment());
    }
    if (*start < new_base) return fail(bad_adjustment());
    std::uint64_t offset = *start - new_base;
    // With no offset field the extent can start only at the base, so another distance cannot be
    // stored.
    if (offset_size == 0 && offset != 0) return fail(bad_adjustment());
    if (offset_size != 0 && !fits(offset, offset_size)) return fail(offset_past_32_bits());
    if (offset_size != 0) put_be(body, extent.offset_at, offset_size, offset);
  }
  return {};
}

// Moves the file offsets of an item location table's body (after version and flags). Only
// construction method 0 with data reference 0 names bytes of this file; offsets into 'idat' or
// into another item, and data in other files, stay as they are.
Result<void> move_item_locations(std::span<std::uint8_t> body, std::uint8_t version,
                                 const OffsetMap& offsets) {
  // Versions above 2 are refused because their layout is not known here, and moving fields by a
  // wrong layout would damage the table.
  if (version > 2) return fail(bad_adjustment());
  FieldCursor cursor(body);
  auto sizes = cursor.take(2);
  if (!sizes) return fail(std::move(sizes.error()));
  // Four 4-bit widths share these two bytes: 0x4480 means 4-byte offsets, 4-byte lengths and
  // 8-byte bases. The lowest four bits are an index width from version 1 on and are ignored in
  // version 0.
  const std::size_t offset_size = (*sizes >> 12) & 15;
  const std::size_t length_size = (*sizes >> 8) & 15;
  const std::size_t base_size = (*sizes >> 4) & 15;
  const std::size_t index_size = version == 0 ? 0 : *sizes & 15;
  for (std::size_t size : {offset_size, length_size, base_size, index_size}) {
    if (size != 0 && size != 4 && size != 8) return fail(bad_bmff());
  }
  // Version 2 widens both the item count and the item numbers from 2 to 4 bytes.
  auto count = cursor.take(version < 2 ? 2 : 4);
  if (!count) return fail(std::move(count.error()));
  const std::size_t extent_size = index_size + offset_size + length_size;
  for (std::uint64_t i = 0; i < *count; ++i) {
    if (auto id = cursor.take(version < 2 ? 2 : 4); !id) return fail(std::move(id.error()));
    std::uint64_t method = 0;
    if (version != 0) {
      auto field = cursor.take(2);
      if (!field) return fail(std::move(field.error()));
      method = *field & 15;
    }
    auto reference = cursor.take(2);
    if (!reference) return fail(std::move(reference.error()));
    ItemFields item;
    item.base_at = cursor.at();
    auto base = cursor.take(base_size);
    if (!base) return fail(std::move(base.error()));
    item.base = *base;
    auto extent_count = cursor.take(2);
    if (!extent_count) return fail(std::move(extent_count.error()));
    // Checked before the loop, so a count larger than the remaining bytes could hold is refused
    // before extents are collected.
    if (*extent_count * extent_size > cursor.left()) return fail(bad_bmff());
    const bool in_this_file = method == 0 && *reference == 0;
    // Extents of no bytes at all are all the same one; a hostile count of them costs nothing.
    const std::uint64_t extents =
        extent_size == 0 ? std::min<std::uint64_t>(*extent_count, 1) : *extent_count;
    // Extents are read even for items that are not moved, because the next item begins only after
    // them.
    for (std::uint64_t j = 0; j < extents; ++j) {
      if (auto index = cursor.take(index_size); !index) return fail(std::move(index.error()));
      std::size_t offset_at = cursor.at();
      auto offset = cursor.take(offset_size);
      if (!offset) return fail(std::move(offset.error()));
      auto length = cursor.take(length_size);
      if (!length) return fail(std::move(length.error()));
      if (in_this_file) item.extents.push_back({offset_at, *offset, *length});
    }
    if (!in_this_file) continue;
    // This writes into the bytes the cursor is reading, which works because it changes only fields
    // of the current item that the cursor has already passed and alters no width.
    if (auto r = move_item(body, item, base_size, offset_size, offsets); !r) return r;
  }
  return {};
}

Result<void> adjust_item_locations(Stream& output, const BmffTree& tree, const OffsetMap& offsets) {
  auto length = output.length();
  if (!length) return fail(std::move(length.error()));
  for (std::string_view path : {"/meta/iloc", "/moov/meta/iloc", "/moov/trak/meta/iloc"}) {
    for (NodeToken token : tree.nodes_at(path)) {
      const BmffNode& node = tree.node(token);
      // The place is mapped as the body now lies elsewhere in the new file. The size is then held
      // against the bytes left there before a buffer of that size is allocated; the min keeps the
      // subtraction from wrapping when the place is past the end.
      auto at = offsets.map(full_box_body(node));
      if (node.size < 12 || !at || node.size - 12 > *length - std::min(*length, *at)) {
        return fail(bad_bmff());
      }
      std::vector<std::uint8_t> body(static_cast<std::size_t>(node.size - 12));
      if (auto r = seek_to(output, *at); !r) return r;
      if (auto r = output.read_exact(body); !r) return r;
      // The table is changed in memory and written back as a whole at its old size, so a table
      // that fails partway is not written at all.
      if (auto r = move_item_locations(body, node.version.value_or(0), offsets); !r) return r;
      if (auto r = seek_to(output, *at); !r) return r;
      if (auto r = output.write_all(body); !r) return r;
    }
  }
  return {};
}

// The types a movie may be written as; the others are still images.
bool movie_type(std::string_view type) {
  constexpr std::string_view kMovieTypes[] = {"mp4",       "m4a",       "mov",
                                              "audio/mp4", "video/mp4", "application/mp4"};
  return std::ranges::find(kMovieTypes, type) != std::end(kMovieTypes);
}

Result<BmffTree> tree_of_file(FileStream& file) {
  if (auto r = seek_to(file, 0); !r) return fail(std::move(r.error()));
  return read_box_tree(file);
}

// The length of the file once `edits`, sorted, are made; fails when they do not lie in order
// within the source's `length` bytes.
Result<std::uint64_t> edited_length(const std::vector<Edit>& edits, std::uint64_t length) {
  // An edit has to end at or before the next one's start, which keeps removed bytes from being
  // counted twice and the subtraction from going below zero. For a length of 1000, inserting 145
  // bytes at 24 and removing 100 at 500 gives 1045.
  std::uint64_t edited = length;
  for (std::size_t i = 0; i < edits.size(); ++i) {
    const Edit& e = edits[i];
    std::uint64_t limit = i + 1 < edits.size() ? edits[i + 1].offset : length;
    if (e.offset > limit || e.old_length > limit - e.offset) return fail(bad_bmff());
    edited = edited - e.old_length + e.new_length;
  }
  return edited;
}

// The edits of a save: the new box of `new_box_length` bytes takes the first old one's place, or
// follows ftyp; every other old box goes.
Result<std::vector<Edit>> store_edits(const BmffTree& tree, std::string_view type,
                                      std::uint64_t new_box_length) {
  const auto& ftyp = tree.nodes_at("/ftyp");
  // Older QuickTime movies, and those of some cameras, have no file type box: a movie box says
  // what they are, and the store goes ahead of their first box. A still image has one.
  if (ftyp.empty() && (!movie_type(type) || tree.nodes_at("/moov").empty())) {
    return fail(Error::Kind::UnsupportedType);
  }
  auto old_boxes = all_c2pa_boxes(tree);
  std::vector<Edit> edits;
  if (old_boxes.empty()) {
    std::uint64_t at = 0;
    if (!ftyp.empty()) {
      const BmffNode& first = tree.node(ftyp.front());
      at = first.offset + first.size;
    }
    edits.push_back({at, 0, new_box_length});
  }
  for (NodeToken token : old_boxes) {
    const BmffNode& node = tree.node(token);
    // edits is empty only for the first old box, so that one is replaced by the new box and the
    // rest are cut out with a new length of 0. The new box is thus in the first entry, which
    // rewrite relies on.
    edits.push_back({node.box_start(), box_length(node), edits.empty() ? new_box_length : 0});
  }
  return edits;
}

// The file a save would write, read without writing it: a read at a place of the new file gets
// the source's bytes that the edits move there, and zeros where new bytes go in. Writes are
// dropped, so that the new file's offsets can be moved as a trial, to learn whether they all can
// be, at the cost of reading their tables.
class PlannedFile final : public Stream {
 public:
  // The source and the edits are held by reference, so the source and the map must outlive this
  // object. The edits are already sorted by OffsetMap, as read needs them to be.
  PlannedFile(Stream& source, const OffsetMap& offsets, std::uint64_t length)
      : source_(source), edits_(offsets.edits()), length_(length) {}

  Result<std::uint64_t> seek(std::int64_t offset, Whence whence) override {
    const std::uint64_t base = whence == Whence::Start     ? 0
                               : whence == Whence::Current ? position_
                                                           : length_;
    const std::int64_t target = static_cast<std::int64_t>(base) + offset;
    // A target before the beginning is refused; one past the end is accepted, and a read there
    // returns 0 bytes.
    if (target < 0) return fail(Error::from_io(IoError::from_errno(EINVAL)));
    position_ = static_cast<std::uint64_t>(target);
    return position_;
  }

  // One call returns bytes of a single kind, either copied or inserted, and stops where the kind
  // changes, so it can return fewer than asked.
  Result<std::size_t> read(std::span<std::uint8_t> buffer) override {
    if (position_ >= length_ || buffer.empty()) return 0;
    std::uint64_t added = 0;
    std::uint64_t removed = 0;
    std::uint64_t run = length_ - position_;  // bytes of one kind from the position on
    bool inserted = false;
    for (const Edit& e : edits_) {
      // Turns the edit's place in the source into one in the new file. With 145 bytes inserted at
      // 24 and 100 removed at 500, the removal lies at 645, and a read at 700 takes source byte
      // 700 + 100 - 145 = 655.
      const std::uint64_t start = e.offset + added - removed;
      if (position_ < start) {
        run = start - position_;
        break;
      }
      if (position_ < start + e.new_length) {
        run = start + e.new_length - position_;
        inserted = true;
        break;
      }
      added += e.new_length;
      removed += e.old_length;
    }
    auto piece =
        buffer.first(static_cast<std::size_t>(std::min<std::uint64_t>(run, buffer.size())));
    if (inserted) {
      std::ranges::fill(piece, 0);
    } else if (auto r = source_.read_exact_at(position_ + removed - added, piece); !r) {
      return fail(std::move(r.error()));
    }
    position_ += piece.size();
    return piece.size();
  }

  Result<void> write(std::span<const std::uint8_t> bytes) override {
    // The position advances as a real write would move it, so code that seeks, writes and then
    // asks for the position behaves alike in both runs.
    position_ += bytes.size();
    return {};
  }

 private:
  Stream& source_;
  const std::vector<Edit>& edits_;
  std::uint64_t length_;
  std::uint64_t position_ = 0;
};

// Writes the asset with `edits` applied (`insert` goes into the first edit's place), moves the
// offsets its boxes hold, and renames it over the asset.
Result<void> rewrite(const std::filesystem::path& path, FileStream& source, const BmffTree& tree,
                     std::vector<Edit> edits, std::span<const std::uint8_t> insert) {
  // Taken before the sort, while the first entry is still the one that receives the inserted
  // bytes.
  std::uint64_t insert_at = edits.front().offset;
  std::ranges::sort(edits, {}, &Edit::offset);
  auto length = source.length();
  if (!length) return fail(std::move(length.error()));
  // Run for its check alone: the copy loop subtracts positions and would wrap if edits overlapped
  // or passed the end. It comes before the new file is created.
  if (auto r = edited_length(edits, *length); !r) return fail(std::move(r.error()));
  auto out = utils::ReplacementFile::create_beside(path);
  if (!out) return fail(std::move(out.error()));
  Stream& output = out->stream();
  if (auto r = seek_to(source, 0); !r) return r;
  std::uint64_t at = 0;
  for (const Edit& e : edits) {
    // Copies the untouched bytes between the previous edit and this one. Moving at past old_length
    // afterwards is what drops the replaced or removed bytes.
    if (auto r = copy_bytes(source, output, e.offset - at); !r) return r;
    if (e.offset == insert_at && e.new_length != 0) {
      if (auto r = output.write_all(insert); !r) return r;
    }
    at = e.offset + e.old_length;
    if (auto r = seek_to(source, at); !r) return r;
  }
  if (auto r = copy_bytes(source, output, *length - at); !r) return r;

  // The edits are moved away here, after the loop that needs them. The fields are then adjusted
  // before the commit, so a value that cannot be moved ends the save without the asset being
  // replaced.
  OffsetMap offsets(std::move(edits));
  if (auto r = adjust_chunk_offsets(output, tree, offsets); !r) return r;
  return out->commit();
}

}  // namespace

std::optional<NodeToken> find_c2pa_uuid_boxes(const BmffTree& tree) {
  auto all = all_c2pa_boxes(tree);
  if (all.empty()) return std::nullopt;
  return all.front();
}

std::uint64_t c2pa_uuid_box_length(std::uint64_t store_length) {
  // 45 is 8 bytes of size and type, 16 of uuid, 4 of version and flags, 9 for "manifest" with its
  // zero byte and 8 for the Merkle offset, so a 1000-byte store takes 1045. Past the 32-bit limit
  // a largesize adds 8. This must agree with write_c2pa_uuid_box, or check_store_fits would plan
  // for another length than the save writes.
  return store_length + (store_length + 45 > std::numeric_limits<std::uint32_t>::max() ? 53 : 45);
}

void write_c2pa_uuid_box(std::vector<std::uint8_t>& out, std::span<const std::uint8_t> store) {
  std::uint64_t n = store.size();
  bool large = n + 45 > std::numeric_limits<std::uint32_t>::max();
  if (large) {
    // The size 1 announces the largesize, which goes after the type and counts the full box
    // including itself.
    endian::append_be<std::uint32_t>(out, 1);
  } else {
    endian::append_be<std::uint32_t>(out, static_cast<std::uint32_t>(n + 45));
  }
  out.insert(out.end(), {'u', 'u', 'i', 'd'});
  if (large) endian::append_be<std::uint64_t>(out, n + 53);
  out.insert(out.end(), kC2paUuid.begin(), kC2paUuid.end());
  out.insert(out.end(), 4, 0);  // version and flags
  out.insert(out.end(), kManifestPurpose.begin(), kManifestPurpose.end());
  out.push_back(0);
  out.insert(out.end(), 8, 0);  // no auxiliary Merkle box
  out.insert(out.end(), store.begin(), store.end());
}

OffsetMap::OffsetMap(std::vector<Edit> edits) : edits_(std::move(edits)) {
  // map stops at the first edit ahead of the position, which is right only in sorted order.
  std::ranges::sort(edits_, {}, &Edit::offset);
}

std::optional<std::uint64_t> OffsetMap::map(std::uint64_t old_offset) const {
  std::uint64_t added = 0;
  std::uint64_t removed = 0;
  // Edits that end at or before the position shift it, one that covers it leaves it without a new
  // place, and later ones do not matter. Inserting 145 bytes at 24 keeps 23 and moves 24 to 169,
  // as the old byte there now follows the new ones. Replacing 100 bytes at 24 by 145 gives nothing
  // for 24 to 123 and 169 for 124.
  for (const Edit& e : edits_) {
    if (old_offset >= e.offset + e.old_length) {
      added += e.new_length;
      removed += e.old_length;
    } else if (old_offset >= e.offset && e.old_length > 0) {
      return std::nullopt;
    } else {
      break;
    }
  }
  if (added > std::numeric_limits<std::uint64_t>::max() - old_offset) return std::nullopt;
  return old_offset + added - removed;
}

Result<void> adjust_chunk_offsets(Stream& output, const BmffTree& source_tree,
                                  const OffsetMap& offsets) {
  // The output must already have the layout the edits produce, with its offset fields still at
  // their source values. The helpers seek freely, so the position is remembered here and restored
  // at the end.
  auto here = output.position();
  if (!here) return fail(std::move(here.error()));
  if (auto r = adjust_chunk_table(output, source_tree, offsets, "/moov/trak/mdia/minf/stbl/stco",
                                  BmffBoxKind::Stco, 4);
      !r)
    return r;
  if (auto r = adjust_chunk_table(output, source_tree, offsets, "/moov/trak/mdia/minf/stbl/co64",
                                  BmffBoxKind::Co64, 8);
      !r)
    return r;
  if (auto r = adjust_fragment_bases(output, source_tree, offsets); !r) return r;
  if (auto r = adjust_random_access(output, source_tree, offsets); !r) return r;
  if (auto r = adjust_segment_indexes(output, source_tree, offsets); !r) return r;
  if (auto r = adjust_item_locations(output, source_tree, offsets); !r) return r;
  return seek_to(output, *here);
}

// The XMP engine writes a movie's packet into a top-level 'uuid' box of this type, or for
// QuickTime into 'moov/udta/XMP_'; reading it back lets a store published at the address the
// packet names be found for the movie.
constexpr std::array<std::uint8_t, 16> kXmpUuid = {0xBE, 0x7A, 0xCF, 0xCB, 0x97, 0xA9, 0x42, 0xE8,
                                                   0x9C, 0x71, 0x99, 0x94, 0x91, 0xE3, 0xAF, 0xAC};
// A packet larger than this is no packet a reader should hold in memory.
constexpr std::uint64_t kMaxXmpPacket = 64 * 1024 * 1024;

std::optional<std::string> BmffHandler::read_xmp(Stream& stream) {
  auto tree = read_box_tree(stream);
  if (!tree) return std::nullopt;
  auto length = stream.length();
  if (!length) return std::nullopt;
  const auto read_payload = [&](const BmffNode& node,
                                std::uint64_t header) -> std::optional<std::string> {
    const std::uint64_t end = node.offset + node.size;
    // All three limits are tested before the string is allocated, since the size comes from the
    // file.
    if (node.size < header || end > *length || node.size - header > kMaxXmpPacket) {
      return std::nullopt;
    }
    if (!seek_to(stream, node.offset + header)) return std::nullopt;
    std::string packet(static_cast<std::size_t>(node.size - header), '\0');
    if (!stream.read_exact(
            std::span(reinterpret_cast<std::uint8_t*>(packet.data()), packet.size()))) {
      return std::nullopt;
    }
    return packet;
  };
  for (NodeToken token : tree->nodes_at("/uuid")) {
    const BmffNode& node = tree->node(token);
    // The packet begins right after the 8-byte header and the 16-byte type. The first box of this
    // type settles the result, even if its payload cannot be read.
    if (node.extended_type == kXmpUuid) return read_payload(node, 24);
  }
  for (NodeToken token : tree->nodes_at("/moov/udta/XMP_")) {
    return read_payload(tree->node(token), 8);
  }
  return std::nullopt;
}

Result<std::vector<std::uint8_t>> BmffHandler::read_pryv_store_from(Stream& stream) {
  auto tree = read_box_tree(stream);
  if (!tree) return fail(std::move(tree.error()));
  auto length = stream.length();
  if (!length) return fail(std::move(length.error()));
  std::optional<std::vector<std::uint8_t>> store;
  for (NodeToken token : tree->nodes_at("/uuid")) {
    const BmffNode& node = tree->node(token);
    if (!is_c2pa_box(node)) continue;
    // Skips the header and the 16-byte type. node.offset already allows for a 64-bit size, so 24
    // holds for both header forms.
    if (auto r = seek_to(stream, node.offset + 24); !r) return fail(std::move(r.error()));
    if (auto vf = read_version_and_flags(stream); !vf) return fail(std::move(vf.error()));
    // Every length below is checked before it is used, so a short box is refused, not read.
    if (node.size < 28) return fail(bad_bmff());
    // Counts the bytes left after the version and flags. The zero byte that ends the purpose is
    // not subtracted in the loop, so the later 9 covers it and the 8-byte offset field. For a box
    // of 1045 bytes this starts at 1017, is 1009 after "manifest" and ends at the store's 1000.
    std::uint64_t remaining = node.size - 28;
    std::string purpose;
    for (;;) {
      // A purpose text that reaches the box's end without its zero byte is malformed; without this
      // test the loop would read on into the next box.
      if (remaining == 0) return fail(bad_bmff());
      std::uint8_t byte;
      if (auto r = stream.read_exact(std::span(&byte, 1)); !r) return fail(std::move(r.error()));
      if (byte == 0) break;
      purpose.push_back(static_cast<char>(byte));
      --remaining;
    }
    if (purpose == "merkle") return fail(Error::Kind::UnsupportedType);
    if (purpose != kManifestPurpose) continue;
    std::uint8_t offset_field[8];
    if (auto r = stream.read_exact(offset_field); !r) return fail(std::move(r.error()));
    if (remaining < 9) return fail(bad_bmff());
    remaining -= 9;
    auto position = stream.position();
    if (!position) return fail(std::move(position.error()));
    // The box may claim more than the file has, so the length is held against the bytes left
    // before the buffer is allocated.
    if (remaining > *length - std::min(*length, *position)) {
      return fail(Error::from_io(
          IoError::custom(IoErrorKind::UnexpectedEof, "failed to fill whole buffer")));
    }
    std::vector<std::uint8_t> bytes(static_cast<std::size_t>(remaining));
    if (auto r = stream.read_exact(bytes); !r) return fail(std::move(r.error()));
    // A box with a nonzero field has to decode as a Merkle map and then adds nothing to the
    // result, so it does not count as a second store.
    if (endian::load_be<std::uint64_t>(offset_field) != 0) {
      auto map = decode_bmff_merkle_map(bytes);
      if (!map) return fail(std::move(map.error()));
      continue;
    }
    if (store) return fail(Error::Kind::TooManyManifestStores);
    store = std::move(bytes);
  }
  if (!store) return fail(Error::Kind::JumbfNotFound);
  return std::move(*store);
}

Result<void> BmffHandler::save_pryv_store(const std::filesystem::path& path,
                                          std::span<const std::uint8_t> store) {
  auto source = FileStream::open(path);
  if (!source) return fail(std::move(source.error()));
  auto tree = tree_of_file(*source);
  if (!tree) return fail(std::move(tree.error()));
  // The box is built first because the edits need its exact length.
  std::vector<std::uint8_t> box;
  write_c2pa_uuid_box(box, store);
  auto edits = store_edits(*tree, type_, box.size());
  if (!edits) return fail(std::move(edits.error()));
  return rewrite(path, *source, *tree, std::move(*edits), box);
}

Result<void> BmffHandler::check_store_fits(const std::filesystem::path& path,
                                           std::uint64_t store_length) {
  auto source = FileStream::open(path);
  if (!source) return fail(std::move(source.error()));
  auto tree = tree_of_file(*source);
  if (!tree) return fail(std::move(tree.error()));
  auto edits = store_edits(*tree, type_, c2pa_uuid_box_length(store_length));
  if (!edits) return fail(std::move(edits.error()));
  // edited_length expects sorted edits, and it has to run before they are moved into the map
  // below. From there on the steps are those of a save, with PlannedFile in place of the new file,
  // so an offset that could not be moved is reported without anything being written.
  std::ranges::sort(*edits, {}, &Edit::offset);
  auto length = source->length();
  if (!length) return fail(std::move(length.error()));
  auto edited = edited_length(*edits, *length);
  if (!edited) return fail(std::move(edited.error()));
  const OffsetMap offsets(std::move(*edits));
  PlannedFile planned(*source, offsets, *edited);
  return adjust_chunk_offsets(planned, *tree, offsets);
}

Result<void> BmffHandler::remove_pryv_store(const std::filesystem::path& path) {
  auto source = FileStream::open(path);
  if (!source) return fail(std::move(source.error()));
  auto tree = tree_of_file(*source);
  if (!tree) return fail(std::move(tree.error()));
  auto old_boxes = all_c2pa_boxes(*tree);
  // A file without a store is left as it is and counts as success, so it is not rewritten.
  if (old_boxes.empty()) return {};
  std::vector<Edit> edits;
  for (NodeToken token : old_boxes) {
    const BmffNode& node = tree->node(token);
    edits.push_back({node.box_start(), box_length(node), 0});
  }
  return rewrite(path, *source, *tree, std::move(edits), {});
}

Result<void> BmffHandler::patch_pryv_store(const std::filesystem::path& path,
                                           std::span<const std::uint8_t> store) {
  auto file = FileStream::open(path, FileStream::Mode::ReadWrite);
  if (!file) return fail(std::move(file.error()));
  auto tree = tree_of_file(*file);
  if (!tree) return fail(std::move(tree.error()));
  const auto& uuids = tree->nodes_at("/uuid");
  if (uuids.empty()) {
    return fail(
        Error(Error::Kind::InvalidAsset, "patch_pryv_store found no manifest store to patch."));
  }
  // Only the first top-level uuid box is tried. If it is of another type, such as an XMP box
  // placed ahead of the store, the patch is refused and a caller can turn to the full save.
  const BmffNode& node = tree->node(uuids.front());
  // A second store would survive a patch of the first; only a full save removes it.
  if (!is_c2pa_box(node) || all_c2pa_boxes(*tree).size() != 1) return fail(patch_mismatch());
  std::vector<std::uint8_t> box;
  write_c2pa_uuid_box(box, store);
  auto length = file->length();
  if (!length) return fail(std::move(length.error()));
  // Equal length is what makes writing in place possible: nothing behind the box shifts, so no
  // offset needs moving. The second test refuses a box that claims to reach past the file's end.
  if (box.size() != box_length(node) || node.offset + node.size > *length) {
    return fail(patch_mismatch());
  }
  if (auto r = seek_to(*file, node.box_start()); !r) return r;
  return file->write_all(box);
}

}  // namespace c2pa::bmff_io
