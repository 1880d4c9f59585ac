#include "ports/shared_table.h"

#include <pthread.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <cstddef>
#include <mutex>

#include "base/port_lines.h"
#include "base/unique_fd.h"
#include "ports/process.h"
#include "table/table_object.h"

namespace tandril::posix {
namespace {

// A process stopped while holding the object's lock must not hang everyone else for good.
constexpr unsigned kLockWaitMs = 1000;

// What an edit reads and writes: everything before the list of attachers.
constexpr std::size_t kSlotsEnd = offsetof(SharedTable, attachers);
constexpr std::size_t SlotOffset(int index) {
  return offsetof(SharedTable, ports) + static_cast<std::size_t>(index) * sizeof(SlotRecord);
}

// Everything below is guarded by g_mutex, held for a whole attach or edit, the wait for the
// object's lock included: the descriptor's lock is the process's, so it cannot keep two
// threads of ours apart. Taken around fork() by the handlers below, so a child never starts
// with it held by a thread it does not have; a fork() may wait for it, a second at most.
std::mutex g_mutex;
std::once_flag g_forkHandlers;
pid_t g_attachedPid = 0;  // the process the attachment is for; 0: not attached
int g_fd = -1;            // the shared object; -1: a table of our own
// The object as last read, or, without it, the table of our own. Static: no heap, and too
// large for a small thread stack.
SharedTable g_image{};
SharedTable g_scratch{};
// The last wait for the object's lock ran out: later edits try it once and go on without it,
// so a lock held for good costs one wait, not one per call.
bool g_lockStuck = false;

void LockForFork() {
  g_mutex.lock();
}
// In the parent and in the child alike; the child then attaches in its own name on first
// use (g_attachedPid is the parent's).
void UnlockAfterFork() {
  g_mutex.unlock();
}

// This process's pid, without a system call: every edit compares it with the attachment's.
pid_t SelfPid() {
  return static_cast<pid_t>(ThisProcess().pid);
}

bool HeaderIsEmpty(const SharedTableHeader &header) {
  return header.magic == 0 && header.version == 0 && header.size == 0 && header.maxAttachers == 0;
}

// Under the object's lock: drop the dead, start from zero when nobody is left, add us.
// False when the list has no room for us.
bool Join(SharedTable &shared, const ProcessId &self) {
  bool anyoneAlive = false;
  Attacher *mine = nullptr;
  Attacher *free = nullptr;
  for (Attacher &entry : shared.attachers) {
    const ProcessId who{entry.pid, entry.startTime};
    if (who.pid == self.pid && who.startTime == self.startTime) {
      mine = &entry;
      continue;
    }
    if (who.pid != 0 && ProcessRunning(who)) {
      anyoneAlive = true;
      continue;
    }
    entry = Attacher{};
    if (free == nullptr) {
      free = &entry;
    }
  }
  if (!anyoneAlive) {
    shared.ports = PortSlots{};
    for (LinesRecord &record : shared.lines) {
      record = LinesRecord{};
    }
    for (ProbeRecord &record : shared.probes) {
      record = ProbeRecord{};
    }
  }
  Attacher *slot = mine != nullptr ? mine : free;
  if (slot == nullptr) {
    return false;
  }
  *slot = Attacher{self.pid, 0, self.startTime};
  return true;
}

void Leave(SharedTable &shared, const ProcessId &self) {
  for (Attacher &entry : shared.attachers) {
    if (entry.pid == self.pid && entry.startTime == self.startTime) {
      entry = Attacher{};
    }
  }
}

// With the object's lock held: sizes a new object, reads it into g_image, checks and joins
// it, and writes it back. Waits for nothing.
bool ReadAndJoin(int fd) {
  struct stat info {};
  if (fstat(fd, &info) != 0) {
    return false;
  }
  // Size 0: new, or its creator died before sizing it; we hold the lock, so size it now.
  if (info.st_size == 0 && ftruncate(fd, static_cast<off_t>(kSharedTableSize)) == 0) {
    info.st_size = static_cast<off_t>(kSharedTableSize);
  }
  if (info.st_size != static_cast<off_t>(kSharedTableSize) ||
      !ReadTableBytes(fd, &g_image, sizeof g_image, 0)) {
    return false;
  }
  if (HeaderIsEmpty(g_image.header)) {
    g_image.header = {kSharedTableMagic, kSharedTableVersion,
                      static_cast<std::uint32_t>(kSharedTableSize), kMaxAttachers};
  }
  return HeaderIsOurs(g_image.header) && Join(g_image, ThisProcess()) &&
         WriteTableBytes(fd, &g_image, sizeof g_image, 0);
}

// Opens the object the environment names, waits for its lock and joins it; false when any
// of that fails (out of memory naming it included).
bool AttachObject() noexcept {
  std::optional<std::string> name;
  try {
    name = SharedTableName();
  } catch (...) {
    return false;
  }
  if (!name) {
    return false;
  }
  UniqueFd fd = OpenTableObject(*name);
  if (!fd.valid() || !LockTableObject(fd.get(), kLockWaitMs)) {
    return false;
  }
  const bool joined = ReadAndJoin(fd.get());
  // Unlocked explicitly, not by the close: a child forked meanwhile shares the open file.
  UnlockTableObject(fd.get());
  if (!joined) {
    return false;
  }
  g_fd = fd.release();
  return true;
}

// Under g_mutex. Forgets the current attachment; `leave` also takes us off the list, which
// may wait for the object's lock (this runs at exit and unload, where a fork() in another
// thread is only delayed by it).
void DropAttachment(bool leave) {
  if (g_fd >= 0) {
    if (leave && LockTableObject(g_fd, kLockWaitMs)) {
      if (ReadTableBytes(g_fd, &g_scratch, sizeof g_scratch, 0) && HeaderIsOurs(g_scratch.header)) {
        Leave(g_scratch, ThisProcess());
        (void)WriteTableBytes(g_fd, g_scratch.attachers, sizeof g_scratch.attachers, kSlotsEnd);
      }
      UnlockTableObject(g_fd);
    }
    close(g_fd);
  }
  g_fd = -1;
  g_attachedPid = 0;
  g_lockStuck = false;
}

// Takes this process off the list at exit and at unload; never built unless we attached.
struct DetachAtExit {
  ~DetachAtExit() { DetachPortTable(); }
};

// Under g_mutex: attaches when this process has not yet (a child of fork() inherits its
// parent's attachment, which is not its own).
void EnsureAttached() {
  const pid_t self = SelfPid();
  if (g_attachedPid == self) {
    return;
  }
  std::call_once(g_forkHandlers,
                 [] { pthread_atfork(LockForFork, UnlockAfterFork, UnlockAfterFork); });
  DropAttachment(false);
  if (AttachObject()) {
    static DetachAtExit detach;
  } else {
    g_image = SharedTable{};  // a table of our own starts from zero
  }
  g_attachedPid = self;
}

// Under g_mutex, attached to the object: brings g_image's slots, lines and probes up to date with
// it. False when the object no longer reads as our table (shrunk, overwritten): g_image is then
// left as last read.
bool RefreshSlots() {
  if (!ReadTableBytes(g_fd, &g_scratch, kSlotsEnd, 0) || !HeaderIsOurs(g_scratch.header)) {
    return false;
  }
  g_image.ports = g_scratch.ports;
  for (int i = 0; i < kPortCount; ++i) {
    g_image.lines[i] = g_scratch.lines[i];
    g_image.probes[i] = g_scratch.probes[i];
  }
  return true;
}

// Under g_mutex: the shared object has become unusable. This process lets go of it (and
// of its lock, which a lock it never got leaves alone) and goes on with a table of its own,
// starting from what it last read of the shared one, its own holds included.
void FallBackToOwnTable() {
  UnlockTableObject(g_fd);
  close(g_fd);
  g_fd = -1;
}

// Under g_mutex: one change of g_image, read afresh from the shared object first, under its
// lock; when `change` says it changed the bytes [offset, offset + size), they are written
// back. Without the object (or once it stops reading as a table), g_image is the table.
template <typename Change>
void EditImage(std::size_t offset, std::size_t size, Change &&change) {
  EnsureAttached();
  if (g_fd >= 0) {
    g_lockStuck = !LockTableObject(g_fd, g_lockStuck ? 0 : kLockWaitMs);
    if (!RefreshSlots()) {
      FallBackToOwnTable();
    }
  }
  const bool changed = change();
  if (g_fd < 0) {
    return;
  }
  const auto *bytes = reinterpret_cast<const unsigned char *>(&g_image);
  if (changed && !WriteTableBytes(g_fd, bytes + offset, size, offset)) {
    FallBackToOwnTable();
  } else {
    UnlockTableObject(g_fd);
  }
}

// Under g_mutex: this process holds port `index` by its last edit of the table, and the lines
// recorded there, as that edit read them, are `lines`. Only the holder records a port's
// lines, so while this process holds it the record cannot have changed since: recording
// the same again needs neither the object's lock nor a read of it.
bool HeldHereWithLines(int index, const PortLines &lines) {
  const pid_t self = SelfPid();
  if (g_attachedPid != self) {
    return false;  // not attached yet, or attached in a parent's name
  }
  const ProcessId me = ThisProcess();
  const SlotRecord &slot = g_image.ports.slots[index];
  const LinesRecord &record = g_image.lines[index];
  const LinesRecord now = EncodeLines(lines, 0);
  return slot.inUse == 1 && slot.holderPid == me.pid && slot.holderStart == me.startTime &&
         record.state == now.state && record.lines == now.lines;
}

std::uint64_t NowSeconds() {
  timespec now{};
  clock_gettime(CLOCK_REALTIME, &now);
  return now.tv_sec > 0 ? static_cast<std::uint64_t>(now.tv_sec) : 0;
}

}  // namespace

bool AttachSharedTable() {
  std::lock_guard lock(g_mutex);
  EnsureAttached();
  return g_fd >= 0;
}

bool UsingSharedTable() {
  std::lock_guard lock(g_mutex);
  return g_fd >= 0 && g_attachedPid == SelfPid();
}

void DetachPortTable() {
  std::lock_guard lock(g_mutex);
  // A child of fork() is not on the list: it only lets go of what it inherited.
  DropAttachment(g_attachedPid == SelfPid());
}

void EditSlot(int index, SlotRecordEdit edit, void *context) {
  if (index < 0 || index >= kPortCount) {
    return;
  }
  std::lock_guard lock(g_mutex);
  EditImage(SlotOffset(index), sizeof(SlotRecord), [index, edit, context] {
    SlotRecord &slot = g_image.ports.slots[index];
    SlotRecord copy = slot;
    if (!edit(copy, context)) {
      return false;
    }
    slot = copy;
    return true;
  });
}

void RecordLines(int index, const PortLines &lines) {
  if (index < 0 || index >= kPortCount) {
    return;
  }
  std::lock_guard lock(g_mutex);
  if (HeldHereWithLines(index, lines)) {
    return;
  }
  const std::size_t offset =
      offsetof(SharedTable, lines) + static_cast<std::size_t>(index) * sizeof(LinesRecord);
  EditImage(offset, sizeof(LinesRecord), [index, &lines] {
    LinesRecord &record = g_image.lines[index];
    const LinesRecord now = EncodeLines(lines, 0);
    // Unchanged: nothing is written, and the time they were first seen so stays.
    if (record.state == now.state && record.lines == now.lines) {
      return false;
    }
    record = EncodeLines(lines, NowSeconds());
    return true;
  });
}

void RecordProbe(int index, const ProbeRecord &probe) {
  if (index < 0 || index >= kPortCount) {
    return;
  }
  timespec now{};
  clock_gettime(CLOCK_REALTIME, &now);
  std::lock_guard lock(g_mutex);
  // Only another process reads these, and only in the shared object: a process that has not
  // attached (or has a table of its own) records nothing, and attaches for nothing.
  if (g_fd < 0 || g_attachedPid != SelfPid()) {
    return;
  }
  const std::size_t offset =
      offsetof(SharedTable, probes) + static_cast<std::size_t>(index) * sizeof(ProbeRecord);
  EditImage(offset, sizeof(ProbeRecord), [index, &probe, &now] {
    g_image.probes[index] = probe;
    g_image.probes[index].atNs = static_cast<std::uint64_t>(now.tv_sec) * 1'000'000'000u +
                                 static_cast<std::uint64_t>(now.tv_nsec);
    return true;
  });
}

}  // namespace tandril::posix
