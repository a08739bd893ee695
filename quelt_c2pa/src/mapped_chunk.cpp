/*
 * Maps a range of a file into memory and lets code read it even if the file is truncated
 * meanwhile. Touching a mapped page beyond the file's end raises SIGBUS; run_catching_lost_pages
 * sets a per-thread jump target, and the signal handler jumps back to it, which turns the signal
 * into a false return. MappedChunk owns its mapping and unmaps it once.
 */
#include "mapped_chunk.hpp"

#include <setjmp.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <mutex>
#include <utility>

namespace quelt_c2pa {
namespace {

c2pa::Error io_error(int code) { return c2pa::Error::from_io(c2pa::IoError::from_errno(code)); }

// Per thread because the signal of a faulting access is delivered to the thread that made it. Null
// means that no guarded read is running there.
thread_local sigjmp_buf* t_lost_page_exit = nullptr;
struct sigaction g_previous_bus_action;

void on_bus_error(int signal, siginfo_t* info, void* context) {
  if (t_lost_page_exit != nullptr) siglongjmp(*t_lost_page_exit, 1);
  // Not a guarded read: whoever handled the signal before decides.
  const auto& previous = g_previous_bus_action;
  if ((previous.sa_flags & SA_SIGINFO) != 0) {
    previous.sa_sigaction(signal, info, context);
  } else if (previous.sa_handler != SIG_DFL && previous.sa_handler != SIG_IGN) {
    previous.sa_handler(signal);
  } else {
    ::signal(SIGBUS, SIG_DFL);  // the faulting access runs again and takes the default action
  }
}

void install_bus_handler() {
  // Installing twice would record on_bus_error as its own predecessor, and an unguarded fault
  // would then call it without end.
  static std::once_flag once;
  std::call_once(once, [] {
    struct sigaction action = {};
    action.sa_sigaction = on_bus_error;
    action.sa_flags = SA_SIGINFO | SA_NODEFER;
    sigemptyset(&action.sa_mask);
    sigaction(SIGBUS, &action, &g_previous_bus_action);
  });
}

}  // namespace

c2pa::Result<MappedChunk> MappedChunk::map(int fd, std::uint64_t offset, std::size_t length) {
  // mmap refuses a length of zero, so an empty range gets a chunk without a mapping.
  if (length == 0) return MappedChunk(nullptr, 0, {});
  struct stat status = {};
  if (fstat(fd, &status) != 0) return c2pa::fail(io_error(errno));
  if (static_cast<std::uint64_t>(status.st_size) < offset + length) {
    return c2pa::fail(file_shrank());
  }
  const auto page = static_cast<std::uint64_t>(sysconf(_SC_PAGESIZE));
  // mmap needs a page-aligned offset. With 4096-byte pages, offset 10000 and length 100, start is
  // 8192, 1908 bytes are mapped and the span begins 1808 bytes in.
  const std::uint64_t start = offset / page * page;
  const auto mapped = static_cast<std::size_t>(offset - start + length);
  void* base = mmap(nullptr, mapped, PROT_READ, MAP_SHARED, fd, static_cast<off_t>(start));
  if (base == MAP_FAILED) return c2pa::fail(io_error(errno));
  // Only a hint, so its result is ignored.
  madvise(base, mapped, MADV_WILLNEED);
  return MappedChunk(base, mapped,
                     {static_cast<const std::uint8_t*>(base) + (offset - start), length});
}

// The source is left with a null base, so its destructor unmaps nothing.
MappedChunk::MappedChunk(MappedChunk&& other) noexcept
    : base_(std::exchange(other.base_, nullptr)),
      mapped_(std::exchange(other.mapped_, 0)),
      bytes_(std::exchange(other.bytes_, {})) {}

MappedChunk& MappedChunk::operator=(MappedChunk&& other) noexcept {
  if (this != &other) {
    if (base_ != nullptr) munmap(base_, mapped_);
    base_ = std::exchange(other.base_, nullptr);
    mapped_ = std::exchange(other.mapped_, 0);
    bytes_ = std::exchange(other.bytes_, {});
  }
  return *this;
}

MappedChunk::~MappedChunk() {
  if (base_ != nullptr) munmap(base_, mapped_);
}

c2pa::Error file_shrank() {
  return c2pa::Error::from_io(
      c2pa::IoError::custom(c2pa::IoErrorKind::UnexpectedEof, "failed to fill whole buffer"));
}

bool run_catching_lost_pages(void (*body)(void*), void* context) {
  install_bus_handler();
  sigjmp_buf exit;
  // Restored on both ways out: it keeps an enclosing guarded read working and leaves no pointer to
  // this frame's buffer.
  sigjmp_buf* const outer = t_lost_page_exit;
  if (sigsetjmp(exit, 1) != 0) {
    t_lost_page_exit = outer;
    return false;
  }
  t_lost_page_exit = &exit;
  body(context);
  t_lost_page_exit = outer;
  return true;
}

}  // namespace quelt_c2pa
