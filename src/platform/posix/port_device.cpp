// Opening and closing ports: the settings' map names the target, the port library's driver
// for its kind opens it, and the handle table keeps it.
#include "platform/platform.h"
#include "platform/posix/port_handles.h"
#include "ports/driver.h"
#include "ports/port_map.h"
#include "ports/shared_table.h"
#include "ports/table_snapshot.h"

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
  // A device file keeps a second opener off with its lock; a network printer, which every
  // program reaches on its own connection, by the shared table's record of its holder.
  if (std::holds_alternative<ports::SocketTarget>(device.target) &&
      posix::PortHeldByLiveProcess(index)) {
    return {OpenStatus::kBusy, PortHandle::kNone};
  }
  ports::Opened opened = ports::Open(device.target, ports::Access::kChannel);
  if (!opened.outcome.ok()) {
    // Kept beside the port's slot: a host explaining why the port gave nothing reads it
    // there instead of opening the port again.
    posix::ProbeRecord refused{};
    refused.state = posix::kProbeRefused;
    refused.reason = static_cast<std::int32_t>(opened.outcome.reason);
    refused.error = opened.outcome.error;
    posix::RecordProbe(index, refused);
    return {ToSeam(opened.outcome.reason), PortHandle::kNone};
  }
  const PortHandle handle = posix::RegisterPort(std::move(opened.port), index);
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
