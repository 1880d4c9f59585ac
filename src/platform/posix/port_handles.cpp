#include "platform/posix/port_handles.h"

#include <pthread.h>
#include <sched.h>
#include <sys/random.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <mutex>

namespace tandril::posix {
namespace {

constexpr int kEntryBits = 8;
constexpr std::uint64_t kEntryMask = (std::uint64_t{1} << kEntryBits) - 1;
constexpr std::uint64_t kGenerationMask = (std::uint64_t{1} << (64 - kEntryBits)) - 1;
static_assert(kMaxOpenPorts < static_cast<int>(kEntryMask));

// A row's state in one word, so that a loan checks the handle and counts itself in one
// atomic step, without the table's lock: generation << 8 | closed << 7 | loans. Zero: free.
constexpr std::uint64_t kClosedBit = std::uint64_t{1} << 7;
constexpr std::uint64_t kLoanMask = kClosedBit - 1;
constexpr int kNumTimeouts = 5;

struct Entry {
  std::atomic<std::uint64_t> state{0};
  // Set before the state names the row's generation, and left alone while it does: a loan
  // that counted itself in reads it without the lock.
  ports::Port port;
  int index = -1;
  // The timeouts under a sequence count: odd while they change, so a loan that read them
  // across a change reads them again.
  std::atomic<std::uint32_t> timeoutsVersion{0};
  std::atomic<std::uint32_t> timeouts[kNumTimeouts]{};
};

// Writers (open, timeouts, close, fork) take the lock among themselves; loans never do.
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

std::uint64_t GenerationOf(std::uint64_t state) {
  return state >> kEntryBits;
}

// The row a token names and its generation, or null for a token no row could carry.
Entry *RowOf(PortHandle handle, std::uint64_t &generation) {
  const auto token = static_cast<std::uint64_t>(handle);
  const std::uint64_t row = token & kEntryMask;
  generation = token >> kEntryBits;
  if (row == 0 || row > static_cast<std::uint64_t>(kMaxOpenPorts) || generation == 0) {
    return nullptr;
  }
  return &g_entries[row - 1];
}

// Whether `state` is the open, not closed, port of `generation`.
bool Names(std::uint64_t state, std::uint64_t generation) {
  return GenerationOf(state) == generation && (state & kClosedBit) == 0;
}

void StoreTimeoutFields(Entry &entry, const ports::Timeouts &t) {
  const std::uint32_t version = entry.timeoutsVersion.load(std::memory_order_relaxed);
  entry.timeoutsVersion.store(version + 1, std::memory_order_relaxed);
  std::atomic_thread_fence(std::memory_order_release);
  const std::uint32_t fields[kNumTimeouts] = {t.readIntervalMs, t.readPerByteMs, t.readConstantMs,
                                              t.writePerByteMs, t.writeConstantMs};
  for (int i = 0; i < kNumTimeouts; ++i) {
    entry.timeouts[i].store(fields[i], std::memory_order_relaxed);
  }
  entry.timeoutsVersion.store(version + 2, std::memory_order_release);
}

ports::Timeouts LoadTimeoutFields(const Entry &entry) {
  for (;;) {
    const std::uint32_t before = entry.timeoutsVersion.load(std::memory_order_acquire);
    std::uint32_t f[kNumTimeouts];
    for (int i = 0; i < kNumTimeouts; ++i) {
      f[i] = entry.timeouts[i].load(std::memory_order_relaxed);
    }
    std::atomic_thread_fence(std::memory_order_acquire);
    if ((before & 1) == 0 && entry.timeoutsVersion.load(std::memory_order_relaxed) == before) {
      return ports::Timeouts{f[0], f[1], f[2], f[3], f[4]};
    }
    sched_yield();
  }
}

// Makes a row free again. Under the lock.
void Free(Entry &entry) {
  entry.port = std::monostate{};
  StoreTimeoutFields(entry, ports::Timeouts{});
  entry.state.store(0, std::memory_order_release);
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
    if (entry.state.load(std::memory_order_relaxed) != 0) {
      ports::Abandon(entry.port);
    }
    Free(entry);
  }
  g_mutex.unlock();
}

}  // namespace

