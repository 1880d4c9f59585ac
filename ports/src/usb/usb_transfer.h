// Bulk transfers to and from a USB printer against a deadline, with the channel's timeout
// semantics: a read returns once the asked-for bytes have come, else at its deadline with
// what came (possibly nothing); a write returns once every byte went out, else at its
// deadline, or at a stall, with the count that did. Neither is a failure; only the device
// going away or refusing is.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

#include "base/device_id.h"
#include "base/port_lines.h"
#include "ports/port_io.h"
#include "time/deadline.h"
#include "usb/usb_calls.h"

namespace tandril::posix {

// What one IN transfer asks for: a multiple of every bulk packet size (8 to 1024), so a
// packet never overflows a transfer, however few bytes the caller wants.
inline constexpr std::size_t kUsbReadChunk = 4096;

// Bytes a read brought in beyond what its caller asked for, handed to the next read. Made
// once per open device: no read does heap work.
struct UsbReadBuffer {
  std::array<std::uint8_t, kUsbReadChunk> bytes{};
  std::size_t start = 0;
  std::size_t end = 0;
};

// Sleeps at most the given nanoseconds (tests pass one that moves their clock).
using UsbSleep = void (*)(std::uint64_t ns);
void UsbSleepNs(std::uint64_t ns);

// Milliseconds for one libusb transfer that must end by `deadline`: rounded up and never 0,
// which libusb takes for "no timeout".
[[nodiscard]] unsigned int UsbTimeoutMs(const Deadline &deadline);

// Reads into `out` from bulk IN endpoint `endpoint`, first what `pending` holds. Once a
// byte has come, the read also ends `intervalMs` after the last bytes with none following
// (0: no such bound). Endpoint 0 (a one-way printer): nothing ever comes, the read waits
// out its deadline with `sleep`. A stall is cleared and ends the read with what came. A
// deadline already past still gets one transfer (of a millisecond).
[[nodiscard]] ports::Transfer UsbBulkRead(const UsbCalls &usb, libusb_device_handle *handle,
                                          std::uint8_t endpoint, UsbReadBuffer &pending,
                                          std::span<std::byte> out, const Deadline &deadline,
                                          std::uint32_t intervalMs = 0,
                                          UsbSleep sleep = UsbSleepNs);

// Writes `bytes` to bulk OUT endpoint `endpoint` in transfers of at most `maxTransfer`
// bytes (0: no limit). A stall is cleared and ends the write with the count that went out.
// A deadline already past still gets one transfer (of a millisecond).
[[nodiscard]] ports::Transfer UsbBulkWrite(const UsbCalls &usb, libusb_device_handle *handle,
                                           std::uint8_t endpoint, std::span<const std::byte> bytes,
                                           std::uint32_t maxTransfer, const Deadline &deadline);

}  // namespace tandril::posix
