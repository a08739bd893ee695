/*
 * Moves bytes through one stream interface, over open files and over bytes held in memory. The
 * base class builds exact reads, length and read-to-end out of seeking and plain reads. A file
 * stream keeps its position in the kernel's descriptor, the memory ones in a member that shared
 * helpers advance. A copy between two file streams goes to the kernel first; what that leaves of
 * the count passes to a buffered loop, which carries on from the positions both streams then have.
 * Failures come back as results, and may leave a stream part of the way through.
 */
#include "c2pa/stream.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <limits>
#include <new>
#include <optional>
#include <string>

#include "c2pa/utils/work_stop.hpp"

namespace c2pa {

namespace {

Error io_fail(int code) { return Error::from_io(IoError::from_errno(code)); }

// Shared by the exact reads and the kernel copy, so a source that ends too soon gives the same
// error whichever path met it.
Error early_end() {
  return Error::from_io(IoError::custom(IoErrorKind::UnexpectedEof, "failed to fill whole buffer"));
}

// Seeking and reading in bytes held in memory, `position` being the stream's.
Result<std::uint64_t> seek_in(std::uint64_t size, std::uint64_t& position, std::int64_t offset,
                              Stream::Whence whence) {
  // The offset counts from the base chosen here: with 10 bytes, End and -3 give position 7.
  std::int64_t base = whence == Stream::Whence::Start     ? 0
                      : whence == Stream::Whence::Current ? static_cast<std::int64_t>(position)
                                                          : static_cast<std::int64_t>(size);
  // Tested before the sum is made, since signed overflow is undefined. From position 4, Current
  // and -5 would land before the start and is refused, with the position left as it was.
  if ((offset < 0 && base < -offset) ||
      (offset > 0 && base > std::numeric_limits<std::int64_t>::max() - offset)) {
    return fail(io_fail(EINVAL));
  }
  // A position past the end is allowed: of 10 bytes, Start and 15 give 15. Reads there return
  // nothing.
  position = static_cast<std::uint64_t>(base + offset);
  return position;
}

std::size_t read_from(std::span<const std::uint8_t> bytes, std::uint64_t& position,
                      std::span<std::uint8_t> buffer) {
  // Also keeps the subtraction below from wrapping when a seek went past the end.
  if (position >= bytes.size()) return 0;
  std::size_t n = std::min<std::uint64_t>(buffer.size(), bytes.size() - position);
  if (n == 0) return 0;  // an empty buffer may have no storage at all
  std::memcpy(buffer.data(), bytes.data() + position, n);
  position += n;
  return n;
}

}  // namespace

// The answer for a stream that brings no write of its own.
Result<void> Stream::write(std::span<const std::uint8_t>) {
  return fail(Error::from_io(IoError::custom(IoErrorKind::Other, "stream is not writable")));
}

// A read may give fewer bytes than asked, so this asks again for the rest; zero bytes with some
// still wanted is the end. After a failure the buffer may be partly filled and the position moved.
// An empty buffer succeeds without a read.
Result<void> Stream::read_exact(std::span<std::uint8_t> buffer) {
  while (!buffer.empty()) {
    auto n = read(buffer);
    if (!n) return fail(std::move(n.error()));
    if (*n == 0) {
      return fail(early_end());
    }
    buffer = buffer.subspan(*n);
  }
  return {};
}

Result<void> Stream::read_exact_at(std::uint64_t offset, std::span<std::uint8_t> buffer) {
  // The seek takes a signed offset; a larger value would turn negative in the cast.
  if (offset > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
    return fail(io_fail(EINVAL));
  }
  if (auto r = seek(static_cast<std::int64_t>(offset), Whence::Start); !r) {
    return fail(std::move(r.error()));
  }
  return read_exact(buffer);
}

// Finds the length by seeking to the end, then returns to where the stream stood. A caller sees no
// move unless a seek fails.
Result<std::uint64_t> Stream::length() {
  auto here = position();
  if (!here) return here;
  auto end = seek(0, Whence::End);
  if (!end) return end;
  if (auto back = seek(static_cast<std::int64_t>(*here), Whence::Start); !back) return back;
  return end;
}

Result<std::vector<std::uint8_t>> Stream::read_to_end() {
  auto here = position();
  if (!here) return fail(std::move(here.error()));
  auto end = length();
  if (!end) return fail(std::move(end.error()));
  // The minimum gives zero, not a wrapped difference, when the position is past the end: end 10
  // and position 12 leave 10 - 10.
  std::uint64_t left = *end - std::min(*end, *here);
  std::vector<std::uint8_t> bytes;
  std::uint8_t chunk[65536];
  while (left > 0) {
    auto n = read(
        std::span(chunk, static_cast<std::size_t>(std::min<std::uint64_t>(left, sizeof chunk))));
    if (!n) return fail(std::move(n.error()));
    // A source that got shorter since its length was taken ends the read early, without an error;
    // bytes added since then are not read.
    if (*n == 0) break;
    bytes.insert(bytes.end(), chunk, chunk + *n);
    left -= *n;
  }
  return bytes;
}

namespace {

// 8 MiB, the most asked of the kernel in one call, so that a stop request is noticed between
// pieces.
constexpr std::uint64_t kKernelCopyPiece = std::uint64_t{8} << 20;

// What follows the source's position, up to `count` bytes: a run of data, or a hole that can stay
// one because the destination is written at its end, where a hole reads back as the zeros it
// stands for. None where the file system cannot tell; the positions are left as they were.
struct Run {
  bool hole;
  std::uint64_t length;
};
std::optional<Run> next_run(int from, int to, std::uint64_t count) {
  const off_t at = ::lseek(from, 0, SEEK_CUR);
  const off_t to_at = ::lseek(to, 0, SEEK_CUR);
  struct stat source = {};
  struct stat target = {};
  // A destination that already has bytes beyond its position would show those, not zeros, if a
  // hole were skipped there. At the source's end there is no run to tell of.
  if (at < 0 || to_at < 0 || ::fstat(from, &source) != 0 || ::fstat(to, &target) != 0 ||
      target.st_size > to_at || at >= source.st_size) {
    return std::nullopt;
  }
  std::optional<Run> run;
  off_t data = ::lseek(from, at, SEEK_DATA);
  if (data < 0 && errno == ENXIO) data = source.st_size;  // a hole up to the end
  if (data > at) {
    // Cut to the count: a 4096-byte hole with 1000 bytes left to copy is a run of 1000.
    run = Run{true, std::min(static_cast<std::uint64_t>(data - at), count)};
  } else if (data == at) {
    const off_t hole = ::lseek(from, at, SEEK_HOLE);
    if (hole > at) run = Run{false, std::min(static_cast<std::uint64_t>(hole - at), count)};
  }
  // The searches for data and holes move the source's position, and the copy reads from that
  // position.
  if (::lseek(from, at, SEEK_SET) != at) return std::nullopt;
  return run;
}

// Leaves the destination's next `length` bytes a hole, as the source's are.
Result<void> skip_hole(int from, int to, std::uint64_t length) {
  const auto step = static_cast<off_t>(length);
  const off_t end = ::lseek(to, step, SEEK_CUR);
  // Seeking alone does not make a file longer, so a hole at the very end would be lost from its
  // size. Nothing is cut off, because next_run() offers a hole only where the destination ends at
  // or before its position.
  if (end < 0 || ::lseek(from, step, SEEK_CUR) < 0 || ::ftruncate(to, end) != 0) {
    return fail(io_fail(errno));
  }
  return {};
}

// Between two open files the kernel moves the bytes itself, with no pass through a buffer here;
// a sparse file's holes stay holes. Leaves `count` at what is left for the buffered copy where
// the kernel cannot copy between these two (other file systems on old kernels, pipes, a file
// opened for appending).
Result<void> kernel_copy(FileStream& from, FileStream& to, std::uint64_t& count) {
  while (count > 0) {
    if (utils::work_stop_requested()) return fail(utils::work_stopped());
    std::uint64_t want = std::min(count, kKernelCopyPiece);
    if (auto run = next_run(from.fd(), to.fd(), count)) {
      // A hole is passed in one step, whatever its length, since no bytes move.
      if (run->hole) {
        if (auto r = skip_hole(from.fd(), to.fd(), run->length); !r) return r;
        count -= run->length;
        continue;
      }
      // Stops the piece where the data ends, so that the next turn can find the hole after it.
      want = std::min(want, run->length);
    }
    // With null offsets the kernel uses and advances both files' own positions, which is what lets
    // the buffered copy take over midway.
    const ssize_t n =
        ::copy_file_range(from.fd(), nullptr, to.fd(), nullptr, static_cast<std::size_t>(want), 0);
    if (n > 0) {
      count -= static_cast<std::uint64_t>(n);
    } else if (n == 0) {
      return fail(early_end());
    } else if (errno == EXDEV || errno == EINVAL || errno == ENOSYS || errno == EOPNOTSUPP ||
               errno == EBADF) {
      // Success with a count above zero: copy_bytes() does the rest through its buffer.
      return {};
    } else if (errno != EINTR) {
      return fail(io_fail(errno));
    }
  }
  return {};
}

}  // namespace

Result<void> copy_bytes(Stream& from, Stream& to, std::uint64_t count) {
  auto* in = dynamic_cast<FileStream*>(&from);
  auto* out = dynamic_cast<FileStream*>(&to);
  if (in != nullptr && out != nullptr) {
    if (auto r = kernel_copy(*in, *out, count); !r) return r;
  }
  // Sized by what the kernel left, so a finished copy allocates nothing. For 2.5 MiB left the
  // buffer is 1 MiB and the pieces are 1, 1 and 0.5 MiB.
  std::vector<std::uint8_t> buffer(
      static_cast<std::size_t>(std::min<std::uint64_t>(count, 1 << 20)));
  while (count > 0) {
    if (utils::work_stop_requested()) return fail(utils::work_stopped());
    std::span<std::uint8_t> piece(
        buffer.data(), static_cast<std::size_t>(std::min<std::uint64_t>(count, buffer.size())));
    // An exact read makes a source shorter than the count an error; pieces written before it stay
    // in the destination.
    if (auto r = from.read_exact(piece); !r) return r;
    if (auto r = to.write_all(piece); !r) return r;
    count -= piece.size();
  }
  return {};
}

Result<FileStream> FileStream::open(const std::filesystem::path& path, Mode mode) {
  // The system reads a name up to its first NUL, which names another file; a name from JSON may
  // hold one ("\u0000").
  if (path.native().find('\0') != std::string::npos) {
    return fail(Error::from_io(
        IoError::custom(IoErrorKind::InvalidInput, "file name contained an unexpected NUL byte")));
  }
  // A FIFO named where a file is expected must not hold the thread until some writer appears;
  // for regular files the flag changes nothing.
  int fd = ::open(path.c_str(),
                  (mode == Mode::Read ? O_RDONLY : O_RDWR) | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) return fail(io_fail(errno));
  return FileStream(fd);
}

Result<std::vector<std::uint8_t>> read_regular_file(const std::filesystem::path& path,
                                                    std::uint64_t max_size) {
  auto file = FileStream::open(path);
  if (!file) return fail(std::move(file.error()));
  struct stat status = {};
  // Asked of the open descriptor, not the path, so the checks and the read concern the same file
  // even if the name is replaced meanwhile.
  if (::fstat(file->fd(), &status) != 0) return fail(io_fail(errno));
  if (!S_ISREG(status.st_mode)) {
    return fail(Error::from_io(
        IoError::custom(IoErrorKind::InvalidInput, "Not a regular file: " + path.string())));
  }
  const auto size = static_cast<std::uint64_t>(status.st_size);
  // Checked before the allocation, which the file's size would otherwise decide.
  if (size > max_size) {
    return fail(Error::from_io(IoError::custom(IoErrorKind::InvalidData,
                                               "The file " + path.string() +
                                                   " is too large: " + std::to_string(size) +
                                                   " bytes, at most " + std::to_string(max_size))));
  }
  std::vector<std::uint8_t> bytes;
  try {
    bytes.resize(static_cast<std::size_t>(size));
  } catch (const std::bad_alloc&) {
    return fail(io_fail(ENOMEM));
  }
  // A file that changes while it is read gives what it held up to its size when looked at.
  std::size_t got = 0;
  while (got < bytes.size()) {
    auto n = file->read(std::span(bytes).subspan(got));
    if (!n) return fail(std::move(n.error()));
    if (*n == 0) break;
    got += *n;
  }
  // Drops the zeros that stand for bytes the file no longer had.
  bytes.resize(got);
  return bytes;
}

Result<FileStream> FileStream::create_new(const std::filesystem::path& path) {
  // Fails if the name exists, even as a link, so an existing file is never opened or emptied. Only
  // the owner gets access.
  int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (fd < 0) return fail(io_fail(errno));
  return FileStream(fd);
}

// Closes the descriptor held so far and takes the other's, leaving -1 there so that it is closed
// once. Without the self check, a stream assigned to itself would lose its file.
FileStream& FileStream::operator=(FileStream&& other) noexcept {
  if (this != &other) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = other.fd_;
    other.fd_ = -1;
  }
  return *this;
}

