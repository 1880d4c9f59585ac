// ports: the shared port table as every process sees it. Only looks, through the platform's
// snapshot: nothing is attached, locked, freed or created, so a slot whose holder died is
// shown as stale and left for the module to free.
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "base/port_names.h"
#include "cli/exit_codes.h"
#include "cli/output.h"
#include "cli/status_view.h"
#include "cli/verbs.h"
#include "common/escape.h"
#include "common/port_holder.h"
#include "common/port_lines.h"
#include "ports/port_map.h"
#include "ports/registry_reader.h"
#include "ports/table_layout.h"
#include "ports/table_snapshot.h"

namespace tandril::cli {
namespace {

// Takes one snapshot of the table, then prints it as JSON or as a text table. Look turns each slot
// into a SlotView and judges its holding once; the text and JSON helpers work from that view
// alone, so the two outputs cannot disagree about a port. Drivers come from the settings, read
// after the snapshot, and are matched to the views by port index. A table that does not exist is
// no error: the views keep their defaults and the ports show as free.
enum class Holding { kFree, kHeld, kHolderGone, kInvalid };

// The defaults describe a slot of a table that does not exist: free, with no holder, and with
// statusDone 0, which is shown as a status request still owed.
struct SlotView {
  Holding holding = Holding::kFree;
  std::uint32_t inUse = 0;
  // Taken from the slot only when inUse is not 0. It stays set for a stale or invalid slot, where
  // holder is empty.
  std::uint32_t pid = 0;
  std::optional<host::PortHolder> holder;  // a live holder, as /proc tells of it
  std::uint32_t statusDone = 0;
  LinesReading lines;  // as the port's holders recorded them
};

// The status request and the lines are copied before the test for a free slot, so a free port
// still shows what was last recorded for it.
SlotView Look(const posix::SlotSnapshot &slot) {
  SlotView view;
  view.inUse = slot.inUse;
  view.statusDone = slot.statusDone;
  // Both states count as a reading. With any other state the slot's lines are not taken over, and
  // the pid and time stay unset with them.
  if (slot.linesState == posix::kLinesRead || slot.linesState == posix::kLinesNone) {
    view.lines.read = true;
    view.lines.recorded = true;
    view.lines.lines = slot.lines;
    view.lines.holderPid = slot.holderPid;
    view.lines.since = slot.linesSince;
  }
  if (view.inUse == 0) {
    return view;
  }
  view.pid = slot.holderPid;
  // Tested before the holder's life, since any value but 0 and 1 makes the slot invalid: inUse 2
  // gives kInvalid even when the process in holderPid is alive.
  if (view.inUse != 1) {
    view.holding = Holding::kInvalid;
  } else if (!slot.holderAlive) {
    view.holding = Holding::kHolderGone;
  } else {
    view.holding = Holding::kHeld;
    // The one place that fills holder, so a view with a holder is always a held one.
    view.holder = host::DescribeProcess(view.pid);
  }
  return view;
}

// "pid 1234 (tandril, user root)", "the CUPS job 8 (pid 29328, user lp)"; only the pid of a
// holder that has exited, whose pid may name another process by now.
std::string HolderColumn(const SlotView &view) {
  if (view.holding == Holding::kFree) {
    return "-";
  }
  // Stale and invalid slots both have no holder here and fall back to the bare pid.
  return view.holder ? host::HolderText(*view.holder) : "pid " + std::to_string(view.pid);
}

// An unknown command, user or job is written as null instead of being left out, so a holder object
// has the same keys each time. A cupsJob of 0 means no job.
std::string HolderJson(const SlotView &view) {
  if (!view.holder) {
    return "null";
  }
  const host::PortHolder &h = *view.holder;
  JsonObject object;
  object.AddNumber("pid", h.pid);
  if (h.command.empty()) {
    object.AddNull("command");
  } else {
    object.AddText("command", h.command);
  }
  if (h.user.empty()) {
    object.AddNull("user");
  } else {
    object.AddText("user", h.user);
  }
  if (h.cupsJob == 0) {
    object.AddNull("cupsJob");
  } else {
    object.AddNumber("cupsJob", h.cupsJob);
  }
  return object.Text();
}

std::string HoldingText(const SlotView &view) {
  switch (view.holding) {
    case Holding::kFree:
      return "free";
    case Holding::kHeld:
      return "held";
    case Holding::kHolderGone:
      return "stale (holder has exited)";
    case Holding::kInvalid:
      return "invalid (inUse=" + std::to_string(view.inUse) + ")";
  }
  // Reached only by a value outside the enum. With no default case, a compiler can warn when a new
  // Holding is not handled above.
  return {};
}

// Fixed words for JSON, without the details HoldingText adds: the inUse value of an invalid slot
// appears only in the text table.
const char *HoldingKey(Holding holding) {
  switch (holding) {
    case Holding::kFree:
      return "free";
    case Holding::kHeld:
      return "held";
    case Holding::kHolderGone:
      return "stale";
    case Holding::kInvalid:
      return "invalid";
  }
  return "invalid";
}

// "paper out (since 2026-12-25 22:50:01 Z)", "-" when never recorded.
std::string RecordedLinesText(const LinesReading &reading) {
  if (!reading.read) {
    return "-";
  }
  std::string text = host::LinesText(reading.lines);
  // The time belongs to the lines, so it is left out when the recorded reading has none available.
  if (reading.lines.available) {
    text += " (since " + UtcTime(static_cast<std::int64_t>(reading.since)) + ")";
  }
  return text;
}

// Which driver reaches each port's device now, as the settings map it: "usblp", "lp",
// "libusb", ...; empty when the port opens nothing now.
std::vector<std::string> Drivers() {
  std::string text;
  // Read once for the whole loop, so the ports are resolved against the same settings text.
  const posix::RegistryFile file = posix::ReadRegistryText(text);
  std::vector<std::string> drivers(kPortCount);
  for (int i = 0; i < kPortCount; ++i) {
    const posix::PortPath port = posix::PortPathIn(file, text, i);
    // Any other status leaves the port's entry empty, which is printed as null in JSON and "-" in
    // the table.
    if (port.status == posix::PortPathStatus::kOk) {
      drivers[i] = posix::DriverName(port.target);
    }
  }
  return drivers;
}

}  // namespace

int RunPorts(const GlobalOptions &global) {
  const std::optional<std::string> tableName = posix::SharedTableName();
  if (!tableName) {
    return Fail(kExitFailed,
                "TANDRIL_SHM_NAME is not a valid shared-memory name (one leading "
                "slash, no other)");
  }
  const std::string &name = *tableName;
  const posix::TableSnapshot snapshot = posix::SnapshotTable(name);
  switch (snapshot.status) {
    case posix::SnapshotStatus::kOk:
    case posix::SnapshotStatus::kAbsent:
      break;
    // The message uses the error kept in the snapshot, not errno, which later calls may have
    // changed. Only EACCES gets the hint about the group.
    case posix::SnapshotStatus::kUnreadable:
      return Fail(kExitFailed,
                  "cannot read the port table " + name + ": " + std::strerror(snapshot.error) +
                      (snapshot.error == EACCES
                           ? " (it is shared with the group lp: join it with adduser USER lp, "
                             "then log in again)"
                           : ""));
    case posix::SnapshotStatus::kNotATable:
      return Fail(kExitFailed, "the port table " + name +
                                   " is not a port table of this version (not a shared-memory "
                                   "object, or of another size or header)");
  }
  const bool absent = snapshot.status == posix::SnapshotStatus::kAbsent;
  std::vector<SlotView> views(kPortCount);
  // The slots are looked at only when there was a table to read.
  if (!absent) {
    for (int i = 0; i < kPortCount; ++i) {
      views[i] = Look(snapshot.slots[i]);
    }
  }
  const std::vector<std::string> drivers = Drivers();
  std::string out;
  if (global.json) {
    std::vector<std::string> items;
    for (int i = 0; i < kPortCount; ++i) {
      JsonObject object;
      object.AddText("port", kPortNames[i]).AddText("state", HoldingKey(views[i].holding));
      // Only a free port has a null pid. A stale one keeps its pid here while its holder is null,
      // so a reader can still tell who left it.
      if (views[i].holding == Holding::kFree) {
        object.AddNull("pid");
      } else {
        object.AddNumber("pid", views[i].pid);
      }
      object.AddJson("holder", HolderJson(views[i]));
      object.AddBool("statusRequestOwed", views[i].statusDone == 0);
      object.AddJson("lines", LinesJson(views[i].lines));
      if (drivers[i].empty()) {
        object.AddNull("driver");
      } else {
        object.AddText("driver", drivers[i]);
      }
      items.push_back(object.Text());
    }
    out = JsonObject()
              .AddText("table", name)
              .AddNumber("attached", snapshot.liveAttachers)
              .AddJson("ports", JsonArray(items))
              .Text() +
          "\n";
  } else {
    Table table;
    table.headers = {"PORT", "STATE", "HOLDER", "STATUS REQUEST", "LINES", "DRIVER"};
    for (int i = 0; i < kPortCount; ++i) {
      const SlotView &v = views[i];
      // 0 is owed and 1 is not owed. A larger value also counts as not owed but is shown, so 2
      // gives "not owed (statusDone=2)".
      std::string owed = v.statusDone == 0 ? "owed" : "not owed";
      if (v.statusDone > 1) {
        owed += " (statusDone=" + std::to_string(v.statusDone) + ")";
      }
      table.rows.push_back({std::string(kPortNames[i]), HoldingText(v), HolderColumn(v), owed,
                            RecordedLinesText(v.lines), drivers[i].empty() ? "-" : drivers[i]});
    }
    std::string state = "\n";
    // Only the text output tells an absent table from an existing one with free ports; the JSON
    // has no field for it.
    if (absent) {
      state = " (not created yet: no process has used a port)\n";
    } else if (snapshot.liveAttachers == 0) {
      state = " (no process attached: the next one starts from a cleared table)\n";
    }
    // The name can come from the environment, so it is escaped before it reaches a terminal.
    out = "port table " + host::EscapeText(name) + state + RenderTable(table);
  }
  std::fwrite(out.data(), 1, out.size(), stdout);
  return kExitOk;
}

}  // namespace tandril::cli
