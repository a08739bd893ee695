#include "asset_handlers/jpeg_io.hpp"

#include <algorithm>
#include <array>
#include <string_view>

#include "asset_handlers/jpeg_trailer.hpp"
#include "c2pa/endian.hpp"
#include "c2pa/utf8.hpp"
#include "utils/temp_file.hpp"

namespace c2pa::jpeg_io {

namespace {

// Offsets within an APP11 segment's data.
constexpr std::size_t kInstanceAt = 2;
constexpr std::size_t kSequenceAt = 4;
constexpr std::size_t kFirstPieceAt = 8;
constexpr std::size_t kLaterPieceAt = 16;
// The store's description-box type begins with "c2pa", 16 bytes into the store.
constexpr std::size_t kC2paTypeAt = 24;
constexpr std::size_t kMinSegment = 17;
constexpr std::size_t kMinStoreStart = 28;
// A store start must also reach past its type when read (the locator is less strict).
constexpr std::size_t kMinStoreStartRead = 29;
// Enough of a file's first bytes to tell what it is.
constexpr std::size_t kRecogniseLength = 16;

// The identifier of the main XMP packet in APP1, as the XMP standard gives it.
constexpr std::string_view kXmpApp1Id = "http://ns.adobe.com/xap/1.0/";

Error could_not_parse() { return Error(Error::Kind::InvalidAsset, "Could not parse input JPEG"); }
Error unknown_format() { return Error(Error::Kind::InvalidAsset, "Unknown image format"); }
Error write_error() { return Error(Error::Kind::InvalidAsset, "JPEG write error"); }
Error patch_mismatch() {
  return Error(Error::Kind::InvalidAsset, "patch_pryv_store store size mismatch.");
}

std::uint16_t instance_of(const JpegSegment& s) {
  return endian::load_be<std::uint16_t>(std::span(s.data).subspan(kInstanceAt, 2));
}

std::uint32_t sequence_of(const JpegSegment& s) {
  return endian::load_be<std::uint32_t>(std::span(s.data).subspan(kSequenceAt, 4));
}

bool has_c2pa_type(const JpegSegment& s, std::size_t min_length) {
  return s.data.size() >= min_length &&
         std::string_view(reinterpret_cast<const char*>(s.data.data()) + kC2paTypeAt, 4) == "c2pa";
}

// Follows the APP11 segments of one store after another: a segment continues the current store
// when it carries the same instance number.
class StoreWalk {
 public:
  enum class Role { Start, Continuation, None };

  Role classify(const JpegSegment& s, std::size_t min_start_length) {
    if (s.marker != kApp11 || s.data.size() < kMinSegment) return Role::None;
    if (instance_ && *instance_ == instance_of(s) && count_ != 0) return Role::Continuation;
    if (has_c2pa_type(s, min_start_length)) {
      instance_ = instance_of(s);
      count_ = 1;
      return Role::Start;
    }
    return Role::None;
  }
  void joined() { ++count_; }
  void end_store() { instance_.reset(); }
  std::uint32_t count() const { return count_; }

 private:
  std::optional<std::uint16_t> instance_;
  std::uint32_t count_ = 0;
};

// The segments a store is put in: each one's header, the store's first bytes
// that later pieces repeat, and its piece of the store.
struct StorePiece {
  std::array<std::uint8_t, 8> header;
  std::span<const std::uint8_t> repeated;
  std::span<const std::uint8_t> piece;

