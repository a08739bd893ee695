/*
 * Splits a JPEG into marker segments and puts it back together, either whole in memory or through
 * streams. The in-memory pair copies every byte into an image and writes it out again. The
 * streaming pair first records offsets, lengths and short prefixes, then copies the bytes from the
 * source by those records, so the source must stay unchanged between the two. A third scan hands
 * chosen segments to a callback and passes over the rest. The parsers share one grammar: start
 * marker, segments, coded data after each start-of-scan, end marker, and two buffered readers keep
 * memory use bounded for the streams.
 */
#include "asset_handlers/jpeg_segments.hpp"

#include <algorithm>
#include <cstring>

#include "asset_handlers/jpeg_trailer.hpp"
#include "c2pa/endian.hpp"

namespace c2pa::jpeg_io {

namespace {

constexpr std::uint8_t kSoi = 0xD8;
constexpr std::uint8_t kEoi = 0xD9;
constexpr std::uint8_t kSos = 0xDA;
constexpr std::uint8_t kTem = 0x01;
constexpr std::uint8_t kPngSignature[] = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};

bool is_restart(std::uint8_t marker) { return marker >= 0xD0 && marker <= 0xD7; }

bool starts_with(std::span<const std::uint8_t> content, std::size_t at, std::string_view text) {
  return content.size() >= at + text.size() &&
         std::equal(text.begin(), text.end(), content.begin() + static_cast<std::ptrdiff_t>(at),
                    [](char a, std::uint8_t b) { return static_cast<std::uint8_t>(a) == b; });
}

// The end of the coded data that starts at `pos`: the first marker other than a stuffed zero
// byte or a restart marker. Fill bytes before that marker stay with the coded data.
std::size_t entropy_end(std::span<const std::uint8_t> b, std::size_t pos) {
  // For 12 FF 00 34 FF D0 56 FF D9 from position 0, the stuffed FF 00 and the restart FF D0 are
  // stepped over in pairs and the result is 7, the index of the FF before D9.
  while (pos < b.size()) {
    // An FF that is the last byte has no partner to judge it by, so it counts as coded data and
    // the result is b.size().
    if (b[pos] != 0xFF || pos + 1 >= b.size()) {
      ++pos;
      continue;
    }
    std::uint8_t next = b[pos + 1];
    if (next == 0x00 || is_restart(next)) {
      pos += 2;
    } else if (next == 0xFF) {
      // Only one byte is passed, because the second FF may itself begin the marker: FF FF D9 ends
      // at the second FF.
      ++pos;
    } else {
      return pos;
    }
  }
  return pos;
}

// Buffered reading up to a fixed end of the stream, with the stream's own position always at
// the end of what is buffered.
class BoundedReader {
 public:
  // The stream must stand at position 0, since offset_ starts there; length_from_start leaves it
  // so.
  BoundedReader(Stream& stream, std::uint64_t end) : stream_(stream), end_(end) {}

  const std::uint8_t* data() const { return buffer_.data() + head_; }
  std::size_t available() const { return tail_ - head_; }
  // Bytes from the reading position to the end.
  std::uint64_t remaining() const { return end_ - offset_; }
  void consume(std::size_t n) {
    head_ += n;
    offset_ += n;
  }

  // At least `n` (at most the buffer's size) bytes buffered, unless the end comes first.
  Result<void> fill(std::size_t n) {
    if (available() >= n) return {};
    // Unread bytes move to the front so that the rest of the buffer is free. The two ranges can
    // overlap, hence memmove, and pointers taken from data() earlier no longer point at the same
    // bytes.
    std::memmove(buffer_.data(), data(), available());
    tail_ = available();
    head_ = 0;
    while (tail_ < n) {
      // With head_ at 0, offset_ + tail_ is the stream's position. For an end of 100000, offset_
      // 60000 and tail_ 5536, 34464 bytes are unread, and that is also the read size, as 60000
      // bytes of buffer are free.
      const std::uint64_t unread = end_ - offset_ - tail_;
      if (unread == 0) break;
      auto got = stream_.read(std::span(buffer_).subspan(
          tail_, static_cast<std::size_t>(std::min<std::uint64_t>(unread, kBufferSize - tail_))));
      if (!got) return fail(std::move(got.error()));
      if (*got == 0) {
        // Lowering the end keeps remaining() truthful, so later length checks measure against what
        // could really be read.
        end_ = offset_ + tail_;  // the file shrank meanwhile
        break;
      }
      tail_ += *got;
    }
    return {};
  }

