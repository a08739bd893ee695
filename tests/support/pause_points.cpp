#include "support/pause_points.hpp"

#include <fcntl.h>

#include "support/wait.hpp"

namespace pryv_test {

// Opening a FIFO for writing without blocking succeeds only while a reader has it open.
int held_now(const std::filesystem::path& fifo) {
  return ::open(fifo.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
}

int hold_at_pause(const std::filesystem::path& fifo) {
  int fd = -1;
  eventually([&] { return (fd = held_now(fifo)) >= 0; });
  return fd;
}

}  // namespace pryv_test
