#include "c2pa/utils/hash_utils.hpp"

#include <openssl/evp.h>
#include <sys/mman.h>

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <mutex>
#include <stop_token>
#include <thread>

#include "c2pa/base64.hpp"
#include "c2pa/log.hpp"
#include "c2pa/utils/job_thread.hpp"
#include "c2pa/utils/work_stop.hpp"
#include "crypto/openssl_handles.hpp"

namespace c2pa::utils {

namespace {

Error out_of_range() {
  return Error(Error::Kind::BadParam, "The exclusion range exceed the data length");
}

// The byte ranges left to hash, ascending. Every exclusion must lie within the input: one that
// reaches past it would otherwise be clipped silently and the digest would cover less than the
// caller meant.
Result<std::vector<ByteRange>> included_ranges(std::uint64_t size,
                                               std::optional<std::vector<Exclusion>> exclusions) {
  std::vector<ByteRange> ranges;
  if (size > 0) ranges.push_back({0, size});
  if (!exclusions || exclusions->empty()) return ranges;
  auto& list = *exclusions;
  for (const auto& e : list) {
    if (e.length > size || e.start > size - e.length) return fail(out_of_range());
  }
  std::ranges::stable_sort(list, {}, &Exclusion::start);
  std::vector<ByteRange> kept;
  std::uint64_t cursor = 0;
  for (const auto& e : list) {
    if (e.length == 0) continue;
    if (e.start > cursor) kept.push_back({cursor, e.start});
    cursor = std::max(cursor, e.start + e.length);
  }
  if (cursor < size) kept.push_back({cursor, size});
  return kept;
}

// A read buffer whose memory goes back to the system when it goes. The allocator would keep
// chunk-sized blocks in the arena of every thread that ever hashed a large file, so the service's
// memory would grow with its number of threads rather than with the work in hand.
class ChunkBuffer {
 public:
  ChunkBuffer() = default;
  ChunkBuffer(const ChunkBuffer&) = delete;
  ChunkBuffer& operator=(const ChunkBuffer&) = delete;
  ~ChunkBuffer() {
    if (mapped_) munmap(data_, size_);
  }

  // False when the memory cannot be had.
  bool allocate(std::size_t size) {
    if (size < kMapFrom) {
      small_ = std::make_unique_for_overwrite<std::uint8_t[]>(size);
      data_ = small_.get();
      return true;
    }
    void* base = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (base == MAP_FAILED) return false;
    data_ = static_cast<std::uint8_t*>(base);
    size_ = size;
    mapped_ = true;
    return true;
  }
  std::uint8_t* data() const { return data_; }
  explicit operator bool() const { return data_ != nullptr; }