  // `n` is at most remaining().
  Result<void> skip(std::uint64_t n) {
    if (n <= available()) {
      consume(static_cast<std::size_t>(n));
      return {};
    }
    // The target lies past the buffer, so what is buffered is dropped. The seek is absolute, from
    // offset_, because the stream itself is already ahead of the reading position.
    offset_ += n;
    head_ = tail_ = 0;
    auto at = stream_.seek(static_cast<std::int64_t>(offset_), Stream::Whence::Start);
    if (!at) return fail(std::move(at.error()));
    return {};
  }

  // `out.size()` is at most remaining().
  Result<void> read(std::span<std::uint8_t> out) {
    const std::size_t buffered = std::min(out.size(), available());
    if (buffered > 0) std::memcpy(out.data(), data(), buffered);
    consume(buffered);
    // If more is wanted than was buffered, the buffer is now empty and the stream stands exactly
    // at offset_, so the remainder goes straight into `out` without passing through the buffer.
    if (auto r = stream_.read_exact(out.subspan(buffered)); !r) return r;
    offset_ += out.size() - buffered;
    return {};
  }

 private:
  static constexpr std::size_t kBufferSize = 1 << 16;
  Stream& stream_;
  std::uint64_t end_;
  std::uint64_t offset_ = 0;  // of data() in the stream
  std::vector<std::uint8_t> buffer_ = std::vector<std::uint8_t>(kBufferSize);
  std::size_t head_ = 0;
  std::size_t tail_ = 0;
};

// Passes over coded data as entropy_end does.
Result<void> skip_entropy(BoundedReader& in) {
  for (;;) {
    // Asking for one byte reads from the stream only when the buffer is empty, and then takes as
    // much as fits, so memchr below works on large runs.
    if (auto r = in.fill(1); !r) return r;
    if (in.available() == 0) return {};
    const void* mark = std::memchr(in.data(), 0xFF, in.available());
    if (mark == nullptr) {
      in.consume(in.available());
      continue;
    }
    in.consume(static_cast<std::size_t>(static_cast<const std::uint8_t*>(mark) - in.data()));
    // The FF may be the last buffered byte; this brings in its successor, and may move both to the
    // front of the buffer.
    if (auto r = in.fill(2); !r) return r;
    if (in.available() < 2) {
      // A lone FF at the end of the stream is consumed, so that the next round finds nothing left
      // and returns.
      in.consume(1);
      continue;
    }
    const std::uint8_t next = in.data()[1];
    if (next == 0x00 || is_restart(next)) {
      in.consume(2);
    } else if (next == 0xFF) {
      in.consume(1);
    } else {
      // The FF is left unconsumed, because the caller's loop expects a marker to start at the
      // reading position.
      return {};
    }
  }
}

// Leaves the stream at its start, which BoundedReader relies on.
Result<std::uint64_t> length_from_start(Stream& stream) {
  auto length = stream.seek(0, Stream::Whence::End);
  if (!length) return length;
  if (auto start = stream.seek(0, Stream::Whence::Start); !start) return start;
  return length;
}

// Random reads of a file that move mostly forward, through one window of bounded size. A read
// that fails ends the file early, and is remembered.
class WindowReader {
 public:
  WindowReader(Stream& stream, std::uint64_t length) : stream_(stream), length_(length) {}

