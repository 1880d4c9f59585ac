// The printer's status history of one job, written by a helper thread: a database that is
// slow or stops answering (a server that hangs, a file another process holds) never holds
// up the job's bytes. What it has not written when the job ends waits a bounded time, then
// is dropped with one line.
#pragma once

#include <array>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <mutex>
#include <thread>

#include "tandril/peridb_host.h"

namespace tandril::cups {

// Ends the process with `code` at once, stdio flushed, running no destructors.
[[noreturn]] void EndNow(int code);

class HistoryWriter {
 public:
  explicit HistoryWriter(PeripheralId peripheral) : peripheral_(peripheral) {}
  // A helper still running here (a path that did not settle) ends the process: it would
  // use this object after its end.
  ~HistoryWriter();
  HistoryWriter(const HistoryWriter &) = delete;
  HistoryWriter &operator=(const HistoryWriter &) = delete;

  // Queues one record (stamped now when it carries no time) and returns at once. The
  // first starts the helper. When the database keeps the helper so long that kQueued
  // records wait, the newest takes the place of the one before it.
  void Add(const StatusRecord &record);

  // Waits at most `wait` for every queued record to be written; true when they are and the
  // helper has ended. Otherwise what is unwritten is said in one line and dropped, and the
  // helper may still be inside a database call: the process must then end without
  // tearing the database library down under it (EndNow).
  [[nodiscard]] bool Settle(std::chrono::milliseconds wait);

 private:
  static constexpr std::size_t kQueued = 16;

  void Run();

  PeripheralId peripheral_;
  std::mutex mutex_;
  std::condition_variable wake_;  // a record came, or Settle asks the helper to end
  std::condition_variable idle_;  // the helper wrote what was queued
  std::array<StatusRecord, kQueued> queue_{};
  std::size_t first_ = 0;
  std::size_t count_ = 0;
  std::size_t replaced_ = 0;  // records a newer one took the place of
  bool busy_ = false;         // the helper is inside a database call
  bool ending_ = false;
  bool failureSaid_ = false;
  std::thread helper_;
};

}  // namespace tandril::cups
