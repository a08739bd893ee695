// SHA-2 digests of bytes, streams and files with byte ranges left out.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "c2pa/error.hpp"
#include "c2pa/exclusion.hpp"
#include "c2pa/stream.hpp"

namespace c2pa::utils {

enum class HashAlgorithm { Sha256, Sha384, Sha512 };

// "sha256", "sha384" or "sha512"; any other name is logged and hashed with SHA-256.
HashAlgorithm hash_algorithm(std::string_view name);

// An incremental SHA-2 state.
class Sha2Hasher {
 public:
  explicit Sha2Hasher(HashAlgorithm algorithm);
  Sha2Hasher(Sha2Hasher&&) noexcept;
  Sha2Hasher& operator=(Sha2Hasher&&) noexcept;
  ~Sha2Hasher();

  void update(std::span<const std::uint8_t> bytes);
  std::vector<std::uint8_t> finalize() &&;

 private:
  struct State;
  std::unique_ptr<State> state_;
};

std::vector<std::uint8_t> sha256(std::span<const std::uint8_t> bytes);

// Reading overlaps hashing in chunks of at most this many bytes. Small enough that the two
// buffers stay in the cache and are faulted in once, however large the file: a buffer of a few
// megabytes used once costs more in page faults than the hashing of its bytes. Measured: the
// same time as 8 MiB on a 1 GiB file, less than half of it on a 5 MB one.
inline constexpr std::size_t kHashChunkSize = std::size_t{1} << 20;

// The bytes [first, end) of a stream.
struct ByteRange {
  std::uint64_t first;
  std::uint64_t end;
};

// Reads the ranges one after another in chunks of at most `chunk_size` bytes and hands each chunk,
// in order, to `consume` on one thread kept for the call while the calling thread reads the next
// one, so that reading and hashing overlap (input of one chunk is consumed on the calling thread).
// At most two chunks are held; `consume` never runs on two threads at once and has returned for
// every chunk by the time this returns.
Result<void> read_ranges_overlapped(
    Stream& stream, std::span<const ByteRange> ranges, std::size_t chunk_size,
    const std::function<void(std::span<const std::uint8_t>)>& consume);

// Every byte outside the exclusions, in ascending order. An exclusion that reaches past the end
// of the input fails with BadParam "The exclusion range exceed the data length".
Result<std::vector<std::uint8_t>> hash_bytes_with_exclusions(
    std::string_view algorithm, std::span<const std::uint8_t> data,
    std::optional<std::vector<Exclusion>> exclusions = std::nullopt);

Result<std::vector<std::uint8_t>> hash_stream_with_exclusions(
    std::string_view algorithm, Stream& stream,
    std::optional<std::vector<Exclusion>> exclusions = std::nullopt,
    std::size_t chunk_size = kHashChunkSize);

Result<std::vector<std::uint8_t>> hash_file_with_exclusions(
    std::string_view algorithm, const std::filesystem::path& path,
    std::optional<std::vector<Exclusion>> exclusions = std::nullopt,
    std::size_t chunk_size = kHashChunkSize);

// Takes every byte of a file in order: a digest of the whole file that is made alongside another.
class WholeFileSink {
 public:
  virtual ~WholeFileSink() = default;
  virtual void update(std::span<const std::uint8_t> bytes) = 0;
};

// While it lives, the first hash_file_with_exclusions of `path` on this thread reads the file
// whole, excluded ranges too, and hands every byte to `sink` as well, so that a digest of the
// whole file costs no read of its own. The pass skips nothing by seeking then; the digest it
// returns is the same.
class ScopedWholeFileTap {
 public:
  ScopedWholeFileTap(std::filesystem::path path, WholeFileSink& sink);
  ScopedWholeFileTap(const ScopedWholeFileTap&) = delete;
  ScopedWholeFileTap& operator=(const ScopedWholeFileTap&) = delete;
  ~ScopedWholeFileTap();

  // True once one pass has handed the sink the whole file, up to the size it had when opened.
  // A pass that failed part way leaves this false, with the sink fed part of the file.
  bool fed() const { return fed_; }

 private:
  friend Result<std::vector<std::uint8_t>> hash_file_with_exclusions(
      std::string_view, const std::filesystem::path&, std::optional<std::vector<Exclusion>>,
      std::size_t);

  std::filesystem::path path_;
  WholeFileSink& sink_;
  ScopedWholeFileTap* outer_;
  bool used_ = false;
  bool fed_ = false;
};

// The digest of a whole open file, made on a thread of its own while the caller goes on with
// other work. It stops when the work that started it is stopped (see WorkStopScope), or when it
// is dropped unfinished; dropping it does not wait for the thread.
class BackgroundDigest {
 public:
  // Starts at once; a system that refuses a thread gets the digest made here.
  BackgroundDigest(std::string_view algorithm, FileStream file);
  BackgroundDigest(BackgroundDigest&&) noexcept;
  BackgroundDigest& operator=(BackgroundDigest&&) = delete;
  ~BackgroundDigest();

  // Waits for the digest of the file as it was while it was read.
  const Result<std::vector<std::uint8_t>>& get();

 private:
  struct State;
  std::shared_ptr<State> state_;
};

// The SHA-256 multihash of the data in multibase base64 form: "m" and 46 characters.
std::string placeholder_hash_text(std::span<const std::uint8_t> data);

}  // namespace c2pa::utils
