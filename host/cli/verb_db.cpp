// list and db copy: what a database holds, one host's or the fleet's, and moving it into
// another database.
#include <string>
#include <vector>

#include "cli/exit_codes.h"
#include "cli/host_session.h"
#include "cli/output.h"
#include "cli/peripheral_view.h"
#include "cli/verbs.h"
#include "common/database.h"

namespace tandril::cli {
int RunList(const GlobalOptions &global, const ListOptions &options) {
  if (const int code = OpenDatabaseAt(global.dbPath); code != kExitOk) {
    return code;
  }
  const host::Result<std::vector<host::Peripheral>> all =
      options.allHosts ? host::ListFleet() : host::ListPeripherals();
  if (!all) {
    return Fail(kExitFailed,
                "cannot list the database " + host::ShownLocation() + ": " + all.error().message);
  }
  ShowPeripherals(*all, global.json, {.seen = true, .host = options.allHosts},
                  "the database holds no peripherals");
  return kExitOk;
}

int RunDbCopy(const GlobalOptions &global, const DbCopyOptions &options) {
  if (const int code = OpenDatabaseAt(options.from); code != kExitOk) {
    return code;
  }
  const std::string from = host::ShownLocation();
  const host::Result<std::vector<FleetRecord>> read = host::ReadFleet();
  if (!read) {
    return Fail(kExitFailed, "cannot read the database " + from + ": " + read.error().message);
  }
  const std::vector<FleetRecord> &rows = *read;
  if (const int code = OpenDatabaseAt(options.to); code != kExitOk) {
    return code;
  }
  const std::string to = host::ShownLocation();
  std::size_t copied = 0;
  std::size_t otherHosts = 0;
  for (const FleetRecord &row : rows) {
    const int result = DBImportRecord(&row);
    if (result == DB_ERROR_OTHER_HOST) {
      ++otherHosts;
    } else if (result != DB_OK) {
      return Fail(kExitFailed, "cannot copy into " + to + " (" + std::to_string(copied) + " of " +
                                   std::to_string(rows.size()) +
                                   " copied): " + host::DatabaseError());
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
              .AddNumber("otherHosts", static_cast<std::int64_t>(otherHosts))
              .Text() +
          "\n";
  } else {
    out = "copied " + std::to_string(copied) + " peripherals from " + from + " to " + to + "\n";
    if (otherHosts > 0) {
      out += "left out " + std::to_string(otherHosts) +
             " of other hosts: a file holds one host's peripherals\n";
    }
  }
  std::fwrite(out.data(), 1, out.size(), stdout);
  return kExitOk;
}

}  // namespace tandril::cli
