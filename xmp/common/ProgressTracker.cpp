/*
 * Reports the progress of a long task to a client callback, at most once per interval apart from
 * optional start and stop reports. StartWork resets the counters and clock, AddToTotal and
 * AddToDone move them, and FinishWork closes the run; a callback that returns false aborts the
 * task with an exception.
 */
#include "xmpcore/ProgressTracker.hpp"

#include <algorithm>
#include <chrono>

#include "xmpcore/XMP_Error.hpp"

namespace PerfTimer {

XMP_Int64 Now() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

double ElapsedSeconds(XMP_Int64 start, XMP_Int64 end) {
  return static_cast<double>(end - start) / 1e9;
}

}  // namespace PerfTimer

ProgressTracker::ProgressTracker(const CallbackInfo& info) {
  if (info.clientProc == nullptr) return;
  cbInfo = info;
  // A negative interval means one second; zero lets every AddToDone report.
  if (cbInfo.interval < 0.0f) cbInfo.interval = 1.0f;
}

void ProgressTracker::StartWork(float total) {
  workDone = 0.0f;
  workInProgress = true;
  totalWork = std::max(total, 0.0f);
  startTime = prevTime = PerfTimer::Now();
  if (cbInfo.sendStartStop) ReportProgress(true);
}

void ProgressTracker::AddToTotal(float workIncrement) {
  totalWork += std::max(workIncrement, 0.0f);
}

void ProgressTracker::AddToDone(float workIncrement) {
  workDone += std::max(workIncrement, 0.0f);
  ReportProgress(false);
}

void ProgressTracker::FinishWork() {
  // Work done must end above zero, or ReportProgress would take the stop report for a start.
  if (totalWork == 0.0f) totalWork = 1.0f;
  workDone = totalWork;
  ReportProgress(cbInfo.sendStartStop);
  workInProgress = false;
}

void ProgressTracker::ReportProgress(bool isStartStop) {
  if (cbInfo.clientProc == nullptr) return;

  float elapsed = 0.0f, fraction = 0.0f, remaining = 0.0f;
  const XMP_Int64 now = PerfTimer::Now();
  if (isStartStop) {
    // Work done means the end; none means the start.
    if (workDone > 0.0f) {
      fraction = 1.0f;
      elapsed = static_cast<float>(PerfTimer::ElapsedSeconds(startTime, now));
    }
  } else {
    const float since = static_cast<float>(PerfTimer::ElapsedSeconds(prevTime, now));
    if (cbInfo.interval > since) return;
    if (totalWork > 0.0f && workDone > 0.0f) {
      fraction = std::min(1.0f, workDone / totalWork);
      elapsed = static_cast<float>(PerfTimer::ElapsedSeconds(startTime, now));
      // Assumes a steady pace: 10 seconds for a fraction of 0.25 leave 10 / 0.25 * 0.75 = 30
      // seconds.
      remaining = elapsed / fraction * (1.0f - fraction);
    } else {
      elapsed = since;
    }
    prevTime = now;
  }

  // A wrapper, if set, is called in the client's place and receives the client's function as its
  // first argument.
  const bool goOn =
      cbInfo.wrapperProc != nullptr
          ? cbInfo.wrapperProc(cbInfo.clientProc, cbInfo.context, elapsed, fraction, remaining)
          : cbInfo.clientProc(cbInfo.context, elapsed, fraction, remaining);
  if (!goOn) {
    throw XMP_Error(kXMPErr_ProgressAbort, "Abort signaled by progress reporting callback");
  }
}
