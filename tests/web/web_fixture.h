// Fleet rows made by hand for the page tests, and a source that hands them out.
#pragma once

#include <algorithm>
#include <cstdio>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "serve/fleet_query.h"
#include "serve/fleet_source.h"

namespace tandril::webtest {

using serve::FleetSource;
using serve::Snapshot;

// The id also sets the times: id 7 is first seen at 1007 and last seen at 2007, so rows of
// different printers can be told apart. Text too long for its field is cut and still ends in a
// NUL. The row has no status until WithStatus adds one.
inline FleetStatus Row(PeripheralId id, const std::string &host, const std::string &model,
                       const std::string &port = "LPT1") {
  FleetStatus row{};
  row.fleet.peripheral.id = id;
  std::snprintf(row.fleet.host, sizeof row.fleet.host, "%s", host.c_str());
  std::snprintf(row.fleet.peripheral.name, sizeof row.fleet.peripheral.name, "%s", model.c_str());
  std::snprintf(row.fleet.peripheral.port, sizeof row.fleet.peripheral.port, "%s", port.c_str());
  std::snprintf(row.fleet.peripheral.type, sizeof row.fleet.peripheral.type, "Tandril");
  row.fleet.peripheral.firstSeen = 1000 + id;
  row.fleet.peripheral.lastSeen = 2000 + id;
  return row;
}

inline StatusRecord Status(int64_t since, int64_t until, uint32_t code, bool online,
                           const std::string &display) {
  StatusRecord status{};
  status.since = since;
  status.until = until;
  // Marks the code, online flag and display text as filled in; the bits have to match the fields
  // set below.
  status.present = DB_STATUS_CODE | DB_STATUS_ONLINE | DB_STATUS_DISPLAY;
  status.code = code;
  status.online = online ? 1 : 0;
  std::snprintf(status.display, sizeof status.display, "%s", display.c_str());
  return status;
}

// The default time of 99000 lies 1000 before FakeSource's default `now` of 100000.
inline FleetSupply Supply(PeripheralId id, uint32_t index, int32_t level, int32_t maxCapacity,
                          uint32_t kind, const std::string &description, int64_t at = 99000) {
  FleetSupply row{};
  row.id = id;
  row.at = at;
  row.supply.index = index;
  row.supply.level = level;
  row.supply.maxCapacity = maxCapacity;
  row.supply.kind = kind;
  std::snprintf(row.supply.description, sizeof row.supply.description, "%s", description.c_str());
  return row;
}

inline HostName NameOf(const std::string &host, const std::string &name) {
  HostName row{};
  std::snprintf(row.host, sizeof row.host, "%s", host.c_str());
  std::snprintf(row.name, sizeof row.name, "%s", name.c_str());
  return row;
}

// Takes the row by value, so the caller's own row stays without a status.
inline FleetStatus WithStatus(FleetStatus row, const StatusRecord &status) {
  row.hasStatus = 1;
  row.status = status;
  return row;
}

// Tests steer it through its public fields and the two setters. A setter builds a new Snapshot and
// swaps the pointer, so one that Fleet() handed out earlier keeps its contents.
class FakeSource final : public FleetSource {
 public:
  std::shared_ptr<const Snapshot> Fleet() override { return available ? snapshot : nullptr; }
  // A printer's history, counters and inventory from the maps, read at `now`; nothing
  // while the database is unavailable or for the printers in `pending`.
  std::shared_ptr<const serve::PeripheralDetail> Detail(PeripheralId id) override {
    if (!available || pending.count(id) != 0) {
      return nullptr;
    }
    auto detail = std::make_shared<serve::PeripheralDetail>();
    // Indexing adds an empty entry for an unknown id, so a printer without history or counters
    // still gets a detail rather than null.
    detail->history = histories[id];
    detail->counters = counters[id];
    const auto found = inventories.find(id);
    // Looked up with find, so that a printer without an inventory gives nullopt and not a
    // default-made Inventory.
    detail->inventory = found == inventories.end() ? std::nullopt : std::optional(found->second);
    // Zero means "read just now"; with detailReadAt at 40000 and `now` at 100000 the detail is
    // dated 40000.
    detail->readAt = detailReadAt != 0 ? detailReadAt : now;
    return detail;
  }
  int64_t UnansweredSince() override { return unansweredSince; }
  serve::LocalPort Local(const FleetStatus &row) override {
    const auto found = local.find(row.fleet.peripheral.id);
    return found == local.end() ? serve::LocalPort{} : found->second;
  }
  int64_t Now() override { return now; }

  // Set `now` first, because the read time and month start are taken from it here and do not
  // follow later changes. The snapshot starts empty, so supplies and host names set earlier are
  // dropped: call SetSuppliesAndNames afterwards.
  void Set(std::vector<FleetStatus> rows, std::vector<FleetCounter> fleetCounters = {}) {
    auto made = std::make_shared<Snapshot>();
    made->rows = std::move(rows);
    serve::SortFleet(made->rows);
    made->readAt = now;
    made->monthStart = serve::MonthStart(now);
    std::sort(fleetCounters.begin(), fleetCounters.end(),
              [](const FleetCounter &a, const FleetCounter &b) { return a.id < b.id; });
    made->counters = std::move(fleetCounters);
    snapshot = made;
  }

  // The snapshot as it is, with these supplies (sorted as a read gives them) and host names.
  void SetSuppliesAndNames(std::vector<FleetSupply> supplies, std::vector<HostName> names) {
    // Copies the current snapshot, which keeps its rows, counters and read time; `snapshot` must
    // not be null.
    auto made = std::make_shared<Snapshot>(*snapshot);
    // Stable, so one printer's supplies keep the order the test gave: ids 2, 1, 2 become 1, 2, 2
    // with the two 2s in their first order.
    std::stable_sort(supplies.begin(), supplies.end(),
                     [](const FleetSupply &a, const FleetSupply &b) { return a.id < b.id; });
    made->supplies = std::move(supplies);
    serve::SortHostNames(names);
    made->hostNames = std::move(names);
    snapshot = made;
  }

  // Starts empty but not null, so Fleet() before any Set answers with no rows, unlike an
  // unavailable database.
  std::shared_ptr<const Snapshot> snapshot = std::make_shared<Snapshot>();
  std::map<PeripheralId, std::vector<StatusRecord>> histories;
  std::map<PeripheralId, std::vector<CounterReading>> counters;
  std::map<PeripheralId, Inventory> inventories;
  std::map<PeripheralId, serve::LocalPort> local;
  std::set<PeripheralId> pending;
  bool available = true;
  int64_t unansweredSince = 0;
  int64_t detailReadAt = 0;
  int64_t now = 100000;
};

// A query string's values by name, as the HTTP library would hand them over.
inline serve::QueryLookup Query(std::map<std::string, std::string> values) {
  // The lambda holds its own copy of the map, so it stays usable after the argument is gone.
  return [values](std::string_view name) -> std::optional<std::string> {
    const auto it = values.find(std::string(name));
    // A name that is missing gives nullopt, while one present with an empty value gives an empty
    // string.
    if (it == values.end()) {
      return std::nullopt;
    }
    return it->second;
  };
}

}  // namespace tandril::webtest
