// Reports a printer that takes nothing for the stall time while a write to it is under way.
//
// A write asks the printer to take its bytes within 50 ms each, so one larger than the
// stall time allows may block for far longer than that before it returns. The watch runs
// beside the writer, on a thread of its own: while a write is under way and the printer
// has taken nothing for the stall time (since the write began or the last report), it calls
// `onStall`. It does so with its lock held, so the writer, whose End waits for the lock,
// never runs beside it: the writer itself is blocked in the write.
#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>

namespace tandril::host {

using StallClock = std::chrono::steady_clock;

// When a stall is next due for a write under way: `stall` after the later of the last
// progress and the last report.
[[nodiscard]] StallClock::time_point StallReportDue(StallClock::time_point lastProgress,
                                                    StallClock::time_point lastReport,
                                                    std::chrono::milliseconds stall);

class StallWatch {
 public:
  StallWatch(std::chrono::milliseconds stall, std::function<void()> onStall);
  ~StallWatch();
  StallWatch(const StallWatch &) = delete;
  StallWatch &operator=(const StallWatch &) = delete;

  // A write begins; the printer last took a byte at `lastProgress`.
  void Begin(StallClock::time_point lastProgress);
  // The write returned. Waits for a report under way to finish.
  void End();

 private:
  void Run();

  const std::chrono::milliseconds stall_;
  const std::function<void()> onStall_;
  std::mutex mutex_;
  std::condition_variable wake_;
  bool writing_ = false;
  bool stop_ = false;
  StallClock::time_point lastProgress_{};
  StallClock::time_point lastReport_{};
  std::thread thread_;
};

}  // namespace tandril::host
