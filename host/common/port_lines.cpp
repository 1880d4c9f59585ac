// The lines a port's holder recorded and whether it owes the status request, from a snapshot
// of the shared table.
#include <optional>
#include <string>

#include "common/port_lines.h"
#include "ports/table_layout.h"
#include "ports/table_snapshot.h"

namespace tandril::host {

// The pid and the lines are filled in independently: lines left by a holder that has died are
// still returned, but without its pid. On a bad index or an unreadable table the defaults come
// back.
RecordedLines RecordedPortLines(int index) {
  RecordedLines recorded;
  const std::optional<std::string> name = posix::SharedTableName();
  if (!name || index < 0 || index >= kPortCount) {
    return recorded;
  }
  const posix::TableSnapshot snapshot = posix::SnapshotTable(*name);
  if (snapshot.status != posix::SnapshotStatus::kOk) {
    return recorded;
  }
  const posix::SlotSnapshot &slot = snapshot.slots[static_cast<std::size_t>(index)];
  if (slot.inUse == 1 && slot.holderAlive) {
    recorded.holderPid = slot.holderPid;
  }
  if (slot.linesState == posix::kLinesRead || slot.linesState == posix::kLinesNone) {
    recorded.known = true;
    recorded.lines = slot.lines;
    recorded.since = slot.linesSince;
  }
  return recorded;
}

// An empty result means the table cannot tell. An absent table is a definite yes, as no process
// has recorded a request there.
std::optional<bool> StatusRequestOwed(int index) {
  const std::optional<std::string> name = posix::SharedTableName();
  if (!name || index < 0 || index >= kPortCount) {
    return std::nullopt;
  }
  const posix::TableSnapshot snapshot = posix::SnapshotTable(*name);
  if (snapshot.status == posix::SnapshotStatus::kAbsent) {
    return true;
  }
  if (snapshot.status != posix::SnapshotStatus::kOk) {
    return std::nullopt;
  }
  // With no live attacher the slot's statusDone is disregarded, so a mark left by an earlier
  // process does not suppress the request.
  return snapshot.liveAttachers == 0 ||
         snapshot.slots[static_cast<std::size_t>(index)].statusDone == 0;
}

}  // namespace tandril::host