PortHandle RegisterPort(ports::Port &&port, int index) {
  std::call_once(g_forkHandlers,
                 [] { pthread_atfork(LockForFork, UnlockAfterFork, ForgetInChild); });
  std::lock_guard lock(g_mutex);
  for (int row = 0; row < kMaxOpenPorts; ++row) {
    Entry &entry = g_entries[row];
    if (entry.state.load(std::memory_order_relaxed) == 0) {
      const std::uint64_t generation = NextGeneration();
      entry.port = std::move(port);
      entry.index = index;
      StoreTimeoutFields(entry, ports::Timeouts{});
      entry.state.store(generation << kEntryBits, std::memory_order_release);
      return static_cast<PortHandle>(generation << kEntryBits |
                                     static_cast<std::uint64_t>(row + 1));
    }
  }
  ports::Abandon(port);
  return PortHandle::kNone;
}

PortLoan::PortLoan(PortHandle handle) {
  std::uint64_t generation = 0;
  Entry *entry = RowOf(handle, generation);
  if (entry == nullptr) {
    return;
  }
  std::uint64_t state = entry->state.load(std::memory_order_acquire);
  do {
    if (!Names(state, generation)) {
      return;
    }
    if ((state & kLoanMask) == kLoanMask) {
      // As many transfers on this one handle as the count holds: wait for one to end.
      sched_yield();
      state = entry->state.load(std::memory_order_acquire);
      continue;
    }
  } while (!entry->state.compare_exchange_weak(state, state + 1, std::memory_order_acquire,
                                               std::memory_order_acquire));
  port = &entry->port;
  index = entry->index;
  row_ = static_cast<int>(entry - g_entries);
  generation_ = generation;
}

ports::Timeouts PortLoan::Timeouts() const {
  return row_ < 0 ? ports::Timeouts{} : LoadTimeoutFields(g_entries[row_]);
}

PortLoan::~PortLoan() {
  if (row_ < 0) {
    return;
  }
  Entry &entry = g_entries[row_];
  std::uint64_t state = entry.state.load(std::memory_order_relaxed);
  do {
    // A fork() since the loan began reset the table in the child: nothing to return there.
    if (GenerationOf(state) != generation_ || (state & kLoanMask) == 0) {
      return;
    }
  } while (!entry.state.compare_exchange_weak(state, state - 1, std::memory_order_acq_rel,
                                              std::memory_order_relaxed));
  if (state - 1 != (generation_ << kEntryBits | kClosedBit)) {
    return;
  }
  // The last loan of a handle closed meanwhile: no loan can start on it any more, so the
  // row and the port are this loan's to free.
  ports::Port closing;
  {
    std::lock_guard lock(g_mutex);
    if (entry.state.load(std::memory_order_relaxed) != (generation_ << kEntryBits | kClosedBit)) {
      return;  // reset by a fork meanwhile
    }
    closing = std::move(entry.port);
    Free(entry);
  }
  ports::Close(closing, kCloseDrainMs);
}

bool StoreTimeouts(PortHandle handle, const platform::PortTimeouts &t) {
  std::lock_guard lock(g_mutex);
  std::uint64_t generation = 0;
  Entry *entry = RowOf(handle, generation);
  if (entry == nullptr || !Names(entry->state.load(std::memory_order_acquire), generation)) {
    return false;
  }
  StoreTimeoutFields(*entry, ports::Timeouts{t.readIntervalMs, t.readPerByteMs, t.readConstantMs,
                                             t.writePerByteMs, t.writeConstantMs});
  return true;
}

bool UnregisterPort(PortHandle handle, ports::Port &out) {
  std::lock_guard lock(g_mutex);
  std::uint64_t generation = 0;
  Entry *entry = RowOf(handle, generation);
  if (entry == nullptr) {
    return false;
  }
  // Marked closed, the handle lends nothing more.
  std::uint64_t state = entry->state.load(std::memory_order_acquire);
  do {
    if (!Names(state, generation)) {
      return false;
    }
  } while (!entry->state.compare_exchange_weak(state, state | kClosedBit, std::memory_order_acq_rel,
                                               std::memory_order_acquire));
  if ((state & kLoanMask) != 0) {
    return false;  // transfers still use the port: the last of them closes it
  }
  // No loan was under way, and none can start now.
  out = std::move(entry->port);
  Free(*entry);
  return true;
}

}  // namespace tandril::posix
