#include <errno.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>

#include "platform/platform.h"
#include "platform/posix/common/errno_map.h"
#include "platform/posix/table/proc_stat.h"

namespace tandril::platform {
namespace {

// Linux pids never exceed 2^22; anything else read from the shared table is garbage, and
// must never reach kill() as a negative number (a process group).
constexpr std::uint32_t kPidMax = 1u << 22;

// Cached per pid, so a child of fork() reads its own start time.
std::atomic<std::uint32_t> g_cachedPid{0};
std::atomic<std::uint64_t> g_cachedStart{0};

}  // namespace

ProcessIdentity CurrentProcess() {
  const auto pid = static_cast<std::uint32_t>(getpid());
  if (g_cachedPid.load(std::memory_order_acquire) != pid) {
    // 0 when /proc is missing: others then cannot confirm us, and free our slots, but the
    // port's lock still keeps them from opening it twice.
    const posix::StartTime self = posix::ReadStartTime(0);
    g_cachedStart.store(self.status == posix::StatRead::kOk ? self.value : 0,
                        std::memory_order_relaxed);
    g_cachedPid.store(pid, std::memory_order_release);
  }
  return {pid, g_cachedStart.load(std::memory_order_relaxed)};
}

bool ProcessAlive(const ProcessIdentity &who) {
  if (who.pid == 0 || who.pid > kPidMax) {
    return false;
  }
  bool signalRefused = false;
  if (kill(static_cast<pid_t>(who.pid), 0) != 0) {
    if (posix::NoSuchProcess(errno)) {
      return false;
    }
    signalRefused = true;
  }
  const posix::StartTime start = posix::ReadStartTime(who.pid);
  switch (start.status) {
    case posix::StatRead::kOk:
      return start.value == who.startTime;
    case posix::StatRead::kGone:
      return false;
    case posix::StatRead::kNoEntry:
      // kill() saw another user's process that /proc will not show us (hidepid): it
      // lives, so its slot stays held.
      return signalRefused;
    case posix::StatRead::kUnreadable:
      // There, but hidden from us: take it for the holder rather than free a port someone
      // may be using.
      return true;
  }
  return false;
}

}  // namespace tandril::platform
