/*
 * Reads the directory structure of classic and BigTIFF files and stores, replaces, patches or
 * removes a manifest store held as an entry of the first directory. Reading starts at the header,
 * loads the first directory and the directories it points to, and looks the entry up there. Saving
 * takes one of two ways: a file without camera data is written anew, directory by directory, with
 * its offsets recomputed, while one with such data keeps its bytes in place and gets a new first
 * directory at the end. Both ways write a header with an empty first-directory offset and fill it
 * in once that directory's place is known. Patching overwrites a store of equal length in the
 * existing file.
 */
#include "asset_handlers/tiff_io.hpp"

#include <algorithm>
#include <limits>
#include <set>

#include "c2pa/utf8.hpp"
#include "utils/temp_file.hpp"

namespace c2pa::tiff_io {

namespace {

constexpr std::uint16_t kStripOffsets = 273;
constexpr std::uint16_t kStripByteCounts = 279;
constexpr std::uint16_t kTileOffsets = 324;
constexpr std::uint16_t kTileByteCounts = 325;
constexpr std::uint16_t kThumbnailOffset = 513;  // JPEGInterchangeFormat
constexpr std::uint16_t kThumbnailLength = 514;  // JPEGInterchangeFormatLength
constexpr std::uint16_t kInteropIfdTag = 40965;
// Values that hold file offsets the rewrite cannot know how to move: a MakerNote's inner
// offsets, free-space lists and old-style JPEG tables.
constexpr std::uint16_t kUncarriedTags[] = {37500, 288, 289, 519, 520, 521};
constexpr std::uint16_t kDngPrivateData = 50740;
// Entries whose values are directory offsets. carry_one follows these tags whatever their type,
// and also follows an entry of type 13 or 18 whatever its tag.
constexpr std::uint16_t kPointerTags[] = {kSubIfdsTag, kExifIfdTag, kGpsIfdTag, kInteropIfdTag};
constexpr std::uint16_t kTypeIfd = 13;
constexpr std::uint16_t kTypeIfd8 = 18;
// More directories, or deeper nesting, than any real file has.
constexpr std::size_t kMaxDirectories = 4096;
// The first chain has depth 0 and each pointer entry adds one, so depth 16 is still carried and 17
// is refused.
constexpr int kMaxDepth = 16;

Error parse_error() { return Error(Error::Kind::InvalidAsset, "Could not parse input image"); }
Error out_of_range() { return Error(Error::Kind::InvalidAsset, "value out of range"); }
Error not_carried() { return Error(Error::Kind::InvalidAsset, "TIFF layout cannot be carried"); }
Error eof_error() {
  return Error::from_io(IoError::custom(IoErrorKind::UnexpectedEof, "failed to fill whole buffer"));
}

// Reads an unsigned number of at most eight bytes, taking the most significant byte first
// whichever end it is at. The little-endian bytes 2A 00 are visited as 00, then 2A, and give 42.
// `bytes` must hold at least `width` bytes.
std::uint64_t load(std::span<const std::uint8_t> bytes, std::size_t width, bool little) {
  std::uint64_t v = 0;
  for (std::size_t i = 0; i < width; ++i) {
    std::size_t at = little ? width - 1 - i : i;
    v = (v << 8) | bytes[at];
  }
  return v;
}

// The counterpart of load. Bits of `v` above `width` bytes are dropped without an error, so a
// caller with a narrow field has to check the range first.
void store(std::span<std::uint8_t> bytes, std::size_t width, std::uint64_t v, bool little) {
  for (std::size_t i = 0; i < width; ++i) {
    std::size_t at = little ? i : width - 1 - i;
    bytes[at] = static_cast<std::uint8_t>(v >> (8 * i));
  }
}

std::vector<std::uint8_t> encode(std::size_t width, std::uint64_t v, bool little) {
  std::vector<std::uint8_t> out(width);
  store(out, width, v, little);
  return out;
}

Result<void> seek_to(Stream& s, std::uint64_t offset) {
  // The seek takes a signed offset. A larger value would turn negative in the cast, so it is
  // reported as lying past the end of the file.
  if (offset > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
    return fail(eof_error());
  }
  auto r = s.seek(static_cast<std::int64_t>(offset), Stream::Whence::Start);
  if (!r) return fail(std::move(r.error()));
  return {};
}

Result<std::uint64_t> read_uint(Stream& s, std::size_t width, bool little) {
  std::uint8_t bytes[8];
  if (auto r = s.read_exact(std::span(bytes, width)); !r) return fail(std::move(r.error()));
  return load(std::span(bytes, width), width, little);
}

// `size` bytes at `offset`, after checking that the stream holds them.
Result<std::vector<std::uint8_t>> read_at(Stream& s, std::uint64_t offset, std::uint64_t size) {
  auto length = s.length();
  if (!length) return fail(std::move(length.error()));
  // The size is compared with what is left after `offset`, since offset + size could wrap for
  // values taken from the file. This also comes before the buffer is allocated, so a false count
  // cannot ask for more memory than the file has bytes.
  if (offset > *length || size > *length - offset) return fail(eof_error());
  if (auto r = seek_to(s, offset); !r) return fail(std::move(r.error()));
  std::vector<std::uint8_t> bytes(static_cast<std::size_t>(size));
  if (auto r = s.read_exact(bytes); !r) return fail(std::move(r.error()));
  return bytes;
}

// None for a type that element_size does not know and for a count whose size in bytes would
// overflow 64 bits.
std::optional<std::uint64_t> value_size(const TiffDirEntry& e) {
  std::size_t element = element_size(e.type);
  if (element == 0) return std::nullopt;
  if (e.count > std::numeric_limits<std::uint64_t>::max() / element) return std::nullopt;
  return e.count * element;
}

Result<TiffDirectory> read_child(Stream& s, const TiffLayout& layout, std::uint64_t offset,
                                 DirectoryKind kind) {
  // read_directory starts wherever the stream stands and records that position as the directory's
  // offset, so the seek has to come first.
  if (auto r = seek_to(s, offset); !r) return fail(std::move(r.error()));
  return read_directory(s, layout, kind);
}

// The value bytes of an entry whether it sits in its field or elsewhere in the file.
Result<std::vector<std::uint8_t>> entry_value(Stream& s, const TiffLayout& layout,
                                              const TiffDirEntry& e) {
  auto size = value_size(e);
  if (!size) return fail(Error::Kind::UnsupportedType);
  // A value that fits the field is stored in it, starting at its first byte; a larger one leaves
  // its offset there. In a classic TIFF, with a four-byte field, two shorts are inline and one
  // eight-byte rational is elsewhere.
  if (*size <= layout.value_width()) {
    return std::vector<std::uint8_t>(e.value_field.begin(),
                                     e.value_field.begin() + static_cast<std::ptrdiff_t>(*size));
  }
  return read_at(s, decode_value_offset(e.value_field, layout), *size);
}

// Copies the source's reachable directories into the new file, each after its own data.
class Carrier {
 public:
  Carrier(TiffRewriter& rewriter, Stream& source) : w_(rewriter), source_(source) {}

