// The USB printers libusb reaches, as the port code uses them: the quirks as the settings
// and the shipped file give them, a survey of every USB printer (what identifies it, who
// holds it), and opening one by its USB path for a channel.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "usb/usb_calls.h"
#include "usb/usb_printer.h"
#include "usb/usb_quirks.h"

namespace tandril::posix {

// The quirks file (TANDRIL_USB_QUIRKS when set and not empty, else the installed one) and
// the settings' UsbQuirks value, parsed.
struct UsbQuirkSources {
  std::string filePath;
  bool fileRead = false;  // false: missing or unreadable, so no entries from it
  UsbQuirkTable file;
  UsbQuirkTable settings;
};

[[nodiscard]] std::string UsbQuirksPath();

// `registryText`: the settings file's text (empty: none).
[[nodiscard]] UsbQuirkSources ReadUsbQuirks(std::string_view registryText);

// One USB printer as a survey found it.
struct UsbPrinterSeen {
  std::string usbPath;  // "1-1.4"
  std::string node;     // "/dev/bus/usb/001/004"
  std::uint16_t vendor = 0;
  std::uint16_t product = 0;
  int interfaceNumber = -1;  // the printer interface it would claim; -1: none (IPP only)
  bool ippOverUsbOnly = false;
  UsbOpenStatus status = UsbOpenStatus::kFailed;  // of claiming it for the device ID
  std::string holder;                             // kClaimed, kKernelDriver: who, for a person
  std::string serial;                             // iSerialNumber's string
  std::string deviceId;                           // empty when it could not be asked (see status)
  AppliedUsbQuirks quirks;
};

// Every USB device with a printer-class interface, each probed once (its serial, and its
// device ID when its printer interface is free: claimed for that moment and let go).
// Interfaces a kernel driver holds are listed with kKernelDriver and not probed further.
// Empty when libusb cannot start.
[[nodiscard]] std::vector<UsbPrinterSeen> SurveyUsbPrinters(const UsbCalls &usb,
                                                            const UsbQuirkSources &quirks,
                                                            std::size_t maxDeviceId);

struct UsbOpened {
  UsbOpenStatus status = UsbOpenStatus::kFailed;
  std::string detail;  // for a person: the holder, the node the user may not open
};

// Opens the printer at `usbPath` with its printer interface `interfaceNumber` for a
// channel, in a libusb context of its own. On kOk `out` holds it until CloseUsbPrinter.
[[nodiscard]] UsbOpened OpenUsbPath(const UsbCalls &usb, const UsbQuirkSources &quirks,
                                    std::string_view usbPath, int interfaceNumber,
                                    UsbPrinterHandle &out);

}  // namespace tandril::posix