  std::optional<std::uint8_t> at(std::uint64_t pos) {
    // Written as a subtraction after the first test so that it cannot wrap below zero. An empty
    // window fails it for every position.
    if (pos >= window_at_ && pos - window_at_ < window_.size()) return window_[pos - window_at_];
    if (pos >= length_ || failed_) return std::nullopt;
    // The window begins at the requested position and is cut short near the end of the file, since
    // read_exact has to fill all of it.
    window_.resize(static_cast<std::size_t>(std::min<std::uint64_t>(kWindow, length_ - pos)));
    if (!stream_.seek(static_cast<std::int64_t>(pos), Stream::Whence::Start) ||
        !stream_.read_exact(window_)) {
      // With the window empty and failed_ set, every later call gives no value, so the loops built
      // on this function end.
      window_.clear();
      failed_ = true;
      return std::nullopt;
    }
    window_at_ = pos;
    return window_.front();
  }
  bool failed() const { return failed_; }
  std::uint64_t length() const { return length_; }

  // The first 0xFF at or after `pos`, found a window at a time: coded data is most of a file and
  // is passed over on every edit. Where the file ends, or a read failed, when there is none.
  std::uint64_t next_ff(std::uint64_t pos) {
    // This call also loads the window that holds `pos`, which makes the subtraction below valid.
    while (at(pos)) {
      const auto from = static_cast<std::size_t>(pos - window_at_);
      const void* hit = std::memchr(window_.data() + from, 0xFF, window_.size() - from);
      if (hit != nullptr) {
        return window_at_ +
               static_cast<std::uint64_t>(static_cast<const std::uint8_t*>(hit) - window_.data());
      }
      // Goes on at the first byte after the window: one of 65536 bytes at 65536 continues at
      // 131072.
      pos = window_at_ + window_.size();
    }
    return pos;
  }

 private:
  static constexpr std::uint64_t kWindow = 1 << 16;
  Stream& stream_;
  std::uint64_t length_;
  std::vector<std::uint8_t> window_;
  std::uint64_t window_at_ = 0;
  bool failed_ = false;
};

// `entropy_end` over a window.
std::uint64_t entropy_end(WindowReader& b, std::uint64_t pos) {
  for (;;) {
    pos = b.next_ff(pos);
    // Either the file ended or a read failed. The two look alike here; the caller tells them apart
    // through failed().
    if (!b.at(pos)) return pos;
    auto next = b.at(pos + 1);
    if (!next) {
      // The FF has no readable successor. Stepping past it lets the next round stop there,
      // matching the in-memory version's treatment of a final FF.
      ++pos;
    } else if (*next == 0x00 || is_restart(*next)) {
      pos += 2;
    } else if (*next == 0xFF) {
      ++pos;
    } else {
      return pos;
    }
  }
}

}  // namespace

Result<std::vector<std::uint8_t>> leading_bytes(Stream& stream) {
  auto length = length_from_start(stream);
  if (!length) return fail(std::move(length.error()));
  // The vector first serves only to hold the wanted count, at most 16; its contents are replaced
  // from the buffer below, with fewer bytes if the stream ends early.
  std::vector<std::uint8_t> bytes(static_cast<std::size_t>(std::min<std::uint64_t>(*length, 16)));
  BoundedReader in(stream, *length);
  if (auto r = in.fill(bytes.size()); !r) return fail(std::move(r.error()));
  bytes.assign(in.data(), in.data() + std::min(bytes.size(), in.available()));
  // Filling the buffer may have read far beyond 16 bytes, so the stream is rewound for whoever
  // reads it next.
  if (auto start = stream.seek(0, Stream::Whence::Start); !start) {
    return fail(std::move(start.error()));
  }
  return bytes;
}

