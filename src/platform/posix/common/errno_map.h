// The one place where errno becomes an outcome of the Linux platform.
#pragma once

#include "platform/platform.h"

namespace tandril::posix {

// What a failed transfer call (read, write, poll) means for the loop that made it.
enum class IoErrno {
  kRetry,   // interrupted: try again at once; the deadline is unchanged
  kWait,    // nothing can move now: wait for the descriptor, then try again
  kFailed,  // the device reported an error: the transfer ends
};

// open() of a port's device failed with `err`.
[[nodiscard]] platform::OpenStatus OpenFailure(int err);

// The exclusive flock() on a freshly opened port failed with `err`.
[[nodiscard]] platform::OpenStatus LockFailure(int err);

[[nodiscard]] IoErrno TransferFailure(int err);

// The driver does not know the device-ID request (as opposed to the device failing it).
[[nodiscard]] bool RequestUnsupported(int err);

// kill(pid, 0) failed with `err` because there is no such process (EPERM: there is one).
[[nodiscard]] bool NoSuchProcess(int err);

// Opening or reading /proc/PID/... failed because the process is not there.
[[nodiscard]] bool ProcessFileGone(int err);

}  // namespace tandril::posix
