// A BLAKE3 hasher (default mode, 32-byte digest) that spreads large updates over several threads.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "c2pa/utils/job_thread.hpp"

namespace quelt_c2pa {

class Blake3TreeHasher {
 public:
  static constexpr std::size_t kChunkLen = 1024;
  using ChainingValue = std::array<std::uint8_t, 32>;

  // Whole chunks of the update are hashed as aligned complete subtrees, on up to `threads`
  // threads at once (the calling one among them). The others are started when an update first
  // has work for them and kept until the hasher goes.
  explicit Blake3TreeHasher(unsigned threads);

  // False when the bytes stopped being readable (a mapped file that shrank); the hasher is then
  // spoilt.
  [[nodiscard]] bool update(std::span<const std::uint8_t> bytes);
  ChainingValue finalize() const;

 private:
  struct Subtree {
    ChainingValue cv;
    unsigned level;  // log2 of its number of chunks
  };

  // `bytes` is a whole number of chunks and more input is known to follow it.
  bool add_chunks(std::span<const std::uint8_t> bytes);
  void push(ChainingValue cv, unsigned level);

  unsigned threads_;
  std::vector<std::unique_ptr<c2pa::utils::JobThread>> helpers_;
  // Complete subtrees left of the current chunk, largest first; none of them can be the root.
  std::vector<Subtree> stack_;
  std::uint64_t chunks_done_ = 0;
  // The last chunk seen so far is held back: only the end of the input tells whether it is
  // the root.
  std::array<std::uint8_t, kChunkLen> pending_{};
  std::size_t pending_len_ = 0;
};

}  // namespace quelt_c2pa
