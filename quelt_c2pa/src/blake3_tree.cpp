#include "blake3_tree.hpp"

#include <algorithm>
#include <atomic>
#include <bit>
#include <cstring>
#include <functional>

#include "mapped_chunk.hpp"

extern "C" {
#include <blake3_impl.h>
}

namespace quelt_c2pa {
namespace {

using ChainingValue = Blake3TreeHasher::ChainingValue;
constexpr std::size_t kChunkLen = Blake3TreeHasher::kChunkLen;
constexpr std::size_t kBlockLen = BLAKE3_BLOCK_LEN;
// One job hashes a subtree of at most 2^kPieceLevel chunks (1 MiB): big enough to make thread
// hand-offs negligible, small enough to balance the load.
constexpr unsigned kPieceLevel = 10;
constexpr std::size_t kPieceChunks = std::size_t{1} << kPieceLevel;

ChainingValue to_bytes(const std::uint32_t words[8]) {
  ChainingValue out;
  for (int i = 0; i < 8; ++i) {
    for (int b = 0; b < 4; ++b) out[4 * i + b] = static_cast<std::uint8_t>(words[i] >> (8 * b));
  }
  return out;
}

ChainingValue parent_cv(const ChainingValue& left, const ChainingValue& right,
                        std::uint8_t extra_flags) {
  std::uint8_t block[kBlockLen];
  std::memcpy(block, left.data(), left.size());
  std::memcpy(block + left.size(), right.data(), right.size());
  std::uint32_t cv[8];
  std::memcpy(cv, IV, sizeof cv);
  blake3_compress_in_place(cv, block, kBlockLen, 0, PARENT | extra_flags);
  return to_bytes(cv);
}

// The chaining value of one chunk of up to 1 KiB, or with ROOT the digest of an input that is
// this chunk alone.
ChainingValue chunk_cv(std::span<const std::uint8_t> chunk, std::uint64_t counter,
                       std::uint8_t extra_flags) {
  std::uint32_t cv[8];
  std::memcpy(cv, IV, sizeof cv);
  const std::size_t blocks = std::max<std::size_t>(1, (chunk.size() + kBlockLen - 1) / kBlockLen);
  for (std::size_t b = 0; b < blocks; ++b) {
    std::uint8_t block[kBlockLen] = {};
    const std::size_t len = std::min(kBlockLen, chunk.size() - b * kBlockLen);
    if (len > 0) std::memcpy(block, chunk.data() + b * kBlockLen, len);
    std::uint8_t flags = b == 0 ? CHUNK_START : 0;
    if (b + 1 == blocks) flags |= CHUNK_END | extra_flags;
    blake3_compress_in_place(cv, block, static_cast<std::uint8_t>(len), counter, flags);
  }
  return to_bytes(cv);
}

// The chaining value of a complete subtree of `chunks` (a power of two, at most kPieceChunks)
// whole chunks, the first of which has number `counter`.
ChainingValue piece_cv(const std::uint8_t* data, std::size_t chunks, std::uint64_t counter) {
  std::array<const std::uint8_t*, kPieceChunks> inputs;
  std::array<std::uint8_t, kPieceChunks * BLAKE3_OUT_LEN> cvs, next;
  for (std::size_t i = 0; i < chunks; ++i) inputs[i] = data + i * kChunkLen;
  blake3_hash_many(inputs.data(), chunks, kChunkLen / kBlockLen, IV, counter, true, 0, CHUNK_START,
                   CHUNK_END, cvs.data());
  for (; chunks > 1; chunks /= 2) {
    for (std::size_t i = 0; i < chunks / 2; ++i) inputs[i] = cvs.data() + i * kBlockLen;
    blake3_hash_many(inputs.data(), chunks / 2, 1, IV, 0, false, PARENT, 0, 0, next.data());
    std::swap(cvs, next);
  }
  ChainingValue out;
  std::memcpy(out.data(), cvs.data(), out.size());
  return out;
}

template <class F>
bool guarded(F& body) {
  return run_catching_lost_pages([](void* f) { (*static_cast<F*>(f))(); }, &body);
}

bool copy_guarded(std::uint8_t* to, const std::uint8_t* from, std::size_t size) {
  auto copy = [&] { std::memcpy(to, from, size); };
  return guarded(copy);
}

// Runs job(i) for every i < count on the calling thread and the helpers; false when a job lost
// its input.
template <class Job>
bool run_jobs(std::size_t count, std::span<const std::unique_ptr<c2pa::utils::JobThread>> helpers,
              const Job& job) {
  std::atomic<std::size_t> next{0};
  std::atomic<bool> intact{true};
  const std::function<void()> work = [&] {
    for (std::size_t i; (i = next.fetch_add(1, std::memory_order_relaxed)) < count;) {
      auto one = [&] { job(i); };
      if (!guarded(one)) intact = false;
    }
  };
  for (const auto& helper : helpers) helper->post(work);
  work();
  for (const auto& helper : helpers) helper->wait();
  return intact;
}

}  // namespace

Blake3TreeHasher::Blake3TreeHasher(unsigned threads) : threads_(std::max(threads, 1u)) {}

bool Blake3TreeHasher::update(std::span<const std::uint8_t> bytes) {
  if (pending_len_ > 0) {
    const std::size_t take = std::min(kChunkLen - pending_len_, bytes.size());
    if (!copy_guarded(pending_.data() + pending_len_, bytes.data(), take)) return false;
    pending_len_ += take;
    bytes = bytes.subspan(take);
    if (bytes.empty()) return true;
    push(chunk_cv(pending_, chunks_done_, 0), 0);
    ++chunks_done_;
    pending_len_ = 0;
  }
  if (bytes.empty()) return true;
  // At least one byte stays back as the new pending chunk.
  const std::size_t whole = (bytes.size() - 1) / kChunkLen * kChunkLen;
  if (!add_chunks(bytes.first(whole))) return false;
  pending_len_ = bytes.size() - whole;
  return copy_guarded(pending_.data(), bytes.data() + whole, pending_len_);
}

bool Blake3TreeHasher::add_chunks(std::span<const std::uint8_t> bytes) {
  const std::uint64_t count = bytes.size() / kChunkLen;
  if (count == 0) return true;
  // The run splits into the largest subtrees that the tree allows: each starts at a chunk number
  // that is a multiple of its size.
  std::vector<unsigned> subtree_levels;
  struct Piece {
    std::uint64_t first;  // chunk index in `bytes`
    unsigned level;
  };
  std::vector<Piece> pieces;
  for (std::uint64_t at = 0; at < count;) {
    const std::uint64_t number = chunks_done_ + at;
    const unsigned level = std::min(static_cast<unsigned>(std::countr_zero(number)),
                                    static_cast<unsigned>(std::bit_width(count - at) - 1));
    subtree_levels.push_back(level);
    const unsigned piece_level = std::min(level, kPieceLevel);
    for (std::uint64_t p = 0; p < (std::uint64_t{1} << (level - piece_level)); ++p) {
      pieces.push_back({at + (p << piece_level), piece_level});
    }
    at += std::uint64_t{1} << level;
  }

  // At most one thread per whole piece of work: a thread started for less costs more to start
  // than the hashing it takes over, and every describe of a small file would pay for one.
  const auto threads =
      static_cast<unsigned>(std::clamp<std::uint64_t>(count / kPieceChunks, 1, threads_));
  // Threads that the system refuses to start leave their share to the others.
  while (helpers_.size() + 1 < threads) {
    auto helper = std::make_unique<c2pa::utils::JobThread>();
    if (!helper->start()) break;
    helpers_.push_back(std::move(helper));
  }
  std::vector<ChainingValue> cvs(pieces.size());
  const auto helpers =
      std::span(helpers_).first(std::min<std::size_t>(helpers_.size(), threads - 1));
  const bool intact = run_jobs(pieces.size(), helpers, [&](std::size_t i) {
    cvs[i] = piece_cv(bytes.data() + pieces[i].first * kChunkLen, std::size_t{1} << pieces[i].level,
                      chunks_done_ + pieces[i].first);
  });
  if (!intact) return false;

  auto piece_cvs = cvs.begin();
  for (const unsigned level : subtree_levels) {
    std::size_t n = std::size_t{1} << (level - std::min(level, kPieceLevel));
    std::vector<ChainingValue> level_cvs(piece_cvs, piece_cvs + static_cast<std::ptrdiff_t>(n));
    piece_cvs += static_cast<std::ptrdiff_t>(n);
    for (; n > 1; n /= 2) {
      for (std::size_t i = 0; i < n / 2; ++i) {
        level_cvs[i] = parent_cv(level_cvs[2 * i], level_cvs[2 * i + 1], 0);
      }
    }
    push(level_cvs[0], level);
  }
  chunks_done_ += count;
  return true;
}

void Blake3TreeHasher::push(ChainingValue cv, unsigned level) {
  while (!stack_.empty() && stack_.back().level == level) {
    cv = parent_cv(stack_.back().cv, cv, 0);
    stack_.pop_back();
    ++level;
  }
  stack_.push_back({cv, level});
}

Blake3TreeHasher::ChainingValue Blake3TreeHasher::finalize() const {
  auto out =
      chunk_cv(std::span(pending_).first(pending_len_), chunks_done_, stack_.empty() ? ROOT : 0);
  for (std::size_t i = stack_.size(); i-- > 0;) {
    out = parent_cv(stack_[i].cv, out, i == 0 ? ROOT : 0);
  }
  return out;
}

}  // namespace quelt_c2pa
