// The device-ID request on an open port.
#include "platform/platform.h"
#include "platform/posix/port_handles.h"
#include "ports/device_id_ioctl.h"

namespace tandril::platform {

DeviceIdReply RequestDeviceId(PortHandle handle, std::span<char> buffer) {
  // The loan keeps the descriptor ours for the whole request.
  const posix::PortLoan port(handle);
  if (!port.valid()) {
    return {false, 0};
  }
  return posix::RequestDeviceIdOn(port.fd, buffer);
}

}  // namespace tandril::platform