// Gives an error when the stream fails, false when the bytes break the grammar or stop before the
// end marker, and true at the end marker. Segments are visited as they are found, so `visit` may
// already have run when false or an error comes back. Coded data is not stored in the visited
// segments.
Result<bool> scan_jpeg(Stream& stream, const std::function<bool(std::uint8_t marker)>& wanted,
                       const std::function<void(JpegSegment&&)>& visit) {
  auto length = length_from_start(stream);
  if (!length) return fail(std::move(length.error()));
  BoundedReader in(stream, *length);
  auto filled = [&in](std::size_t n) -> Result<bool> {
    if (auto r = in.fill(n); !r) return fail(std::move(r.error()));
    return in.available() >= n;
  };
  auto have = filled(2);
  // Passes on either the error or the false that means the stream ended too soon.
  if (!have || !*have) return have;
  if (in.data()[0] != 0xFF || in.data()[1] != kSoi) return false;
  in.consume(2);
  for (;;) {
    have = filled(1);
    if (!have || !*have) return have;  // no end-of-image marker
    if (in.data()[0] != 0xFF) return false;
    // Any number of fill bytes may precede the marker code; the first byte that is not FF is the
    // code.
    for (;;) {
      have = filled(1);
      if (!have || !*have) return have;
      if (in.data()[0] != 0xFF) break;
      in.consume(1);
    }
    const std::uint8_t marker = in.data()[0];
    in.consume(1);
    if (marker == kEoi) return true;
    // A stuffed zero has meaning only inside coded data, and a second start marker is not accepted
    // between segments.
    if (marker == 0x00 || marker == kSoi) return false;
    JpegSegment segment;
    segment.marker = marker;
    const bool keep = wanted(marker);
    if (is_restart(marker) || marker == kTem) {
      segment.has_length = false;
    } else {
      have = filled(2);
      if (!have || !*have) return have;
      const std::size_t size = endian::load_be<std::uint16_t>(std::span(in.data(), 2));
      // The size counts its own two bytes, which are still unconsumed here, so it compares
      // directly with remaining(). Size 2 is an empty payload. The check also upholds what read
      // and skip require.
      if (size < 2 || in.remaining() < size) return false;
      in.consume(2);
      if (keep) {
        segment.data.resize(size - 2);
        if (auto r = in.read(segment.data); !r) return fail(std::move(r.error()));
      } else if (auto r = in.skip(size - 2); !r) {
        return fail(std::move(r.error()));
      }
    }
    if (marker == kSos) {
      if (auto r = skip_entropy(in); !r) return fail(std::move(r.error()));
    }
    // Comes after the coded data has been passed, so a stream failure in there means the
    // start-of-scan segment is not visited.
    if (keep) visit(std::move(segment));
  }
}

ContentKind recognise(std::span<const std::uint8_t> content) {
  if (content.size() > 4 && content[0] == 0xFF && content[1] == kSoi && content[2] == 0xFF) {
    return ContentKind::Jpeg;
  }
  if (content.size() > 7 &&
      std::equal(std::begin(kPngSignature), std::end(kPngSignature), content.begin())) {
    return ContentKind::Png;
  }
  // The four bytes between the two tags are a size field and are not looked at. The 16 bytes that
  // leading_bytes can supply are enough for every test here.
  if (content.size() >= 13 && starts_with(content, 0, "RIFF") && starts_with(content, 8, "WEBP")) {
    return ContentKind::WebP;
  }
  return ContentKind::Unknown;
}

