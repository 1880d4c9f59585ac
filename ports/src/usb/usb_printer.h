// One USB printer reached through libusb: its printer interface claimed for the length of an
// open, its bulk endpoints used for the channel, the interface let go again at close.
//
// It never takes an interface that anything else holds: a kernel driver (usblp's node is
// then the way to the printer) or another program. It never detaches a kernel driver. At
// close it asks the kernel to bind the interface's driver again (unless no-reattach), so a
// printer driver loaded while the interface was claimed takes it over.
#pragma once

#include <cstdint>
#include <span>

#include "base/device_id.h"
#include "base/port_lines.h"
#include "ports/port_io.h"
#include "time/deadline.h"
#include "usb/printer_interface.h"
#include "usb/usb_calls.h"
#include "usb/usb_quirks.h"
#include "usb/usb_transfer.h"

namespace tandril::posix {

enum class UsbOpenStatus {
  kOk,
  kNoDevice,      // gone, or no printer interface to claim
  kNoAccess,      // the device node may not be opened by this user
  kKernelDriver,  // a kernel driver holds the printer interface
  kClaimed,       // another program claimed the printer interface
  kFailed,        // anything else
};

struct UsbPrinterHandle {
  const UsbCalls *usb = nullptr;
  libusb_context *context = nullptr;  // owned when set: ended at close
  libusb_device_handle *handle = nullptr;
  PrinterInterface printer;
  std::uint8_t configIndex = 0;  // for GET_DEVICE_ID
  std::string madeDeviceId;      // with no-device-id: the ID made from the USB strings
  UsbQuirks quirks;
  UsbReadBuffer pending;
};

// Opens `device` and claims `printer` (from FindPrinterInterface, quirks applied) on it,
// selecting its alternate setting when that is not the first, and sends SOFT_RESET when
// `quirks` ask for it. On kOk `out` holds the open device; on anything else nothing is held.
[[nodiscard]] UsbOpenStatus OpenUsbPrinter(const UsbCalls &usb, libusb_device *device,
                                           const PrinterInterface &printer, const UsbQuirks &quirks,
                                           UsbPrinterHandle &out);

// Releases the interface (after kDelayCloseMs with delay-close), lets the kernel bind its
// driver again unless no-reattach, and closes the device. `out` is empty afterwards.
void CloseUsbPrinter(UsbPrinterHandle &printer, UsbSleep sleep = UsbSleepNs);

// One read and one write with the channel's semantics (usb_transfer.h); the write keeps to
// the quirks' transfer size.
[[nodiscard]] ports::Transfer ReadUsbPrinter(UsbPrinterHandle &printer, std::span<std::byte> buffer,
                                             const Deadline &deadline, std::uint32_t intervalMs = 0,
                                             UsbSleep sleep = UsbSleepNs);
[[nodiscard]] ports::Transfer WriteUsbPrinter(UsbPrinterHandle &printer,
                                              std::span<const std::byte> bytes,
                                              const Deadline &deadline);

}  // namespace tandril::posix
