#include "platform/posix/ports/port_handles.h"

#include <pthread.h>
#include <sys/random.h>
#include <time.h>
#include <unistd.h>

#include <mutex>

namespace tandril::posix {
namespace {

constexpr int kEntryBits = 8;
constexpr std::uint64_t kEntryMask = (std::uint64_t{1} << kEntryBits) - 1;
constexpr std::uint64_t kGenerationMask = (std::uint64_t{1} << (64 - kEntryBits)) - 1;
static_assert(kMaxOpenPorts < static_cast<int>(kEntryMask));

struct Entry {
  int fd = -1;
  std::uint64_t generation = 0;  // 0: the row is free
  platform::PortTimeouts timeouts{};
  int loans = 0;        // transfers using fd now
  bool closed = false;  // the handle was closed during a loan: the last loan closes fd
};

std::mutex g_mutex;
Entry g_entries[kMaxOpenPorts];
std::uint64_t g_nextGeneration = 0;
std::once_flag g_forkHandlers;

std::uint64_t Seed() {
  std::uint64_t seed = 0;
  if (getrandom(&seed, sizeof seed, GRND_NONBLOCK) != static_cast<ssize_t>(sizeof seed)) {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    seed = static_cast<std::uint64_t>(getpid()) << 32 ^ static_cast<std::uint64_t>(now.tv_nsec) ^
           static_cast<std::uint64_t>(now.tv_sec) << 20;
  }
  return seed;
}

std::uint64_t NextGeneration() {
  if (g_nextGeneration == 0) {
    g_nextGeneration = Seed();
  }
  std::uint64_t generation = 0;
  while (generation == 0) {
    generation = g_nextGeneration++ & kGenerationMask;
  }
  return generation;
}

// The row a token names, or null when it names none that is open.
Entry *Find(PortHandle handle) {
  const auto token = static_cast<std::uint64_t>(handle);
  const std::uint64_t row = token & kEntryMask;
  const std::uint64_t generation = token >> kEntryBits;
  if (row == 0 || row > static_cast<std::uint64_t>(kMaxOpenPorts) || generation == 0) {
    return nullptr;
  }
  Entry &entry = g_entries[row - 1];
  return entry.generation == generation && entry.fd >= 0 && !entry.closed ? &entry : nullptr;
}

// A child of fork() inherits the descriptors but not the ports: its copies would keep the
// parent's locks alive and let two processes write one printer. Close them in the child.
void LockForFork() {
  g_mutex.lock();
}
void UnlockAfterFork() {
  g_mutex.unlock();
}
void ForgetInChild() {
  for (Entry &entry : g_entries) {
    if (entry.fd >= 0) {
      close(entry.fd);
    }
    entry = Entry{};
  }
  g_mutex.unlock();
}

}  // namespace

PortHandle RegisterPort(int fd) {
  std::call_once(g_forkHandlers,
                 [] { pthread_atfork(LockForFork, UnlockAfterFork, ForgetInChild); });
  std::lock_guard lock(g_mutex);
  for (int row = 0; row < kMaxOpenPorts; ++row) {
    Entry &entry = g_entries[row];
    if (entry.generation == 0) {
      entry = Entry{fd, NextGeneration(), {}};
      return static_cast<PortHandle>(entry.generation << kEntryBits |
                                     static_cast<std::uint64_t>(row + 1));
    }
  }
  close(fd);
  return PortHandle::kNone;
}

PortLoan::PortLoan(PortHandle handle) {
  std::lock_guard lock(g_mutex);
  Entry *entry = Find(handle);
  if (entry == nullptr) {
    return;
  }
  ++entry->loans;
  fd = entry->fd;
  timeouts = entry->timeouts;
  row_ = static_cast<int>(entry - g_entries);
}

PortLoan::~PortLoan() {
  if (row_ < 0) {
    return;
  }
  int closing = -1;
  {
    std::lock_guard lock(g_mutex);
    Entry &entry = g_entries[row_];
    // A fork() since the loan began reset the table in the child: nothing to return there.
    if (entry.fd != fd || entry.loans == 0) {
      return;
    }
    if (--entry.loans == 0 && entry.closed) {
      closing = entry.fd;
      entry = Entry{};
    }
  }
  if (closing >= 0) {
    CloseDevice(closing);
  }
}

bool StoreTimeouts(PortHandle handle, const platform::PortTimeouts &timeouts) {
  std::lock_guard lock(g_mutex);
  Entry *entry = Find(handle);
  if (entry == nullptr) {
    return false;
  }
  entry->timeouts = timeouts;
  return true;
}

int UnregisterPort(PortHandle handle) {
  std::lock_guard lock(g_mutex);
  Entry *entry = Find(handle);
  if (entry == nullptr) {
    return -1;
  }
  if (entry->loans > 0) {
    entry->closed = true;
    return -1;
  }
  const int fd = entry->fd;
  *entry = Entry{};
  return fd;
}

}  // namespace tandril::posix
