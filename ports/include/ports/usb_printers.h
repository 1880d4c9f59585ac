// The USB printers as a host shows them: every USB device with a printer-class interface,
// who holds it, what identifies it, and the quirks that apply to it, from the shipped table
// and the settings. A look only: nothing is claimed.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace tandril::ports {

struct UsbPrinterView {
  std::string usbPath;       // "3-1"
  std::string node;          // "/dev/bus/usb/003/002"
  std::string id;            // "vvvv:pppp"
  int interfaceNumber = -1;  // the printer interface the driver would claim; -1: none
  // "free", "claimed" (by a program), "kernel-driver" (usblp's node is its port),
  // "ipp-over-usb-only" (left alone), "no-access" (this user may not open it), "failed".
  std::string state;
  std::string holder;    // for claimed and kernel-driver: who, for a person
  std::string serial;    // the USB serial string
  std::string deviceId;  // as the printer answered; empty when it was not asked or said none
  std::vector<std::string> quirks;  // as the quirks file spells them
  std::string quirksFrom;           // "file", "settings", or empty when none apply
};

struct UsbQuirksView {
  std::string file;  // the quirks file read
  bool fileRead = false;
  std::vector<std::string> problems;  // "usb-quirks line 4: unknown flag x", "settings ..."
};

// `registryText`: the settings file's text (empty: none).
[[nodiscard]] std::vector<UsbPrinterView> ListUsbPrinters(std::string_view registryText);
[[nodiscard]] UsbQuirksView UsbQuirksIn(std::string_view registryText);

}  // namespace tandril::ports