  // Writes the chain of directories that starts at `offset`, last first so that each knows
  // where the next went; answers the first one's new offset. `first` stands in for the
  // directory at `offset` when given, and receives the rewriter's extra entries.
  Result<std::uint64_t> carry_chain(std::uint64_t offset, DirectoryKind kind, int depth,
                                    const TiffDirectory* first = nullptr) {
    if (depth > kMaxDepth) return fail(not_carried());
    std::vector<TiffDirectory> chain;
    for (std::uint64_t at = offset; at != 0;) {
      // An offset met a second time is refused, whether the chain loops back on itself or two
      // entries name the same directory. Without this a loop would never end.
      if (!visited_.insert(at).second || visited_.size() > kMaxDirectories) {
        return fail(not_carried());
      }
      // The directory in memory is used instead of reading it again, so that an entry the caller
      // erased from it, as remove_pryv_store does, is also absent from the new file.
      if (chain.empty() && first != nullptr) {
        chain.push_back(*first);
      } else {
        auto d = read_child(source_, w_.layout(), at, kind);
        if (!d) return fail(std::move(d.error()));
        chain.push_back(std::move(*d));
      }
      at = chain.back().next_offset.value_or(0);
    }
    std::uint64_t next = 0;
    // For a chain of A then B, B is written first with link 0, then A with B's new offset as its
    // link, and A's offset is the answer.
    for (std::size_t i = chain.size(); i-- > 0;) {
      auto written = carry_one(chain[i], depth, i == 0 && first != nullptr);
      if (!written) return fail(std::move(written.error()));
      // write_directory leaves the output just after the last entry, which is where the link
      // belongs. Nothing may be written between the two calls.
      auto link = encode(w_.layout().value_width(), next, w_.layout().little_endian);
      if (auto r = w_.output().write_all(link); !r) return fail(std::move(r.error()));
      next = *written;
    }
    return next;
  }

 private:
  // Loads the entries with their values, then writes what they point to, replacing each old offset
  // in memory, and writes the directory last. By then the offsets it holds are those of the new
  // file.
  Result<std::uint64_t> carry_one(const TiffDirectory& directory, int depth, bool with_extras) {
    auto out = w_.clone_entries(directory, source_);
    if (!out) return fail(std::move(out.error()));
    // save_pryv_store and remove_pryv_store send files with these tags in the first chain of
    // directories the other way. The check still matters for directories further down, such as the
    // Exif directory of a second page, which holds_camera_data does not look into.
    for (std::uint16_t tag : kUncarriedTags) {
      if (out->contains(tag)) return fail(not_carried());
    }
    for (auto& [tag, entry] : *out) {
      bool pointer = std::ranges::find(kPointerTags, tag) != std::end(kPointerTags) ||
                     entry.type == kTypeIfd || entry.type == kTypeIfd8;
      if (!pointer) continue;
      if (auto r = carry_children(entry, depth); !r) return fail(std::move(r.error()));
    }
    if (auto r = w_.copy_image_data(*out, source_); !r) return fail(std::move(r.error()));
    if (auto r = carry_thumbnail(*out); !r) return fail(std::move(r.error()));
    // An extra entry replaces a copied one with the same tag, so a new store takes the place of
    // the old one instead of standing beside it.
    if (with_extras) {
      for (const auto& [tag, entry] : w_.extra_entries) (*out)[tag] = entry;
    }
    return w_.write_directory(*out);
  }

  // Each offset in a pointer entry names a directory chain of its own.
  Result<void> carry_children(OutputEntry& entry, int depth) {
    // Offsets of two bytes or of an unknown width are refused, as a directory's new place could
    // not be written back reliably into such a field.
    std::size_t width = element_size(entry.type);
    if (width != 4 && width != 8) return fail(not_carried());
    bool little = w_.layout().little_endian;
    for (std::size_t i = 0; i < entry.count; ++i) {
      auto element = std::span(entry.value).subspan(i * width, width);
      std::uint64_t old = load(element, width, little);
      // A zero offset names no directory and stays zero.
      if (old == 0) continue;
      auto moved = carry_chain(old, DirectoryKind::SubIfd, depth + 1);
      if (!moved) return fail(std::move(moved.error()));
      // The directory may land beyond 4 GiB in the new file while the entry keeps its old type, so
      // a four-byte element has to be checked before it is stored.
      if (width == 4 && *moved > std::numeric_limits<std::uint32_t>::max()) {
        return fail(out_of_range());
      }
      store(element, width, *moved, little);
    }
    return {};
  }

