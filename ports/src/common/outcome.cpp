#include "ports/outcome.h"

#include <errno.h>

#include <cstring>

namespace tandril::ports {

std::string_view ReasonName(Reason reason) noexcept {
  switch (reason) {
    case Reason::kOk:
      return "ok";
    case Reason::kNoDevice:
      return "no-device";
    case Reason::kNoPermission:
      return "no-permission";
    case Reason::kBusy:
      return "busy";
    case Reason::kAmbiguous:
      return "ambiguous";
    case Reason::kBadTarget:
      return "bad-target";
    case Reason::kUnreachable:
      return "unreachable";
    case Reason::kTimedOut:
      return "timed-out";
    case Reason::kUnsupported:
      return "unsupported";
    case Reason::kFailed:
      return "failed";
  }
  return "failed";
}

Reason ReasonForErrno(int err) noexcept {
  switch (err) {
    case 0:
      return Reason::kOk;
    case ENOENT:
    case ENXIO:   // the lp driver: no port or no printer behind the minor number
    case ENODEV:  // the printer class driver: the device went away
    case ENOTDIR:
      return Reason::kNoDevice;
    case EACCES:
    case EPERM:
    case EROFS:
      return Reason::kNoPermission;
    case EBUSY:        // the printer drivers allow one opener at a time
    case EWOULDBLOCK:  // someone else holds the lock (EAGAIN is the same value)
      return Reason::kBusy;
    case ECONNREFUSED:
    case EHOSTUNREACH:
    case ENETUNREACH:
    case EHOSTDOWN:
    case ECONNRESET:
      return Reason::kUnreachable;
    case ETIMEDOUT:
      return Reason::kTimedOut;
    default:
      return Reason::kFailed;
  }
}

Outcome FromErrno(int err) {
  return Outcome{ReasonForErrno(err), err, err != 0 ? std::strerror(err) : std::string()};
}

}  // namespace tandril::ports
