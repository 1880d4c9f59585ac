// list and db copy: what a database holds, one host's or the fleet's, and moving it into
// another database.
#include <string>
#include <vector>

#include "cli/database.h"
#include "cli/exit_codes.h"
#include "cli/output.h"
#include "cli/peripheral_view.h"
#include "cli/verbs.h"

namespace tandril::cli {
int RunList(const GlobalOptions &global, const ListOptions &options) {
  if (const int code = OpenDatabase(global.dbPath); code != kExitOk) {
    return code;
  }
  std::vector<Peripheral> all;
  if (!(options.allHosts ? ListFleet(all) : ListPeripherals(all))) {
    return kExitFailed;
  }
  ShowPeripherals(all, global.json, {.seen = true, .host = options.allHosts},
                  "the database holds no peripherals");
  return kExitOk;
}

int RunDbCopy(const GlobalOptions &global, const DbCopyOptions &options) {
  if (const int code = OpenDatabase(options.from); code != kExitOk) {
    return code;
  }
  const std::string from = ShownLocation();
  std::vector<FleetRecord> rows;
  if (!ReadFleet(rows)) {
    return Fail(kExitFailed, "cannot read the database " + from + ": " + DatabaseError());
  }
  if (const int code = OpenDatabase(options.to); code != kExitOk) {
    return code;
  }
  const std::string to = ShownLocation();
  std::size_t copied = 0;
  std::size_t otherHosts = 0;
  for (const FleetRecord &row : rows) {
    const int result = DBImportRecord(&row);
    if (result == DB_ERROR_OTHER_HOST) {
      ++otherHosts;
    } else if (result != DB_OK) {
      return Fail(kExitFailed, "cannot copy into " + to + " (" + std::to_string(copied) + " of " +
                                   std::to_string(rows.size()) + " copied): " + DatabaseError());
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
