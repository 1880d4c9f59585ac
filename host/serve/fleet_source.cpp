/*
 * Reads the fleet and single printers' details from the database into shared, read-only objects
 * and gives the pages what was last read. DatabaseStore does the reading and is handed to the
 * Refresher, which DatabaseFleet asks for the newest result; Start and Stop pass straight through
 * to it. Port holders and CUPS queues take another path: Local looks them up when asked, outside
 * the snapshot. The Find functions and HostNameOf search a snapshot by halving, so they depend on
 * the order its lists are in.
 */
#include "serve/fleet_source.h"

#include <algorithm>
#include <cstdio>
#include <ctime>

#include "base/port_names.h"
#include "common/database.h"
#include "common/field_text.h"
#include "common/port_holder.h"
#include "ports/port_map.h"
#include "serve/fleet_query.h"
#include "serve/refresher.h"

namespace tandril::serve {

using host::FieldText;
namespace {

// Only a failure to read the rows gives up the snapshot and returns null. Counters, supplies and
// host names are each optional: a failure is logged and leaves that list empty.
std::shared_ptr<const Snapshot> ReadFleetNow(const ServeLog &log) {
  host::Result<std::vector<FleetStatus>> rows = host::ReadFleetStatus();
  if (!rows) {
    log("cannot read the fleet: " + rows.error().message);
    return nullptr;
  }
  auto snapshot = std::make_shared<Snapshot>();
  snapshot->rows = std::move(*rows);
  // The server's own order of hosts, whatever the database's collation says.
  SortFleet(snapshot->rows);
  snapshot->readAt = static_cast<int64_t>(std::time(nullptr));
  // Taken from readAt rather than from a second look at the clock, so the stored month start and
  // the counters read with it belong to the same month even when the read falls at midnight.
  snapshot->monthStart = MonthStart(snapshot->readAt);
  // Without the counters the pages still show the rest.
  if (host::Result<std::vector<FleetCounter>> counters =
          host::ReadFleetCounters(snapshot->monthStart)) {
    snapshot->counters = std::move(*counters);
  } else {
    log("cannot read the page counts: " + counters.error().message);
  }
  if (host::Result<std::vector<FleetSupply>> supplies = host::ReadFleetSupplies()) {
    snapshot->supplies = std::move(*supplies);
  } else {
    log("cannot read the supplies: " + supplies.error().message);
  }
  if (host::Result<std::vector<HostName>> names = host::ReadHostNames()) {
    snapshot->hostNames = std::move(*names);
    // This host names itself even before it has registered a printer under its name.
    const std::string_view self = DBHostId();
    const bool known =
        std::any_of(snapshot->hostNames.begin(), snapshot->hostNames.end(),
                    [&](const HostName &name) { return FieldText(name.host) == self; });
    // An id that does not fit the field is left out, because snprintf would cut it and the cut id
    // would not match this host's rows. A name that is too long is merely shortened.
    if (!known && DBHostName()[0] != '\0' && self.size() < sizeof(HostName{}.host)) {
      HostName own{};
      std::snprintf(own.host, sizeof own.host, "%s", DBHostId());
      std::snprintf(own.name, sizeof own.name, "%s", DBHostName());
      own.at = snapshot->readAt;
      snapshot->hostNames.push_back(own);
    }
    // Has to follow the push_back above: the added entry goes on the end, and HostNameOf needs the
    // list in order.
    SortHostNames(snapshot->hostNames);
  } else {
    log("cannot read the host names: " + names.error().message);
  }
  return snapshot;
}

// The database, called on the refresher's thread only.
class DatabaseStore final : public FleetStore {
 public:
  explicit DatabaseStore(ServeLog log) : log_(std::move(log)) {}

  std::shared_ptr<const Snapshot> ReadFleet() override { return ReadFleetNow(log_); }

  // All or nothing: one failed read logs its reason and gives null, so a detail object does not
  // pass off a failed read as an empty history. A printer with no inventory is no failure; its
  // optional is simply empty.
  std::shared_ptr<const PeripheralDetail> ReadDetail(PeripheralId id) override {
    auto detail = std::make_shared<PeripheralDetail>();
    // Taken before the reads, so the details are at least as new as the time they carry.
    detail->readAt = static_cast<int64_t>(std::time(nullptr));
    host::Result<std::vector<StatusRecord>> history = host::ReadStatusHistory(id);
    if (!history) {
      log_("cannot read a status history: " + history.error().message);
      return nullptr;
    }
    detail->history = std::move(*history);
    host::Result<std::vector<CounterReading>> counters = host::ReadCounterHistory(id);
    if (!counters) {
      log_("cannot read page counts: " + counters.error().message);
      return nullptr;
    }
    detail->counters = std::move(*counters);
    host::Result<std::optional<Inventory>> inventory = host::GetInventory(id);
    if (!inventory) {
      log_("cannot read an inventory: " + inventory.error().message);
      return nullptr;
    }
    detail->inventory = *inventory;
    return detail;
  }

