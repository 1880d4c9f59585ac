// Opening, configuring and closing port devices.
#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <time.h>

#include "base/unique_fd.h"
#include "platform/platform.h"
#include "platform/posix/port_handles.h"
#include "ports/errno_map.h"
#include "ports/port_map.h"
#include "time/deadline.h"

namespace tandril::platform {
namespace {

constexpr std::uint64_t kCloseDrainMs = 1000;

// The USB printer class driver counts a non-blocking write as done once its last transfer
// is queued, and closing the device cancels a transfer still queued: the bytes the write
// counted would never reach the printer (a probe writes the status request and closes at
// once). So before closing, wait until the driver reports the port writable again, which
// it does when the transfer has finished, for at most kCloseDrainMs.
void AwaitQueuedOutput(int fd) {
  const posix::Deadline deadline = posix::DeadlineAfter(kCloseDrainMs);
  for (std::uint64_t left = posix::RemainingNs(deadline); left > 0;
       left = posix::RemainingNs(deadline)) {
    pollfd watch{fd, POLLOUT, 0};
    const timespec limit = posix::ToTimespec(left);
    const int ready = ppoll(&watch, 1, &limit, nullptr);
    if (ready != 0 && !(ready < 0 && errno == EINTR)) {
      return;  // writable, hung up, in error, or poll itself failed: nothing to wait for
    }
  }
}

// The seam has fewer reasons than the library: a refusal to this user is a failed open.
OpenStatus ToSeam(ports::Reason reason) {
  switch (reason) {
    case ports::Reason::kOk:
      return OpenStatus::kOk;
    case ports::Reason::kNoDevice:
      return OpenStatus::kNoDevice;
    case ports::Reason::kBusy:
      return OpenStatus::kBusy;
    default:
      return OpenStatus::kFailed;
  }
}

}  // namespace

OpenResult OpenPortDevice(int index) {
  const posix::PortPath device = posix::DevicePathFor(index);
  if (device.status == posix::PortPathStatus::kNoMatch) {
    // A port named by its printer is empty while that printer is not attached.
    return {OpenStatus::kNoDevice, PortHandle::kNone};
  }
  if (device.status != posix::PortPathStatus::kOk) {
    return {OpenStatus::kFailed, PortHandle::kNone};
  }
  // Never created: a port whose device is missing stays missing.
  UniqueFd fd(open(device.path.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC | O_NONBLOCK));
  if (!fd.valid()) {
    return {ToSeam(posix::OpenFailure(errno)), PortHandle::kNone};
  }
  // The exclusive lock is what keeps a second opener, in any process, off the port; the
  // printer drivers' own one-opener rule shows up as EBUSY at open above.
  if (flock(fd.get(), LOCK_EX | LOCK_NB) != 0) {
    return {ToSeam(posix::LockFailure(errno)), PortHandle::kNone};
  }
  const PortHandle handle = posix::RegisterPort(fd.release());
  if (handle == PortHandle::kNone) {
    return {OpenStatus::kFailed, PortHandle::kNone};
  }
  return {OpenStatus::kOk, handle};
}

bool SetPortTimeouts(PortHandle handle, const PortTimeouts &timeouts) {
  return posix::StoreTimeouts(handle, timeouts);
}

void ClosePortDevice(PortHandle handle) {
  const int fd = posix::UnregisterPort(handle);
  if (fd >= 0) {
    AwaitQueuedOutput(fd);
    posix::CloseDevice(fd);
  }
}

}  // namespace tandril::platform

namespace tandril::posix {

void CloseDevice(int fd) {
  close(fd);  // Linux frees the descriptor even when close reports an error
}

}  // namespace tandril::posix
