#include "asset_handlers/jpeg_io.hpp"

#include <algorithm>
#include <string_view>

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

// The identifier of the main XMP packet in APP1, as the XMP standard gives it.
constexpr std::string_view kXmpApp1Id = "http://ns.adobe.com/xap/1.0/";

Error could_not_parse() { return Error(Error::Kind::InvalidAsset, "Could not parse input JPEG"); }
Error unknown_format() { return Error(Error::Kind::InvalidAsset, "Unknown image format"); }
Error write_error() { return Error(Error::Kind::InvalidAsset, "JPEG write error"); }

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

Result<JpegImage> parse_for_edit(std::span<const std::uint8_t> content) {
  auto image = parse_jpeg(content);
  if (!image) return fail(Error::Kind::EmbeddingError);
  return std::move(*image);
}

Result<std::vector<std::uint8_t>> encode_for_edit(const JpegImage& image) {
  auto bytes = encode_jpeg(image);
  if (!bytes) return fail(write_error());
  return std::move(*bytes);
}

}  // namespace

void remove_c2pa_segments(std::vector<JpegSegment>& segments) {
  StoreWalk walk;
  std::erase_if(segments, [&walk](const JpegSegment& s) {
    switch (walk.classify(s, kMinStoreStart)) {
      case StoreWalk::Role::Continuation:
        walk.joined();
        return true;
      case StoreWalk::Role::Start:
        return true;
      case StoreWalk::Role::None:
        return false;
    }
    return false;
  });
}

Result<std::vector<std::uint8_t>> write_c2pa_segments(std::span<const std::uint8_t> content,
                                                      std::span<const std::uint8_t> store) {
  auto image = parse_for_edit(content);
  if (!image) return fail(std::move(image.error()));
  remove_c2pa_segments(image->segments);

  std::size_t pieces =
      std::max<std::size_t>(1, (store.size() + kMaxStorePerSegment - 1) / kMaxStorePerSegment);
  std::vector<JpegSegment> added;
  for (std::size_t z = 1; z <= pieces; ++z) {
    JpegSegment s{.marker = kApp11};
    s.data = {'J', 'P', 0x02, 0x11};
    endian::append_be<std::uint32_t>(s.data, static_cast<std::uint32_t>(z));
    if (z >= 2) s.data.insert(s.data.end(), store.begin(), store.begin() + 8);
    std::size_t first = (z - 1) * kMaxStorePerSegment;
    std::size_t last = std::min(store.size(), z * kMaxStorePerSegment);
    if (first < last) s.data.insert(s.data.end(), store.begin() + first, store.begin() + last);
    added.push_back(std::move(s));
  }
  // The store follows the first segment (JFIF or Exif must stay first). A file with no other
  // segment at all takes it right after the start-of-image marker.
  auto at = image->segments.begin() + (image->segments.empty() ? 0 : 1);
  image->segments.insert(at, std::make_move_iterator(added.begin()),
                         std::make_move_iterator(added.end()));
  return encode_for_edit(*image);
}

std::vector<ObjectLocation> jpeg_object_locations(const JpegImage& image) {
  std::vector<ObjectLocation> locations;
  std::uint64_t offset = 2;
  StoreWalk walk;
  for (const auto& s : image.segments) {
    std::uint64_t size = s.file_size();
    if (s.marker == kApp1) {
      locations.push_back({offset, size, ObjectKind::Xmp});
    } else if (s.marker == kApp11 && s.data.size() < kMinSegment) {
      // Too short to be anyone's JUMBF: not reported at all.
    } else {
      auto role = walk.classify(s, kMinStoreStart);
      if (role == StoreWalk::Role::Continuation) walk.joined();
      locations.push_back(
          {offset, size,
           role == StoreWalk::Role::None ? ObjectKind::Other : ObjectKind::ManifestStore});
    }
    offset += size;
  }
  return locations;
}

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
  auto content = utils::read_file_for_rewrite(path);
  if (!content) return fail(std::move(content.error()));
  auto rewritten = write_c2pa_segments(*content, store);
  if (!rewritten) return fail(std::move(rewritten.error()));
  return utils::replace_file(path, *rewritten);
}

Result<std::vector<ObjectLocation>> JpegHandler::object_locations(
    const std::filesystem::path& path) {
  auto content = utils::read_file_for_rewrite(path);
  if (!content) return fail(std::move(content.error()));
  if (recognise(*content) != ContentKind::Jpeg) return fail(Error::Kind::UnsupportedType);
  auto image = parse_jpeg(*content);
  if (!image) return fail(could_not_parse());

  // Another application's APP11 segments (JPEG XT, gain maps) are no store: only a store already
  // in the file makes the placeholder unneeded. Without one, the save flow's first hashing pass
  // would find nothing to exclude and its second would have no binding to replace.
  auto located = jpeg_object_locations(*image);
  const bool has_store = std::ranges::any_of(
      located, [](const ObjectLocation& l) { return l.kind == ObjectKind::ManifestStore; });
  if (!has_store) {
    // The placeholder's "c2pa" lands where a store's description type does, so the locator
    // below reports it as the store.
    std::vector<std::uint8_t> placeholder(50, 0);
    std::ranges::copy(std::string_view("c2pa"), placeholder.begin() + 16);
    auto rewritten = write_c2pa_segments(*content, placeholder);
    if (!rewritten) return fail(std::move(rewritten.error()));
    if (auto r = utils::replace_file(path, *rewritten); !r) return fail(std::move(r.error()));
    image = parse_jpeg(*rewritten);
    if (!image) return fail(Error::other(image.error()));
    located = jpeg_object_locations(*image);
  }
  return located;
}

Result<void> JpegHandler::remove_pryv_store(const std::filesystem::path& path) {
  auto content = utils::read_file_for_rewrite(path);
  if (!content) return fail(std::move(content.error()));
  auto image = parse_for_edit(*content);
  if (!image) return fail(std::move(image.error()));
  remove_c2pa_segments(image->segments);
  auto bytes = encode_for_edit(*image);
  if (!bytes) return fail(std::move(bytes.error()));
  return utils::replace_file(path, *bytes);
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
