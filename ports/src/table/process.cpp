#include "ports/process.h"

#include <errno.h>
#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <mutex>

#include "ports/errno_map.h"
#include "table/proc_stat.h"

namespace tandril::posix {
namespace {

// Linux pids never exceed 2^22; anything else read from the shared table is garbage, and
// must never reach kill() as a negative number (a process group).
constexpr std::uint32_t kPidMax = 1u << 22;

// This process, read once: every open and close of a channel names it in the table. 0: not
// read yet. A child of fork() forgets it (the handler below) and reads its own.
std::atomic<std::uint32_t> g_cachedPid{0};
std::atomic<std::uint64_t> g_cachedStart{0};
std::once_flag g_forkHandler;

void ForgetInChild() {
  g_cachedPid.store(0, std::memory_order_relaxed);
}

}  // namespace

ProcessId ThisProcess() {
  std::uint32_t pid = g_cachedPid.load(std::memory_order_acquire);
  if (pid == 0) {
    std::call_once(g_forkHandler, [] { pthread_atfork(nullptr, nullptr, ForgetInChild); });
    pid = static_cast<std::uint32_t>(getpid());
    // 0 when /proc is missing: others then cannot confirm us, and free our slots, but the
    // port's lock still keeps them from opening it twice.
    const StartTime self = ReadStartTime(0);
    g_cachedStart.store(self.status == StatRead::kOk ? self.value : 0, std::memory_order_relaxed);
    g_cachedPid.store(pid, std::memory_order_release);
  }
  return {pid, g_cachedStart.load(std::memory_order_relaxed)};
}

bool ProcessRunning(const ProcessId &who) {
  if (who.pid == 0 || who.pid > kPidMax) {
    return false;
  }
  bool signalRefused = false;
  if (kill(static_cast<pid_t>(who.pid), 0) != 0) {
    if (NoSuchProcess(errno)) {
      return false;
    }
    signalRefused = true;
  }
  const StartTime start = ReadStartTime(who.pid);
  switch (start.status) {
    case StatRead::kOk:
      return start.value == who.startTime;
    case StatRead::kGone:
      return false;
    case StatRead::kNoEntry:
      // kill() saw another user's process that /proc will not show us (hidepid): it
      // lives, so its slot stays held.
      return signalRefused;
    case StatRead::kUnreadable:
      // There, but hidden from us: take it for the holder rather than free a port someone
      // may be using.
      return true;
  }
  return false;
}

}  // namespace tandril::posix
