/*
 * Polls a condition against a steady-clock deadline, so that changes to the wall clock neither
 * shorten nor stretch the wait.
 */
#include "support/wait.hpp"

#include <thread>

namespace pryv_test {

bool eventually(const std::function<bool()>& condition) {
  const auto deadline = std::chrono::steady_clock::now() + kHangGuard;
  while (!condition()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

}  // namespace pryv_test
