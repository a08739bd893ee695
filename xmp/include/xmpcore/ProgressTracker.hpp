// Turns work done (bytes written, for the file framework) into rate-limited progress
// notifications for a client.
#pragma once

#include "xmpcore/XMP_Const.hpp"

// The client's progress procedure: false asks the work to stop.
using XMP_ProgressReportProc = bool (*)(void* context, float elapsedTime, float fractionDone,
                                        float secondsToGo);
// The client API's wrapper that calls the client's procedure.
using XMP_ProgressReportWrapper = bool (*)(XMP_ProgressReportProc proc, void* context,
                                           float elapsedTime, float fractionDone,
                                           float secondsToGo);

// Monotonic time stamps for progress timing.
namespace PerfTimer {
XMP_Int64 Now();
double ElapsedSeconds(XMP_Int64 start, XMP_Int64 end);
}  // namespace PerfTimer

class ProgressTracker {
 public:
  // What a client installs. Without a client procedure nothing is ever sent.
  struct CallbackInfo {
    XMP_ProgressReportWrapper wrapperProc = nullptr;
    XMP_ProgressReportProc clientProc = nullptr;
    void* context = nullptr;
    float interval = 1.0f;  // least seconds between two periodic notifications
    bool sendStartStop = false;
  };

  explicit ProgressTracker(const CallbackInfo& cbInfo);

  void StartWork(float totalWork = 0.0f);
  void AddToTotal(float workIncrement);
  void AddToDone(float workIncrement);
  void FinishWork();

  bool WorkInProgress() const { return workInProgress; }

 private:
  void ReportProgress(bool isStartStop);

  CallbackInfo cbInfo;
  bool workInProgress = false;
  float totalWork = 0.0f;
  float workDone = 0.0f;
  XMP_Int64 startTime = 0;
  XMP_Int64 prevTime = 0;
};
