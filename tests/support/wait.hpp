// Waits in the tests end on their event. The one limit they share only guards against a hang: a
// sanitizer build on a busy two-core machine must never come near it, and CTest's own time-out is
// the outer bound.
#pragma once

#include <chrono>
#include <functional>

namespace pryv_test {

inline constexpr std::chrono::milliseconds kHangGuard = std::chrono::minutes(5);

// Checks `condition` every few milliseconds until it holds (true) or `kHangGuard` has passed
// (false).
bool eventually(const std::function<bool()>& condition);

}  // namespace pryv_test
