#include "quelt_c2pa/file_hash.hpp"

#include <algorithm>
#include <cstdint>
#include <functional>
#include <optional>
#include <thread>

#include "blake3_tree.hpp"
#include "c2pa/stream.hpp"
#include "c2pa/utils/job_thread.hpp"
#include "c2pa/utils/work_stop.hpp"
#include "mapped_chunk.hpp"

namespace quelt_c2pa {

c2pa::Result<std::string> hash_file(const std::filesystem::path& path, std::size_t chunk_size) {
  auto file = c2pa::FileStream::open(path);
  if (!file) return c2pa::fail(std::move(file.error()));
  auto size = file->seek(0, c2pa::Stream::Whence::End);
  if (!size) return c2pa::fail(std::move(size.error()));
  if (auto start = file->seek(0, c2pa::Stream::Whence::Start); !start) {
    return c2pa::fail(std::move(start.error()));
  }
  chunk_size = std::max<std::size_t>(chunk_size, 1);

  // Chunks are mapped rather than copied into buffers: the copy, not the hashing, would set the
  // pace. Mapping the next chunk starts reading it from disk while the current one is hashed;
  // at most two chunks are mapped at once.
  Blake3TreeHasher hasher(std::thread::hardware_concurrency());
  std::uint64_t mapped_up_to = 0;
  auto map_next = [&]() -> c2pa::Result<MappedChunk> {
    const auto length =
        static_cast<std::size_t>(std::min<std::uint64_t>(*size - mapped_up_to, chunk_size));
    auto chunk = MappedChunk::map(file->fd(), mapped_up_to, length);
    if (chunk) mapped_up_to += length;
    return chunk;
  };
  auto chunk = map_next();
  if (!chunk) return c2pa::fail(std::move(chunk.error()));
  // The chunk hashed last is unmapped while the next one is hashed, not between the two.
  std::optional<MappedChunk> hashed;
  bool intact = false;
  std::span<const std::uint8_t> hashing;
  const std::function<void()> hash_chunk = [&] { intact = hasher.update(hashing); };
  // One thread hashes every chunk but the last, which has nothing to overlap with and is hashed
  // on the calling thread. Declared last, so that it is done before the chunks are unmapped.
  c2pa::utils::JobThread worker;
  if (mapped_up_to < *size && !worker.start()) {
    return c2pa::fail(c2pa::Error::Kind::ThreadReceiveError);
  }
  while (mapped_up_to < *size) {
    if (c2pa::utils::work_stop_requested()) return c2pa::fail(c2pa::utils::work_stopped());
    hashing = chunk->bytes();
    worker.post(hash_chunk);
    hashed.reset();
    auto next = map_next();
    worker.wait();
    if (!intact) return c2pa::fail(file_shrank());
    if (!next) return c2pa::fail(std::move(next.error()));
    hashed = std::move(*chunk);
    chunk = std::move(next);
  }
  hashed.reset();
  if (!hasher.update(chunk->bytes())) return c2pa::fail(file_shrank());
  return hex_digest(hasher.finalize());
}

std::string hex_digest(std::span<const std::uint8_t> digest) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string text;
  text.reserve(2 * digest.size());
  for (auto b : digest) {
    text += kDigits[b >> 4];
    text += kDigits[b & 0x0f];
  }
  return text;
}

}  // namespace quelt_c2pa
