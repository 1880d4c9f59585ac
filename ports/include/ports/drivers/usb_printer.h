// The usb_printer driver: a USB printer whose printer interface no kernel driver holds,
// through libusb. It claims only that interface (7/1/2, else 7/1/1; never IPP over USB),
// never one a kernel driver or another program holds (Reason::kBusy, saying who), and lets
// it go at close, asking the kernel to bind its driver again (unless a quirk says not to),
// so a usblp loaded meanwhile takes the printer. Transfers are bulk transfers against the
// channel's deadlines; the device ID and the lines are the printer class's requests; the
// quirks table (usb-quirks, and the settings' UsbQuirks) applies. See driver.h for the
// contract every driver keeps.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>

#include "base/device_id.h"
#include "base/port_lines.h"
#include "ports/port_io.h"
#include "ports/target.h"

namespace tandril::posix {
struct UsbPrinterHandle;
}

namespace tandril::ports {

struct Opened;

class UsbPrinter {
 public:
  UsbPrinter();
  UsbPrinter(UsbPrinter &&other) noexcept;
  UsbPrinter &operator=(UsbPrinter &&other) noexcept;
  UsbPrinter(const UsbPrinter &) = delete;
  UsbPrinter &operator=(const UsbPrinter &) = delete;
  ~UsbPrinter();

  [[nodiscard]] static Opened Open(const UsbTarget &target, Access access);
  [[nodiscard]] Transfer Read(std::span<std::byte> into, TimeoutSource timeouts);
  [[nodiscard]] Transfer Write(std::span<const std::byte> from, TimeoutSource timeouts);
  [[nodiscard]] DeviceIdReply DeviceId(std::span<char> buffer);
  [[nodiscard]] PortLines Lines();
  // libusb cannot tell without reading: true.
  [[nodiscard]] bool BytesWaiting() const { return true; }
  void Close(std::uint32_t drainMs);
  void Abandon();

 private:
  explicit UsbPrinter(std::unique_ptr<posix::UsbPrinterHandle> printer);
  std::unique_ptr<posix::UsbPrinterHandle> printer_;
};

}  // namespace tandril::ports
