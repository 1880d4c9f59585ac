#include "platform/posix/table/shared_table.h"

#include <errno.h>
#include <fcntl.h>
#include <grp.h>
#include <pthread.h>
#include <stdlib.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <mutex>
#include <utility>

#include "base/unique_fd.h"
#include "platform/platform.h"
#include "platform/posix/time/deadline.h"
#include "port/atomic_field.h"

namespace tandril::posix {
namespace {

// A process stopped while holding the attach lock must not hang everyone else for good.
constexpr std::uint64_t kLockWaitMs = 1000;
constexpr long kLockStepNs = 1'000'000;
constexpr const char *kPrinterGroup = "lp";
constexpr std::size_t kGroupBufferSize = 4096;

// The table of this process's own, when the shared one cannot be had.
PortTable g_ownTable{};

// Guards the attachment below. Never held while waiting for the object's lock (another
// process may keep that for up to kLockWaitMs), and taken around fork() by the handlers
// below, so a child never starts with it held by a thread it does not have.
std::mutex g_mutex;
std::once_flag g_forkHandlers;
std::atomic<PortTable *> g_table{nullptr};
std::atomic<pid_t> g_attachedPid{0};
// Only under g_mutex.
SharedTable *g_shared = nullptr;
int g_fd = -1;

void LockForFork() {
  g_mutex.lock();
}
// In the parent and in the child alike; the child then attaches in its own name on first
// use (g_attachedPid is the parent's).
void UnlockAfterFork() {
  g_mutex.unlock();
}

bool LockWithin(int fd) {
  const Deadline deadline = DeadlineAfter(kLockWaitMs);
  for (;;) {
    if (flock(fd, LOCK_EX | LOCK_NB) == 0) {
      return true;
    }
    if (errno != EINTR && errno != EWOULDBLOCK) {
      return false;
    }
    if (Expired(deadline)) {
      return false;
    }
    const timespec step{0, kLockStepNs};
    nanosleep(&step, nullptr);
  }
}

// A fresh object: 0660 whatever the umask, and the printer group where we may set it.
void SetCreatorPermissions(int fd) {
  group entry{};
  group *found = nullptr;
  char buffer[kGroupBufferSize];
  if (getgrnam_r(kPrinterGroup, &entry, buffer, sizeof buffer, &found) == 0 && found != nullptr) {
    // Not a member: the group stays ours. (The fortified headers' unused-result warning
    // is not quieted by a cast to void.)
    if (fchown(fd, static_cast<uid_t>(-1), found->gr_gid) != 0) {
    }
  }
  (void)fchmod(fd, kSharedTableMode);
}

// Opens or creates the object. Nothing when it cannot be opened or is not a private enough
// object (world-writable and not ours to fix).
UniqueFd OpenObject(const std::string &name) {
  UniqueFd fd(shm_open(name.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, kSharedTableMode));
  if (fd.valid()) {
    SetCreatorPermissions(fd.get());
  } else if (errno == EEXIST) {
    fd.reset(shm_open(name.c_str(), O_RDWR | O_CLOEXEC, 0));
  }
  if (!fd.valid()) {
    return {};
  }
  struct stat info {};
  if (fstat(fd.get(), &info) != 0 || !S_ISREG(info.st_mode)) {
    return {};
  }
  if ((info.st_mode & S_IWOTH) != 0 &&
      (info.st_uid != geteuid() || fchmod(fd.get(), kSharedTableMode) != 0)) {
    return {};
  }
  return fd;
}

bool HeaderIsEmpty(const SharedTableHeader &header) {
  return LoadField(header.magic) == 0 && LoadField(header.version) == 0 &&
         LoadField(header.size) == 0 && LoadField(header.maxAttachers) == 0;
}

void ZeroSlots(PortTable &ports) {
  for (PortSlot &slot : ports.slots) {
    StoreField(slot.inUse, 0u);
    StoreField(slot.statusDone, 0u);
    StoreField(slot.handle, PortHandle::kNone);
    StoreField(slot.holderPid, 0u);
    StoreField(slot.reserved, 0u);
    StoreField(slot.holderStart, std::uint64_t{0});
  }
}

void ClearAttacher(Attacher &entry) {
  StoreField(entry.pid, 0u);
  StoreField(entry.reserved, 0u);
  StoreField(entry.startTime, std::uint64_t{0});
}

// Under the object's lock: drop the dead, start from zero when nobody is left, add us.
// False when the list has no room for us.
bool Join(SharedTable &shared, const platform::ProcessIdentity &self) {
  bool anyoneAlive = false;
  Attacher *mine = nullptr;
  Attacher *free = nullptr;
  for (Attacher &entry : shared.attachers) {
    const platform::ProcessIdentity who{LoadField(entry.pid), LoadField(entry.startTime)};
    if (who.pid == self.pid && who.startTime == self.startTime) {
      mine = &entry;
      continue;
    }
    if (who.pid != 0 && platform::ProcessAlive(who)) {
      anyoneAlive = true;
      continue;
    }
    ClearAttacher(entry);
    if (free == nullptr) {
      free = &entry;
    }
  }
  if (!anyoneAlive) {
    ZeroSlots(shared.ports);
  }
  Attacher *slot = mine != nullptr ? mine : free;
  if (slot == nullptr) {
    return false;
  }
  StoreField(slot->startTime, self.startTime);
  StoreField(slot->pid, self.pid);
  return true;
}

void Leave(SharedTable &shared, const platform::ProcessIdentity &self) {
  for (Attacher &entry : shared.attachers) {
    if (LoadField(entry.pid) == self.pid && LoadField(entry.startTime) == self.startTime) {
      ClearAttacher(entry);
    }
  }
}

// The object, open and with its lock held; the lock goes when this does (explicitly, not
// by the close: a child forked meanwhile shares the open file and would keep it).
class LockedObject {
 public:
  LockedObject() = default;
  explicit LockedObject(UniqueFd fd) : fd_(std::move(fd)) {}
  ~LockedObject() { Unlock(); }
  LockedObject(const LockedObject &) = delete;
  LockedObject &operator=(const LockedObject &) = delete;