// The result holds copies, so it does not depend on `b` afterwards. Whatever follows the end
// marker is kept as the trailer.
std::expected<JpegImage, std::string> parse_jpeg(std::span<const std::uint8_t> b) {
  if (b.size() < 2 || b[0] != 0xFF || b[1] != kSoi) {
    return std::unexpected("missing start-of-image marker");
  }
  JpegImage image;
  std::size_t pos = 2;
  for (;;) {
    if (pos >= b.size()) return std::unexpected("missing end-of-image marker");
    if (b[pos] != 0xFF)
      return std::unexpected("expected a marker at offset " + std::to_string(pos));
    while (pos < b.size() && b[pos] == 0xFF) ++pos;
    if (pos >= b.size()) return std::unexpected("missing end-of-image marker");
    std::uint8_t marker = b[pos++];
    if (marker == kEoi) {
      image.trailer.assign(b.begin() + static_cast<std::ptrdiff_t>(pos), b.end());
      return image;
    }
    if (marker == 0x00 || marker == kSoi) {
      // `pos` has already moved past the code, hence the step back.
      return std::unexpected("unexpected marker at offset " + std::to_string(pos - 1));
    }
    JpegSegment segment;
    segment.marker = marker;
    if (is_restart(marker) || marker == kTem) {
      segment.has_length = false;
    } else {
      if (b.size() - pos < 2) return std::unexpected("truncated segment length");
      std::size_t length = endian::load_be<std::uint16_t>(b.subspan(pos, 2));
      // The length includes its own field. With 00 10 at offset 4, the payload is the 14 bytes at
      // 6 to 19 and parsing goes on at 20.
      if (length < 2 || b.size() - pos < length) {
        return std::unexpected("invalid segment length at offset " + std::to_string(pos));
      }
      segment.data.assign(b.begin() + static_cast<std::ptrdiff_t>(pos + 2),
                          b.begin() + static_cast<std::ptrdiff_t>(pos + length));
      pos += length;
    }
    if (marker == kSos) {
      // Stops at an FF or at the end of the input, so the loop goes on with a marker or reports
      // the missing end. Several scans in one file each keep their own coded data.
      std::size_t end = entropy_end(b, pos);
      segment.entropy.assign(b.begin() + static_cast<std::ptrdiff_t>(pos),
                             b.begin() + static_cast<std::ptrdiff_t>(end));
      pos = end;
    }
    image.segments.push_back(std::move(segment));
  }
}

// Each marker gets a single FF, so fill bytes that stood before a marker between segments are not
// reproduced. Gives nothing when a payload exceeds 65533 bytes, the most a 16-bit length that
// counts itself can express.
std::optional<std::vector<std::uint8_t>> encode_jpeg(const JpegImage& image) {
  std::vector<std::uint8_t> out = {0xFF, kSoi};
  for (const auto& segment : image.segments) {
    out.push_back(0xFF);
    out.push_back(segment.marker);
    if (segment.has_length) {
      if (segment.data.size() > 0xFFFF - 2) return std::nullopt;
      endian::append_be<std::uint16_t>(out, static_cast<std::uint16_t>(segment.data.size() + 2));
    }
    out.insert(out.end(), segment.data.begin(), segment.data.end());
    out.insert(out.end(), segment.entropy.begin(), segment.entropy.end());
  }
  out.push_back(0xFF);
  out.push_back(kEoi);
  out.insert(out.end(), image.trailer.begin(), image.trailer.end());
  return out;
}

std::expected<JpegLayout, std::string> scan_jpeg(Stream& stream, std::size_t prefix_length) {
  auto length = stream.length();
  if (!length) return std::unexpected(length.error().fmt());
  WindowReader b(stream, *length);
  // An absent byte also compares unequal, so an empty or unreadable stream ends here too.
  if (b.at(0) != 0xFF || b.at(1) != kSoi) return std::unexpected("missing start-of-image marker");
  JpegLayout layout;
  std::uint64_t pos = 2;
  for (;;) {
    auto first = b.at(pos);
    // Running out of bytes leaves the loop, and the lines after it decide between a failed read
    // and a file that is cut short.
    if (!first) break;
    if (*first != 0xFF)
      return std::unexpected("expected a marker at offset " + std::to_string(pos));
    std::uint64_t marker_at = pos;
    while (b.at(pos) == 0xFF) ++pos;
    // Encoding writes one FF per marker, so with fill bytes, as in FF FF E1, a rewrite would not
    // give the same bytes.
    if (pos - marker_at > 1) layout.as_encoded = false;
    auto marker = b.at(pos++);
    if (!marker) break;
    if (*marker == kEoi) {
      layout.trailer_at = pos;
      layout.length = b.length();
      return layout;
    }
    if (*marker == 0x00 || *marker == kSoi) {
      return std::unexpected("unexpected marker at offset " + std::to_string(pos - 1));
    }
    SegmentHead head{.marker = *marker};
    if (is_restart(*marker) || *marker == kTem) {
      head.has_length = false;
      head.data_at = pos;
    } else {
      auto high = b.at(pos);
      auto low = b.at(pos + 1);
      if (!high || !low) break;
      const std::uint64_t field = (std::uint64_t{*high} << 8) | *low;
      if (field < 2 || b.length() - pos < field) {
        return std::unexpected("invalid segment length at offset " + std::to_string(pos));
      }
      head.data_at = pos + 2;
      head.data_length = field - 2;
      // Keeps at most prefix_length leading payload bytes, enough to identify a segment without
      // holding it. A shorter payload gives a shorter prefix.
      for (std::uint64_t i = 0; i < std::min<std::uint64_t>(head.data_length, prefix_length); ++i) {
        auto byte = b.at(head.data_at + i);
        if (!byte) break;
        head.prefix.push_back(*byte);
      }
      pos += field;
    }
    if (*marker == kSos) {
      const std::uint64_t end = entropy_end(b, pos);
      // The coded data starts right where the payload ends, so its offset need not be stored.
      head.entropy_length = end - pos;
      pos = end;
    }
    layout.segments.push_back(std::move(head));
  }
  // Checked first, because a failed read also looks like a missing end marker.
  if (b.failed()) return std::unexpected("read error");
  return std::unexpected("missing end-of-image marker");
}

