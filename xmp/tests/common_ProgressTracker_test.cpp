/*
 * Drives ProgressTracker with a client that records each report and answers whether to go on. The
 * tracker reaches it through the CallbackInfo: wrapperProc receives the client procedure and the
 * context pointer and makes the actual call. An interval of zero makes every report due, which
 * lets the tests count them exactly, while long intervals show what is held back. The Client must
 * outlive its tracker, because the context points to it.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <vector>

#include "xmp_test_support.hpp"
#include "xmpcore/ProgressTracker.hpp"

namespace {

using xmp_test::Outcome;

struct Report {
  float elapsed;
  float fraction;
  float remaining;
};

struct Client {
  bool answer = true;
  std::vector<Report> reports;

  ProgressTracker::CallbackInfo Info(float interval, bool sendStartStop) {
    ProgressTracker::CallbackInfo info;
    info.wrapperProc = [](XMP_ProgressReportProc proc, void* context, float elapsed, float fraction,
                          float remaining) { return proc(context, elapsed, fraction, remaining); };
    // This becomes a plain function pointer and so cannot capture; the client is found through the
    // context alone. The report is stored before the answer is given, so a refused one is recorded
    // too.
    info.clientProc = [](void* context, float elapsed, float fraction, float remaining) {
      auto* client = static_cast<Client*>(context);
      client->reports.push_back({elapsed, fraction, remaining});
      return client->answer;
    };
    info.context = this;
    info.interval = interval;
    info.sendStartStop = sendStartStop;
    return info;
  }

  std::vector<float> Fractions() const {
    std::vector<float> fractions;
    for (const Report& report : reports) fractions.push_back(report.fraction);
    return fractions;
  }
};

// Done over total runs 25/100, unchanged after -5, then 50/200 once the total has grown, and
// 550/200 capped at 1. AddToTotal sends no report; the fifth one comes from FinishWork.
TEST(ProgressTracker, ReportsFractionsOfTheWork) {
  Client client;
  ProgressTracker tracker(client.Info(0.0f, false));
  tracker.StartWork(100.0f);
  EXPECT_TRUE(tracker.WorkInProgress());
  tracker.AddToDone(25.0f);
  tracker.AddToDone(-5.0f);  // counts as nothing
  tracker.AddToTotal(-5.0f);
  tracker.AddToTotal(100.0f);
  tracker.AddToDone(25.0f);
  tracker.AddToDone(500.0f);
  tracker.FinishWork();
  EXPECT_FALSE(tracker.WorkInProgress());

  EXPECT_EQ(client.Fractions(), (std::vector<float>{0.25f, 0.25f, 0.25f, 1.0f, 1.0f}));
  const Report& first = client.reports.front();
  // The time left is extrapolated from the pace so far: with a quarter done, three times the
  // elapsed time.
  EXPECT_FLOAT_EQ(first.remaining, first.elapsed / 0.25f * 0.75f);
}

TEST(ProgressTracker, RateLimitsPeriodicReportsButNotStartAndStop) {
  struct Case {
    const char* what;
    float interval;
    bool sendStartStop;
    float total;
    std::vector<float> fractions;
  };
  const Case kCases[] = {
      {"a thousand quick writes within the interval", 3600.0f, false, 1000.0f, {}},
      {"a negative interval counts as one second", -1.0f, false, 1000.0f, {}},
      {"start and stop, even of work without a total", 3600.0f, true, 0.0f, {0.0f, 1.0f}},
  };
  // The first two rows expect silence even from FinishWork, as sendStartStop is off and no
  // interval has passed.
  for (const Case& c : kCases) {
    const auto began = std::chrono::steady_clock::now();
    Client client;
    ProgressTracker tracker(client.Info(c.interval, c.sendStartStop));
    tracker.StartWork(c.total);
    for (int i = 0; i < 1000; ++i) tracker.AddToDone(1.0f);
    tracker.FinishWork();
    // A thread kept off the processor for a whole second is owed a report of the one-second
    // interval; only a busy machine does that.
    if (c.interval < 0.0f && std::chrono::steady_clock::now() - began >= std::chrono::seconds(1)) {
      continue;
    }
    EXPECT_EQ(client.Fractions(), c.fractions) << c.what;
  }
}

TEST(ProgressTracker, AClientThatSaysStopAbortsTheWork) {
  Client client;
  client.answer = false;
  ProgressTracker tracker(client.Info(0.0f, false));
  tracker.StartWork(10.0f);
  // StartWork sent nothing, so this is the first report, and the client's false turns it into an
  // exception out of AddToDone.
  EXPECT_EQ(Outcome([&] { tracker.AddToDone(1.0f); }),
            "16 Abort signaled by progress reporting callback");

  ProgressTracker::CallbackInfo silent = client.Info(0.0f, true);
  // Without a client procedure the tracker runs silently, even with start and stop asked for. The
  // one recorded report is that of the first tracker.
  silent.clientProc = nullptr;
  ProgressTracker quiet(silent);
  quiet.StartWork(10.0f);
  quiet.AddToDone(5.0f);
  quiet.FinishWork();
  EXPECT_EQ(client.reports.size(), 1u);
}

}  // namespace
