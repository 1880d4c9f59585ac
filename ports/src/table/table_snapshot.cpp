/*
 * Takes a picture of the shared table for a process that only looks at it. SnapshotTable checks
 * the object's type and size, copies it whole, checks the header in the copy and decodes each
 * port's records from there. No lock is taken, so a picture made while others write may mix older
 * and newer fields. PortHeldByLiveProcess reduces such a picture to one answer for one port, and a
 * table that cannot be read counts as not held.
 */
#include "ports/table_snapshot.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>

#include "base/unique_fd.h"
#include "ports/process.h"
#include "ports/table_layout.h"

namespace tandril::posix {
namespace {

TableSnapshot Failed(SnapshotStatus status, int error = 0) {
  TableSnapshot snapshot;
  snapshot.status = status;
  snapshot.error = error;
  return snapshot;
}

}  // namespace

TableSnapshot SnapshotTable(const std::string &name) {
  if (!ValidSharedTableName(name)) {
    return Failed(SnapshotStatus::kUnreadable, EINVAL);
  }
  // No O_CREAT: looking must not make the object. Non-blocking: a FIFO opens at once.
  UniqueFd fd(shm_open(name.c_str(), O_RDONLY | O_NONBLOCK, 0));
  if (!fd.valid()) {
    return errno == ENOENT ? Failed(SnapshotStatus::kAbsent)
                           : Failed(SnapshotStatus::kUnreadable, errno);
  }
  struct stat info {};
  if (fstat(fd.get(), &info) != 0) {
    return Failed(SnapshotStatus::kUnreadable, errno);
  }
  if (!S_ISREG(info.st_mode)) {
    return Failed(SnapshotStatus::kNotATable);
  }
  if (info.st_size == 0) {
    return Failed(SnapshotStatus::kAbsent);  // its first attacher sizes it under the lock
  }
  if (info.st_size != static_cast<off_t>(kSharedTableSize)) {
    return Failed(SnapshotStatus::kNotATable);
  }
  // A copy, not a mapping: an object shrunk meanwhile gives a short read, never a fault.
  SharedTable table{};
  ssize_t got = 0;
  do {
    got = pread(fd.get(), &table, sizeof table, 0);
  } while (got < 0 && errno == EINTR);
  if (got < 0) {
    return Failed(SnapshotStatus::kUnreadable, errno);
  }
  // The count is tested first: after a short read the rest of the table is still the zeros it was
  // initialised with, not data from the object.
  if (static_cast<std::size_t>(got) != sizeof table || !HeaderIsOurs(table.header)) {
    return Failed(SnapshotStatus::kNotATable);
  }
  TableSnapshot snapshot;
  snapshot.status = SnapshotStatus::kOk;
  for (int i = 0; i < kPortCount; ++i) {
    const SlotRecord &slot = table.ports.slots[i];
    SlotSnapshot &view = snapshot.slots[i];
    view.inUse = slot.inUse;
    view.statusDone = slot.statusDone;
    view.holderPid = slot.holderPid;
    view.holderStart = slot.holderStart;
    // Pid 0 means no holder. The start time goes with the pid because the system reuses pids, and
    // a later process may have the same number.
    view.holderAlive = slot.holderPid != 0 && ProcessRunning({slot.holderPid, slot.holderStart});
    const LinesRecord &record = table.lines[i];
    view.linesState = record.state;
    view.lines = DecodeLines(record);
    // An unknown state reports 0 whatever time the record holds.
    view.linesSince = record.state == kLinesUnknown ? 0 : record.since;
    view.probe = DecodeProbe(table.probes[i]);
  }
  for (const Attacher &entry : table.attachers) {
    if (entry.pid != 0 && ProcessRunning({entry.pid, entry.startTime})) {
      ++snapshot.liveAttachers;
    }
  }
  return snapshot;
}

bool PortHeldByLiveProcess(int index) {
  if (index < 0 || index >= kPortCount) {
    return false;
  }
  const std::optional<std::string> name = SharedTableName();
  if (!name) {
    return false;
  }
  const TableSnapshot table = SnapshotTable(*name);
  // A failed snapshot still has its slots in their default state, so this index is valid before
  // the status is tested below.
  const SlotSnapshot &slot = table.slots[static_cast<std::size_t>(index)];
  return table.status == SnapshotStatus::kOk && slot.inUse == 1 && slot.holderAlive;
}

}  // namespace tandril::posix
