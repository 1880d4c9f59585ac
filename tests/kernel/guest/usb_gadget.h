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

inline constexpr const char *kHostNode = "/dev/usb/lp0";

class UsbPrinterGadget {
 public:
  // Creates the gadget with `deviceId` and plugs it in; ok() says whether that worked.
  explicit UsbPrinterGadget(std::string_view deviceId);
  ~UsbPrinterGadget();
  UsbPrinterGadget(const UsbPrinterGadget &) = delete;
  UsbPrinterGadget &operator=(const UsbPrinterGadget &) = delete;

  bool ok() const { return ok_; }
  const std::string &error() const { return error_; }

  // Changes the device ID the printer answers with; the next device-ID request sees it.
  bool SetDeviceId(std::string_view deviceId);

  // Plugs in (binds to the dummy controller) and waits until usblp's node opens; Unplug
  // unbinds and waits until the node is gone. Both false on a timeout.
  bool Plug();
  bool Unplug();

  // What the host has sent, read from the printer's side until `count` bytes came or
  // nothing came for `quiet`.
  std::string Receive(std::size_t count, std::chrono::milliseconds quiet);
  // Everything the host has sent so far.
  std::string Drain() { return Receive(SIZE_MAX, std::chrono::milliseconds(300)); }

  // Queues back-channel bytes for the host; false unless all were taken.
  bool Send(std::string_view bytes);

 private:
  bool WriteAttribute(const std::string &path, std::string_view value);
  bool OpenPrinterSide();

  bool ok_ = false;
  std::string error_;
  int printerFd_ = -1;
};

}  // namespace tandril::kerneltest
