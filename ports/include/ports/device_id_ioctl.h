// The device-ID request on an open descriptor: the module's RequestDeviceId asks through
// it, and a host that opened a device itself (the CUPS backend) may too.
#pragma once

#include <span>

#include "base/device_id.h"

namespace tandril::posix {

// Asks the driver behind `fd` for the attached peripheral's device ID, falling back to the
// parport autoprobe text where the driver has no such request; as RequestDeviceId.
[[nodiscard]] DeviceIdReply RequestDeviceIdOn(int fd, std::span<char> buffer);

}  // namespace tandril::posix
