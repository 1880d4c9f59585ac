// Processes on Win32: the holder identity the port table records, and whether it lives.
#include <windows.h>

#include "platform/platform.h"

namespace tandril::platform {
namespace {

std::uint64_t CreationTime(HANDLE process) {
  FILETIME created{};
  FILETIME exited{};
  FILETIME kernel{};
  FILETIME user{};
  if (GetProcessTimes(process, &created, &exited, &kernel, &user) == FALSE) {
    return 0;
  }
  return (static_cast<std::uint64_t>(created.dwHighDateTime) << 32) | created.dwLowDateTime;
}

// A handle that can tell whether the process still runs and when it started; the limited
// right first (it also reaches other users' processes), the full one where the system is
// too old to know it.
HANDLE OpenForQuery(DWORD pid) {
  HANDLE process = OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION | SYNCHRONIZE, FALSE, pid);
  if (process == nullptr && GetLastError() != ERROR_INVALID_PARAMETER) {
    process = OpenProcess(PROCESS_QUERY_INFORMATION | SYNCHRONIZE, FALSE, pid);
  }
  return process;
}

}  // namespace

ProcessIdentity CurrentProcess() {
  return {static_cast<std::uint32_t>(GetCurrentProcessId()), CreationTime(GetCurrentProcess())};
}

bool ProcessAlive(const ProcessIdentity &who) {
  if (who.pid == 0) {
    return false;
  }
  const HANDLE process = OpenForQuery(who.pid);
  if (process == nullptr) {
    // No such process id any more; any other refusal (another user's process we may not
    // look at) leaves the slot held rather than free a port someone may be using.
    return GetLastError() != ERROR_INVALID_PARAMETER;
  }
  bool alive = true;
  if (WaitForSingleObject(process, 0) == WAIT_OBJECT_0) {
    alive = false;  // it has ended; only handles like this one keep its id
  } else {
    // A reused id belongs to a process that started later. Unreadable: taken for the holder.
    const std::uint64_t started = CreationTime(process);
    alive = started == 0 || started == who.startTime;
  }
  (void)CloseHandle(process);
  return alive;
}

}  // namespace tandril::platform
