// Opening and closing ports: the settings' map names the target, the port library's driver
// for its kind opens it, and the handle table keeps it.
#include "platform/platform.h"
#include "platform/posix/port_handles.h"
#include "ports/driver.h"
#include "ports/port_map.h"

namespace tandril::platform {
namespace {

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
  ports::Opened opened = ports::Open(device.target, ports::Access::kChannel);
  if (!opened.outcome.ok()) {
    return {ToSeam(opened.outcome.reason), PortHandle::kNone};
  }
  const PortHandle handle = posix::RegisterPort(std::move(opened.port));
  if (handle == PortHandle::kNone) {
    return {OpenStatus::kFailed, PortHandle::kNone};
  }
  return {OpenStatus::kOk, handle};
}

bool SetPortTimeouts(PortHandle handle, const PortTimeouts &timeouts) {
  return posix::StoreTimeouts(handle, timeouts);
}

void ClosePortDevice(PortHandle handle) {
  ports::Port port;
  if (posix::UnregisterPort(handle, port)) {
    ports::Close(port, posix::kCloseDrainMs);
  }
}

}  // namespace tandril::platform
