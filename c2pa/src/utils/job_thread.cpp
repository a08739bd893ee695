/*
 * Runs one job at a time on a worker thread, or directly on the caller's thread while none has
 * been started. The job pointer doubles as the busy flag: post sets it, the worker clears it once
 * the call returns, and every waiter sleeps on the same condition variable.
 */
#include "c2pa/utils/job_thread.hpp"

#include <system_error>

namespace c2pa::utils {

JobThread::~JobThread() {
  if (!thread_.joinable()) return;
  {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [this] { return job_ == nullptr; });
    stopping_ = true;
  }
  changed_.notify_all();
  thread_.join();
}

bool JobThread::start() {
  if (thread_.joinable()) return true;
  try {
    thread_ = std::thread([this] { run(); });
  } catch (const std::system_error&) {
    return false;
  }
  return true;
}

void JobThread::post(const std::function<void()>& job) {
  if (!thread_.joinable()) {
    job();
    return;
  }
  {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [this] { return job_ == nullptr; });
    // Only the address is stored, so the function object must stay alive until wait returns.
    job_ = &job;
  }
  changed_.notify_all();
}

void JobThread::wait() {
  if (!thread_.joinable()) return;
  std::unique_lock lock(mutex_);
  changed_.wait(lock, [this] { return job_ == nullptr; });
}

void JobThread::run() {
  std::unique_lock lock(mutex_);
  while (true) {
    changed_.wait(lock, [this] { return job_ != nullptr || stopping_; });
    if (job_ == nullptr) return;
    const std::function<void()>* job = job_;
    // The job runs unlocked, but job_ stays set meanwhile so that wait cannot return early.
    lock.unlock();
    (*job)();
    lock.lock();
    job_ = nullptr;
    changed_.notify_all();
  }
}

}  // namespace c2pa::utils
