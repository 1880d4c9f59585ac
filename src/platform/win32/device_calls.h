// The three system calls the Win32 port code makes on a port device, apart from the
// transfers: the exclusive open, the device-ID request and the close. They sit behind
// this header so that tests can link a double instead (Wine has no parallel-port driver
// to answer the device-ID request, and does not refuse a second open of a pty); the DLL
// always links device_calls.cpp.
#pragma once

#include <windows.h>

#include <cstdint>

namespace tandril::platform::win32 {

// CreateFileA of `name` for reading and writing, with no sharing, only if it exists, no
// attributes, synchronous. INVALID_HANDLE_VALUE on failure, with GetLastError() set.
[[nodiscard]] HANDLE OpenDevice(const char *name);

// The parallel-port driver's device-ID request (17): no input, the reply into `buffer`,
// at most `capacity` bytes. False when the request failed; *returned says how many bytes
// came back.
[[nodiscard]] bool AskDeviceId(HANDLE device, char *buffer, DWORD capacity, DWORD *returned);

// CloseHandle; the handle is gone afterwards whatever it reports.
void CloseDevice(HANDLE device);

}  // namespace tandril::platform::win32
