// Opening, configuring and closing port devices.
#include <errno.h>
#include <fcntl.h>
#include <sys/file.h>

#include "base/unique_fd.h"
#include "platform/platform.h"
#include "platform/posix/common/errno_map.h"
#include "platform/posix/ports/port_handles.h"
#include "platform/posix/settings/port_map.h"

namespace tandril::platform {

OpenResult OpenPortDevice(int index) {
  const posix::PortPath device = posix::DevicePathFor(index);
  if (device.status != posix::PortPathStatus::kOk) {
    return {OpenStatus::kFailed, PortHandle::kNone};
  }
  // Never created: a port whose device is missing stays missing.
  UniqueFd fd(open(device.path.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC | O_NONBLOCK));
  if (!fd.valid()) {
    return {posix::OpenFailure(errno), PortHandle::kNone};
  }
  // The exclusive lock is what keeps a second opener, in any process, off the port; the
  // printer drivers' own one-opener rule shows up as EBUSY at open above.
  if (flock(fd.get(), LOCK_EX | LOCK_NB) != 0) {
    return {posix::LockFailure(errno), PortHandle::kNone};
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
    close(fd);  // Linux frees the descriptor even when close reports an error
  }
}

}  // namespace tandril::platform
