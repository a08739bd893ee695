// Read-only mappings of parts of a file, and a guard for reading them while the file may shrink.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "c2pa/error.hpp"

namespace quelt_c2pa {

class MappedChunk {
 public:
  // Maps [offset, offset + length) of the open file `fd` and starts reading its pages from disk
  // now, in the background. A file shorter than that is an IoError.
  static c2pa::Result<MappedChunk> map(int fd, std::uint64_t offset, std::size_t length);

  MappedChunk(MappedChunk&& other) noexcept;
  MappedChunk& operator=(MappedChunk&& other) noexcept;
  MappedChunk(const MappedChunk&) = delete;
  MappedChunk& operator=(const MappedChunk&) = delete;
  ~MappedChunk();

  std::span<const std::uint8_t> bytes() const { return bytes_; }

 private:
  MappedChunk(void* base, std::size_t mapped, std::span<const std::uint8_t> bytes)
      : base_(base), mapped_(mapped), bytes_(bytes) {}

  void* base_ = nullptr;
  std::size_t mapped_ = 0;
  std::span<const std::uint8_t> bytes_;
};

// The IoError of a file shorter than the bytes asked of it.
c2pa::Error file_shrank();

// Runs `body(context)` and returns true, or returns false as soon as it touches a mapped page
// that its file no longer holds (the file was truncated meanwhile). The body must hold no
// resource that an abrupt exit would leak.
bool run_catching_lost_pages(void (*body)(void*), void* context);

}  // namespace quelt_c2pa
