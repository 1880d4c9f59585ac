// Which driver opens which kind of target.
#include "ports/driver.h"

namespace tandril::ports {
namespace {

Opened Unsupported(const Target &target) {
  return {Outcome{Reason::kUnsupported, 0,
                  "this build cannot open a " + std::string(TargetKind(target))},
          std::monostate{}};
}

}  // namespace

// The target kinds are tried one by one, and the first match hands over to that driver's own Open,
// whose outcome goes back unchanged.
Opened Open(const Target &target, Access access) {
  try {
    if (const auto *node = std::get_if<NodeTarget>(&target)) {
      return DeviceFile::Open(*node, access);
    }
    if (const auto *socket = std::get_if<SocketTarget>(&target)) {
      return NetworkPrinter::Open(*socket, access);
    }
    if (const auto *usb = std::get_if<UsbTarget>(&target)) {
      return UsbPrinter::Open(*usb, access);
    }
    // An identity names no place a driver could open, so it is refused as a bad target here and
    // not as an unsupported kind below.
    if (std::holds_alternative<IdentityTarget>(target)) {
      return {Outcome{Reason::kBadTarget, 0, "an identity is resolved before it is opened"},
              std::monostate{}};
    }
    return Unsupported(target);
  } catch (...) {
    // An exception of whatever type ends here and is reported as out of memory.
    return {Outcome{Reason::kFailed, 0, "out of memory"}, std::monostate{}};
  }
}

}  // namespace tandril::ports
