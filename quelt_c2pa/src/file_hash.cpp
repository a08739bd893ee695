#include "quelt_c2pa/file_hash.hpp"

#include <blake3.h>

#include <array>
#include <cstdint>

#include "c2pa/stream.hpp"

namespace quelt_c2pa {

c2pa::Result<std::string> hash_file(const std::filesystem::path& path, std::size_t chunk_size) {
  auto file = c2pa::FileStream::open(path);
  if (!file) return c2pa::fail(std::move(file.error()));
  auto size = file->seek(0, c2pa::Stream::Whence::End);
  if (!size) return c2pa::fail(std::move(size.error()));
  if (auto start = file->seek(0, c2pa::Stream::Whence::Start); !start) {
    return c2pa::fail(std::move(start.error()));
  }

  blake3_hasher hasher;
  blake3_hasher_init(&hasher);
  const c2pa::utils::ByteRange whole[] = {{0, *size}};
  auto read = c2pa::utils::read_ranges_overlapped(
      *file, whole, chunk_size, [&hasher](std::span<const std::uint8_t> chunk) {
        blake3_hasher_update(&hasher, chunk.data(), chunk.size());
      });
  if (!read) return c2pa::fail(std::move(read.error()));

  std::array<std::uint8_t, BLAKE3_OUT_LEN> digest;
  blake3_hasher_finalize(&hasher, digest.data(), digest.size());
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