// Each source is either a head, whose bytes are copied from `from`, or a new segment held in
// memory. Both are borrowed pointers and must outlive the call. Output starts at the current
// position of `to`, and a failure midway leaves a partial file there.
Result<void> encode_jpeg_to(Stream& from, const JpegLayout& layout,
                            std::span<const SegmentSource> segments, Stream& to) {
  auto copy_from = [&](std::uint64_t at, std::uint64_t count) -> Result<void> {
    if (count == 0) return {};
    auto r = from.seek(static_cast<std::int64_t>(at), Stream::Whence::Start);
    if (!r) return fail(std::move(r.error()));
    return copy_bytes(from, to, count);
  };
  auto marker = [&](std::uint8_t code) {
    const std::uint8_t bytes[] = {0xFF, code};
    return to.write_all(bytes);
  };
  auto length_field = [&](std::uint64_t data_length) -> Result<void> {
    // 65533 is the largest payload, since the field adds its own two bytes and ends at 65535.
    if (data_length > 0xFFFF - 2) return fail(Error::Kind::EmbeddingError);
    std::uint8_t bytes[2];
    endian::store_be<std::uint16_t>(bytes, static_cast<std::uint16_t>(data_length + 2));
    return to.write_all(bytes);
  };
  if (auto r = marker(kSoi); !r) return r;
  for (const SegmentSource& segment : segments) {
    if (const auto* head = std::get_if<const SegmentHead*>(&segment)) {
      if (auto r = marker((*head)->marker); !r) return r;
      if ((*head)->has_length) {
        if (auto r = length_field((*head)->data_length); !r) return r;
      }
      // Payload and coded data are adjacent in the source, so one copy covers both.
      auto r = copy_from((*head)->data_at, (*head)->data_length + (*head)->entropy_length);
      if (!r) return r;
      continue;
    }
    const JpegSegment& added = *std::get<const JpegSegment*>(segment);
    if (auto r = marker(added.marker); !r) return r;
    if (added.has_length) {
      if (auto r = length_field(added.data.size()); !r) return r;
    }
    if (auto r = to.write_all(added.data); !r) return r;
    if (auto r = to.write_all(added.entropy); !r) return r;
  }
  if (auto r = marker(kEoi); !r) return r;
  // Taken before the trailer is written, while the position is still its start.
  auto trailer_at = to.position();
  if (!trailer_at) return fail(std::move(trailer_at.error()));
  if (auto r = copy_from(layout.trailer_at, layout.length - layout.trailer_at); !r) return r;
  // Added, dropped or resized segments shift the trailer, so both its old and new start are passed
  // on, once its bytes are in place.
  return move_trailer_offsets(to, layout.trailer_at, *trailer_at);
}

}  // namespace c2pa::jpeg_io
