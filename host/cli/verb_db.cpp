// list, forget and db copy: what a database holds, one host's or the fleet's, removing an
// entry, and moving a database's peripherals into another.
#include <unistd.h>

#include <map>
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
  return row.peripheral.firstSeen >= there.firstSeen && row.peripheral.lastSeen <= there.lastSeen;
}

// The name people know this machine by, beside the identifier its rows carry.
std::string ThisHostName() {
  char name[256] = "";
  if (gethostname(name, sizeof name - 1) != 0) {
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
  const host::Result<host::Peripheral> found = host::FindPeripheral(*id);
  if (!found) {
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
  std::string out;
  if (global.json) {
    out = JsonObject()
              .AddText("from", from)
              .AddText("to", to)
              .AddNumber("copied", static_cast<std::int64_t>(copied))
              .AddNumber("unchanged", static_cast<std::int64_t>(unchanged))
              .AddNumber("otherHosts", static_cast<std::int64_t>(otherHosts))
              .Text() +
          "\n";
  } else {
    out = "copied " + CountOf(copied, "peripheral", "peripherals") + " from " +
          host::EscapeText(from) + " to " + host::EscapeText(to);
    if (unchanged > 0) {
      out += " (" + CountOf(unchanged, "was", "were") + " there already)";
    }
    out += "\n";
    if (otherHosts > 0) {
      out += "left out " + CountOf(otherHosts, "peripheral", "peripherals") +
             " of other hosts: a file holds one host's peripherals\n";
    }
  }
  std::fwrite(out.data(), 1, out.size(), stdout);
  return kExitOk;
}

}  // namespace tandril::cli