  std::size_t data_length() const { return header.size() + repeated.size() + piece.size(); }
};

std::vector<StorePiece> store_pieces(std::span<const std::uint8_t> store) {
  std::size_t pieces =
      std::max<std::size_t>(1, (store.size() + kMaxStorePerSegment - 1) / kMaxStorePerSegment);
  std::vector<StorePiece> out;
  for (std::size_t z = 1; z <= pieces; ++z) {
    StorePiece p{.header = {'J', 'P', 0x02, 0x11}};
    endian::store_be<std::uint32_t>(std::span(p.header).subspan(4), static_cast<std::uint32_t>(z));
    if (z >= 2) p.repeated = store.first(8);
    std::size_t first = (z - 1) * kMaxStorePerSegment;
    std::size_t last = std::min(store.size(), z * kMaxStorePerSegment);
    if (first < last) p.piece = store.subspan(first, last - first);
    out.push_back(p);
  }
  return out;
}

// A segment found in a file, as the store walk classifies it: its first bytes stand for its data,
// and they are enough for every length the walk compares.
JpegSegment probe_of(const SegmentHead& head) {
  return JpegSegment{.marker = head.marker, .has_length = head.has_length, .data = head.prefix};
}

// A segment held in memory as a scan of the file it is written to would find it, `data_at` aside.
SegmentHead head_of(const JpegSegment& s) {
  const auto kept = static_cast<std::ptrdiff_t>(std::min(s.data.size(), kMinStoreStart));
  return SegmentHead{.marker = s.marker,
                     .has_length = s.has_length,
                     .data_length = s.data.size(),
                     .entropy_length = s.entropy.size(),
                     .prefix = std::vector<std::uint8_t>(s.data.begin(), s.data.begin() + kept)};
}

// The indices of the segments of every manifest store.
std::vector<std::size_t> store_segment_indices(const JpegLayout& layout) {
  std::vector<std::size_t> found;
  StoreWalk walk;
  for (std::size_t i = 0; i < layout.segments.size(); ++i) {
    switch (walk.classify(probe_of(layout.segments[i]), kMinStoreStart)) {
      case StoreWalk::Role::Continuation:
        walk.joined();
        found.push_back(i);
        break;
      case StoreWalk::Role::Start:
        found.push_back(i);
        break;
      case StoreWalk::Role::None:
        break;
    }
  }
  return found;
}

std::vector<JpegSegment> store_segments(std::span<const std::uint8_t> store) {
  std::vector<JpegSegment> added;
  for (const StorePiece& p : store_pieces(store)) {
    JpegSegment s{.marker = kApp11};
    s.data.reserve(p.data_length());
    for (auto part : {std::span<const std::uint8_t>(p.header), p.repeated, p.piece}) {
      s.data.insert(s.data.end(), part.begin(), part.end());
    }
    added.push_back(std::move(s));
  }
  return added;
}

// The segments of a file with every manifest store taken out and `store`, when one is given,
// put after the first segment: the bytes `write_c2pa_segments` gives. Holds pointers into the
// layout it was made from and into itself, so it stays where it was made.
class StorePlan {
 public:
  StorePlan(const JpegLayout& layout, std::optional<std::span<const std::uint8_t>> store)
      : added_(store ? store_segments(*store) : std::vector<JpegSegment>{}) {
    const std::vector<std::size_t> stores = store_segment_indices(layout);
    for (std::size_t i = 0; i < layout.segments.size(); ++i) {
      if (!std::ranges::binary_search(stores, i)) order_.emplace_back(&layout.segments[i]);
    }
    // The store follows the first segment (JFIF or Exif must stay first). A file with no other
    // segment at all takes it right after the start-of-image marker.
    auto at = order_.begin() + (order_.empty() ? 0 : 1);
    for (auto it = added_.rbegin(); it != added_.rend(); ++it) at = order_.insert(at, &*it);

    std::uint64_t offset = 2;
    for (const SegmentSource& source : order_) {
      const auto* kept = std::get_if<const SegmentHead*>(&source);
      SegmentHead head = kept ? **kept : head_of(*std::get<const JpegSegment*>(source));
      head.data_at = offset + (head.has_length ? 4 : 2);
      offset += head.file_size();
      written_.segments.push_back(std::move(head));
    }
    written_.trailer_at = offset + 2;
    written_.length = written_.trailer_at + (layout.length - layout.trailer_at);
  }
  StorePlan(const StorePlan&) = delete;
  StorePlan& operator=(const StorePlan&) = delete;

  std::span<const SegmentSource> order() const { return order_; }
  // What a scan of the file written by the plan finds.
  const JpegLayout& written() const { return written_; }