  // A thumbnail named by offset and length travels with its directory.
  Result<void> carry_thumbnail(OutputDirectory& out) {
    auto offset = out.find(kThumbnailOffset);
    auto length = out.find(kThumbnailLength);
    // With neither tag there is no thumbnail to carry. One tag without the other, or more than one
    // value in either, does not describe a single block of bytes and is refused.
    if (offset == out.end() && length == out.end()) return {};
    if (offset == out.end() || length == out.end() || offset->second.count != 1 ||
        length->second.count != 1) {
      return fail(not_carried());
    }
    std::size_t offset_width = element_size(offset->second.type);
    std::size_t length_width = element_size(length->second.type);
    bool little = w_.layout().little_endian;
    if ((offset_width != 4 && offset_width != 8) ||
        (length_width != 2 && length_width != 4 && length_width != 8)) {
      return fail(not_carried());
    }
    auto bytes = read_at(source_, load(offset->second.value, offset_width, little),
                         load(length->second.value, length_width, little));
    if (!bytes) return fail(std::move(bytes.error()));
    // The block goes to the end of the output, and the position the seek returns is the offset
    // recorded in the entry. It is checked against the field's width before the bytes are written.
    auto end = w_.output().seek(0, Stream::Whence::End);
    if (!end) return fail(std::move(end.error()));
    if (offset_width == 4 && *end > std::numeric_limits<std::uint32_t>::max()) {
      return fail(out_of_range());
    }
    if (auto r = w_.output().write_all(*bytes); !r) return fail(std::move(r.error()));
    store(offset->second.value, offset_width, *end, little);
    return {};
  }

