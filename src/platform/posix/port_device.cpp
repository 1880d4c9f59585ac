/*
 * Each call answers at once without touching a device: opening yields kNone, transfers and
 * device-ID requests fail with a zero count, timeouts are refused and closing does nothing.
 */
#include "platform/platform.h"

namespace tandril::platform {

// Placeholders until the Linux port device lands.
OpenResult OpenPortDevice(int) { return {OpenStatus::kFailed, PortHandle::kNone}; }
bool SetPortTimeouts(PortHandle, const PortTimeouts &) { return false; }
void ClosePortDevice(PortHandle) {}
IoResult ReadPortDevice(PortHandle, std::span<std::byte>) { return {IoStatus::kFailed, 0}; }
IoResult WritePortDevice(PortHandle, std::span<const std::byte>) {
  return {IoStatus::kFailed, 0};
}
DeviceIdReply RequestDeviceId(PortHandle, std::span<char>) { return {false, 0}; }

}  // namespace tandril::platform
