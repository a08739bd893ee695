// Readable, seekable (and sometimes writable) byte streams over files and memory.
#pragma once

#include <cstdint>
#include <filesystem>
#include <span>
#include <vector>

#include "c2pa/error.hpp"

namespace c2pa {

class Stream {
 public:
  enum class Whence { Start, Current, End };

  virtual ~Stream() = default;
  // The new position from the start.
  virtual Result<std::uint64_t> seek(std::int64_t offset, Whence whence) = 0;
  // Up to `buffer.size()` bytes; 0 only at the end of the stream.
  virtual Result<std::size_t> read(std::span<std::uint8_t> buffer) = 0;
  virtual Result<void> write(std::span<const std::uint8_t> bytes);

  // Fills the whole buffer; a stream that ends first is an I/O error of kind UnexpectedEof.
  Result<void> read_exact(std::span<std::uint8_t> buffer);
  // read_exact from `offset`; the position afterwards is unspecified. A file reads it in one call
  // rather than a seek and a read.
  virtual Result<void> read_exact_at(std::uint64_t offset, std::span<std::uint8_t> buffer);
  Result<void> write_all(std::span<const std::uint8_t> bytes) { return write(bytes); }
  Result<std::uint64_t> position() { return seek(0, Whence::Current); }
  // The stream's length; the position is left where it was.
  Result<std::uint64_t> length();
  // Everything from the position to the end that the stream has when called. The buffer grows
  // with what is actually read, so a short stream never costs a large allocation, and a device
  // that never ends (a name that leads to /dev/zero) is read no further than its length says.
  Result<std::vector<std::uint8_t>> read_to_end();
};

// Copies exactly `count` bytes from the position of `from` to the position of `to`, a bounded
// piece at a time; a source that ends first is an I/O error of kind UnexpectedEof.
Result<void> copy_bytes(Stream& from, Stream& to, std::uint64_t count);

// A file opened through the operating system; closed when the stream goes.
class FileStream final : public Stream {
 public:
  enum class Mode { Read, ReadWrite };

  static Result<FileStream> open(const std::filesystem::path& path, Mode mode = Mode::Read);
  // A new file, readable and writable; fails when something already has the name.
  static Result<FileStream> create_new(const std::filesystem::path& path);
  FileStream(FileStream&& other) noexcept : fd_(other.fd_) { other.fd_ = -1; }
  FileStream& operator=(FileStream&& other) noexcept;
  FileStream(const FileStream&) = delete;
  FileStream& operator=(const FileStream&) = delete;
  ~FileStream() override;

  Result<std::uint64_t> seek(std::int64_t offset, Whence whence) override;
  Result<std::size_t> read(std::span<std::uint8_t> buffer) override;
  Result<void> read_exact_at(std::uint64_t offset, std::span<std::uint8_t> buffer) override;
  Result<void> write(std::span<const std::uint8_t> bytes) override;
  // Makes what was written durable.
  Result<void> sync();
  Result<void> truncate(std::uint64_t size);
  int fd() const { return fd_; }

 private:
  explicit FileStream(int fd) : fd_(fd) {}
  int fd_ = -1;
};

// The whole of a regular file of at most `max_size` bytes, for files that are held whole (a
// store, a thumbnail). The name of anything else (a folder, a FIFO, a device) or of a larger
// file fails before a byte is read, with an I/O error that names the file.
Result<std::vector<std::uint8_t>> read_regular_file(const std::filesystem::path& path,
                                                    std::uint64_t max_size);

// A stream over bytes it owns; writes past the end grow it.
class MemoryStream final : public Stream {
 public:
  MemoryStream() = default;
  explicit MemoryStream(std::vector<std::uint8_t> bytes) : bytes_(std::move(bytes)) {}

  Result<std::uint64_t> seek(std::int64_t offset, Whence whence) override;
  Result<std::size_t> read(std::span<std::uint8_t> buffer) override;
  Result<void> write(std::span<const std::uint8_t> bytes) override;

  const std::vector<std::uint8_t>& bytes() const { return bytes_; }
  std::vector<std::uint8_t> take() && { return std::move(bytes_); }

 private:
  std::vector<std::uint8_t> bytes_;
  std::uint64_t position_ = 0;
};

// A read-only stream over bytes it borrows; they must outlive it.
class ByteViewStream final : public Stream {
 public:
  explicit ByteViewStream(std::span<const std::uint8_t> bytes) : bytes_(bytes) {}

  Result<std::uint64_t> seek(std::int64_t offset, Whence whence) override;
  Result<std::size_t> read(std::span<std::uint8_t> buffer) override;

 private:
  std::span<const std::uint8_t> bytes_;
  std::uint64_t position_ = 0;
};

}  // namespace c2pa
