// The kernel's device events (uevents) as they arrive on the netlink socket, from the kernel
// itself or re-sent by udevd once it has set a device up; and which of them concern
// printers. Pure functions over the message bytes.
#pragma once

#include <span>
#include <string_view>

namespace tandril::host {

// The fields of one event that tell what came or went; views into the message.
struct Uevent {
  std::string_view action;     // add, remove, bind, unbind, change, ...
  std::string_view devpath;    // /devices/...
  std::string_view subsystem;  // usb, usbmisc, printer, parport, ...
  std::string_view devtype;    // usb_device, usb_interface, ... (may be empty)
  std::string_view devname;    // usb/lp0, lp1 (may be empty)
  std::string_view interface;  // a USB interface's CLASS/SUBCLASS/PROTOCOL, as 7/1/2
  std::string_view driver;     // the driver a bind event bound (may be empty)
};

// Parses one message: the kernel's "ACTION@DEVPATH\0KEY=VALUE\0..." or udevd's, which
// starts with "libudev\0" and a header giving where its KEY=VALUE list lies. False for
// anything else (cut short, no ACTION, DEVPATH or SUBSYSTEM); never reads past `message`.
[[nodiscard]] bool ParseUevent(std::span<const char> message, Uevent &event);

// The event may change which printers are attached: a usblp or lp device, a parallel port,
// or a USB interface of the printer class (7) coming, going or bound to a kernel driver.
// A program claiming the interface through usbfs (the module's own USB probes among them)
// binds and unbinds it without changing which printers there are: those events do not
// count, nor does any unbind (a kernel driver letting go also removes its node, which does).
[[nodiscard]] bool ConcernsPrinters(const Uevent &event);

}  // namespace tandril::host