FileStream::~FileStream() {
  if (fd_ >= 0) ::close(fd_);
}

Result<std::uint64_t> FileStream::seek(std::int64_t offset, Whence whence) {
  int how = whence == Whence::Start ? SEEK_SET : whence == Whence::Current ? SEEK_CUR : SEEK_END;
  off_t pos = ::lseek(fd_, static_cast<off_t>(offset), how);
  if (pos < 0) return fail(io_fail(errno));
  return static_cast<std::uint64_t>(pos);
}

Result<std::size_t> FileStream::read(std::span<std::uint8_t> buffer) {
  // Repeats only when a signal interrupted the call. A short count is passed on as it is, and zero
  // means the end.
  for (;;) {
    ssize_t n = ::read(fd_, buffer.data(), buffer.size());
    if (n >= 0) return static_cast<std::size_t>(n);
    if (errno != EINTR) return fail(io_fail(errno));
  }
}

// Reads at the offset without moving the file's position, unlike the base version, which leaves it
// after the bytes read.
Result<void> FileStream::read_exact_at(std::uint64_t offset, std::span<std::uint8_t> buffer) {
  while (!buffer.empty()) {
    // Checked on each turn, as the offset grows with every partial read.
    if (offset > static_cast<std::uint64_t>(std::numeric_limits<off_t>::max())) {
      return fail(io_fail(EINVAL));
    }
    ssize_t n = ::pread(fd_, buffer.data(), buffer.size(), static_cast<off_t>(offset));
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail(io_fail(errno));
    }
    if (n == 0) return fail(early_end());
    buffer = buffer.subspan(static_cast<std::size_t>(n));
    offset += static_cast<std::uint64_t>(n);
  }
  return {};
}