  TiffRewriter& w_;
  Stream& source_;
  // Offsets in the source of the directories taken so far. It is shared by every chain and depth
  // of one carry, which is what makes kMaxDirectories a limit for the whole file.
  std::set<std::uint64_t> visited_;
};

// Looks for more than the tags carry_one refuses: DNG private data is not among kUncarriedTags,
// yet it is enough to choose the append over the rewrite.
bool holds_camera_tag(const TiffDirectory& directory) {
  return directory.entries.contains(kDngPrivateData) ||
         std::ranges::any_of(kUncarriedTags,
                             [&](std::uint16_t tag) { return directory.entries.contains(tag); });
}

// A file as a camera wrote it: values with offsets inside them, or private data whose own
// offsets a reader checks against where it found them. Every page of the first chain is looked
// at, since old-style JPEG tables sit in whichever page is compressed that way.
bool holds_camera_data(Stream& s, const TiffStructure& structure) {
  // The first directory and its children are already in memory, so they are checked before later
  // pages are read from the stream.
  if (std::ranges::any_of(structure.tree.nodes, holds_camera_tag)) return true;
  // Starting with the first directory's own offset ends the walk when a link leads back to it.
  std::set<std::uint64_t> visited = {structure.tree.nodes[structure.root].offset};
  for (auto at = structure.tree.nodes[structure.root].next_offset;
       at && visited.insert(*at).second && visited.size() <= kMaxDirectories;) {
    auto page = read_child(s, structure.layout, *at, DirectoryKind::Page);
    // An unreadable page selects the rewrite, which follows the same chain and returns the error
    // it meets there.
    if (!page) return false;
    if (holds_camera_tag(*page)) return true;
    at = page->next_offset;
  }
  return false;
}

// Where a tail this writer appended starts: the store, then at most three bytes, then the first
// directory and its link, ending the file, with nothing else of the file in it. None when the
// file does not end so.
std::optional<std::uint64_t> appended_tail(const TiffStructure& structure, std::uint64_t length) {
  const TiffLayout& layout = structure.layout;
  const TiffDirectory& root = structure.tree.nodes[structure.root];
  const TiffDirEntry* store = root.entry_for_tag(kC2paTag);
  const std::size_t w = layout.value_width();
  // A store that fits the value field lies inside the directory itself, so no separate store
  // stands before the directory.
  if (store == nullptr || store->type != 7 || store->count <= w) return std::nullopt;
  const std::uint64_t start = decode_value_offset(store->value_field, layout);
  const std::uint64_t header = layout.big_tiff ? 16 : 8;
  const std::uint64_t entry = layout.big_tiff ? 20 : 12;
  // The entry count, then the entries, then the link.
  const std::uint64_t fixed = layout.big_tiff ? 8 + 8 : 2 + 4;
  // Dividing the room by the entry size keeps the multiplication in `end` from overflowing on a
  // false count.
  if (root.offset > length || root.entry_count > (length - root.offset) / entry) {
    return std::nullopt;
  }
  const std::uint64_t end = root.offset + fixed + root.entry_count * entry;
  // A classic directory at 5000 with 10 entries ends at 5000 + 6 + 120 = 5126, which must be the
  // file's length. A store of 998 bytes at 4000 then leaves a gap of 2 before the directory,
  // within the three bytes that write_directory may add as padding.
  if (end != length || start < header || start > root.offset ||
      store->count > root.offset - start || root.offset - start - store->count > 3) {
    return std::nullopt;
  }
  // Cutting the tail would lose another entry's value if it lay at or after the store. An entry of
  // unknown size is treated as if its field held an offset.
  for (const auto& [tag, e] : root.entries) {
    auto size = value_size(e);
    if (tag == kC2paTag || (size && *size <= w)) continue;
    if (decode_value_offset(e.value_field, layout) >= start) return std::nullopt;
  }
  for (const auto& node : structure.tree.nodes) {
    if (&node != &root && node.offset >= start) return std::nullopt;
  }
  // A missing link counts as 0, which is below `start`, as `start` is at least the header's
  // length.
  if (root.next_offset.value_or(0) >= start) return std::nullopt;
  return start;
}

// Moves no byte of the source: the new file is the source (without a tail appended here
// before), then `store` and a new first directory holding the old one's entries exactly as they
// stand, so their values stay where the camera put them. The old first directory stays behind,
// unreferenced.
Result<void> append_first_directory(const std::filesystem::path& path, FileStream& source,
                                    const TiffStructure& structure,
                                    std::optional<OutputEntry> store) {
  const TiffLayout& layout = structure.layout;
  const TiffDirectory& root = structure.tree.nodes[structure.root];
  auto length = source.length();
  if (!length) return fail(std::move(length.error()));
  // Cutting off an earlier tail keeps repeated saves from piling up old stores and directories.
  // When the tail is not recognised, the whole file is kept.
  const std::uint64_t keep = appended_tail(structure, *length).value_or(*length);
  const std::uint64_t header = layout.big_tiff ? 16 : 8;

  auto out = utils::ReplacementFile::create_beside(path);
  if (!out) return fail(std::move(out.error()));
  auto rewriter = TiffRewriter::create(layout, out->stream());
  if (!rewriter) return fail(std::move(rewriter.error()));
  // TiffRewriter::create has just written a header as long as the source's. Copying from the byte
  // after it puts each byte at the offset it had before, which the old entries depend on.
  if (auto r = seek_to(source, header); !r) return r;
  if (auto r = copy_bytes(source, out->stream(), keep - header); !r) return r;
  // Values begin on a word boundary.
  if (keep % 2 != 0) {
    const std::uint8_t pad = 0;
    if (auto r = out->stream().write_all(std::span(&pad, 1)); !r) return r;
  }
  OutputDirectory directory;
  const std::size_t w = layout.value_width();
  // The raw field is taken over, be it a value or an offset. At exactly `w` bytes write_directory
  // leaves it in the entry as it is, so an offset goes on naming the old bytes, while type and
  // count still describe the real value.
  for (const auto& [tag, e] : root.entries) {
    directory[tag] = OutputEntry{
        tag, e.type, e.count,
        std::vector<std::uint8_t>(e.value_field.begin(),
                                  e.value_field.begin() + static_cast<std::ptrdiff_t>(w))};
  }
  // The old store's entry goes in both cases; without a new store this is what removes it.
  directory.erase(kC2paTag);
  if (store) directory[kC2paTag] = std::move(*store);
  auto at = rewriter->write_directory(directory);
  if (!at) return fail(std::move(at.error()));
  // The new directory takes over the old one's link, so the later pages stay reachable.
  auto link = encode(w, root.next_offset.value_or(0), layout.little_endian);
  if (auto r = out->stream().write_all(link); !r) return r;
  // The header's first-directory offset, written as zero by create, stands at byte 4 in a classic
  // file and at byte 8 in BigTIFF.
  if (auto r = seek_to(out->stream(), layout.big_tiff ? 8 : 4); !r) return r;
  if (auto r = out->stream().write_all(encode(w, *at, layout.little_endian)); !r) return r;
  return out->commit();
}

Result<void> rewrite(const std::filesystem::path& path, FileStream& source,
                     const TiffStructure& structure, OutputDirectory extras) {
  auto out = utils::ReplacementFile::create_beside(path);
  if (!out) return fail(std::move(out.error()));
  auto rewriter = TiffRewriter::create(structure.layout, out->stream());
  if (!rewriter) return fail(std::move(rewriter.error()));
  rewriter->extra_entries = std::move(extras);
  // The commit comes after the whole new file has been written, so an error in any directory
  // returns before it.
  if (auto r = write_tiff_with_entries(*rewriter, structure, source); !r) return r;
  return out->commit();
}

}  // namespace

// Zero stands for an unknown type. value_size then gives none, and copying such an entry fails
// instead of guessing its length.
std::size_t element_size(std::uint16_t type) {
  switch (type) {
    case 1:
    case 2:
    case 6:
    case 7:
      return 1;  // bytes, text, undefined
    case 3:
    case 8:
      return 2;  // shorts
    case 4:
    case 9:
    case 11:
    case 13:
      return 4;  // longs, floats, directories
    case 5:
    case 10:
    case 12:
    case 16:
    case 17:
    case 18:
      return 8;  // rationals, doubles, 64 bits
    default:
      return 0;
  }
}

// The pointer leads into this directory's own entries, so it must not be used after the entry is
// erased or the directory is gone.
const TiffDirEntry* TiffDirectory::entry_for_tag(std::uint16_t tag) const {
  auto it = entries.find(tag);
  return it == entries.end() ? nullptr : &it->second;
}

std::uint64_t decode_value_offset(const std::array<std::uint8_t, 8>& value_field,
                                  const TiffLayout& layout) {
  // In a classic file the offset fills the first four of the field's eight bytes, whichever the
  // byte order.
  return load(value_field, layout.value_width(), layout.little_endian);
}

// Reads a directory at the stream's current position: the count, the entries and the link to the
// next one. A tag that appears twice keeps its last entry, while entry_count keeps the number the
// file states, which appended_tail needs to work out the directory's length.
Result<TiffDirectory> read_directory(Stream& s, const TiffLayout& layout, DirectoryKind kind) {
  TiffDirectory d;
  d.kind = kind;
  auto at = s.position();
  if (!at) return fail(std::move(at.error()));
  d.offset = *at;
  bool little = layout.little_endian;
  std::size_t count_width = layout.big_tiff ? 8 : 2;
  std::size_t offset_width = layout.big_tiff ? 8 : 4;
  std::size_t entry_size = layout.big_tiff ? 20 : 12;
  auto count = read_uint(s, count_width, little);
  if (!count) return fail(std::move(count.error()));
  d.entry_count = *count;
  // The entries must be in the file before they are read one by one.
  auto length = s.length();
  if (!length) return fail(std::move(length.error()));
  // The minimum keeps the subtraction from wrapping when the count ends past the file's end. For a
  // classic directory at 100 in a file of 200 bytes, 98 bytes are left after the count, so at most
  // 8 entries of 12 bytes are accepted.
  std::uint64_t room = *length - std::min(*length, d.offset + count_width);
  if (*count > room / entry_size) return fail(eof_error());
  for (std::uint64_t i = 0; i < *count; ++i) {
    std::uint8_t raw[20];
    if (auto r = s.read_exact(std::span(raw, entry_size)); !r) return fail(std::move(r.error()));
    TiffDirEntry e;
    e.tag = static_cast<std::uint16_t>(load(std::span(raw, 2), 2, little));
    e.type = static_cast<std::uint16_t>(load(std::span(raw + 2, 2), 2, little));
    e.count = load(std::span(raw + 4, offset_width), offset_width, little);
    // Kept in the file's byte order, as type and count decide later whether these bytes are the
    // value or an offset.
    std::copy_n(raw + 4 + offset_width, offset_width, e.value_field.begin());
    d.entries[e.tag] = e;
  }
  auto next = read_uint(s, offset_width, little);
  if (!next) return fail(std::move(next.error()));
  // A link of zero ends the chain and leaves next_offset empty.
  if (*next != 0) d.next_offset = *next;
  return d;
}

// Reads the header, the first directory and the SubIFD, Exif and GPS directories it names. Later
// pages are not loaded; the first directory's next_offset leads to them. One named directory that
// cannot be read makes the whole call fail.
Result<TiffStructure> tiff_structure(Stream& s) {
  if (auto r = seek_to(s, 0); !r) return fail(std::move(r.error()));
  std::uint8_t order[2];
  if (auto r = s.read_exact(order); !r) return fail(std::move(r.error()));
  TiffStructure result;
  TiffLayout& layout = result.layout;
  if (order[0] == 'I' && order[1] == 'I') {
    layout.little_endian = true;
  } else if (order[0] == 'M' && order[1] == 'M') {
    layout.little_endian = false;
  } else {
    return fail(parse_error());
  }
  bool little = layout.little_endian;
  auto magic = read_uint(s, 2, little);
  if (!magic) return fail(std::move(magic.error()));
  std::uint64_t first = 0;
  // 42 marks a classic file, whose four-byte first offset follows at once. 43 marks BigTIFF, where
  // an offset size of 8 and a zero come before an eight-byte offset.
  if (*magic == 42) {
    auto offset = read_uint(s, 4, little);
    if (!offset) return fail(std::move(offset.error()));
    first = *offset;
  } else if (*magic == 43) {
    layout.big_tiff = true;
    auto offset_size = read_uint(s, 2, little);
    if (!offset_size) return fail(std::move(offset_size.error()));
    if (*offset_size != 8) return fail(parse_error());
    auto reserved = read_uint(s, 2, little);
    if (!reserved) return fail(std::move(reserved.error()));
    if (*reserved != 0) return fail(parse_error());
    auto offset = read_uint(s, 8, little);
    if (!offset) return fail(std::move(offset.error()));
    first = *offset;
  } else {
    return fail(parse_error());
  }

  TiffTree& tree = result.tree;
  auto root = read_child(s, layout, first, DirectoryKind::Page);
  if (!root) return fail(std::move(root.error()));
  // The first directory is pushed before any child, so it is node 0, as the lookups below expect.
  tree.nodes.push_back(std::move(*root));
  auto add_child = [&](std::uint64_t offset, DirectoryKind kind) -> Result<void> {
    auto child = read_child(s, layout, offset, kind);
    if (!child) return fail(std::move(child.error()));
    tree.root_children.push_back(tree.nodes.size());
    tree.nodes.push_back(std::move(*child));
    return {};
  };

  if (const TiffDirEntry* sub = tree.nodes[0].entry_for_tag(kSubIfdsTag)) {
    TiffDirEntry e = *sub;
    std::vector<std::uint64_t> offsets;
    // A single offset sits in the entry's field; with several, the field holds the place of an
    // array of them.
    if (e.count == 1) {
      offsets.push_back(decode_value_offset(e.value_field, layout));
    } else if (e.count > 1) {
      std::size_t width = layout.value_width();
      if (e.count > std::numeric_limits<std::uint64_t>::max() / width) return fail(eof_error());
      auto array = read_at(s, decode_value_offset(e.value_field, layout), e.count * width);
      if (!array) return fail(std::move(array.error()));
      for (std::size_t i = 0; i < e.count; ++i) {
        offsets.push_back(load(std::span(*array).subspan(i * width, width), width, little));
      }
    }
    for (std::uint64_t offset : offsets) {
      if (auto r = add_child(offset, DirectoryKind::SubIfd); !r) return fail(std::move(r.error()));
    }
  }
  for (auto [tag, kind] : {std::pair{kExifIfdTag, DirectoryKind::ExifIfd},
                           std::pair{kGpsIfdTag, DirectoryKind::GpsIfd}}) {
    // Looked up afresh for each tag, and its offset is taken before add_child runs, since adding a
    // node may move the directories already in the vector.
    if (const TiffDirEntry* e = tree.nodes[0].entry_for_tag(tag)) {
      std::uint64_t offset = decode_value_offset(e->value_field, layout);
      if (auto r = add_child(offset, kind); !r) return fail(std::move(r.error()));
    }
  }
  return result;
}

Result<std::vector<std::uint8_t>> find_c2pa_ifd_entry(Stream& s) {
  auto structure = tiff_structure(s);
  if (!structure) return fail(std::move(structure.error()));
  const TiffDirEntry* e = structure->tree.nodes[structure->root].entry_for_tag(kC2paTag);
  if (e == nullptr) return fail(Error::Kind::JumbfNotFound);
  if (e->type != 7) {
    return fail(Error(Error::Kind::InvalidAsset, "Ifd entry for C2PA must be type UNDEFINED(7)"));
  }
  auto bytes = read_at(s, decode_value_offset(e->value_field, structure->layout), e->count);
  if (!bytes) {
    // A store that reaches past the end of the file is a fault of the asset and is reported as
    // such. Other I/O errors pass through unchanged, so a failing disk is not mistaken for a
    // malformed file.
    if (bytes.error().io_error() &&
        bytes.error().io_error()->kind() != IoErrorKind::UnexpectedEof) {
      return fail(std::move(bytes.error()));
    }
    return fail(Error(Error::Kind::InvalidAsset, "TIFF/DNG out of range"));
  }
  return bytes;
}

// Writes the header at the output's current position, which has to be its start: 2 + 2 + 4 = 8
// bytes for a classic file and 2 + 2 + 2 + 2 + 8 = 16 for BigTIFF. The first-directory offset
// stays zero until the caller has written that directory and fills it in.
Result<TiffRewriter> TiffRewriter::create(const TiffLayout& layout, Stream& output) {
  bool little = layout.little_endian;
  std::vector<std::uint8_t> header = {static_cast<std::uint8_t>(little ? 'I' : 'M'),
                                      static_cast<std::uint8_t>(little ? 'I' : 'M')};
  auto append = [&](std::size_t width, std::uint64_t v) {
    auto bytes = encode(width, v, little);
    header.insert(header.end(), bytes.begin(), bytes.end());
  };
  if (layout.big_tiff) {
    append(2, 43);
    append(2, 8);
    append(2, 0);
    append(8, 0);
  } else {
    append(2, 42);
    append(4, 0);
  }
  if (auto r = output.write_all(header); !r) return fail(std::move(r.error()));
  return TiffRewriter(layout, output);
}

Result<std::uint64_t> TiffRewriter::position() { return output_->position(); }

// Loads the value of each entry into memory in the source's byte order. Offsets among them still
// name places in the source, and the later steps of carry_one replace them. A single entry of
// unknown type fails the whole directory, as its value could not be carried.
Result<OutputDirectory> TiffRewriter::clone_entries(const TiffDirectory& directory,
                                                    Stream& source) {
  OutputDirectory out;
  for (const auto& [tag, e] : directory.entries) {
    if (element_size(e.type) == 0) return fail(Error::Kind::UnsupportedType);
    auto value = entry_value(source, layout_, e);
    if (!value) return fail(std::move(value.error()));
    out[tag] = OutputEntry{tag, e.type, e.count, std::move(*value)};
  }
  return out;
}

// Appends the strips or tiles to the output and replaces their offsets in `d`, which the caller
// writes afterwards. A directory must have both tags of one kind and neither of the other; with
// none of the four there is nothing to copy.
Result<void> TiffRewriter::copy_image_data(OutputDirectory& d, Stream& source) {
  bool strips = d.contains(kStripByteCounts) && d.contains(kStripOffsets) &&
                !d.contains(kTileByteCounts) && !d.contains(kTileOffsets);
  bool tiles = d.contains(kTileByteCounts) && d.contains(kTileOffsets) &&
               !d.contains(kStripByteCounts) && !d.contains(kStripOffsets);
  if (!strips && !tiles) {
    // Offsets left as they were would point into the old file.
    for (std::uint16_t tag : {kStripOffsets, kStripByteCounts, kTileOffsets, kTileByteCounts}) {
      if (d.contains(tag)) return fail(not_carried());
    }
    return {};
  }
  std::string_view what = strips ? "strip" : "tile";
  const OutputEntry& counts = d.at(strips ? kStripByteCounts : kTileByteCounts);
  OutputEntry& offsets = d.at(strips ? kStripOffsets : kTileOffsets);
  Error invalid(Error::Kind::InvalidAsset, "invalid TIFF " + std::string(what));
  if (counts.count != offsets.count) {
    return fail(Error(Error::Kind::InvalidAsset, "TIFF " + std::string(what) +
                                                     " count does not match " + std::string(what) +
                                                     " offset count"));
  }
  if (counts.count == 0) return {};
  // Zero refuses types other than SHORT, LONG and LONG8, which would otherwise be read at the
  // wrong width.
  auto width_of = [](std::uint16_t type) -> std::size_t {
    return type == 3 ? 2 : type == 4 ? 4 : type == 16 ? 8 : 0;
  };
  std::size_t count_width = width_of(counts.type);
  std::size_t offset_width = width_of(offsets.type);
  if (count_width == 0) return fail(invalid);
  if (offset_width == 0 || (tiles && offset_width == 2)) return fail(invalid);
  // Pieces go one after another from the end of the output, behind any child directories already
  // written.
  auto end = output_->seek(0, Stream::Whence::End);
  if (!end) return fail(std::move(end.error()));
  auto source_length = source.length();
  if (!source_length) return fail(std::move(source_length.error()));
  bool little = layout_.little_endian;
  std::uint64_t max_offset = offset_width == 2   ? 0xFFFF
                             : offset_width == 4 ? 0xFFFFFFFF
                                                 : std::numeric_limits<std::uint64_t>::max();
  // With the output at 20000 and pieces of 8000 and 4000 bytes, the new offsets are 20000 and
  // 28000. Each slot is read before it is overwritten, as it is the one record of where the piece
  // lies in the source.
  for (std::size_t i = 0; i < counts.count; ++i) {
    std::uint64_t c = load(std::span(counts.value).subspan(i * count_width), count_width, little);
    auto slot = std::span(offsets.value).subspan(i * offset_width, offset_width);
    std::uint64_t old = load(slot, offset_width, little);
    auto here = output_->position();
    if (!here) return fail(std::move(here.error()));
    if (old > *source_length || c > *source_length - old) return fail(eof_error());
    if (auto r = seek_to(source, old); !r) return r;
    if (auto r = copy_bytes(source, *output_, c); !r) return r;
    // Just the start of a piece has to fit the offset field; the piece itself may run beyond that
    // limit.
    if (*here > max_offset) return fail(out_of_range());
    store(slot, offset_width, *here, little);
  }
  return {};
}

// Appends the values too large for their fields, then the directory itself, and returns the
// directory's offset. The link to the next directory is not written: the caller must write it
// straight afterwards. The values in `d` are used up, each being replaced by the bytes of its
// field.
Result<std::uint64_t> TiffRewriter::write_directory(OutputDirectory& d) {
  std::size_t w = layout_.value_width();
  bool little = layout_.little_endian;
  auto at = output_->seek(0, Stream::Whence::End);
  if (!at) return fail(std::move(at.error()));
  std::uint64_t pos = *at;
  for (auto& [tag, e] : d) {
    if (e.value.size() > w) {
      if (!layout_.big_tiff && pos > 0xFFFFFFFF) return fail(out_of_range());
      if (auto r = output_->write_all(e.value); !r) return fail(std::move(r.error()));
      // From here on the entry holds the offset of the bytes just written, in the form its field
      // takes in the file.
      e.value = encode(w, pos, little);
      auto now = output_->position();
      if (!now) return fail(std::move(now.error()));
      pos = *now;
    } else {
      // A short value stays at the front of its field and zeros fill the rest, in either byte
      // order.
      e.value.resize(w, 0);
    }
  }
  // Zeros bring the directory to a multiple of four: after 1001 come 3 of them and the directory
  // starts at 1004, and after 1004 there are none.
  std::vector<std::uint8_t> out(static_cast<std::size_t>((4 - pos % 4) % 4), 0);
  std::uint64_t dir_offset = pos + out.size();
  // A classic file has 32 bits for the directory's offset and 16 for its number of entries.
  if (!layout_.big_tiff && (dir_offset > 0xFFFFFFFF || d.size() > 0xFFFF)) {
    return fail(out_of_range());
  }
  auto append = [&](std::size_t width, std::uint64_t v) {
    auto bytes = encode(width, v, little);
    out.insert(out.end(), bytes.begin(), bytes.end());
  };
  append(layout_.big_tiff ? 8 : 2, d.size());
  // Each value is now exactly as wide as its field, so the entries come out with equal length.
  for (const auto& [tag, e] : d) {
    if (!layout_.big_tiff && e.count > 0xFFFFFFFF) return fail(out_of_range());
    append(2, e.tag);
    append(2, e.type);
    append(layout_.big_tiff ? 8 : 4, e.count);
    out.insert(out.end(), e.value.begin(), e.value.end());
  }
  if (auto r = output_->write_all(out); !r) return fail(std::move(r.error()));
  return dir_offset;
}

// Expects an output to which create has written the header. The first directory comes from
// `structure`, with the caller's changes, while the others are read from `source`. Its offset goes
// into the header last, since it is written after everything it refers to, and the output is left
// at its end.
Result<void> write_tiff_with_entries(TiffRewriter& rewriter, const TiffStructure& structure,
                                     Stream& source) {
  const TiffDirectory& root = structure.tree.nodes[structure.root];
  Carrier carrier(rewriter, source);
  auto root_offset = carrier.carry_chain(root.offset, DirectoryKind::Page, 0, &root);
  if (!root_offset) return fail(std::move(root_offset.error()));
  const TiffLayout& layout = rewriter.layout();
  if (!layout.big_tiff && *root_offset > 0xFFFFFFFF) return fail(out_of_range());
  if (auto r = seek_to(rewriter.output(), layout.big_tiff ? 8 : 4); !r) return r;
  auto slot = encode(layout.big_tiff ? 8 : 4, *root_offset, layout.little_endian);
  if (auto r = rewriter.output().write_all(slot); !r) return r;
  auto end = rewriter.output().seek(0, Stream::Whence::End);
  if (!end) return fail(std::move(end.error()));
  return {};
}

Result<std::vector<std::uint8_t>> TiffHandler::read_pryv_store_from(Stream& stream) {
  return find_c2pa_ifd_entry(stream);
}

// Answers none for a file that cannot be parsed, a value out of range and text that is not valid
// UTF-8 alike, so the caller cannot tell these from a file without a packet.
std::optional<std::string> TiffHandler::read_xmp(Stream& stream) {
  auto structure = tiff_structure(stream);
  if (!structure) return std::nullopt;
  const TiffDirEntry* e = structure->tree.nodes[structure->root].entry_for_tag(kXmpTag);
  if (e == nullptr) return std::nullopt;
  auto bytes = read_at(stream, decode_value_offset(e->value_field, structure->layout), e->count);
  if (!bytes) return std::nullopt;
  std::string text(bytes->begin(), bytes->end());
  if (!utf8::is_valid(text)) return std::nullopt;
  return text;
}

Result<void> TiffHandler::save_pryv_store(const std::filesystem::path& path,
                                          std::span<const std::uint8_t> store) {
  auto source = FileStream::open(path);
  if (!source) return fail(std::move(source.error()));
  auto structure = tiff_structure(*source);
  if (!structure) return fail(std::move(structure.error()));
  // Type 7 is UNDEFINED, one byte per element, so the count is the store's length.
  OutputEntry entry{kC2paTag, 7, store.size(),
                    std::vector<std::uint8_t>(store.begin(), store.end())};
  // The rewrite moves values and would break offsets hidden inside them, so files with such values
  // get the appended directory instead.
  if (holds_camera_data(*source, *structure)) {
    return append_first_directory(path, *source, *structure, std::move(entry));
  }
  OutputDirectory extras;
  extras[kC2paTag] = std::move(entry);
  return rewrite(path, *source, *structure, std::move(extras));
}

Result<void> TiffHandler::remove_pryv_store(const std::filesystem::path& path) {
  auto source = FileStream::open(path);
  if (!source) return fail(std::move(source.error()));
  auto structure = tiff_structure(*source);
  if (!structure) return fail(std::move(structure.error()));
  // Without a store the call succeeds and the file is not rewritten.
  if (!structure->tree.nodes[structure->root].entries.contains(kC2paTag)) return {};
  if (holds_camera_data(*source, *structure)) {
    return append_first_directory(path, *source, *structure, std::nullopt);
  }
  // The entry is erased from the structure in memory. The rewrite takes the first directory from
  // there, so neither the entry nor its bytes reach the new file.
  structure->tree.nodes[structure->root].entries.erase(kC2paTag);
  return rewrite(path, *source, *structure, {});
}

// May change the file: when it has no store, a placeholder is saved first so that there is a place
// to report. The answer is the store's range alone, without the ranges around it.
Result<std::vector<ObjectLocation>> TiffHandler::object_locations(
    const std::filesystem::path& path) {
  {
    auto file = FileStream::open(path);
    if (!file) return fail(std::move(file.error()));
    auto found = find_c2pa_ifd_entry(*file);
    if (!found) {
      if (found.error().kind() != Error::Kind::JumbfNotFound) return fail(std::move(found.error()));
      // Ten bytes do not fit the value field of either format, four bytes or eight, so the
      // placeholder gets a place of its own that an offset can name.
      std::vector<std::uint8_t> placeholder(10, 0);
      if (auto r = save_pryv_store(path, placeholder); !r) return fail(std::move(r.error()));
    }
  }
  // Opened again because the save may have put a new file at this path; the structure has to come
  // from what is there now.
  auto file = FileStream::open(path);
  if (!file) return fail(std::move(file.error()));
  auto structure = tiff_structure(*file);
  if (!structure) return fail(std::move(structure.error()));
  const TiffDirEntry* e = structure->tree.nodes[structure->root].entry_for_tag(kC2paTag);
  if (e == nullptr) return std::vector<ObjectLocation>{};
  if (e->type != 7) {
    return fail(Error(Error::Kind::InvalidAsset, "Ifd entry for C2PA must be type UNKNOWN(7)"));
  }
  return std::vector<ObjectLocation>{{decode_value_offset(e->value_field, structure->layout),
                                      e->count, ObjectKind::ManifestStore}};
}

Result<PlannedLocations> TiffHandler::planned_object_locations(const std::filesystem::path& path) {
  {
    auto file = FileStream::open(path);
    if (!file) return fail(std::move(file.error()));
    auto found = find_c2pa_ifd_entry(*file);
    if (!found && found.error().kind() != Error::Kind::JumbfNotFound) {
      return fail(std::move(found.error()));
    }
    // Where a new store goes follows from the rewrite of the whole file that puts it in: the
    // store written next finds its place, rather than a placeholder written first.
    if (!found) return PlannedLocations{.deferred = true};
  }
  // The file has a store at this point, so object_locations finds it and writes no placeholder.
  auto found = object_locations(path);
  if (!found) return fail(std::move(found.error()));
  return PlannedLocations{std::move(*found), std::nullopt};
}

// Overwrites the store's bytes where they lie, without a replacement file. The entry, with its
// count and offset, is not touched, which is why the new store must have exactly the old one's
// length. The checks come before the first write, so a refused patch leaves the file as it was.
Result<void> TiffHandler::patch_pryv_store(const std::filesystem::path& path,
                                           std::span<const std::uint8_t> store) {
  auto file = FileStream::open(path, FileStream::Mode::ReadWrite);
  if (!file) return fail(std::move(file.error()));
  auto structure = tiff_structure(*file);
  if (!structure) return fail(std::move(structure.error()));
  const TiffDirEntry* e = structure->tree.nodes[structure->root].entry_for_tag(kC2paTag);
  if (e == nullptr) return fail(Error::Kind::JumbfNotFound);
  if (e->type != 7) {
    return fail(Error(Error::Kind::InvalidAsset, "Ifd entry for C2PA must be type UNKNOWN(7)"));
  }
  Error mismatch(Error::Kind::InvalidAsset, "patch_pryv_store store size mismatch.");
  // A value that sits in its own field has no place in the file to be patched.
  if (e->count != store.size() || e->count <= structure->layout.value_width()) {
    return fail(mismatch);
  }
  std::uint64_t offset = decode_value_offset(e->value_field, structure->layout);
  auto length = file->length();
  if (!length) return fail(std::move(length.error()));
  // Patching never grows the file.
  if (offset > *length || e->count > *length - offset) {
    return fail(Error(Error::Kind::InvalidAsset, "TIFF/DNG out of range"));
  }
  if (auto r = seek_to(*file, offset); !r) return r;
  return file->write_all(store);
}

}  // namespace c2pa::tiff_io
