// The printers the kernel's printer drivers have attached, as sysfs and procfs show them:
// what a port named by identity is resolved against. Nothing here opens a device.
#pragma once

#include <string>
#include <vector>

namespace tandril::posix {

// Where the kernel's trees are: the system's own, or a fake tree in tests.
struct KernelRoots {
  std::string sys = "/sys";
  std::string proc = "/proc";
  std::string dev = "/dev";
};

struct AttachedPrinter {
  std::string node;       // the device node, as "/dev/usb/lp0" or "/dev/lp1"
  std::string deviceId;   // the device ID the kernel kept; empty when it kept none
  std::string usbPath;    // the USB device's topology path ("1-1.4"); empty for lp
  std::string usbSerial;  // the USB device's serial string (sysfs "serial"); empty: none
};

// Every usblp device (class usbmisc, its interface's ieee1284_id attribute and the USB
// device the interface belongs to) and every lp device (class printer, its parport's
// autoprobe fields), in the order of their nodes. A device whose files cannot be read is
// listed with what could be. Never throws (out of memory lists what was found so far).
[[nodiscard]] std::vector<AttachedPrinter> ListAttachedPrinters(const KernelRoots &roots);

// The node of the USB device at `usbPath` ("3-1"), as its busnum and devnum in sysfs give
// it ("/dev/bus/usb/003/002"); empty when there is no such device.
[[nodiscard]] std::string UsbDeviceNodeOf(const KernelRoots &roots, const std::string &usbPath);

}  // namespace tandril::posix