// The system may take only part of the bytes, so the rest is offered again until none is left. A
// failure can come after some were written.
Result<void> FileStream::write(std::span<const std::uint8_t> bytes) {
  while (!bytes.empty()) {
    ssize_t n = ::write(fd_, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail(io_fail(errno));
    }
    bytes = bytes.subspan(static_cast<std::size_t>(n));
  }
  return {};
}

Result<void> FileStream::sync() {
  if (::fsync(fd_) != 0) return fail(io_fail(errno));
  return {};
}

// The position stays where it was, even if that is now past the end; a file made longer reads as
// zeros in the new part.
Result<void> FileStream::truncate(std::uint64_t size) {
  if (::ftruncate(fd_, static_cast<off_t>(size)) != 0) return fail(io_fail(errno));
  return {};
}

Result<std::uint64_t> MemoryStream::seek(std::int64_t offset, Whence whence) {
  return seek_in(bytes_.size(), position_, offset, whence);
}

Result<std::size_t> MemoryStream::read(std::span<std::uint8_t> buffer) {
  return read_from(bytes_, position_, buffer);
}

Result<void> MemoryStream::write(std::span<const std::uint8_t> bytes) {
  // Writing nothing after a seek past the end must not make the stream longer.
  if (bytes.empty()) return {};
  // Compared by subtraction, because position plus size could wrap round and pass.
  if (position_ > bytes_.max_size() - bytes.size()) return fail(io_fail(EFBIG));
  std::size_t end = static_cast<std::size_t>(position_) + bytes.size();
  // Grows only when the write passes the end. With 10 bytes, 5 written at position 8 replace two
  // and add three; at position 15 the gap from 10 to 14 is filled with zeros.
  if (end > bytes_.size()) bytes_.resize(end);
  std::memcpy(bytes_.data() + position_, bytes.data(), bytes.size());
  position_ = end;
  return {};
}

Result<std::uint64_t> ByteViewStream::seek(std::int64_t offset, Whence whence) {
  return seek_in(bytes_.size(), position_, offset, whence);
}

Result<std::size_t> ByteViewStream::read(std::span<std::uint8_t> buffer) {
  return read_from(bytes_, position_, buffer);
}

}  // namespace c2pa
