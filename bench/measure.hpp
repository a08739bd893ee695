// Wall time and peak memory of our work and of the command-line tools it is measured against.
#pragma once

#include <sys/resource.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

namespace pryv_bench {

// The median wall time of `runs` calls in seconds, or a negative number when one fails. The
// first call also warms the page cache, so it is made once more before the runs that count.
inline double median_seconds(int runs, const std::function<bool()>& run) {
  if (!run()) return -1;
  std::vector<double> times;
  for (int i = 0; i < runs; ++i) {
    auto start = std::chrono::steady_clock::now();
    if (!run()) return -1;
    times.push_back(
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
  }
  std::ranges::sort(times);
  return times[times.size() / 2];
}

// A field of /proc/<pid>/status in KiB ("VmHWM", "VmRSS"); 0 when it cannot be read.
inline std::uint64_t status_kib(pid_t pid, const std::string& field) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  for (std::string line; std::getline(status, line);) {
    if (line.starts_with(field + ":")) return std::stoull(line.substr(field.size() + 1));
  }
  return 0;
}

// Lets the peak of a process count from now: writing 5 to clear_refs resets VmHWM to VmRSS.
inline void reset_peak(pid_t pid) {
  std::ofstream("/proc/" + std::to_string(pid) + "/clear_refs") << "5";
}

struct ToolRun {
  bool ok = false;
  std::uint64_t peak_kib = 0;  // of the largest process of the run
};

// Runs `sh -c command` and waits for it; the peak memory is what the kernel reports for it and
// the processes it waited for.
inline ToolRun run_tool(const std::string& command) {
  pid_t child = fork();
  if (child == 0) {
    execl("/bin/sh", "sh", "-c", command.c_str(), static_cast<char*>(nullptr));
    _exit(127);
  }
  int status = 0;
  struct rusage usage = {};
  if (child < 0 || wait4(child, &status, 0, &usage) != child) return {};
  return {WIFEXITED(status) && WEXITSTATUS(status) == 0,
          static_cast<std::uint64_t>(usage.ru_maxrss)};
}

// One row: ours, the floor, their ratio and the goal for it.
inline void print_row(const std::string& name, double ours, double floor, double goal) {
  if (ours < 0 || floor <= 0) {
    std::printf("%-44s failed\n", name.c_str());
    return;
  }
  std::printf("%-44s ours %8.3f s  floor %8.3f s  ratio %5.2fx  (goal <= %.2fx)\n", name.c_str(),
              ours, floor, ours / floor, goal);
}

}  // namespace pryv_bench
