// The content hash that the describe route reports for an asset.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <span>
#include <string>

#include "c2pa/error.hpp"
#include "c2pa/utils/hash_utils.hpp"

namespace quelt_c2pa {

// Chunks are mapped, not copied, so their size costs no buffer; but each one's mapping and hashing
// threads are set up anew, which smaller chunks pay too often, while larger ones keep more of the
// file mapped at once.
inline constexpr std::size_t kFileHashChunkSize = std::size_t{64} << 20;

// The BLAKE3 digest of the whole file as 64 lower-case hexadecimal digits. The file is read in
// chunks of at most `chunk_size` bytes, each hashed (on several threads) by a short-lived thread
// while the next one is read; a file that grows meanwhile is hashed up to the size it had when it
// was opened, and one that shrinks is an IoError.
c2pa::Result<std::string> hash_file(const std::filesystem::path& path,
                                    std::size_t chunk_size = kFileHashChunkSize);

// A digest as lower-case hexadecimal digits.
std::string hex_digest(std::span<const std::uint8_t> digest);

}  // namespace quelt_c2pa
