// A double of the Win32 device calls, linked into a test build of tandril.dll (never into
// the product) for what Wine cannot show:
//   - the device-ID request: Wine has no parallel-port driver, so request 17 always fails;
//     here it answers with TANDRIL_FAKE_DEVICE_ID_LPTn, or fails as Wine does when unset;
//   - the exclusive open: Wine lets a pty be opened twice; here a second open of a port,
//     from any process, is refused with ERROR_SHARING_VIOLATION while the first handle
//     lives, as Windows refuses it.
// The open itself, the timeouts and every transfer still go to the real device.
#include <windows.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <string>

#include "platform/win32/device_calls.h"

namespace tandril::platform::win32 {
namespace {

struct Opened {
  HANDLE device = nullptr;
  HANDLE claim = nullptr;  // the named object that marks the port taken, system-wide
  std::string port;
};

std::array<Opened, 8> g_opened{};

std::string Upper(const char *name) {
  std::string out(name);
  std::transform(out.begin(), out.end(), out.begin(),
                 [](char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 32) : c; });
  return out;
}

Opened *Record(HANDLE device) {
  for (Opened &o : g_opened) {
    if (o.device == device && device != nullptr) {
      return &o;
    }
  }
  return nullptr;
}

}  // namespace

HANDLE OpenDevice(const char *name) {
  const std::string port = Upper(name);
  const std::string claimName = "Local\\tandril-faked-exclusive-" + port;
  SetLastError(ERROR_SUCCESS);
  const HANDLE claim = CreateMutexA(nullptr, FALSE, claimName.c_str());
  if (claim == nullptr || GetLastError() == ERROR_ALREADY_EXISTS) {
    if (claim != nullptr) {
      CloseHandle(claim);
    }
    SetLastError(ERROR_SHARING_VIOLATION);
    return INVALID_HANDLE_VALUE;
  }
  const HANDLE device =
      CreateFileA(name, GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
  const DWORD error = GetLastError();
  Opened *free = nullptr;
  for (Opened &o : g_opened) {
    if (o.device == nullptr) {
      free = &o;
      break;
    }
  }
  if (device == INVALID_HANDLE_VALUE || free == nullptr) {
    CloseHandle(claim);
    if (device != INVALID_HANDLE_VALUE) {
      CloseHandle(device);
    }
    SetLastError(device == INVALID_HANDLE_VALUE ? error : ERROR_TOO_MANY_OPEN_FILES);
    return INVALID_HANDLE_VALUE;
  }
  *free = Opened{device, claim, port};
  return device;
}

bool AskDeviceId(HANDLE device, char *buffer, DWORD capacity, DWORD *returned) {
  *returned = 0;
  const Opened *o = Record(device);
  if (o == nullptr) {
    SetLastError(ERROR_INVALID_HANDLE);
    return false;
  }
  const std::string variable = "TANDRIL_FAKE_DEVICE_ID_" + o->port;
  std::array<char, 1024> text{};
  const DWORD n = GetEnvironmentVariableA(variable.c_str(), text.data(), text.size());
  if (n == 0 || n >= text.size()) {
    SetLastError(ERROR_NOT_SUPPORTED);
    return false;
  }
  // Like a driver, it fills at most the capacity it was given.
  *returned = std::min<DWORD>(n, capacity);
  std::memcpy(buffer, text.data(), *returned);
  return true;
}

void CloseDevice(HANDLE device) {
  Opened *o = Record(device);
  if (o != nullptr) {
    CloseHandle(o->claim);
    *o = Opened{};
  }
  CloseHandle(device);
}

}  // namespace tandril::platform::win32
