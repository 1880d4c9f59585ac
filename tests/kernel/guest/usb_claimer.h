// Another program holding a USB printer's interface: a child process that claims it through
// libusb, as an IPP-over-USB daemon or another backend would, until it is let go.
#pragma once

#include <sys/types.h>

#include <string>

namespace tandril::kerneltest {

class UsbClaimer {
 public:
  // Forks the child, which opens the USB device at `usbPath` ("3-1") and claims interface
  // `interfaceNumber`; ok() once it has. The child ends when this object goes.
  UsbClaimer(const std::string &usbPath, int interfaceNumber);
  ~UsbClaimer();
  UsbClaimer(const UsbClaimer &) = delete;
  UsbClaimer &operator=(const UsbClaimer &) = delete;

  bool ok() const { return ok_; }
  const std::string &error() const { return error_; }
  pid_t pid() const { return pid_; }

 private:
  pid_t pid_ = -1;
  int release_ = -1;  // closing it tells the child to let go
  bool ok_ = false;
  std::string error_;
};

}  // namespace tandril::kerneltest
