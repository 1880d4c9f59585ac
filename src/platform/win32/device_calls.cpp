#include "platform/win32/device_calls.h"

namespace tandril::platform::win32 {
namespace {

// The bidirectional parallel-port driver's request for the attached peripheral's IEEE 1284
// device ID.
constexpr DWORD kDeviceIdRequest = 17;

}  // namespace

HANDLE OpenDevice(const char *name) {
  // No sharing: while this handle lives, every other open of the port fails, in any process.
  return CreateFileA(name, GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
}

bool AskDeviceId(HANDLE device, char *buffer, DWORD capacity, DWORD *returned) {
  *returned = 0;
  return DeviceIoControl(device, kDeviceIdRequest, nullptr, 0, buffer, capacity, returned,
                         nullptr) != FALSE;
}

void CloseDevice(HANDLE device) {
  (void)CloseHandle(device);
}

}  // namespace tandril::platform::win32
