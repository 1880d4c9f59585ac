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

namespace tandril::serve {

using host::FieldText;
namespace {

std::shared_ptr<const Snapshot> ReadFleet(const ServeLog &log) {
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
    if (!known && DBHostName()[0] != '\0' && self.size() < sizeof(HostName{}.host)) {
      HostName own{};
      std::snprintf(own.host, sizeof own.host, "%s", DBHostId());
      std::snprintf(own.name, sizeof own.name, "%s", DBHostName());
      own.at = snapshot->readAt;
      snapshot->hostNames.push_back(own);
    }
    SortHostNames(snapshot->hostNames);
  } else {
    log("cannot read the host names: " + names.error().message);
  }
  return snapshot;
}

class DatabaseFleet final : public FleetSource {
 public:
  explicit DatabaseFleet(ServeLog log)
      : log_(std::move(log)),
        cache_([this] { return ReadFleet(log_); }, [] { return std::chrono::steady_clock::now(); },
               kSnapshotMaxAge) {}

  std::shared_ptr<const Snapshot> Fleet() override { return cache_.Get(); }

  bool History(PeripheralId id, std::vector<StatusRecord> *records) override {
    host::Result<std::vector<StatusRecord>> history = host::ReadStatusHistory(id);
    if (!history) {
      log_("cannot read a status history: " + history.error().message);
      return false;
    }
    *records = std::move(*history);
    return true;
  }

  bool Counters(PeripheralId id, std::vector<CounterReading> *readings) override {
    host::Result<std::vector<CounterReading>> read = host::ReadCounterHistory(id);
    if (!read) {
      log_("cannot read page counts: " + read.error().message);
      return false;
    }
    *readings = std::move(*read);
    return true;
  }

  bool InventoryOf(PeripheralId id, std::optional<Inventory> *inventory) override {
    host::Result<std::optional<Inventory>> read = host::GetInventory(id);
    if (!read) {
      log_("cannot read an inventory: " + read.error().message);
      return false;
    }
    *inventory = *read;
    return true;
  }

  LocalPort Local(const FleetStatus &row) override {
    LocalPort local;
    const int index = ParsePortName(FieldText(row.fleet.peripheral.port));
    if (index < 0 || FieldText(row.fleet.host) != DBHostId()) {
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
  ServeLog log_;
  SnapshotCache cache_;
  CupsQueues queues_;
};

}  // namespace

SnapshotCache::SnapshotCache(Reader reader, SteadyNow now, std::chrono::milliseconds maxAge)
    : reader_(std::move(reader)), now_(std::move(now)), maxAge_(maxAge) {}

std::shared_ptr<const Snapshot> SnapshotCache::Get() {
  std::unique_lock<std::mutex> hold(mutex_);
  const auto now = now_();
  const bool fresh = read_ && now - readAt_ < maxAge_ && now >= readAt_;
  if (fresh || (refreshing_ && last_)) {
    // A read under way elsewhere: the one before it serves meanwhile.
    return last_;
  }
  refreshed_.wait(hold, [this] { return !refreshing_; });
  if (read_ && now_() - readAt_ < maxAge_ && now_() >= readAt_) {
    return last_;  // the read that was waited for
  }
  refreshing_ = true;
  hold.unlock();
  std::shared_ptr<const Snapshot> fetched;
  try {
    fetched = reader_();
  } catch (...) {
    fetched = nullptr;
  }
  hold.lock();
  last_ = std::move(fetched);
  readAt_ = now_();
  read_ = true;
  refreshing_ = false;
  refreshed_.notify_all();
  return last_;
}

const FleetCounter *FindCounter(const Snapshot &snapshot, PeripheralId id) {
  const auto found = std::lower_bound(
      snapshot.counters.begin(), snapshot.counters.end(), id,
      [](const FleetCounter &counter, PeripheralId wanted) { return counter.id < wanted; });
  return found != snapshot.counters.end() && found->id == id ? &*found : nullptr;
}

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

std::string_view HostNameOf(const Snapshot &snapshot, std::string_view hostId) {
  const auto found = std::lower_bound(
      snapshot.hostNames.begin(), snapshot.hostNames.end(), hostId,
      [](const HostName &name, std::string_view wanted) { return FieldText(name.host) < wanted; });
  return found != snapshot.hostNames.end() && FieldText(found->host) == hostId
             ? FieldText(found->name)
             : std::string_view();
}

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

std::unique_ptr<FleetSource> DatabaseSource(ServeLog log) {
  return std::make_unique<DatabaseFleet>(std::move(log));
}

}  // namespace tandril::serve