 private:
  std::vector<JpegSegment> added_;
  std::vector<SegmentSource> order_;
  JpegLayout written_;
};

// The file at `path` (open as `file`, scanned as `layout`) rewritten beside itself by the plan
// for `store`, read and written in bounded pieces. Returns the layout of what it wrote.
Result<JpegLayout> rewrite_stores(const std::filesystem::path& path, Stream& file,
                                  const JpegLayout& layout,
                                  std::optional<std::span<const std::uint8_t>> store) {
  const StorePlan plan(layout, store);
  auto out = utils::ReplacementFile::create_beside(path);
  if (!out) return fail(std::move(out.error()));
  if (auto r = encode_jpeg_to(file, layout, plan.order(), out->stream()); !r) {
    if (r.error().kind() == Error::Kind::EmbeddingError) return fail(write_error());
    return fail(std::move(r.error()));
  }
  if (auto r = out->commit(); !r) return fail(std::move(r.error()));
  return plan.written();
}

Result<void> rewrite_file_stores(const std::filesystem::path& path,
                                 std::optional<std::span<const std::uint8_t>> store) {
  // Opened for writing, as the rewrite will need, so that a file the caller may not change is
  // refused here.
  auto file = FileStream::open(path, FileStream::Mode::ReadWrite);
  if (!file) return fail(std::move(file.error()));
  auto layout = scan_jpeg(*file, kMinStoreStart);
  if (!layout) return fail(Error::Kind::EmbeddingError);
  if (auto r = rewrite_stores(path, *file, *layout, store); !r) return fail(std::move(r.error()));
  return {};
}

std::vector<ObjectLocation> locations_of(const JpegLayout& layout) {
  std::vector<ObjectLocation> locations;
  std::uint64_t offset = 2;
  StoreWalk walk;
  for (const auto& head : layout.segments) {
    std::uint64_t size = head.file_size();
    if (head.marker == kApp1) {
      locations.push_back({offset, size, ObjectKind::Xmp});
    } else if (head.marker == kApp11 && head.data_length < kMinSegment) {
      // Too short to be anyone's JUMBF: not reported at all.
    } else {
      auto role = walk.classify(probe_of(head), kMinStoreStart);
      if (role == StoreWalk::Role::Continuation) walk.joined();
      locations.push_back(
          {offset, size,
           role == StoreWalk::Role::None ? ObjectKind::Other : ObjectKind::ManifestStore});
    }
    offset += size;
  }
  return locations;
}

}  // namespace

std::optional<std::string> xmp_from_app1(const JpegSegment& segment) {
  if (segment.marker != kApp1 || segment.data.size() < kXmpApp1Id.size() + 1) return std::nullopt;
  std::string_view data(reinterpret_cast<const char*>(segment.data.data()), segment.data.size());
  if (!data.starts_with(kXmpApp1Id)) return std::nullopt;
  std::string_view packet = data.substr(kXmpApp1Id.size() + 1);
  if (!utf8::is_valid(packet)) return std::nullopt;
  return std::string(packet);
}

std::string xmp_segments(const std::vector<JpegSegment>& segments) {
  std::string joined;
  for (const auto& s : segments) {
    if (auto packet = xmp_from_app1(s)) joined += *packet;
  }
  return joined;
}

Result<void> JpegHandler::save_pryv_store(const std::filesystem::path& path,
                                          std::span<const std::uint8_t> store) {
  return rewrite_file_stores(path, store);
}

Result<void> JpegHandler::patch_pryv_store(const std::filesystem::path& path,
                                           std::span<const std::uint8_t> store) {
  auto file = FileStream::open(path, FileStream::Mode::ReadWrite);
  if (!file) return fail(std::move(file.error()));
  const std::vector<StorePiece> pieces = store_pieces(store);
  // The refusal a store of another size meets is made on the first bytes, before the walk
  // through the whole file.
  std::array<std::uint8_t, 4> first;
  std::array<std::uint8_t, 12> next;
  if (!file->seek(2, Stream::Whence::Start) || !file->read_exact(first) || first[0] != 0xFF ||
      !file->seek(4 + endian::load_be<std::uint16_t>(std::span(first).subspan(2)),
                  Stream::Whence::Start) ||
      !file->read_exact(next) || next[0] != 0xFF || next[1] != kApp11 ||
      endian::load_be<std::uint16_t>(std::span(next).subspan(2)) !=
          pieces.front().data_length() + 2 ||
      !std::ranges::equal(std::span(next).subspan(4), pieces.front().header)) {
    return fail(patch_mismatch());
  }
  auto layout = scan_jpeg(*file, kMinStoreStart);
  if (!layout || !layout->as_encoded) return fail(patch_mismatch());

  // The segments a full save takes out, found as it finds them.
  const std::vector<std::size_t> found = store_segment_indices(*layout);
  if (found.size() != pieces.size()) return fail(patch_mismatch());
  for (std::size_t z = 0; z < pieces.size(); ++z) {
    const SegmentHead& head = layout->segments[found[z]];
    if (found[z] != z + 1 || head.data_length != pieces[z].data_length() ||
        !std::ranges::equal(std::span(head.prefix).first(8), pieces[z].header)) {
      return fail(patch_mismatch());
    }
  }
  for (std::size_t z = 0; z < pieces.size(); ++z) {
    const SegmentHead& head = layout->segments[found[z]];
    auto at = file->seek(static_cast<std::int64_t>(head.data_at + pieces[z].header.size()),
                         Stream::Whence::Start);
    if (!at) return fail(std::move(at.error()));
    if (auto r = file->write_all(pieces[z].repeated); !r) return r;
    if (auto r = file->write_all(pieces[z].piece); !r) return r;
  }
  return {};
}

namespace {

// The placeholder's "c2pa" lands where a store's description type does, so the locator reports
// it as the store.
std::vector<std::uint8_t> placeholder_store() {
  std::vector<std::uint8_t> placeholder(50, 0);
  std::ranges::copy(std::string_view("c2pa"), placeholder.begin() + 16);
  return placeholder;
}

// The file scanned, and its locations; `layout` is empty when it is not a JPEG.
Result<std::vector<ObjectLocation>> located(Stream& file, JpegLayout& layout) {
  std::vector<std::uint8_t> start(kRecogniseLength);
  auto read = file.read(start);
  if (!read) return fail(std::move(read.error()));
  start.resize(*read);
  if (recognise(start) != ContentKind::Jpeg) return fail(Error::Kind::UnsupportedType);
  auto scanned = scan_jpeg(file, kMinStoreStart);
  if (!scanned) return fail(could_not_parse());
  layout = std::move(*scanned);
  return locations_of(layout);
}

// Another application's APP11 segments (JPEG XT, gain maps) are no store: only a store already in
// the file makes the placeholder unneeded. Without one, the save flow's first hashing pass would
// find nothing to exclude and its second would have no binding to replace.
bool has_store(const std::vector<ObjectLocation>& locations) {
  return std::ranges::any_of(
      locations, [](const ObjectLocation& l) { return l.kind == ObjectKind::ManifestStore; });
}

}  // namespace

Result<std::vector<ObjectLocation>> JpegHandler::object_locations(
    const std::filesystem::path& path) {
  auto file = FileStream::open(path, FileStream::Mode::ReadWrite);
  if (!file) return fail(std::move(file.error()));
  JpegLayout layout;
  auto found = located(*file, layout);
  if (!found || has_store(*found)) return found;
  auto written = rewrite_stores(path, *file, layout, placeholder_store());
  if (!written) return fail(std::move(written.error()));
  return locations_of(*written);
}

Result<PlannedLocations> JpegHandler::planned_object_locations(const std::filesystem::path& path) {
  // Opened for writing, as object_locations opens it, so that the same files are refused.
  auto file = FileStream::open(path, FileStream::Mode::ReadWrite);
  if (!file) return fail(std::move(file.error()));
  JpegLayout layout;
  auto found = located(*file, layout);
  if (!found) return fail(std::move(found.error()));
  if (has_store(*found)) return PlannedLocations{std::move(*found), std::nullopt};
  const std::vector<std::uint8_t> placeholder = placeholder_store();
  const StorePlan plan(layout, placeholder);
  // Segments are written back as they were unless fill bytes stood before a marker, and a
  // trailer's offsets change with the store's length.
  auto offsets_move = has_offset_trailer(*file, layout.trailer_at);
  if (!offsets_move) return fail(std::move(offsets_move.error()));
  return PlannedLocations{
      locations_of(plan.written()), plan.written().length,
      layout.as_encoded && store_segment_indices(layout).empty() && !*offsets_move};
}

Result<void> JpegHandler::remove_pryv_store(const std::filesystem::path& path) {
  return rewrite_file_stores(path, std::nullopt);
}

Result<std::vector<std::uint8_t>> JpegHandler::read_pryv_store_from(Stream& stream) {
  if (auto r = stream.seek(0, Stream::Whence::Start); !r) return fail(std::move(r.error()));
  auto head = leading_bytes(stream);
  if (!head) return fail(std::move(head.error()));
  switch (recognise(*head)) {
    case ContentKind::Png:
    case ContentKind::WebP:
      return fail(unknown_format());
    case ContentKind::Unknown:
      return fail(Error::Kind::UnsupportedType);
    case ContentKind::Jpeg:
      break;
  }

  std::vector<std::uint8_t> store;
  StoreWalk walk;
  bool found = false;
  bool too_many = false;
  // Only APP11 segments can start or continue a store, so the walk never needs the others.
  auto scanned = scan_jpeg(
      stream, [](std::uint8_t marker) { return marker == kApp11; },
      [&](JpegSegment&& s) {
        if (too_many) return;
        switch (walk.classify(s, kMinStoreStartRead)) {
          case StoreWalk::Role::Continuation:
            // Gaps in the numbering are accepted; a repeated or falling number ends the store.
            if (sequence_of(s) > walk.count()) {
              store.insert(store.end(), s.data.begin() + kLaterPieceAt, s.data.end());
              walk.joined();
            } else {
              walk.end_store();
            }
            break;
          case StoreWalk::Role::Start:
            if (found) too_many = true;
            found = true;
            store.insert(store.end(), s.data.begin() + kFirstPieceAt, s.data.end());
            break;
          case StoreWalk::Role::None:
            break;
        }
      });
  if (!scanned) return fail(std::move(scanned.error()));
  if (!*scanned) return fail(could_not_parse());
  if (too_many) return fail(Error::Kind::TooManyManifestStores);
  if (store.empty()) return fail(Error::Kind::JumbfNotFound);
  return store;
}

std::optional<std::string> JpegHandler::read_xmp(Stream& stream) {
  std::string joined;
  auto scanned = scan_jpeg(
      stream, [](std::uint8_t marker) { return marker == kApp1; },
      [&joined](JpegSegment&& s) {
        if (auto packet = xmp_from_app1(s)) joined += *packet;
      });
  if (!scanned || !*scanned) return std::nullopt;
  return joined;
}

}  // namespace c2pa::jpeg_io
