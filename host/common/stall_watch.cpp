/*
 * Calls a function from its own thread when a write makes no progress for a set time, and again
 * after each further such span. Begin and End mark the write, Run sleeps until a report is due,
 * and mutex_ guards the state they share.
 */
#include "common/stall_watch.h"

#include <signal.h>

#include <algorithm>

namespace tandril::host {

// Counted from the later of the two: progress at 10 s, a report at 40 s and a stall of 30 s give
// 70 s.
StallClock::time_point StallReportDue(StallClock::time_point lastProgress,
                                      StallClock::time_point lastReport,
                                      std::chrono::milliseconds stall) {
  return std::max(lastProgress, lastReport) + stall;
}

StallWatch::StallWatch(std::chrono::milliseconds stall, std::function<void()> onStall)
    : stall_(stall), onStall_(std::move(onStall)) {
  // Signals stay with the threads that expect them: the watch takes none.
  sigset_t all;
  sigset_t before;
  sigfillset(&all);
  // A new thread inherits its creator's mask, so the blocking comes before the start and the old
  // mask returns after it.
  pthread_sigmask(SIG_SETMASK, &all, &before);
  thread_ = std::thread([this] { Run(); });
  pthread_sigmask(SIG_SETMASK, &before, nullptr);
}

StallWatch::~StallWatch() {
  {
    const std::lock_guard lock(mutex_);
    stop_ = true;
  }
  wake_.notify_one();
  thread_.join();
}

void StallWatch::Begin(StallClock::time_point lastProgress) {
  {
    const std::lock_guard lock(mutex_);
    writing_ = true;
    lastProgress_ = lastProgress;
  }
  wake_.notify_one();
}

void StallWatch::End() {
  // Run needs no waking: it sees the cleared flag when its timed wait ends.
  const std::lock_guard lock(mutex_);
  writing_ = false;
}

void StallWatch::Run() {
  std::unique_lock lock(mutex_);
  while (!stop_) {
    if (!writing_) {
      wake_.wait(lock);
      continue;
    }
    const StallClock::time_point due = StallReportDue(lastProgress_, lastReport_, stall_);
    if (StallClock::now() < due) {
      wake_.wait_until(lock, due);
      continue;
    }
    lastReport_ = StallClock::now();
    // Called with mutex_ held, so onStall_ must not call Begin or End, which would deadlock.
    onStall_();
  }
}

}  // namespace tandril::host