  [[nodiscard]] bool valid() const { return fd_.valid(); }
  [[nodiscard]] int fd() const { return fd_.get(); }
  // Unlocks and hands the still open descriptor over.
  [[nodiscard]] int Keep() {
    Unlock();
    return fd_.release();
  }

 private:
  void Unlock() {
    if (fd_.valid()) {
      flock(fd_.get(), LOCK_UN);
    }
  }
  UniqueFd fd_;
};

// Opens the object named by the environment and takes its lock, waiting for it up to
// kLockWaitMs; nothing when either fails (out of memory naming it included).
LockedObject OpenLocked() noexcept {
  std::optional<std::string> name;
  try {
    name = SharedTableName();
  } catch (...) {
    return {};
  }
  if (!name) {
    return {};
  }
  UniqueFd fd = OpenObject(*name);
  if (!fd.valid() || !LockWithin(fd.get())) {
    return {};
  }
  return LockedObject(std::move(fd));
}

// With the object's lock held: maps, checks and joins it, or nothing. Waits for nothing.
SharedTable *MapAndJoin(int fd) {
  struct stat info {};
  if (fstat(fd, &info) != 0) {
    return nullptr;
  }
  // Size 0: new, or its creator died before sizing it; we hold the lock, so size it now.
  if (info.st_size == 0 && ftruncate(fd, static_cast<off_t>(kSharedTableSize)) == 0) {
    info.st_size = static_cast<off_t>(kSharedTableSize);
  }
  if (info.st_size != static_cast<off_t>(kSharedTableSize)) {
    return nullptr;
  }
  void *memory = mmap(nullptr, kSharedTableSize, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
  if (memory == MAP_FAILED) {
    return nullptr;
  }
  auto *shared = static_cast<SharedTable *>(memory);
  if (HeaderIsEmpty(shared->header)) {
    StoreField(shared->header.size, static_cast<std::uint32_t>(kSharedTableSize));
    StoreField(shared->header.maxAttachers, static_cast<std::uint32_t>(kMaxAttachers));
    StoreField(shared->header.version, kSharedTableVersion);
    StoreField(shared->header.magic, kSharedTableMagic);
  }
  if (!HeaderIsOurs(shared->header) || !Join(*shared, platform::CurrentProcess())) {
    munmap(memory, kSharedTableSize);
    return nullptr;
  }
  return shared;
}

// Under g_mutex. Forgets the current attachment; `leave` also takes us off the list, which
// may wait for the object's lock (this runs at exit and unload, where a fork() in another
// thread is only delayed by it).
void DropAttachment(bool leave) {
  if (g_shared != nullptr) {
    if (leave && LockWithin(g_fd)) {
      Leave(*g_shared, platform::CurrentProcess());
      flock(g_fd, LOCK_UN);
    }
    munmap(g_shared, kSharedTableSize);
  }
  if (g_fd >= 0) {
    close(g_fd);
  }
  g_shared = nullptr;
  g_fd = -1;
  g_attachedPid.store(0, std::memory_order_release);
  g_table.store(nullptr, std::memory_order_release);
}

// Takes this process off the list at exit and at unload; never built unless we attached.
struct DetachAtExit {
  ~DetachAtExit() { DetachPortTable(); }
};

}  // namespace

bool UsingSharedTable() {
  std::lock_guard lock(g_mutex);
  return g_shared != nullptr && g_attachedPid.load() == getpid();
}

void DetachPortTable() {
  std::lock_guard lock(g_mutex);
  // A child of fork() is not on the list: it only lets go of what it inherited.
  DropAttachment(g_attachedPid.load() == getpid());
}

}  // namespace tandril::posix

namespace tandril::platform {

PortTable *AttachPortTable() {
  const pid_t self = getpid();
  if (posix::g_attachedPid.load(std::memory_order_acquire) == self) {
    return posix::g_table.load(std::memory_order_relaxed);
  }
  std::call_once(posix::g_forkHandlers, [] {
    pthread_atfork(posix::LockForFork, posix::UnlockAfterFork, posix::UnlockAfterFork);
  });
  {
    std::lock_guard lock(posix::g_mutex);
    if (posix::g_attachedPid.load(std::memory_order_relaxed) == self) {
      return posix::g_table.load(std::memory_order_relaxed);
    }
    // Inherited across fork(): the parent's attachment, not ours. Attach in our own name.
    posix::DropAttachment(false);
  }
  // The wait for the object's lock, outside g_mutex. Two threads of this process that both
  // get here are kept apart by that lock itself (each has an open of its own).
  posix::LockedObject object = posix::OpenLocked();
  std::lock_guard lock(posix::g_mutex);
  if (posix::g_attachedPid.load(std::memory_order_relaxed) == self) {
    // Another thread attached while this one waited: joining again now could zero the
    // slots it already uses. `object` lets go of the lock and the descriptor.
    return posix::g_table.load(std::memory_order_relaxed);
  }
  posix::SharedTable *shared = object.valid() ? posix::MapAndJoin(object.fd()) : nullptr;
  PortTable *table = &posix::g_ownTable;
  if (shared != nullptr) {
    posix::g_shared = shared;
    posix::g_fd = object.Keep();
    table = &shared->ports;
    static posix::DetachAtExit detach;
  }
  posix::g_table.store(table, std::memory_order_relaxed);
  posix::g_attachedPid.store(self, std::memory_order_release);
  return table;
}

}  // namespace tandril::platform
