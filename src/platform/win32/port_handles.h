// The port handles this process opened, so that a PortHandle the core passes back is only
// ever turned into a HANDLE when it is one of ours and still open.
#pragma once

#include <windows.h>

#include "platform/platform.h"

namespace tandril::platform::win32 {

// Records an open device handle; kNone when no record is free (the caller closes it).
[[nodiscard]] PortHandle RegisterPort(HANDLE device);

// The device handle behind `handle`, or nullptr when it is not a live handle of ours.
[[nodiscard]] HANDLE LivePort(PortHandle handle);

// Forgets `handle`; the device handle to close, or nullptr when it was not live.
[[nodiscard]] HANDLE UnregisterPort(PortHandle handle);

}  // namespace tandril::platform::win32
