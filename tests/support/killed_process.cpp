/*
 * Forks a child for the work and tells from its exit status whether it ended at the chosen point.
 */
#include "support/killed_process.hpp"

#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>

namespace pryv_test {

namespace {

constexpr int kVanished = 0;
constexpr int kReturned = 1;

}  // namespace

void vanish() { ::_exit(kVanished); }

bool run_until_vanished(const std::function<void()>& work) {
  const pid_t child = ::fork();
  if (child < 0) return false;
  if (child == 0) {
    work();
    ::_exit(kReturned);
  }
  int status = 0;
  // A signal can interrupt the wait, which then starts again.
  while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
  }
  return WIFEXITED(status) && WEXITSTATUS(status) == kVanished;
}

}  // namespace pryv_test
