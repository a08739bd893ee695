// Work left as a process killed in the middle of it leaves it.
#pragma once

#include <functional>

namespace pryv_test {

// Runs `work` in a child process, which `work` ends by calling vanish() where the process is to
// die: no destructor runs from there, and its descriptors and locks go with it, as they go with a
// killed one. True when the child got there.
bool run_until_vanished(const std::function<void()>& work);

[[noreturn]] void vanish();

}  // namespace pryv_test
