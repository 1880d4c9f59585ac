// Ports on Win32: the device named LPT1..LPT3, opened exclusively, its timeouts set with
// SetCommTimeouts, one ReadFile or WriteFile per transfer, the device ID by request 17.
#include <windows.h>

#include <algorithm>
#include <limits>

#include "base/port_names.h"
#include "platform/platform.h"
#include "platform/win32/device_calls.h"
#include "platform/win32/port_handles.h"

namespace tandril::platform {
namespace {

OpenStatus OpenFailure(DWORD error) {
  switch (error) {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
      return OpenStatus::kNoDevice;
    case ERROR_SHARING_VIOLATION:
    case ERROR_ACCESS_DENIED:  // what a port another program holds answers
      return OpenStatus::kBusy;
    default:
      return OpenStatus::kFailed;
  }
}

DWORD TransferSize(std::size_t size) {
  return static_cast<DWORD>(std::min<std::size_t>(size, std::numeric_limits<DWORD>::max()));
}

}  // namespace

OpenResult OpenPortDevice(int index) {
  if (index < 0 || index >= kPortCount) {
    return {OpenStatus::kFailed, PortHandle::kNone};
  }
  // The port names are the system's own device names (literals, so terminated); the host's
  // spelling ("lpt2:") names the same device, since DOS device names ignore case and a
  // trailing colon.
  const HANDLE device = win32::OpenDevice(kPortNames[index].data());
  if (device == INVALID_HANDLE_VALUE) {
    return {OpenFailure(GetLastError()), PortHandle::kNone};
  }
  const PortHandle handle = win32::RegisterPort(device);
  if (handle == PortHandle::kNone) {
    win32::CloseDevice(device);
    return {OpenStatus::kFailed, PortHandle::kNone};
  }
  return {OpenStatus::kOk, handle};
}

bool SetPortTimeouts(PortHandle handle, const PortTimeouts &timeouts) {
  const HANDLE device = win32::LivePort(handle);
  if (device == nullptr) {
    return false;
  }
  COMMTIMEOUTS comm{};
  comm.ReadIntervalTimeout = timeouts.readIntervalMs;
  comm.ReadTotalTimeoutMultiplier = timeouts.readPerByteMs;
  comm.ReadTotalTimeoutConstant = timeouts.readConstantMs;
  comm.WriteTotalTimeoutMultiplier = timeouts.writePerByteMs;
  comm.WriteTotalTimeoutConstant = timeouts.writeConstantMs;
  // Files, pipes and devices without a communications driver refuse (ERROR_NOT_SUPPORTED):
  // without timeouts a transfer could block forever, so the caller gives the port up.
  return SetCommTimeouts(device, &comm) != FALSE;
}

void ClosePortDevice(PortHandle handle) {
  const HANDLE device = win32::UnregisterPort(handle);
  if (device != nullptr) {
    win32::CloseDevice(device);
  }
}

IoResult ReadPortDevice(PortHandle handle, std::span<std::byte> buffer) {
  const HANDLE device = win32::LivePort(handle);
  if (device == nullptr) {
    return {IoStatus::kFailed, 0};
  }
  DWORD read = 0;
  if (ReadFile(device, buffer.data(), TransferSize(buffer.size()), &read, nullptr) == FALSE) {
    return {IoStatus::kFailed, 0};
  }
  return {IoStatus::kOk, static_cast<std::uint32_t>(read)};
}

// The port's timeouts are set once at the open, for reads that end when the bytes asked for
// have come: this one asks for `enough`, and takes no more.
IoResult ReadPortDeviceAtLeast(PortHandle handle, std::span<std::byte> buffer,
                               std::uint32_t enough) {
  return ReadPortDevice(handle, buffer.first(std::min<std::size_t>(
                                    buffer.size(), enough > 0 ? enough : std::uint32_t{1})));
}

IoResult WritePortDevice(PortHandle handle, std::span<const std::byte> bytes) {
  const HANDLE device = win32::LivePort(handle);
  if (device == nullptr) {
    return {IoStatus::kFailed, 0};
  }
  DWORD written = 0;
  const BOOL ok = WriteFile(device, bytes.data(), TransferSize(bytes.size()), &written, nullptr);
  // The count stands on failure too: it is what the port took before the error.
  return {ok != FALSE ? IoStatus::kOk : IoStatus::kFailed, static_cast<std::uint32_t>(written)};
}

DeviceIdReply RequestDeviceId(PortHandle handle, std::span<char> buffer) {
  const HANDLE device = win32::LivePort(handle);
  if (device == nullptr) {
    return {false, 0};
  }
  DWORD returned = 0;
  if (!win32::AskDeviceId(device, buffer.data(), TransferSize(buffer.size()), &returned)) {
    return {false, 0};
  }
  // A driver's count is not trusted past the buffer it was given.
  return {true, static_cast<std::uint32_t>(std::min<std::size_t>(returned, buffer.size()))};
}

PortLines ReadPortLines(PortHandle) {
  // The parallel-port driver's requests here give no status lines the module reads.
  return {};
}

}  // namespace tandril::platform
