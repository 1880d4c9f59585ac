// What the backend learns about a port's device itself, outside the module: which device
// file it is, whether this user may open it, and the device ID its driver reports.
#pragma once

#include <string>

namespace tandril::cups {

enum class DeviceAccess {
  kOk,            // opened (and closed again)
  kMissing,       // no device file: nothing attached, or not mapped
  kNoPermission,  // the file is there but this user may not open it (or reach it)
  kBusy,          // another process holds it
  kFailed,        // anything else, including a port whose mapping is refused
};

struct DeviceProbe {
  DeviceAccess access = DeviceAccess::kFailed;
  std::string path;      // the device file the settings map the port to (may be empty; for a
                         // port named by its printer that resolves to none or several, the
                         // identity)
  std::string deviceId;  // the IEEE 1284 ID, when the driver gave one
  std::string error;     // the system's reason, when access is not kOk
};

// Opens port `index`'s device read-only for a moment and asks its driver for the device
// ID. Never holds the device past the call.
[[nodiscard]] DeviceProbe ProbePortDevice(int index);

// The settings file the module reads; `problem` is set when it exists but this user cannot
// read it (the module then sees every switch off and no port mapping).
[[nodiscard]] std::string SettingsFilePath(std::string &problem);

}  // namespace tandril::cups
