#include "asset_handlers/bmff_io.hpp"

#include <algorithm>

#include "c2pa/endian.hpp"
#include "c2pa/utf8.hpp"

namespace c2pa::bmff_io {

namespace {

// Deeper nesting than any real file has; a hostile one must not exhaust the stack.
constexpr int kMaxDepth = 64;

constexpr std::string_view kKindCodes[] = {
    "",     "uuid", "ftyp", "mvhd", "mfhd", "free", "mdat", "moov", "mvex", "mehd", "trex",
    "emsg", "moof", "tkhd", "tfhd", "edts", "mdia", "elst", "mfra", "mdhd", "hdlr", "minf",
    "vmhd", "stbl", "stsd", "stts", "ctts", "stss", "stsc", "stsz", "stco", "co64", "trak",
    "traf", "tref", "treg", "trun", "udta", "dinf", "dref", "url ", "smhd", "avc1", "avcC",
    "hev1", "hvcC", "mp4a", "esds", "tx3g", "vpcC", "vp09", "meta", "schi",
};

constexpr BmffBoxKind kContainers[] = {
    BmffBoxKind::Moov, BmffBoxKind::Mvex, BmffBoxKind::Moof, BmffBoxKind::Edts,
    BmffBoxKind::Mdia, BmffBoxKind::Mfra, BmffBoxKind::Minf, BmffBoxKind::Stbl,
    BmffBoxKind::Trak, BmffBoxKind::Traf, BmffBoxKind::Tref, BmffBoxKind::Treg,
    BmffBoxKind::Udta, BmffBoxKind::Dinf, BmffBoxKind::Meta, BmffBoxKind::Schi,
};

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
  if (!stream.read_exact(head)) return std::optional<RawHeader>();
  auto size32 = endian::load_be<std::uint32_t>(head);
  std::uint32_t code = endian::load_be<std::uint32_t>(std::span(head + 4, 4));
  RawHeader raw{{size32, utf8::lossy(std::string_view(reinterpret_cast<char*>(head + 4), 4)),
                 bmff_box_type(code), false},
                8};
  if (size32 == 1) {
    std::uint8_t large[8];
    if (!stream.read_exact(large)) return std::optional<RawHeader>();
    // A largesize below 8 cannot hold even its own size field.
    auto largesize = endian::load_be<std::uint64_t>(large);
    if (largesize < 8) return fail(bad_bmff());
    raw.header.size = largesize - 8;
    raw.header.large_size = true;
    raw.header_length = 16;
  }
  return std::optional<RawHeader>(std::move(raw));
}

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
    if (node.size == 0) return {};
    // A box must end past its own header, or the walk would stand still or go backwards.
    if (node.size < 8 || node.offset > UINT64_MAX - node.size) return fail(bad_bmff());
    std::uint64_t box_end = node.offset + node.size;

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
      if (depth >= kMaxDepth) return fail(bad_bmff());
      for (;;) {
        auto inner = position(stream);
        if (!inner) return fail(std::move(inner.error()));
        if (*inner >= box_end) break;
        if (auto r = build(stream, box_end, tree, token, depth + 1); !r) return r;
      }
    }
    if (auto r = seek_to(stream, box_end); !r) return r;
  }
}

std::uint32_t exclusion_flags_value(const std::vector<std::uint8_t>& flags) {
  if (flags.size() < 3) return 0;
  return (std::uint32_t{flags[0]} << 24) | (std::uint32_t{flags[1]} << 16) |
         (std::uint32_t{flags[2]} << 8);
}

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

BmffTree::BmffTree(std::uint64_t size) {
  BmffNode root;
  root.size = size;
  nodes_.push_back(std::move(root));
}

std::string BmffTree::node_path(NodeToken token) const {
  std::string path = nodes_[token].name;
  for (auto parent = nodes_[token].parent; parent; parent = nodes_[*parent].parent) {
    path = nodes_[*parent].name + "/" + path;
  }
  return path.empty() ? "/" : path;
}

const std::vector<NodeToken>& BmffTree::nodes_at(std::string_view path) const {
  static const std::vector<NodeToken> kNone;
  auto it = paths_.find(path);
  return it == paths_.end() ? kNone : it->second;
}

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

Result<VersionAndFlags> read_version_and_flags(Stream& stream) {
  std::uint8_t bytes[4];
  if (auto r = stream.read_exact(bytes); !r) return fail(std::move(r.error()));
  return VersionAndFlags{
      bytes[0], (std::uint32_t{bytes[1]} << 16) | (std::uint32_t{bytes[2]} << 8) | bytes[3]};
}

Result<void> build_box_tree(Stream& stream, std::uint64_t end, BmffTree& tree, NodeToken parent) {
  return build(stream, end, tree, parent, 0);
}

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
        std::uint64_t length = part.length != 0 ? part.length : node.size - part.offset;
        ranges.push_back({node.offset + part.offset, length});
      }
    }
  }
  return ranges;
}

}  // namespace c2pa::bmff_io
