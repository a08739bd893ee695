// The stop request of the work that runs on a thread. The long loops deep in the library (hashing
// and copying a file piece by piece) check it, so work whose caller has gone ends at its next
// piece without every call on the way having to pass the request along.
#pragma once

#include <stop_token>

#include "c2pa/error.hpp"

namespace c2pa::utils {

// Makes `token` the stop request of this thread's work while it lives.
class WorkStopScope {
 public:
  explicit WorkStopScope(std::stop_token token);
  ~WorkStopScope();
  WorkStopScope(const WorkStopScope&) = delete;
  WorkStopScope& operator=(const WorkStopScope&) = delete;

 private:
  std::stop_token previous_;
};

bool work_stop_requested();

// This thread's stop request, for work it hands to another thread.
std::stop_token current_work_stop();

// What work that stopped on request ends with.
Error work_stopped();

}  // namespace c2pa::utils
