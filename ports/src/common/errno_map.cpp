#include "ports/errno_map.h"

#include <errno.h>

namespace tandril::posix {

ports::Reason OpenFailure(int err) {
  return ports::ReasonForErrno(err);
}

ports::Reason LockFailure(int err) {
  switch (err) {
    case EWOULDBLOCK:  // someone else holds the lock (EAGAIN is the same value)
    case EBUSY:
    case EACCES:
      return ports::Reason::kBusy;
    default:
      return ports::Reason::kFailed;
  }
}

IoErrno TransferFailure(int err) {
  switch (err) {
    case EINTR:
      return IoErrno::kRetry;
    case EWOULDBLOCK:
      return IoErrno::kWait;
    default:
      return IoErrno::kFailed;
  }
}

ports::Reason ProbeFailure(int err) {
  switch (err) {
    case ENOENT:
    case ENODEV:
    case ENXIO:
    case ENOTDIR:
      return ports::Reason::kNoDevice;
    case EACCES:
    case EPERM:
      return ports::Reason::kNoPermission;
    case EBUSY:
    case EWOULDBLOCK:
      return ports::Reason::kBusy;
    default:
      return ports::Reason::kFailed;
  }
}

IoErrno LpReadFailure(int err) {
  return err == EIO ? IoErrno::kSilent : TransferFailure(err);
}

bool RequestUnsupported(int err) {
  return err == EINVAL || err == ENOTTY || err == ENOSYS || err == EOPNOTSUPP;
}

bool NoSuchProcess(int err) {
  return err != EPERM;
}

bool ProcessFileGone(int err) {
  return err == ENOENT || err == ESRCH;
}

}  // namespace tandril::posix
