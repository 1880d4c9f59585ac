/*
 * Ties the USB parts together for callers: it gathers quirks, surveys the printers present, and
 * opens one by USB path and interface number. SurveyUsbPrinters and OpenUsbPath each start a
 * libusb context of their own, list the devices and run FindUsbPrinters with the quirks from
 * ReadUsbQuirks. A survey ends its context before returning, and its results are copies that need
 * no libusb. A successful open hands its context to the UsbPrinterHandle instead, since the open
 * device depends on it.
 */
#include "usb/usb_driver.h"

#include <unistd.h>

#include <cstdlib>
#include <vector>

#include "ports/registry_reader.h"
#include "usb/class_requests.h"
#include "usb/usb_devices.h"
#include "usb/usb_holder.h"

#ifndef TANDRIL_USB_QUIRKS_FILE
#define TANDRIL_USB_QUIRKS_FILE "/usr/share/tandril/usb-quirks"
#endif

namespace tandril::posix {
namespace {

// A quirks file is a few hundred lines; anything larger is not one.
constexpr std::size_t kQuirksFileMax = 1 << 20;

// Owns a libusb context for one scope. A failed init leaves the pointer null, which users must
// check and which keeps the destructor from calling exit.
struct Context {
  const UsbCalls &usb;
  libusb_context *context = nullptr;
  explicit Context(const UsbCalls &calls) : usb(calls) {
    if (usb.init(&context) != LIBUSB_SUCCESS) {
      context = nullptr;
    }
  }
  ~Context() {
    if (context != nullptr) {
      usb.exit(context);
    }
  }
  Context(const Context &) = delete;
  Context &operator=(const Context &) = delete;
};

UsbHolder HolderOf(const UsbPrinterFacts &facts, int interfaceNumber) {
  // The facts hold a zero-based configuration index; adding 1 turns it back into the configuration
  // number, so index 0 is looked up as configuration 1.
  return FindUsbHolder(
      "/sys", "/proc", facts.usbPath, static_cast<std::uint8_t>(facts.configIndex + 1),
      static_cast<std::uint8_t>(interfaceNumber), UsbDeviceNode(facts.bus, facts.address),
      static_cast<std::uint32_t>(getpid()));
}

std::string Holder(const UsbPrinterFacts &facts, int interfaceNumber) {
  return DescribeUsbHolder(HolderOf(facts, interfaceNumber));
}

}  // namespace

std::string UsbQuirksPath() {
  // secure_getenv gives null in a process running with raised privileges, so there the built-in
  // path applies. A variable set to nothing counts as unset.
  const char *set = secure_getenv("TANDRIL_USB_QUIRKS");
  return set != nullptr && *set != '\0' ? set : TANDRIL_USB_QUIRKS_FILE;
}

// Either source may be missing: its entries then stay as default-constructed and the other is
// still used. fileRead tells a caller whether the file took part.
UsbQuirkSources ReadUsbQuirks(std::string_view registryText) {
  UsbQuirkSources sources;
  sources.filePath = UsbQuirksPath();
  std::string text;
  // The registry reader's checks fit any small text file: a regular file, bounded, never a
  // FIFO that hangs the reader.
  if (ReadRegistryFileAt(sources.filePath, text).file == RegistryFile::kRead &&
      text.size() <= kQuirksFileMax) {
    sources.fileRead = true;
    sources.file = ParseUsbQuirksFile(text);
  }
  std::vector<std::uint8_t> data;
  if (!registryText.empty() &&
      FindMachineValue(registryText, kUsbQuirksKey, kUsbQuirksValue, data)) {
    std::string value(data.begin(), data.end());
    // Registry strings may carry a closing zero. The value is cut at the first one; without any,
    // find gives npos and min keeps the full size.
    value.resize(std::min(value.find('\0'), value.size()));
    sources.settings = ParseUsbQuirksSetting(value);
  }
  return sources;
}

std::vector<UsbPrinterSeen> SurveyUsbPrinters(const UsbCalls &usb, const UsbQuirkSources &quirks,
                                              std::size_t maxDeviceId) {
  std::vector<UsbPrinterSeen> seen;
  // Declared before the list so that it is destroyed after it: the devices must be released while
  // their context still exists.
  Context context(usb);
  UsbDeviceList list;
  if (context.context == nullptr || !ListUsbDevices(usb, context.context, list)) {
    return seen;
  }
  for (const UsbPrinterFacts &facts :
       FindUsbPrinters(list, quirks.file.entries, quirks.settings.entries)) {
    UsbPrinterSeen printer;
    printer.usbPath = facts.usbPath;
    printer.node = UsbDeviceNode(facts.bus, facts.address);
    printer.vendor = facts.vendor;
    printer.product = facts.product;
    printer.quirks = facts.quirks;
    printer.ippOverUsbOnly = facts.offer.ippOverUsbOnly;
    // IPP-over-USB-only devices are reported too, but never opened; they get kNoDevice below.
    if (facts.offer.chosen) {
      printer.interfaceNumber = facts.offer.chosen->interfaceNumber;
      const UsbPrinterProbe probe = ProbeUsbPrinter(usb, facts, maxDeviceId);
      printer.status = probe.status;
      printer.serial = probe.serial;
      printer.deviceId = probe.deviceId;
      // For the other statuses the device was not usable, so sysfs is not searched for a holder.
      if (probe.status == UsbOpenStatus::kOk || probe.status == UsbOpenStatus::kKernelDriver) {
        // A program's claim shows only in sysfs: the interface is bound to usbfs.
        const UsbHolder holder = HolderOf(facts, printer.interfaceNumber);
        // Overrides what the probe said, since libusb may report a usbfs claim as a driver or as
        // none; a program holding the interface is shown as kClaimed.
        if (holder.driver == "usbfs") {
          printer.status = UsbOpenStatus::kClaimed;
        }
        if (printer.status != UsbOpenStatus::kOk) {
          printer.holder = DescribeUsbHolder(holder);
        }
      }
    } else {
      printer.status = UsbOpenStatus::kNoDevice;
    }
    seen.push_back(std::move(printer));
  }
  return seen;
}

UsbOpened OpenUsbPath(const UsbCalls &usb, const UsbQuirkSources &quirks, std::string_view usbPath,
                      int interfaceNumber, UsbPrinterHandle &out) {
  // Resets the handle first, so after any failure before the open, the caller does not find values
  // from an earlier use.
  out = UsbPrinterHandle{};
  UsbOpened opened;
  libusb_context *context = nullptr;
  if (usb.init(&context) != LIBUSB_SUCCESS) {
    opened.detail = "libusb cannot start";
    return opened;
  }
  {
    UsbDeviceList list;
    if (!ListUsbDevices(usb, context, list)) {
      usb.exit(context);
      opened.detail = "libusb cannot list the USB devices";
      return opened;
    }
    for (const UsbPrinterFacts &facts :
         FindUsbPrinters(list, quirks.file.entries, quirks.settings.entries)) {
      // Both path and interface number must match the interface chosen now. If other quirks change
      // the choice, a name made earlier may no longer match and the result is kNoDevice.
      if (facts.usbPath != usbPath || !facts.offer.chosen ||
          facts.offer.chosen->interfaceNumber != interfaceNumber) {
        continue;
      }
      opened.status =
          OpenUsbPrinter(usb, facts.device, *facts.offer.chosen, facts.quirks.quirks, out);
      if (opened.status == UsbOpenStatus::kOk) {
        // From here the handle carries the context, so this path must not call exit. The
        // configuration index goes along because device ID requests need it.
        out.context = context;
        out.configIndex = facts.configIndex;
        // The made ID is stored now, while facts.device is still held by the list.
        if (facts.quirks.quirks.noDeviceId) {
          out.madeDeviceId = DeviceIdFromStrings(usb, facts.device, out.handle, kUsbDeviceIdMax);
        }
        return opened;
      }
      // The detail depends on the status: who holds the interface when it is taken, or the device
      // node when access was refused. Other failures leave it empty here.
      if (opened.status == UsbOpenStatus::kClaimed ||
          opened.status == UsbOpenStatus::kKernelDriver) {
        opened.detail = Holder(facts, interfaceNumber);
      } else if (opened.status == UsbOpenStatus::kNoAccess) {
        opened.detail = UsbDeviceNode(facts.bus, facts.address);
      }
      usb.exit(context);
      return opened;
    }
  }
  // Reached when no listed printer matched; the context was not handed to anyone, so it ends here.
  usb.exit(context);
  opened.status = UsbOpenStatus::kNoDevice;
  return opened;
}

}  // namespace tandril::posix
