// The USB printers libusb sees: every device with a printer interface it may claim, with
// what identifies it (USB path, ids, serial string, device ID) and the quirks that apply.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "usb/printer_interface.h"
#include "usb/usb_calls.h"
#include "usb/usb_printer.h"
#include "usb/usb_quirks.h"

namespace tandril::posix {

// libusb's device list, released when it goes.
struct UsbDeviceList {
  const UsbCalls *usb = nullptr;
  libusb_device **devices = nullptr;
  std::size_t count = 0;

  UsbDeviceList() = default;
  UsbDeviceList(const UsbDeviceList &) = delete;
  UsbDeviceList &operator=(const UsbDeviceList &) = delete;
  ~UsbDeviceList();
};

// False when libusb cannot list devices (no usbfs, out of memory).
[[nodiscard]] bool ListUsbDevices(const UsbCalls &usb, libusb_context *context,
                                  UsbDeviceList &list);

struct UsbPrinterFacts {
  libusb_device *device = nullptr;  // valid while its UsbDeviceList lives
  std::uint16_t vendor = 0;
  std::uint16_t product = 0;
  std::uint8_t bus = 0;
  std::uint8_t address = 0;
  std::uint8_t serialIndex = 0;  // iSerialNumber; 0: none
  std::uint8_t configIndex = 0;  // the active configuration, zero-based
  std::string usbPath;           // "BUS-PORT[.PORT]...", as sysfs names the device
  PrinterInterfaceOffer offer;   // with the quirks' unidirectional applied
  AppliedUsbQuirks quirks;
};

// The devices of `list` that offer a printer interface (chosen or IPP-over-USB only), with
// the quirks `file` and `settings` give them. Reads descriptors only: nothing is opened.
[[nodiscard]] std::vector<UsbPrinterFacts> FindUsbPrinters(const UsbDeviceList &list,
                                                           std::span<const UsbQuirkEntry> file,
                                                           std::span<const UsbQuirkEntry> settings);

// What a probe of one printer found.
struct UsbPrinterProbe {
  // kOk: no kernel driver holds the printer interface (a program may have claimed it);
  // kKernelDriver: one does; kNoAccess, kNoDevice, kFailed: the device could not be opened.
  UsbOpenStatus status = UsbOpenStatus::kFailed;
  bool opened = false;   // the device could be opened (the serial was asked for)
  std::string serial;    // iSerialNumber's string; empty when none
  std::string deviceId;  // empty when none, or when a kernel driver holds the interface
};

// Opens the printer, reads its serial string and asks for its device ID (GET_DEVICE_ID; with
// no-device-id, the ID made from the USB strings), at most `maxDeviceId` bytes of it, and
// closes it again. It claims nothing: the request goes to the control endpoint, which usbfs
// lets through to a printer interface whoever holds it. An interface a kernel driver holds
// is not asked.
[[nodiscard]] UsbPrinterProbe ProbeUsbPrinter(const UsbCalls &usb, const UsbPrinterFacts &facts,
                                              std::size_t maxDeviceId);

// "MFG:...;MDL:...;SN:...;" from the device's manufacturer, product and serial strings (SN
// left out without a serial), at most `maxDeviceId` bytes: the device ID of a printer whose
// quirks say not to ask it for one.
[[nodiscard]] std::string DeviceIdFromStrings(const UsbCalls &usb, libusb_device *device,
                                              libusb_device_handle *handle,
                                              std::size_t maxDeviceId);

// "/dev/bus/usb/BBB/DDD", the node libusb opens for the device.
[[nodiscard]] std::string UsbDeviceNode(std::uint8_t bus, std::uint8_t address);

}  // namespace tandril::posix