 private:
  static constexpr std::size_t kMapFrom = std::size_t{1} << 20;
  std::unique_ptr<std::uint8_t[]> small_;
  std::uint8_t* data_ = nullptr;
  std::size_t size_ = 0;
  bool mapped_ = false;
};

}  // namespace

HashAlgorithm hash_algorithm(std::string_view name) {
  if (name == "sha256") return HashAlgorithm::Sha256;
  if (name == "sha384") return HashAlgorithm::Sha384;
  if (name == "sha512") return HashAlgorithm::Sha512;
  log::get("c2pa::utils::hash_utils")
      ->warn("Unsupported hashing algorithm: {}, substituting sha256", name);
  return HashAlgorithm::Sha256;
}

struct Sha2Hasher::State {
  std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx{EVP_MD_CTX_new(), &EVP_MD_CTX_free};
};

Sha2Hasher::Sha2Hasher(HashAlgorithm algorithm) : state_(std::make_unique<State>()) {
  EVP_DigestInit_ex(state_->ctx.get(), crypto::fetched_digest(algorithm), nullptr);
}
Sha2Hasher::Sha2Hasher(Sha2Hasher&&) noexcept = default;
Sha2Hasher& Sha2Hasher::operator=(Sha2Hasher&&) noexcept = default;
Sha2Hasher::~Sha2Hasher() = default;

void Sha2Hasher::update(std::span<const std::uint8_t> bytes) {
  EVP_DigestUpdate(state_->ctx.get(), bytes.data(), bytes.size());
}

std::vector<std::uint8_t> Sha2Hasher::finalize() && {
  std::vector<std::uint8_t> digest(EVP_MAX_MD_SIZE);
  unsigned int size = 0;
  EVP_DigestFinal_ex(state_->ctx.get(), digest.data(), &size);
  digest.resize(size);
  return digest;
}

std::vector<std::uint8_t> sha256(std::span<const std::uint8_t> bytes) {
  Sha2Hasher hasher(HashAlgorithm::Sha256);
  hasher.update(bytes);
  return std::move(hasher).finalize();
}

Result<void> read_ranges_overlapped(
    Stream& stream, std::span<const ByteRange> ranges, std::size_t chunk_size,
    const std::function<void(std::span<const std::uint8_t>)>& consume) {
  // Two buffers take turns, so memory stays at two chunks and pages are not faulted in anew.
  std::uint64_t largest = 0;
  std::uint64_t total = 0;
  for (const auto& r : ranges) {
    largest = std::max(largest, r.end - r.first);
    total += r.end - r.first;
  }
  std::size_t buffer_size = static_cast<std::size_t>(
      std::min<std::uint64_t>(largest, std::max<std::size_t>(chunk_size, 1)));
  ChunkBuffer buffers[2];
  int current = 0;
  std::span<const std::uint8_t> handed;
  const std::function<void()> consume_handed = [&consume, &handed] { consume(handed); };
  // Declared last, so that it has finished with the buffers before they go.
  JobThread consumer;
  // Input of one chunk has nothing to overlap with: it is consumed right here.
  if (total > buffer_size && !consumer.start()) return fail(Error::Kind::ThreadReceiveError);
  for (const auto& range : ranges) {
    if (range.first == range.end) continue;
    if (auto seek = stream.seek(static_cast<std::int64_t>(range.first), Stream::Whence::Start);
        !seek) {
      return fail(std::move(seek.error()));
    }
    std::uint64_t left = range.end - range.first;
    while (left > 0) {
      if (work_stop_requested()) return fail(work_stopped());
      // The second buffer only comes into being for input of more than one chunk.
      if (!buffers[current] && !buffers[current].allocate(buffer_size)) {
        return fail(Error::from_io(IoError::from_errno(ENOMEM)));
      }
      // The consumer has finished with this buffer: it was handed over two chunks ago, and
      // handing over the chunk after it waited for that.
      std::span<std::uint8_t> chunk(
          buffers[current].data(),
          static_cast<std::size_t>(std::min<std::uint64_t>(left, buffer_size)));
      if (auto read = stream.read_exact(chunk); !read) return fail(std::move(read.error()));
      left -= chunk.size();
      consumer.wait();
      handed = chunk;
      consumer.post(consume_handed);
      current = 1 - current;
    }
  }
  consumer.wait();
  return {};
}

Result<std::vector<std::uint8_t>> hash_bytes_with_exclusions(
    std::string_view algorithm, std::span<const std::uint8_t> data,
    std::optional<std::vector<Exclusion>> exclusions) {
  Sha2Hasher hasher(hash_algorithm(algorithm));
  auto ranges = included_ranges(data.size(), std::move(exclusions));
  if (!ranges) return fail(std::move(ranges.error()));
  for (const auto& r : *ranges) hasher.update(data.subspan(r.first, r.end - r.first));
  return std::move(hasher).finalize();
}

Result<std::vector<std::uint8_t>> hash_stream_with_exclusions(
    std::string_view algorithm, Stream& stream, std::optional<std::vector<Exclusion>> exclusions,
    std::size_t chunk_size) {
  Sha2Hasher hasher(hash_algorithm(algorithm));
  auto size = stream.seek(0, Stream::Whence::End);
  if (!size) return fail(std::move(size.error()));
  if (auto start = stream.seek(0, Stream::Whence::Start); !start)
    return fail(std::move(start.error()));
  auto ranges = included_ranges(*size, std::move(exclusions));
  if (!ranges) return fail(std::move(ranges.error()));

  auto read = read_ranges_overlapped(
      stream, *ranges, chunk_size,
      [&hasher](std::span<const std::uint8_t> chunk) { hasher.update(chunk); });
  if (!read) return fail(std::move(read.error()));
  return std::move(hasher).finalize();
}

namespace {

thread_local ScopedWholeFileTap* t_tap = nullptr;

// The included ranges' bytes of each chunk of a pass over the whole file go to `hasher`.
class IncludedBytes {
 public:
  IncludedBytes(Sha2Hasher& hasher, std::span<const ByteRange> included)
      : hasher_(hasher), next_(included.begin()), end_(included.end()) {}

  void update(std::span<const std::uint8_t> chunk) {
    const std::uint64_t chunk_end = at_ + chunk.size();
    for (; next_ != end_ && next_->first < chunk_end; ++next_) {
      const std::uint64_t first = std::max(next_->first, at_);
      const std::uint64_t end = std::min(next_->end, chunk_end);
      if (first < end) {
        hasher_.update(chunk.subspan(static_cast<std::size_t>(first - at_),
                                     static_cast<std::size_t>(end - first)));
      }
      if (next_->end > chunk_end) break;
    }
    at_ = chunk_end;
  }

