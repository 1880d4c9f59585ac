// ports: the shared port table as every process sees it. Only looks: a slot whose holder
// died is shown as such and left for the module to free.
#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "cli/escape.h"
#include "cli/exit_codes.h"
#include "cli/output.h"
#include "cli/verbs.h"
#include "platform/platform.h"
#include "platform/posix/table/shared_table.h"
#include "port/atomic_field.h"
#include "port/port_names.h"
#include "port/port_table.h"

namespace tandril::cli {
namespace {

enum class Holding { kFree, kHeld, kHolderGone, kInvalid };

struct SlotView {
  Holding holding = Holding::kFree;
  std::uint32_t inUse = 0;
  std::uint32_t pid = 0;
  std::uint32_t statusDone = 0;
};

SlotView Look(PortSlot &slot) {
  SlotView view;
  view.inUse = LoadField(slot.inUse);
  view.statusDone = LoadField(slot.statusDone);
  if (view.inUse == 0) {
    return view;
  }
  view.pid = LoadField(slot.holderPid);
  const platform::ProcessIdentity holder{view.pid, LoadField(slot.holderStart)};
  if (view.inUse != 1) {
    view.holding = Holding::kInvalid;
  } else if (view.pid == 0 || !platform::ProcessAlive(holder)) {
    view.holding = Holding::kHolderGone;
  } else {
    view.holding = Holding::kHeld;
  }
  return view;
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
  return {};
}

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

// Whether the table exists and may be read. A table that does not exist yet means every
// port is free and owes the status request; attaching would only create it.
enum class TableState { kPresent, kAbsent, kUnreadable };

TableState Probe(const std::string &name, std::string &error) {
  const int fd = ::shm_open(name.c_str(), O_RDONLY, 0);
  if (fd >= 0) {
    ::close(fd);
    return TableState::kPresent;
  }
  if (errno == ENOENT) {
    return TableState::kAbsent;
  }
  error = "cannot read the port table " + name + ": " + std::strerror(errno);
  return TableState::kUnreadable;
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
  std::string error;
  const TableState state = Probe(name, error);
  if (state == TableState::kUnreadable) {
    return Fail(kExitFailed, error);
  }
  std::vector<SlotView> views(kPortCount);
  if (state == TableState::kPresent) {
    PortTable *table = platform::AttachPortTable();
    if (!posix::UsingSharedTable()) {
      // The platform fell back to a table of this process's own: it would show nothing true.
      return Fail(kExitFailed, "cannot attach the port table " + name);
    }
    for (int i = 0; i < kPortCount; ++i) {
      views[i] = Look(table->slots[i]);
    }
  }
  std::string out;
  if (global.json) {
    std::vector<std::string> items;
    for (int i = 0; i < kPortCount; ++i) {
      JsonObject object;
      object.AddText("port", kPortNames[i]).AddText("state", HoldingKey(views[i].holding));
      if (views[i].holding == Holding::kFree) {
        object.AddNull("pid");
      } else {
        object.AddNumber("pid", views[i].pid);
      }
      object.AddBool("statusRequestOwed", views[i].statusDone == 0);
      items.push_back(object.Text());
    }
    out = JsonObject().AddText("table", name).AddJson("ports", JsonArray(items)).Text() + "\n";
  } else {
    Table table;
    table.headers = {"PORT", "STATE", "PID", "STATUS REQUEST"};
    for (int i = 0; i < kPortCount; ++i) {
      const SlotView &v = views[i];
      std::string owed = v.statusDone == 0 ? "owed" : "not owed";
      if (v.statusDone > 1) {
        owed += " (statusDone=" + std::to_string(v.statusDone) + ")";
      }
      table.rows.push_back({std::string(kPortNames[i]), HoldingText(v),
                            v.holding == Holding::kFree ? "-" : std::to_string(v.pid), owed});
    }
    out =
        "port table " + EscapeText(name) +
        (state == TableState::kAbsent ? " (not created yet: no process has used a port)\n" : "\n") +
        RenderTable(table);
  }
  std::fwrite(out.data(), 1, out.size(), stdout);
  return kExitOk;
}

}  // namespace tandril::cli
