// What a port is, as the settings name it: the one parser of a Ports value, and the forms
// a value takes once resolved to something a driver can open.
//
//   /dev/usb/lp0                      a device node (the device_file driver)
//   printer:MFG:ZQ;SN:0001            a printer found by identity among those attached now:
//                                     on the node usblp or lp gives it (device_file), or a
//                                     USB printer interface no kernel driver holds (UsbTarget)
//   socket://HOST[:PORT][?id=ID]      a network printer (9100 unless PORT), ID its device ID
//
// A parsed value is a NodeTarget, an IdentityTarget or a SocketTarget; resolving an
// identity gives a NodeTarget or a UsbTarget. Drivers open only resolved targets.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <variant>

#include "ports/outcome.h"

namespace tandril::ports {

// A device node, by its absolute path.
struct NodeTarget {
  std::string path;
};

// A printer named by device-ID terms or USB topology; empty terms match any printer.
struct IdentityTarget {
  std::string value;  // as written, "printer:..."
  std::string manufacturer;
  std::string model;
  std::string serial;
  std::string usbPath;
  std::string usbSerial;
};

// A network printer's raw port.
struct SocketTarget {
  std::string host;  // a name, an IPv4 address, or an IPv6 address without its brackets
  std::uint16_t port = 9100;
  std::string deviceId;  // from ?id=, percent-decoded; empty: ask the printer
};

inline constexpr std::uint16_t kDefaultSocketPort = 9100;
// The longest device ID ?id= may give: as much as the core takes from a cable.
inline constexpr std::size_t kSocketDeviceIdMax = 255;

// A USB printer interface that no kernel driver holds, by the USB device's topology path
// ("1-1.4") and the interface number.
struct UsbTarget {
  std::string usbPath;
  int interfaceNumber = 0;
};

using Target = std::variant<NodeTarget, IdentityTarget, SocketTarget, UsbTarget>;

// What a value is, or why it is none (reason kBadTarget, with the fault in outcome.text).
struct ParsedTarget {
  Outcome outcome;
  Target target;
};

inline constexpr std::string_view kSocketScheme = "socket://";

// Parses one Ports value (the text before its first zero byte). Forms are told apart by
// their start, ignoring letter case: "printer:", "socket://", else a path, which must be
// absolute and shorter than PATH_MAX. Never throws (out of memory: kFailed).
[[nodiscard]] ParsedTarget ParseTarget(std::string_view value);

// The value's form, for a person: "device node", "printer identity", "network printer",
// "USB printer".
[[nodiscard]] std::string_view TargetKind(const Target &target) noexcept;

// The target as a person reads it: the path, the identity as written, "HOST:PORT", the USB
// path.
[[nodiscard]] std::string TargetText(const Target &target);

}  // namespace tandril::ports
