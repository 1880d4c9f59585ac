// list, forget and db copy: what a database holds, one host's or the fleet's, removing an
// entry, and moving a database's peripherals into another.
#include <unistd.h>

#include <map>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "cli/exit_codes.h"
#include "cli/host_session.h"
#include "cli/output.h"
#include "cli/peripheral_view.h"
#include "cli/verbs.h"
#include "common/database.h"
#include "common/escape.h"
#include "common/field_text.h"

namespace tandril::cli {
namespace {

// What makes a row the same peripheral in another store: its host, name, port and type.
using RowKey = std::tuple<std::string, std::string, std::string, std::string>;

RowKey KeyOf(const FleetRecord &row) {
  using host::FieldText;
  return {std::string(FieldText(row.host)), std::string(FieldText(row.peripheral.name)),
          std::string(FieldText(row.peripheral.port)), std::string(FieldText(row.peripheral.type))};
}

// True when importing `row` over `there` changes nothing: the store keeps the earlier
// first-seen and the later last-seen time.
bool Unchanged(const FleetRecord &row, const PeripheralRecord &there) {
  // With 100 to 200 stored, a row of 120 to 180 changes nothing, and neither does an equal one; a
  // row of 90 to 180 would move first-seen back to 90, so it counts as a change.
  return row.peripheral.firstSeen >= there.firstSeen && row.peripheral.lastSeen <= there.lastSeen;
}

// What a peripheral of this host carries beside its row: its page counter readings, its
// inventory and its supplies, read from the store copied from.
struct Carried {
  std::vector<CounterReading> readings;
  std::optional<Inventory> inventory;
  std::optional<host::Supplies> supplies;
};

// How many of the peripherals copied brought each along.
struct CarriedCounts {
  std::size_t pageCounts = 0;
  std::size_t inventories = 0;
  std::size_t supplies = 0;
  bool hostName = false;
};

// Reads what this host's row carries in the open (source) store.
host::Result<Carried> ReadCarried(PeripheralId id) {
  Carried carried;
  host::Result<std::vector<CounterReading>> readings = host::ReadCounterHistory(id);
  if (!readings) {
    return host::Result<Carried>(readings.error());
  }
  carried.readings = std::move(*readings);
  host::Result<std::optional<Inventory>> inventory = host::GetInventory(id);
  if (!inventory) {
    return host::Result<Carried>(inventory.error());
  }
  carried.inventory = *inventory;
  host::Result<std::optional<host::Supplies>> supplies = host::GetSupplies(id);
  if (!supplies) {
    return host::Result<Carried>(supplies.error());
  }
  carried.supplies = std::move(*supplies);
  return carried;
}

// Stores what a row carried under its identifier id in the open (target) store: readings
// where it has none, an inventory and supplies where its own are older or missing. A rerun
// changes nothing.
host::Result<void> StoreCarried(PeripheralId id, const Carried &carried, CarriedCounts &counts) {
  const auto failed = [](const std::string &what) {
    return host::Error{host::ErrorKind::kFailed, what + ": " + host::DatabaseError()};
  };
  uint32_t stored = 0;
  if (!carried.readings.empty() &&
      DBImportCounters(id, carried.readings.data(), static_cast<uint32_t>(carried.readings.size()),
                       &stored) != DB_OK) {
    return failed("cannot copy the page counts of peripheral " + std::to_string(id));
  }
  counts.pageCounts += stored;
  if (carried.inventory) {
    host::Result<std::optional<Inventory>> there = host::GetInventory(id);
    if (!there) {
      return there.error();
    }
    if (!*there || (*there)->at < carried.inventory->at) {
      if (host::Result<void> set = host::SetInventory(id, *carried.inventory); !set) {
        return set;
      }
      ++counts.inventories;
    }
  }
  if (carried.supplies) {
    host::Result<std::optional<host::Supplies>> there = host::GetSupplies(id);
    if (!there) {
      return there.error();
    }
    if (!*there || (*there)->at < carried.supplies->at) {
      if (host::Result<void> set =
              host::SetSupplies(id, carried.supplies->levels, carried.supplies->at);
          !set) {
        return set;
      }
      ++counts.supplies;
    }
  }
  return {};
}

// "with the page counts of 2 peripherals, 1 inventory and this host's name\n": what came
// along, leaving out what did not; "" when nothing did.
std::string CarriedLine(const CarriedCounts &counts) {
  std::vector<std::string> parts;
  if (counts.pageCounts > 0) {
    parts.push_back("the page counts of " +
                    CountOf(counts.pageCounts, "peripheral", "peripherals"));
  }
  if (counts.inventories > 0) {
    parts.push_back(CountOf(counts.inventories, "inventory", "inventories"));
  }
  if (counts.supplies > 0) {
    parts.push_back("the supplies of " + CountOf(counts.supplies, "peripheral", "peripherals"));
  }
  if (counts.hostName) {
    parts.push_back("this host's name");
  }
  std::string line;
  for (size_t i = 0; i < parts.size(); ++i) {
    line += (i == 0 ? "with " : i + 1 == parts.size() ? " and " : ", ") + parts[i];
  }
  return line.empty() ? line : line + "\n";
}

// The name people know this machine by, beside the identifier its rows carry.
std::string ThisHostName() {
  char name[256] = "";
  // The buffer starts zeroed and the call is told one byte less than its size, so the text stays
  // terminated even if a long name is cut off.
  if (gethostname(name, sizeof name - 1) != 0) {
    // Empty means unknown; RunList then shows the identifier alone.
    return {};
  }
  return name;
}

}  // namespace

int RunList(const GlobalOptions &global, const ListOptions &options) {
  if (const host::Result<void> opened = OpenDatabaseAt(global.dbPath); !opened) {
    return Fail(kExitNoModule, opened.error().message);
  }
  host::Result<std::vector<host::Peripheral>> all =
      options.allHosts ? host::ListFleet() : host::ListPeripherals();
  if (!all) {
    return Fail(kExitFailed,
                "cannot list the database " + host::ShownLocation() + ": " + all.error().message);
  }
  PeripheralColumns columns;
  columns.seen = true;
  columns.host = options.allHosts;
  // Rows name a host by its identifier (the machine id); this host's also get its name.
  const std::string self = DBHostId();
  const std::string name = ThisHostName();
  // The name is added only where it tells something: rows of several hosts are listed, the lookup
  // worked, and the name differs from the identifier already shown.
  if (options.allHosts && !name.empty() && name != self) {
    columns.selfId = self;
    columns.selfName = name;
  }
  ShowPeripherals(*all, global.json, columns, "the database holds no peripherals");
  return kExitOk;
}

int RunForget(const GlobalOptions &global, const ForgetOptions &options) {
  const host::Result<PeripheralId> id = PeripheralIdArgument(options.id);
  if (!id) {
    return Fail(kExitUsage, id.error().message);
  }
  if (const host::Result<void> opened = OpenDatabaseAt(global.dbPath); !opened) {
    return Fail(kExitNoModule, opened.error().message);
  }
  // Looked up before removal because the confirmation below prints the name and port, which can't
  // be read back once the row is gone.
  const host::Result<host::Peripheral> found = host::FindPeripheral(*id);
  if (!found) {
    // Only a plain "not found" goes on to the search through other hosts' rows; any other error is
    // reported as a failed read.
    if (found.error().kind != host::ErrorKind::kNotFound) {
      return Fail(kExitFailed,
                  "cannot read peripheral " + std::to_string(*id) + ": " + found.error().message);
    }
    // A shared database also holds other hosts' rows, which this host does not remove.
    if (const auto fleet = host::ListFleet(); fleet) {
      for (const host::Peripheral &p : *fleet) {
        if (p.id == *id) {
          return Fail(kExitFailed, "peripheral " + std::to_string(*id) + " belongs to the host " +
                                       host::EscapeText(p.host) +
                                       ", not this one: forget it there");
        }
      }
    }
    // Also reached when the fleet can't be listed: the hint about another host is then dropped and
    // the id is reported as not found.
    return Fail(kExitNotFound, "no peripheral " + std::to_string(*id) + " in the database " +
                                   host::ShownLocation());
  }
  if (const host::Result<void> removed = host::RemovePeripheral(*id); !removed) {
    return Fail(ExitFor(removed.error(), kExitFailed),
                "cannot forget peripheral " + std::to_string(*id) + ": " + removed.error().message);
  }
  std::string out;
  if (global.json) {
    out = PeripheralJson(*found, {}) + "\n";
  } else {
    out = "forgot peripheral " + std::to_string(*id) + " (" + host::EscapeText(found->name) +
          " on " + host::EscapeText(found->port) + ")\n";
  }
  std::fwrite(out.data(), 1, out.size(), stdout);
  return kExitOk;
}

int RunDbCopy(const GlobalOptions &global, const DbCopyOptions &options) {
  // A mistyped source would otherwise be created empty and "copied".
  if (const host::Result<void> opened = OpenDatabaseAt(options.from, true); !opened) {
    return Fail(ExitFor(opened.error(), kExitNoModule), opened.error().message);
  }
  const std::string from = host::ShownLocation();
  const host::Result<std::vector<FleetRecord>> read = host::ReadFleet();
  if (!read) {
    return Fail(kExitFailed, "cannot read the database " + from + ": " + read.error().message);
  }
  const std::vector<FleetRecord> &rows = *read;
  // Only this host's peripherals bring their readings along: a store takes them for its
  // host's own only.
  const std::string self = DBHostId();
  std::map<RowKey, Carried> carried;
  for (const FleetRecord &row : rows) {
    if (host::FieldText(row.host) != self) {
      continue;
    }
    host::Result<Carried> extras = ReadCarried(row.peripheral.id);
    if (!extras) {
      return Fail(kExitFailed, "cannot read the database " + from + ": " + extras.error().message);
    }
    carried.emplace(KeyOf(row), std::move(*extras));
  }
  std::optional<HostName> selfName;
  if (host::Result<std::vector<HostName>> names = host::ReadHostNames(); !names) {
    return Fail(kExitFailed, "cannot read the database " + from + ": " + names.error().message);
  } else {
    for (const HostName &name : *names) {
      if (host::FieldText(name.host) == self) {
        selfName = name;
      }
    }
  }
  if (const host::Result<void> opened = OpenDatabaseAt(options.to); !opened) {
    return Fail(kExitNoModule, opened.error().message);
  }
  const std::string to = host::ShownLocation();
  const host::Result<std::vector<FleetRecord>> before = host::ReadFleet();
  if (!before) {
    return Fail(kExitFailed, "cannot read the database " + to + ": " + before.error().message);
  }
  std::map<RowKey, PeripheralRecord> there;
  for (const FleetRecord &row : *before) {
    there.emplace(KeyOf(row), row.peripheral);
  }
  std::size_t copied = 0;
  std::size_t unchanged = 0;
  std::size_t otherHosts = 0;
  for (const FleetRecord &row : rows) {
    const auto known = there.find(KeyOf(row));
    const bool same = known != there.end() && Unchanged(row, known->second);
    const int result = DBImportRecord(&row);
    if (result == DB_ERROR_OTHER_HOST) {
      ++otherHosts;
    } else if (result != DB_OK) {
      return Fail(kExitFailed, "cannot copy into " + to + " (" + std::to_string(copied) + " of " +
                                   std::to_string(rows.size()) +
                                   " copied): " + host::DatabaseError());
    } else if (same) {
      ++unchanged;
    } else {
      ++copied;
    }
  }
  // The identifiers the target gave, which the copy never keeps.
  CarriedCounts counts;
  if (!carried.empty()) {
    const host::Result<std::vector<FleetRecord>> after = host::ReadFleet();
    if (!after) {
      return Fail(kExitFailed, "cannot read the database " + to + ": " + after.error().message);
    }
    for (const FleetRecord &row : *after) {
      const auto extras = carried.find(KeyOf(row));
      if (extras == carried.end()) {
        continue;
      }
      if (const host::Result<void> stored = StoreCarried(row.peripheral.id, extras->second, counts);
          !stored) {
        return Fail(kExitFailed, "cannot copy into " + to + ": " + stored.error().message);
      }
    }
  }
  if (selfName) {
    const host::Result<std::vector<HostName>> names = host::ReadHostNames();
    if (!names) {
      return Fail(kExitFailed, "cannot read the database " + to + ": " + names.error().message);
    }
    bool newer = true;
    for (const HostName &name : *names) {
      if (host::FieldText(name.host) == self && name.at >= selfName->at) {
        newer = false;
      }
    }
    if (newer) {
      if (DBImportHostName(&*selfName) != DB_OK) {
        return Fail(kExitFailed,
                    "cannot copy this host's name into " + to + ": " + host::DatabaseError());
      }
      counts.hostName = true;
    }
  }
  std::string out;
  if (global.json) {
    out = JsonObject()
              .AddText("from", from)
              .AddText("to", to)
              .AddNumber("copied", static_cast<std::int64_t>(copied))
              .AddNumber("unchanged", static_cast<std::int64_t>(unchanged))
              .AddNumber("otherHosts", static_cast<std::int64_t>(otherHosts))
              .AddNumber("pageCounts", static_cast<std::int64_t>(counts.pageCounts))
              .AddNumber("inventories", static_cast<std::int64_t>(counts.inventories))
              .AddNumber("supplies", static_cast<std::int64_t>(counts.supplies))
              .AddBool("hostName", counts.hostName)
              .Text() +
          "\n";
  } else {
    out = "copied " + CountOf(copied, "peripheral", "peripherals") + " from " +
          host::EscapeText(from) + " to " + host::EscapeText(to);
    if (unchanged > 0) {
      out += " (" + CountOf(unchanged, "was", "were") + " there already)";
    }
    out += "\n";
    if (const std::string carriedLine = CarriedLine(counts); !carriedLine.empty()) {
      out += carriedLine;
    }
    if (otherHosts > 0) {
      out += "left out " + CountOf(otherHosts, "peripheral", "peripherals") +
             " of other hosts: a file holds one host's peripherals\n";
    }
  }
  std::fwrite(out.data(), 1, out.size(), stdout);
  return kExitOk;
}

}  // namespace tandril::cli
