/*
 * Walks a configuration descriptor and settles on one printer setting with the endpoints to use.
 * FindPrinterInterface visits the settings in descriptor order, drops those whose interface number
 * OffersIppOverUsb reports, and has Endpoints reduce the rest to a PrinterInterface. It keeps the
 * best candidate so far and notes which kinds it saw, from which the IPP-only answer is made at
 * the end. The result holds plain copies, so the descriptor can be freed afterwards.
 */
#include "usb/printer_interface.h"

namespace tandril::posix {
namespace {

constexpr std::uint8_t kTransferTypeMask = 0x03;
constexpr std::uint8_t kDirectionIn = 0x80;

bool IsPrinter(const libusb_interface_descriptor &alt) {
  return alt.bInterfaceClass == kPrinterClass && alt.bInterfaceSubClass == kPrinterSubclass;
}

// Whether any setting of interface `number` is IPP over USB. A device may list one
// interface number in several entries (libusb groups settings only where they follow each
// other), so every entry counts.
bool OffersIppOverUsb(const libusb_config_descriptor &config, std::uint8_t number) {
  for (int i = 0; i < config.bNumInterfaces; ++i) {
    const auto &interface = config.interface[i];
    if (interface.altsetting == nullptr) {
      continue;
    }
    for (int a = 0; a < interface.num_altsetting; ++a) {
      const auto &alt = interface.altsetting[a];
      if (alt.bInterfaceNumber == number && IsPrinter(alt) &&
          alt.bInterfaceProtocol == kProtocolIppOverUsb) {
        return true;
      }
    }
  }
  return false;
}

// The setting as a printer interface, with its first bulk endpoint each way; the protocol
// is what it can really do with those endpoints, 0 when it has no way out.
PrinterInterface Endpoints(const libusb_interface_descriptor &alt, bool unidirectional) {
  PrinterInterface found;
  found.interfaceNumber = alt.bInterfaceNumber;
  found.altSetting = alt.bAlternateSetting;
  if (alt.endpoint != nullptr) {
    for (int e = 0; e < alt.bNumEndpoints; ++e) {
      const auto &endpoint = alt.endpoint[e];
      // The low two bits of bmAttributes hold the transfer type; the other bits must not affect
      // the comparison.
      if ((endpoint.bmAttributes & kTransferTypeMask) != LIBUSB_TRANSFER_TYPE_BULK) {
        continue;
      }
      if ((endpoint.bEndpointAddress & kDirectionIn) != 0) {
        // Zero can stand for "none yet" because an IN address has bit 7 set, as in 0x81, and OUT
        // endpoint 0 is the control endpoint, not a bulk one.
        if (found.inEndpoint == 0) {
          found.inEndpoint = endpoint.bEndpointAddress;
          found.inPacketSize = endpoint.wMaxPacketSize;
        }
      } else if (found.outEndpoint == 0) {
        found.outEndpoint = endpoint.bEndpointAddress;
      }
    }
  }
  if (found.outEndpoint == 0) {
    found.protocol = 0;
    return found;
  }
  const bool twoWay =
      alt.bInterfaceProtocol == kProtocolBidirectional && found.inEndpoint != 0 && !unidirectional;
  found.protocol = twoWay ? kProtocolBidirectional : kProtocolUnidirectional;
  // A 7/1/1 setting may list an IN endpoint as well; clearing it keeps the rule that a one-way
  // interface has inEndpoint 0.
  if (!twoWay) {
    found.inEndpoint = 0;
    found.inPacketSize = 0;
  }
  return found;
}

}  // namespace

PrinterInterfaceOffer FindPrinterInterface(const libusb_config_descriptor &config,
                                           bool unidirectional) {
  PrinterInterfaceOffer offer;
  bool sawIpp = false;
  bool sawOther = false;
  if (config.interface == nullptr) {
    return offer;
  }
  for (int i = 0; i < config.bNumInterfaces; ++i) {
    const auto &interface = config.interface[i];
    if (interface.altsetting == nullptr) {
      continue;
    }
    for (int a = 0; a < interface.num_altsetting; ++a) {
      const auto &alt = interface.altsetting[a];
      if (IsPrinter(alt) && alt.bInterfaceProtocol == kProtocolIppOverUsb) {
        sawIpp = true;
      }
      if (!IsPrinter(alt) || (alt.bInterfaceProtocol != kProtocolUnidirectional &&
                              alt.bInterfaceProtocol != kProtocolBidirectional)) {
        continue;
      }
      if (OffersIppOverUsb(config, alt.bInterfaceNumber)) {
        sawIpp = true;
        continue;
      }
      // Set before the endpoints are checked, so a plain printer interface without a bulk OUT
      // endpoint still keeps ippOverUsbOnly false.
      sawOther = true;
      const PrinterInterface candidate = Endpoints(alt, unidirectional);
      if (candidate.protocol == 0) {
        continue;
      }
      // A later candidate wins only by being two-way where the chosen one is not. With one-way,
      // two-way, two-way in that order, the second is kept.
      if (!offer.chosen || (candidate.protocol == kProtocolBidirectional &&
                            offer.chosen->protocol != kProtocolBidirectional)) {
        offer.chosen = candidate;
      }
    }
  }
  offer.ippOverUsbOnly = sawIpp && !sawOther;
  return offer;
}

}  // namespace tandril::posix
