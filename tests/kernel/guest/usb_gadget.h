// The USB printer of the guest: a configfs gadget with the printer function, bound to the
// dummy host controller, so the kernel's own usblp drives it as /dev/usb/lp0. The printer's
// side of the wire is /dev/g_printer0: what the host sent is read there, and what is
// written there reaches the host as back-channel bytes.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>

namespace tandril::kerneltest {

// Where a gadget lives: its configfs name, the dummy controller it plugs into (dummy_hcd
// has one per `num=`, each with a bus of its own), its printer side's node (numbered in
// the order the printer functions were made) and its USB serial number.
struct GadgetSlot {
  std::string name = "tandril";
  int controller = 0;
  std::string printerNode = "/dev/g_printer0";
  std::string serial = "0001";
  // Whether usblp drives the host side: plugging in then waits for its node; without it,
  // for the USB device to be configured (a program reaches it through libusb).
  bool usblp = true;
};

class UsbPrinterGadget {
 public:
  // Creates the gadget with `deviceId` and plugs it in; ok() says whether that worked.
  explicit UsbPrinterGadget(std::string_view deviceId, GadgetSlot slot = {});
  ~UsbPrinterGadget();
  UsbPrinterGadget(const UsbPrinterGadget &) = delete;
  UsbPrinterGadget &operator=(const UsbPrinterGadget &) = delete;

  bool ok() const { return ok_; }
  const std::string &error() const { return error_; }

  // Changes the device ID the printer answers with. The kernel takes a new ID only while the
  // function is out of its configuration, so a plugged-in printer is unplugged, changed and
  // plugged in again (the host enumerates it afresh); an unplugged one stays unplugged.
  bool SetDeviceId(std::string_view deviceId);

  // Plugs in (binds to the dummy controller) and waits until usblp's node opens; Unplug
  // unbinds and waits until the node is gone. Both false on a timeout. With
  // `waitForHost` false, Plug returns once bound (without usblp, once the host configured
  // the device).
  bool Plug(bool waitForHost = true);
  bool Unplug();

  // usblp's node for this printer ("/dev/usb/lp1") and the USB device's topology path
  // ("2-1"), from sysfs; empty while unplugged.
  std::string HostNode() const;
  std::string UsbPath() const;
  // The USB device's topology path from sysfs whether or not a driver holds it ("3-1");
  // empty until the host has configured it.
  std::string BusPath() const;

  // What the host has sent, read from the printer's side until `count` bytes came or
  // nothing came for `quiet`.
  std::string Receive(std::size_t count, std::chrono::milliseconds quiet);
  // Everything the host has sent so far.
  std::string Drain() { return Receive(SIZE_MAX, std::chrono::milliseconds(300)); }

  // Sets the port status the printer reports to the host (GET_PORT_STATUS): the
  // PRINTER_* bits of <linux/usb/g_printer.h>. False when the printer side is not open.
  bool SetPortStatus(unsigned char status);

  // Queues back-channel bytes for the host; false unless all were taken.
  bool Send(std::string_view bytes);

 private:
  // Each names the kernel that refused a change in error().
  bool WriteAttribute(const std::string &path, std::string_view value);
  bool Link();
  bool Unlink();
  bool OpenPrinterSide();
  std::string FunctionDir() const;
  std::string ConfigLink() const;

  std::string Host(bool usbPath) const;

  GadgetSlot slot_;
  bool ok_ = false;
  bool plugged_ = false;
  std::string error_;
  int printerFd_ = -1;
};

}  // namespace tandril::kerneltest
