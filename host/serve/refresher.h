// The one thread of serve that reads the database. It publishes what it read as immutable
// snapshots; the HTTP threads only look at the newest one and ask for reads, so a database
// that stops answering holds up this thread alone, and a page at most `wait`.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <thread>

#include "serve/fleet_source.h"

namespace tandril::serve {

// What the refresher reads from: the database in serve, a fake in the tests. Each call may
// block as long as the database library's own deadline; it runs on the refresher only.
class FleetStore {
 public:
  virtual ~FleetStore() = default;
  // The fleet now; null when it cannot be read.
  [[nodiscard]] virtual std::shared_ptr<const Snapshot> ReadFleet() = 0;
  // One peripheral's history, counters and inventory; null when they cannot be read.
  [[nodiscard]] virtual std::shared_ptr<const PeripheralDetail> ReadDetail(PeripheralId id) = 0;
};

struct RefreshClock {
  SteadyNow steady;               // ages and deadlines
  std::function<int64_t()> wall;  // seconds since the epoch, for what the pages say
};

struct RefreshLimits {
  // A snapshot (or a printer's details) younger than this is shown without a new read; a
  // failed read is not tried again sooner.
  std::chrono::milliseconds maxAge = kSnapshotMaxAge;
  // How long a request waits for a read it asked for, while the database answers.
  std::chrono::milliseconds wait{1000};
  // A read under way this long counts as the database not answering: requests stop waiting.
  std::chrono::milliseconds slowAfter{1000};
  // Printers whose details are kept (the least recently asked for go first).
  size_t details = 32;
};

inline constexpr RefreshLimits kRefreshLimits{};

class Refresher {
 public:
  Refresher(std::shared_ptr<FleetStore> store, RefreshClock clock, RefreshLimits limits);
  ~Refresher();
  Refresher(const Refresher &) = delete;
  Refresher &operator=(const Refresher &) = delete;

  // The handlers' side; none of these calls the store.
  // The newest fleet; when it is older than maxAge a read is asked for and, while the
  // database answers, waited for (at most `wait`). Null until a read has worked.
  [[nodiscard]] std::shared_ptr<const Snapshot> Fleet();
  // The newest details of one printer, asked for and waited for in the same way; null when
  // none have been read yet (they are then on their way).
  [[nodiscard]] std::shared_ptr<const PeripheralDetail> Detail(PeripheralId id);
  // Since when (seconds since the epoch) the database has not answered: the start of the
  // first failed read since the last that worked, or of a read under way for slowAfter;
  // 0 while it answers.
  [[nodiscard]] int64_t UnansweredSince();

  // The refresher's side: does the oldest job asked for (the fleet first), calling the store
  // on this thread; false when there was none. The thread of Start runs it; tests call it.
  bool Step();

  // Reads the fleet at once, then whatever is asked for, on a thread of its own.
  void Start();
  // Ends the thread; waiting requests return at once. False when it is still inside a store
  // call after `within`: it is then left to finish (it holds what it uses), and the caller
  // may exit without it.
  [[nodiscard]] bool Stop(std::chrono::milliseconds within);

  struct Core;

 private:
  std::shared_ptr<Core> core_;
  std::thread thread_;
};

}  // namespace tandril::serve
