// The one place where errno becomes an outcome of the Linux platform.
#pragma once

#include "ports/outcome.h"

namespace tandril::posix {

// What a failed transfer call (read, write, poll) means for the loop that made it.
enum class IoErrno {
  kRetry,   // interrupted: try again at once; the deadline is unchanged
  kWait,    // nothing can move now: wait for the descriptor, then try again
  kFailed,  // the device reported an error: the transfer ends
  kSilent,  // the peripheral cannot send now: nothing arrives before the deadline
};

// open() of a port's device failed with `err`.
[[nodiscard]] ports::Reason OpenFailure(int err);

// The exclusive flock() on a freshly opened port failed with `err`.
[[nodiscard]] ports::Reason LockFailure(int err);

[[nodiscard]] IoErrno TransferFailure(int err);

// open() or flock() of a probed port's device failed with `err`: kNoDevice, kNoPermission,
// kBusy or kFailed. Unlike OpenFailure, a refusal to this user is told apart: a host names
// that problem to the administrator.
[[nodiscard]] ports::Reason ProbeFailure(int err);

// A read on the parallel-port lp driver failed with `err`. lp starts every read with the
// IEEE 1284 reverse-channel negotiation and fails it with EIO when the peripheral does not
// take it up: a printer that cannot talk back (or none attached) has sent nothing, and a
// host polling it for status must not take that for a broken channel.
[[nodiscard]] IoErrno LpReadFailure(int err);

// The driver does not know the device-ID request (as opposed to the device failing it).
[[nodiscard]] bool RequestUnsupported(int err);

// kill(pid, 0) failed with `err` because there is no such process (EPERM: there is one).
[[nodiscard]] bool NoSuchProcess(int err);

// Opening or reading /proc/PID/... failed because the process is not there.
[[nodiscard]] bool ProcessFileGone(int err);

}  // namespace tandril::posix