 private:
  Sha2Hasher& hasher_;
  std::span<const ByteRange>::iterator next_;
  std::span<const ByteRange>::iterator end_;
  std::uint64_t at_ = 0;
};

// Below this a file is hashed both ways on one thread: a second one would cost more than it
// saves.
constexpr std::size_t kSideBySideChunk = std::size_t{1} << 20;

}  // namespace

ScopedWholeFileTap::ScopedWholeFileTap(std::filesystem::path path, WholeFileSink& sink)
    : path_(std::move(path)), sink_(sink), outer_(t_tap) {
  t_tap = this;
}

ScopedWholeFileTap::~ScopedWholeFileTap() { t_tap = outer_; }

Result<std::vector<std::uint8_t>> hash_file_with_exclusions(
    std::string_view algorithm, const std::filesystem::path& path,
    std::optional<std::vector<Exclusion>> exclusions, std::size_t chunk_size) {
  auto file = FileStream::open(path);
  if (!file) return fail(std::move(file.error()));
  ScopedWholeFileTap* tap = t_tap;
  if (tap == nullptr || tap->used_ || tap->path_ != path) {
    return hash_stream_with_exclusions(algorithm, *file, std::move(exclusions), chunk_size);
  }

  Sha2Hasher hasher(hash_algorithm(algorithm));
  auto size = file->seek(0, Stream::Whence::End);
  if (!size) return fail(std::move(size.error()));
  auto ranges = included_ranges(*size, std::move(exclusions));
  if (!ranges) return fail(std::move(ranges.error()));
  tap->used_ = true;
  IncludedBytes included(hasher, *ranges);
  const ByteRange whole[] = {{0, *size}};
  // The whole file's digest is made on a thread of its own beside the included bytes' one.
  std::span<const std::uint8_t> tapped;
  const std::function<void()> feed_sink = [tap, &tapped] { tap->sink_.update(tapped); };
  JobThread side;
  if (*size >= kSideBySideChunk) side.start();
  auto read =
      read_ranges_overlapped(*file, whole, chunk_size, [&](std::span<const std::uint8_t> chunk) {
        tapped = chunk;
        side.post(feed_sink);
        included.update(chunk);
        side.wait();
      });
  if (!read) return fail(std::move(read.error()));
  tap->fed_ = true;
  return std::move(hasher).finalize();
}

struct BackgroundDigest::State {
  State(std::string_view algorithm, FileStream file)
      : algorithm(algorithm), file(std::move(file)), forward(current_work_stop(), Stop{this}) {}

  void run() {
    const WorkStopScope scope(stop.get_token());
    auto digest = hash_stream_with_exclusions(algorithm, *file);
    {
      const std::lock_guard lock(mutex);
      result = std::move(digest);
      done = true;
    }
    finished.notify_all();
    // The caller may have replaced the file meanwhile: the last close of a large file that is
    // gone frees all its blocks, which is left to this thread, after the digest is handed over.
    file.reset();
  }

  // The caller's stop request reaches the digest's thread through its own.
  struct Stop {
    State* state;
    void operator()() const { state->stop.request_stop(); }
  };

  std::string algorithm;
  std::optional<FileStream> file;
  std::stop_source stop;
  std::stop_callback<Stop> forward;
  std::mutex mutex;
  std::condition_variable finished;
  bool done = false;
  Result<std::vector<std::uint8_t>> result = fail(Error::Kind::ThreadReceiveError);
};

BackgroundDigest::BackgroundDigest(std::string_view algorithm, FileStream file)
    : state_(std::make_shared<State>(algorithm, std::move(file))) {
  try {
    // The thread holds the state for as long as it runs: dropping the digest never waits.
    std::thread([state = state_] { state->run(); }).detach();
  } catch (const std::system_error&) {
    state_->run();
  }
}

BackgroundDigest::BackgroundDigest(BackgroundDigest&&) noexcept = default;

BackgroundDigest::~BackgroundDigest() {
  if (state_) state_->stop.request_stop();
}

const Result<std::vector<std::uint8_t>>& BackgroundDigest::get() {
  std::unique_lock lock(state_->mutex);
  state_->finished.wait(lock, [this] { return state_->done; });
  return state_->result;
}

std::string placeholder_hash_text(std::span<const std::uint8_t> data) {
  std::vector<std::uint8_t> multihash{0x12, 0x20};  // sha2-256, 32 bytes
  auto digest = sha256(data);
  multihash.insert(multihash.end(), digest.begin(), digest.end());
  std::string text = "m";  // the multibase prefix of base64 without padding
  text += base64::encode(multihash, base64::Alphabet::Standard, false);
  return text;
}

}  // namespace c2pa::utils
