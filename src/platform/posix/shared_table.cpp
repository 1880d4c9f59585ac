// The seam's port table over the port library's shared table: the same record, field by
// field, so the core's slot and the stored one can each change their own side alone.
#include "ports/shared_table.h"
#include "platform/platform.h"
#include "ports/process.h"

namespace tandril::platform {
namespace {

PortSlot ToSeam(const posix::SlotRecord &r) {
  return PortSlot{r.inUse,     r.statusDone, static_cast<PortHandle>(r.handle),
                  r.holderPid, r.wantedBy,   r.holderStart};
}

posix::SlotRecord ToStored(const PortSlot &s) {
  return posix::SlotRecord{s.inUse,     s.statusDone, static_cast<std::uint64_t>(s.handle),
                           s.holderPid, s.reserved,   s.holderStart};
}

struct Edit {
  SlotEdit edit;
  void *context;
};

}  // namespace

void EditPortSlot(int index, SlotEdit edit, void *context) {
  Edit call{edit, context};
  posix::EditSlot(
      index,
      [](posix::SlotRecord &stored, void *raw) {
        const Edit &e = *static_cast<Edit *>(raw);
        PortSlot slot = ToSeam(stored);
        if (!e.edit(slot, e.context)) {
          return false;
        }
        stored = ToStored(slot);
        return true;
      },
      &call);
}

void RecordPortLines(int index, const PortLines &lines) {
  posix::RecordLines(index, lines);
}

ProcessIdentity CurrentProcess() {
  const posix::ProcessId self = posix::ThisProcess();
  return {self.pid, self.startTime};
}

bool ProcessAlive(const ProcessIdentity &who) {
  return posix::ProcessRunning({who.pid, who.startTime});
}

}  // namespace tandril::platform
