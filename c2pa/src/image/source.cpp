/*
 * Serves bytes by offset from memory, from a file or from a window of another source, and reads
 * them forward through a buffer. A source's read_at may return fewer bytes than asked and gives 0
 * at its end; read_exact_at repeats it until the span is full and turns that 0 into an error.
 * SourceReader holds one piece of its source and a position: skip and seek move only the position,
 * and the piece is refilled once a read finds the position outside it.
 */
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <limits>

#include "image.hpp"

namespace c2pa::image {

namespace {

constexpr std::size_t kReaderPiece = 64 * 1024;

}  // namespace

Error end_of_file(ImageFormat format) { return decoding_error(format, "unexpected end of file"); }

Result<void> Source::read_exact_at(std::uint64_t offset, std::span<std::uint8_t> out,
                                   ImageFormat format) {
  while (!out.empty()) {
    auto n = read_at(offset, out);
    if (!n) return fail(std::move(n.error()));
    if (*n == 0) return fail(end_of_file(format));
    offset += *n;
    out = out.subspan(*n);
  }
  return {};
}

Result<std::vector<std::uint8_t>> Source::read_all(ImageFormat format, std::uint64_t offset) {
  // Checked before the subtraction, which would wrap for an offset past the end.
  if (offset > size()) return fail(end_of_file(format));
  const std::uint64_t length = size() - offset;
  std::vector<std::uint8_t> bytes;
  if (length > std::numeric_limits<std::size_t>::max() ||
      !try_resize(bytes, static_cast<std::size_t>(length))) {
    return fail(image_error(ImageErrorKind::Limits, "The image file is too large"));
  }
  if (auto read = read_exact_at(offset, bytes, format); !read) return fail(std::move(read.error()));
  return bytes;
}

Result<std::size_t> MemorySource::read_at(std::uint64_t offset, std::span<std::uint8_t> out) {
  if (stop_requested()) return fail(stopped_error());
  if (offset >= data_.size()) return 0;
  // The minimum is taken in 64 bits, so the cast cannot cut off a large remainder.
  const auto n =
      static_cast<std::size_t>(std::min<std::uint64_t>(out.size(), data_.size() - offset));
  std::memcpy(out.data(), data_.data() + offset, n);
  return n;
}

Result<std::size_t> FileSource::read_at(std::uint64_t offset, std::span<std::uint8_t> out) {
  if (stop_requested()) return fail(stopped_error());
  // What the file held when it was opened is the picture; growth since is not read.
  if (offset >= size_) return 0;
  const auto want = static_cast<std::size_t>(std::min<std::uint64_t>(out.size(), size_ - offset));
  for (;;) {
    const ssize_t n = ::pread(fd_, out.data(), want, static_cast<off_t>(offset));
    // A file cut short since it was opened gives 0 here, which read_exact_at reports as the end.
    if (n >= 0) return static_cast<std::size_t>(n);
    // A signal can interrupt the call before it reads anything; the same read is then tried again.
    if (errno != EINTR) {
      return fail(
          image_error(ImageErrorKind::IoError, Error::from_io(IoError::from_errno(errno)).fmt()));
    }
  }
}

// Clamps the window to the outer source: of 100 bytes, offset 90 and length 50 leave 10, and
// offset 120 leaves none. The length uses offset_, which must therefore be initialised first.
SubSource::SubSource(Source& outer, std::uint64_t offset, std::uint64_t length)
    : outer_(outer),
      offset_(std::min(offset, outer.size())),
      length_(std::min(length, outer.size() - offset_)) {}

Result<std::size_t> SubSource::read_at(std::uint64_t offset, std::span<std::uint8_t> out) {
  if (offset >= length_) return 0;
  const auto n = static_cast<std::size_t>(std::min<std::uint64_t>(out.size(), length_ - offset));
  return outer_.read_at(offset_ + offset, out.first(n));
}

SourceReader::SourceReader(Source& source, ImageFormat format, std::uint64_t start)
    : source_(source), format_(format), position_(std::min(start, source.size())) {}

Result<void> SourceReader::fill() {
  if (buffer_.empty() && !try_resize(buffer_, kReaderPiece)) {
    return fail(image_error(ImageErrorKind::Limits, "out of memory"));
  }
  buffer_start_ = position_;
  // Emptied before the read, so that a failure does not leave old bytes passing for those at the
  // new start.
  buffered_ = 0;
  auto n = source_.read_at(position_, buffer_);
  if (!n) return fail(std::move(n.error()));
  buffered_ = *n;
  return {};
}

Result<void> SourceReader::read(std::span<std::uint8_t> out) {
  while (!out.empty()) {
    // With 1000 bytes still buffered, a read of 100000 copies those first, then takes the other
    // 99000 directly.
    if (position_ < buffer_start_ || position_ >= buffer_start_ + buffered_) {
      // A large read goes straight into its destination.
      if (out.size() >= kReaderPiece) {
        if (auto read = source_.read_exact_at(position_, out, format_); !read) return read;
        position_ += out.size();
        return {};
      }
      if (auto filled = fill(); !filled) return filled;
      if (buffered_ == 0) return fail(end_of_file(format_));
    }
    const auto at = static_cast<std::size_t>(position_ - buffer_start_);
    const std::size_t n = std::min(out.size(), buffered_ - at);
    std::memcpy(out.data(), buffer_.data() + at, n);
    position_ += n;
    out = out.subspan(n);
  }
  return {};
}

// The end is an empty optional here, not the error that read gives.
Result<std::optional<std::uint8_t>> SourceReader::next() {
  if (position_ >= source_.size()) return std::optional<std::uint8_t>();
  if (position_ < buffer_start_ || position_ >= buffer_start_ + buffered_) {
    if (auto filled = fill(); !filled) return fail(std::move(filled.error()));
    if (buffered_ == 0) return std::optional<std::uint8_t>();
  }
  return std::optional<std::uint8_t>(
      buffer_[static_cast<std::size_t>(position_++ - buffer_start_)]);
}

Result<void> SourceReader::skip(std::uint64_t count) {
  // Comparing before adding keeps a huge count from wrapping the position.
  if (count > remaining()) return fail(end_of_file(format_));
  position_ += count;
  return {};
}

Result<void> SourceReader::seek(std::uint64_t position) {
  // The end itself is a valid position.
  if (position > source_.size()) return fail(end_of_file(format_));
  position_ = position;
  return {};
}

}  // namespace c2pa::image
