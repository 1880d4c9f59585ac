// Where the pages get the fleet: the database read at most once per short interval, whatever
// the number of clients, and one peripheral's history read when its page is asked for.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "serve/local_port.h"
#include "tandril/peridb_host.h"

namespace tandril::serve {

// The fleet as one read of the database saw it.
struct Snapshot {
  std::vector<FleetStatus> rows;  // host, then identifier order (SortFleet)
  int64_t readAt = 0;             // seconds since the epoch
  // Each printer's newest page count and what this month added, in identifier order; empty
  // when no printer was read or the counters could not be read.
  std::vector<FleetCounter> counters;
  int64_t monthStart = 0;  // the start of readAt's month (UTC) that pagesSince counts from
  // Every printer's supplies as last read, by identifier and then in the order set; empty
  // when none were read or they could not be read.
  std::vector<FleetSupply> supplies;
  // The names the hosts gave themselves, by host id; empty when they could not be read.
  std::vector<HostName> hostNames;
};

// The printer's entry in snapshot.counters, or null.
[[nodiscard]] const FleetCounter *FindCounter(const Snapshot &snapshot, PeripheralId id);

// The printer's entries in snapshot.supplies (none when it has none).
[[nodiscard]] std::span<const FleetSupply> FindSupplies(const Snapshot &snapshot, PeripheralId id);

// Puts names in the order HostNameOf looks them up in: by host id, byte for byte.
void SortHostNames(std::vector<HostName> &names);

// The name the host with this id gave itself; "" when it recorded none.
[[nodiscard]] std::string_view HostNameOf(const Snapshot &snapshot, std::string_view hostId);

// Midnight UTC of the first day of the month that `at` falls in.
[[nodiscard]] int64_t MonthStart(int64_t at);

class FleetSource {
 public:
  virtual ~FleetSource() = default;
  // The fleet, at most the source's interval old; null when the database cannot be read.
  [[nodiscard]] virtual std::shared_ptr<const Snapshot> Fleet() = 0;
  // A peripheral's history, newest first; false when the database cannot be read.
  [[nodiscard]] virtual bool History(PeripheralId id, std::vector<StatusRecord> *records) = 0;
  // A peripheral's page counter readings, newest first; false when they cannot be read.
  [[nodiscard]] virtual bool Counters(PeripheralId id, std::vector<CounterReading> *readings) = 0;
  // A peripheral's inventory (nothing when none was kept); false when it cannot be read.
  [[nodiscard]] virtual bool InventoryOf(PeripheralId id, std::optional<Inventory> *inventory) = 0;
  // What this host knows of the row's port now (its holder, its CUPS queues); nothing for
  // another host's printer.
  [[nodiscard]] virtual LocalPort Local(const FleetStatus &row) = 0;
  // Seconds since the epoch, for ages on the pages.
  [[nodiscard]] virtual int64_t Now() = 0;
};

using SteadyNow = std::function<std::chrono::steady_clock::time_point()>;

// Keeps the last read for maxAge: requests within it share it, and one request past it reads
// again while the others go on with the last read (or wait for it, when there is none yet).
// A failed read is kept as long, so a database that is down is not asked by every request.
class SnapshotCache {
 public:
  using Reader = std::function<std::shared_ptr<const Snapshot>()>;
  SnapshotCache(Reader reader, SteadyNow now, std::chrono::milliseconds maxAge);
  [[nodiscard]] std::shared_ptr<const Snapshot> Get();

 private:
  Reader reader_;
  SteadyNow now_;
  std::chrono::milliseconds maxAge_;
  std::mutex mutex_;
  std::condition_variable refreshed_;
  bool refreshing_ = false;
  bool read_ = false;
  std::chrono::steady_clock::time_point readAt_{};
  std::shared_ptr<const Snapshot> last_;
};

// How long the pages may show a fleet before the database is read again.
inline constexpr std::chrono::milliseconds kSnapshotMaxAge{2000};

// Where the server's lines for the operator go: the caller's log (the journal gets the
// reason of a failed read, the page does not).
using ServeLog = std::function<void(const std::string &line)>;

// The peripheral database this process opened (DBOpen), through the cache. Each failure
// gives `log` one line with DBLastError's reason.
[[nodiscard]] std::unique_ptr<FleetSource> DatabaseSource(ServeLog log);

}  // namespace tandril::serve
