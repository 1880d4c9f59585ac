// Where the pages get the fleet: snapshots of the database that one thread reads (at most
// once per short interval, whatever the number of clients), and one peripheral's details
// read when its page is asked for.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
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

// One printer's details as one read of the database saw them: what its page and its API
// answer show beside its fleet row.
struct PeripheralDetail {
  std::vector<StatusRecord> history;     // newest first
  std::vector<CounterReading> counters;  // newest first
  std::optional<Inventory> inventory;    // nothing when none was kept
  int64_t readAt = 0;                    // seconds since the epoch
};

// What the pages read. None of these calls waits on the database beyond a short fixed
// bound: they give what was last read.
class FleetSource {
 public:
  virtual ~FleetSource() = default;
  // The newest fleet read; null when none has worked yet.
  [[nodiscard]] virtual std::shared_ptr<const Snapshot> Fleet() = 0;
  // The newest details read of a peripheral; null when none are read yet (they are asked
  // for, so a later request has them).
  [[nodiscard]] virtual std::shared_ptr<const PeripheralDetail> Detail(PeripheralId id) = 0;
  // Since when (seconds since the epoch) the database has not answered; 0 while it does.
  [[nodiscard]] virtual int64_t UnansweredSince() = 0;
  // What this host knows of the row's port now (its holder, its CUPS queues); nothing for
  // another host's printer.
  [[nodiscard]] virtual LocalPort Local(const FleetStatus &row) = 0;
  // Seconds since the epoch, for ages on the pages.
  [[nodiscard]] virtual int64_t Now() = 0;
};

using SteadyNow = std::function<std::chrono::steady_clock::time_point()>;

// How long the pages may show a fleet before the database is read again.
inline constexpr std::chrono::milliseconds kSnapshotMaxAge{2000};

// Where the server's lines for the operator go: the caller's log (the journal gets the
// reason of a failed read, the page does not).
using ServeLog = std::function<void(const std::string &line)>;

// The pages' source that a refresher thread fills.
class RefreshedSource : public FleetSource {
 public:
  // Starts the reads (the first at once).
  virtual void Start() = 0;
  // Ends them; false when a read is still inside the database after `within`: the process
  // may then exit without it.
  [[nodiscard]] virtual bool Stop(std::chrono::milliseconds within) = 0;
};

// The peripheral database this process opened (DBOpen), read on a thread of its own. Each
// failure gives `log` one line with DBLastError's reason.
[[nodiscard]] std::unique_ptr<RefreshedSource> DatabaseSource(ServeLog log);

}  // namespace tandril::serve
