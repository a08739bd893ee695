// A thread that runs jobs handed to it one at a time, for work that goes on beside the caller's
// for as long as a pass over a file lasts.
#pragma once

#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>

namespace c2pa::utils {

// A pass hands it every chunk in turn: one thread for the whole pass rather than one per chunk,
// whose starts, stack releases and waits cost more than hashing a chunk once files are large.
class JobThread {
 public:
  JobThread() = default;
  JobThread(const JobThread&) = delete;
  JobThread& operator=(const JobThread&) = delete;
  // Waits for the job in hand.
  ~JobThread();

  // Starts the thread; false when the system refuses one. Posting to a thread that is not
  // started runs the job on the caller.
  bool start();
  bool started() const { return thread_.joinable(); }

  // Waits for the job before it, then hands over `job`, which must stay alive until wait().
  void post(const std::function<void()>& job);
  // Returns once the job posted last has run.
  void wait();

 private:
  void run();

  std::thread thread_;
  std::mutex mutex_;
  std::condition_variable changed_;
  const std::function<void()>* job_ = nullptr;
  bool stopping_ = false;
};

}  // namespace c2pa::utils
