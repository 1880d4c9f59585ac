// Who holds a USB printer interface the driver could not claim: the kernel driver bound to
// it (sysfs names it), and, where that is usbfs, the programs that have the USB device's
// node open (procfs shows them to a process allowed to look). Reads only; opens no device.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace tandril::posix {

struct UsbProgram {
  std::uint32_t pid = 0;
  std::string name;  // the process's comm; empty when it could not be read
};

struct UsbHolder {
  std::string driver;                // "usblp", "usbfs", ...; empty: none bound, or unknown
  std::vector<UsbProgram> programs;  // usbfs: those with the device node open, but not us
};

// The holder of interface `interfaceNumber` of configuration `configValue` on the USB device
// at `usbPath` ("1-1.4"), whose node is `node` ("/dev/bus/usb/001/004"). `sysRoot` and
// `procRoot` are "/sys" and "/proc", or fake trees in tests; `self` is left out.
[[nodiscard]] UsbHolder FindUsbHolder(std::string_view sysRoot, std::string_view procRoot,
                                      std::string_view usbPath, std::uint8_t configValue,
                                      std::uint8_t interfaceNumber, std::string_view node,
                                      std::uint32_t self);

// "claimed by another program" and, where known, which: "claimed by another program
// (ippusb-daemon, pid 812)", "held by the kernel driver usbhid".
[[nodiscard]] std::string DescribeUsbHolder(const UsbHolder &holder);

}  // namespace tandril::posix
