// Which interface of a USB device is its printer, from the device's configuration
// descriptor alone. Pure: nothing here talks to the device, so the walk can be fed anything.
#pragma once

#include <libusb-1.0/libusb.h>

#include <cstdint>
#include <optional>

namespace tandril::posix {

inline constexpr std::uint8_t kPrinterClass = 7;
inline constexpr std::uint8_t kPrinterSubclass = 1;
inline constexpr std::uint8_t kProtocolUnidirectional = 1;
inline constexpr std::uint8_t kProtocolBidirectional = 2;
inline constexpr std::uint8_t kProtocolIppOverUsb = 4;

struct PrinterInterface {
  std::uint8_t interfaceNumber = 0;
  std::uint8_t altSetting = 0;
  std::uint8_t protocol = 0;  // kProtocolUnidirectional or kProtocolBidirectional
  std::uint8_t outEndpoint = 0;
  std::uint8_t inEndpoint = 0;  // 0 when the printer has no back channel
  std::uint16_t inPacketSize = 0;
};

// What the configuration offers, for a person reading why a device was left alone.
struct PrinterInterfaceOffer {
  std::optional<PrinterInterface> chosen;
  bool ippOverUsbOnly = false;  // printer interfaces, but every one IPP over USB (7/1/4)
};

// Picks the interface to claim: a bidirectional one (7/1/2 with a bulk OUT and a bulk IN
// endpoint) before a one-way one (7/1/1, or 7/1/2 lacking its IN endpoint, with a bulk OUT
// endpoint), the first in descriptor order among equals. Never an IPP-over-USB interface,
// nor one any of whose alternate settings is IPP over USB: that interface belongs to the
// daemon that speaks it. With `unidirectional` (a quirk), a 7/1/2 interface is used as a
// one-way one: no IN endpoint.
[[nodiscard]] PrinterInterfaceOffer FindPrinterInterface(const libusb_config_descriptor &config,
                                                         bool unidirectional);

}  // namespace tandril::posix