 private:
  ServeLog log_;
};

class DatabaseFleet final : public RefreshedSource {
 public:
  explicit DatabaseFleet(ServeLog log)
      // The library answers its host's id under the lock a hung call holds: it is asked
      // once, here, before any read starts.
      : hostId_(DBHostId()),
        refresher_(std::make_shared<DatabaseStore>(std::move(log)),
                   RefreshClock{[] { return std::chrono::steady_clock::now(); },
                                [] { return static_cast<int64_t>(std::time(nullptr)); }},
                   kRefreshLimits) {}

  void Start() override { refresher_.Start(); }
  bool Stop(std::chrono::milliseconds within) override { return refresher_.Stop(within); }

  std::shared_ptr<const Snapshot> Fleet() override { return refresher_.Fleet(); }
  std::shared_ptr<const PeripheralDetail> Detail(PeripheralId id) override {
    return refresher_.Detail(id);
  }
  int64_t UnansweredSince() override { return refresher_.UnansweredSince(); }

  LocalPort Local(const FleetStatus &row) override {
    LocalPort local;
    const int index = ParsePortName(FieldText(row.fleet.peripheral.port));
    // Both lookups below concern this machine's ports, so a port name that does not parse or a row
    // of another host gets an empty answer. The index test also guards the use of kPortNames.
    if (index < 0 || FieldText(row.fleet.host) != hostId_) {
      return local;
    }
    if (const std::optional<host::PortHolder> holder =
            host::FindPortHolder(index, posix::DevicePathFor(index).path)) {
      local.holder = host::HolderText(*holder);
    }
    local.cupsQueues = QueuesOnPort(queues_.Listing(), kPortNames[index]);
    return local;
  }

  int64_t Now() override { return static_cast<int64_t>(std::time(nullptr)); }

 private:
  // Members are initialised in the order they are declared, so this one has to stay above
  // refresher_ for the id to be fetched before the refresher exists.
  std::string hostId_;
  Refresher refresher_;
  CupsQueues queues_;
};

}  // namespace

// Needs counters in identifier order. The pointer leads into the snapshot, so the caller must keep
// the snapshot alive while using it.
const FleetCounter *FindCounter(const Snapshot &snapshot, PeripheralId id) {
  const auto found = std::lower_bound(
      snapshot.counters.begin(), snapshot.counters.end(), id,
      [](const FleetCounter &counter, PeripheralId wanted) { return counter.id < wanted; });
  return found != snapshot.counters.end() && found->id == id ? &*found : nullptr;
}

// Finds where the identifier's block begins, then where it ends. With ids 3, 5, 5, 9, asking for 5
// gives positions 1 up to 3, two entries; asking for 4 gives 1 up to 1, an empty span. The span
// points into the snapshot.
std::span<const FleetSupply> FindSupplies(const Snapshot &snapshot, PeripheralId id) {
  const auto &all = snapshot.supplies;
  const auto first = std::partition_point(all.begin(), all.end(),
                                          [id](const FleetSupply &s) { return s.id < id; });
  const auto last =
      std::partition_point(first, all.end(), [id](const FleetSupply &s) { return s.id == id; });
  return {first, last};
}

void SortHostNames(std::vector<HostName> &names) {
  std::sort(names.begin(), names.end(), [](const HostName &a, const HostName &b) {
    return FieldText(a.host) < FieldText(b.host);
  });
}

// The comparison has to stay the same as in SortHostNames, or the search can miss entries that are
// there. The view returned for a match points into the snapshot.
std::string_view HostNameOf(const Snapshot &snapshot, std::string_view hostId) {
  const auto found = std::lower_bound(
      snapshot.hostNames.begin(), snapshot.hostNames.end(), hostId,
      [](const HostName &name, std::string_view wanted) { return FieldText(name.host) < wanted; });
  return found != snapshot.hostNames.end() && FieldText(found->host) == hostId
             ? FieldText(found->name)
             : std::string_view();
}

// Works in UTC throughout: timegm undoes gmtime_r, where mktime would apply the local time zone.
// For example 4000000 falls in February 1970 and gives 2678400, which is 31 days of 86400 seconds.
// A time that gmtime_r cannot convert gives 0.
int64_t MonthStart(int64_t at) {
  const std::time_t seconds = static_cast<std::time_t>(at);
  std::tm utc{};
  if (gmtime_r(&seconds, &utc) == nullptr) {
    return 0;
  }
  utc.tm_mday = 1;
  utc.tm_hour = 0;
  utc.tm_min = 0;
  utc.tm_sec = 0;
  return static_cast<int64_t>(timegm(&utc));
}

std::unique_ptr<RefreshedSource> DatabaseSource(ServeLog log) {
  return std::make_unique<DatabaseFleet>(std::move(log));
}

}  // namespace tandril::serve
