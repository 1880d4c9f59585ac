#include "port/port_access.h"

#include <algorithm>

#include "base/port_names.h"

namespace tandril {

PortHandle OpenPort(std::string_view name) {
  return OpenPortAt(ParsePortName(name));
}

PortHandle OpenPortAt(int index) {
  if (index < 0 || index >= kPortCount) {
    return PortHandle::kNone;
  }
  const platform::OpenResult opened = platform::OpenPortDevice(index);
  if (opened.status != platform::OpenStatus::kOk || opened.handle == PortHandle::kNone) {
    return PortHandle::kNone;
  }
  if (!platform::SetPortTimeouts(opened.handle, kPortTimeouts)) {
    platform::ClosePortDevice(opened.handle);
    return PortHandle::kNone;
  }
  return opened.handle;
}

bool ReadDeviceId(PortHandle handle, std::span<char, kDeviceIdBufferSize> buffer) {
  std::fill(buffer.begin(), buffer.end(), '\0');
  const platform::DeviceIdReply reply =
      platform::RequestDeviceId(handle, buffer.first(kDeviceIdCapacity));
  if (!reply.ok || reply.count == 0) {
    return false;
  }
  // The platform promises no more than the capacity; the terminator goes right after the
  // reply all the same, so a platform that breaks the promise cannot push it out.
  buffer[std::min<std::size_t>(reply.count, kDeviceIdCapacity)] = '\0';
  return true;
}

void ReleasePort(PortHandle handle) {
  if (handle != PortHandle::kNone) {
    platform::ClosePortDevice(handle);
  }
}

}  // namespace tandril
