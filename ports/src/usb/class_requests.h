// The USB printer class's own requests on an open device: its IEEE 1284 device ID, its port
// status, and a soft reset. Each is one control transfer (two where the device needs the
// other form), through the UsbCalls table.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "base/device_id.h"
#include "base/port_lines.h"
#include "ports/port_io.h"
#include "usb/printer_interface.h"
#include "usb/usb_calls.h"

namespace tandril::posix {

// How long a printer may take to answer a class request: the kernel's printer driver
// allows its control requests five seconds.
inline constexpr unsigned int kClassRequestTimeoutMs = 5000;
// The largest device-ID reply asked for, as the kernel's printer driver asks.
inline constexpr std::size_t kUsbDeviceIdMax = 1024;

// Decodes a GET_DEVICE_ID reply of exactly the bytes the device sent: a 2-byte length,
// then the text. The length is not trusted: read big-endian (the class's order) and
// little-endian (printers known to swap it), it is checked against the reply's size. An
// order that gives the size, or the size less the two length bytes (a length that leaves
// itself out), means the whole reply is the text; else a big-endian, then a little-endian,
// length inside the reply ends the text there; else (beyond the reply) the text is what
// came. Stores the text (up to its first zero byte, at most text.size() bytes) at the start
// of `text` and returns its size.
[[nodiscard]] std::size_t DecodeUsbDeviceIdReply(std::span<const std::uint8_t> reply,
                                                 std::span<char> text);

// GET_DEVICE_ID for `printer` in configuration `configIndex` (zero-based). The class puts
// the interface in wIndex's high byte and the alternate setting in its low byte; printers
// known to read the interface from the low byte get a second request in that form, when the
// first fails or gives no text. A stall (LIBUSB_ERROR_PIPE) is cleared on the control
// endpoint before anything else goes to the device.
[[nodiscard]] DeviceIdReply RequestUsbDeviceId(const UsbCalls &usb, libusb_device_handle *handle,
                                               const PrinterInterface &printer,
                                               std::uint8_t configIndex, std::span<char> text);

// GET_PORT_STATUS: one status byte, decoded with the bits and meaning LPGETSTATUS gives for
// a USB printer (paper empty, selected, not error). Not available when the request fails
// (a stall is cleared first).
[[nodiscard]] PortLines RequestUsbPortStatus(const UsbCalls &usb, libusb_device_handle *handle,
                                             const PrinterInterface &printer);

// SOFT_RESET: flushes the printer's buffers and resets its interface. The class addresses it
// to "other" with the interface in wIndex; printers that refuse that form get it addressed
// to the interface. True when one form was taken.
[[nodiscard]] bool RequestUsbSoftReset(const UsbCalls &usb, libusb_device_handle *handle,
                                       const PrinterInterface &printer);

}  // namespace tandril::posix
