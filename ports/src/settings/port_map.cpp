/*
 * Finds which device a port index stands for, from the text of the registry file. DevicePathFor
 * reads the file, PortPathIn guards the index and catches exceptions, and Lookup picks the default
 * device, a parsed path or URL, or an identity. Resolved looks an identity up among the attached
 * printers and needs exactly one match. Each outcome is a PortPath whose status and origin say how
 * it came about.
 */
#include "ports/port_map.h"

#include <limits.h>

#include <algorithm>
#include <vector>

#include "base/module_settings.h"
#include "base/port_names.h"
#include "usb/class_requests.h"
#include "usb/usb_driver.h"

namespace tandril::posix {

namespace {

PortPath Refused(PortPathOrigin why) {
  return {PortPathStatus::kInvalid, {}, why};
}

// The USB printers no kernel driver holds that have `identity`, as "usb:PATH" in `matches`
// and as targets in `targets`.
void MatchUsbPrinters(const PortIdentity &identity, std::string_view text, const UsbCalls &usb,
                      std::vector<std::string> &matches, std::vector<ports::UsbTarget> &targets) {
  // The quirks come from the same registry text as the port map, so both follow one reading of the
  // file.
  for (const UsbPrinterSeen &printer :
       SurveyUsbPrinters(usb, ReadUsbQuirks(text), kUsbDeviceIdMax - 1)) {
    // A kernel driver's printer is among the attached ones already (usblp), or not ours.
    if (printer.interfaceNumber < 0 || printer.status == UsbOpenStatus::kKernelDriver) {
      continue;
    }
    if (MatchesIdentity(identity, printer.deviceId, printer.usbPath, printer.serial)) {
      // The two lists grow together: Resolved takes the target from `targets` when the only match
      // came from here.
      matches.push_back("usb:" + printer.usbPath);
      targets.push_back({printer.usbPath, printer.interfaceNumber});
    }
  }
}

// Takes `value` by value because the parsed identity points into it; the string has to stay put
// until the matching is done.
PortPath Resolved(std::string value, const KernelRoots &roots, std::string_view text,
                  const UsbCalls *usb) {
  PortPath port{PortPathStatus::kOk, {}, PortPathOrigin::kIdentity};
  const IdentityParse parse = ParsePortIdentity(value);
  if (parse.error != IdentityError::kNone) {
    port.status = PortPathStatus::kInvalid;
    port.origin = PortPathOrigin::kBadIdentity;
    port.identityError = parse.error;
  } else {
    port.matches = MatchingNodes(parse.identity, ListAttachedPrinters(roots));
    std::vector<ports::UsbTarget> usbTargets;
    // The real USB bus is searched only when the sys root is the default one. A caller with a root
    // of its own gets just that tree's printers, unless it passes USB calls too.
    if (usb == nullptr && roots.sys == KernelRoots{}.sys) {
      usb = &RealUsbCalls();
    }
    if (usb != nullptr) {
      MatchUsbPrinters(parse.identity, text, *usb, port.matches, usbTargets);
    }
    // Nodes and USB printers are counted together, so one match of each kind is ambiguous. The
    // list is then left in `matches` for the caller to show, and no path is set.
    if (port.matches.empty()) {
      port.status = PortPathStatus::kNoMatch;
    } else if (port.matches.size() > 1) {
      port.status = PortPathStatus::kAmbiguous;
    } else {
      port.path = std::move(port.matches.front());
      port.matches.clear();
      // There is exactly one match here: with no USB target it must be a device node, otherwise it
      // is the single USB target.
      if (usbTargets.empty()) {
        port.target = ports::NodeTarget{port.path};
      } else {
        port.target = usbTargets.front();
      }
    }
  }
  port.identity = std::move(value);  // after the parse: its views point into `value`
  return port;
}

// A value that is no identity, as the target parser reads it.
PortPath Parsed(const std::string &value) {
  ports::ParsedTarget parsed = ports::ParseTarget(value);
  if (!parsed.outcome.ok()) {
    PortPath port = Refused(PortPathOrigin::kBadTarget);
    port.targetError = std::move(parsed.outcome.text);
    return port;
  }
  // The text is made before the target is moved from on the next line; the other order would
  // describe an emptied target.
  PortPath port{PortPathStatus::kOk, ports::TargetText(parsed.target), PortPathOrigin::kRegistry};
  port.target = std::move(parsed.target);
  return port;
}

PortPath Lookup(RegistryFile file, std::string_view text, int index, const KernelRoots &roots,
                const UsbCalls *usb) {
  // Port index 0 falls back to "/dev/lp0". This is used only when the file is missing or has no
  // value for the port; a value that is present but bad is refused instead.
  PortPath fallback{PortPathStatus::kOk, "/dev/lp" + std::to_string(index),
                    PortPathOrigin::kDefault};
  fallback.target = ports::NodeTarget{fallback.path};
  switch (file) {
    case RegistryFile::kMissing:
      return fallback;
    case RegistryFile::kUnusable:
      // The map may name another device for this port: never guess the default then.
      return Refused(PortPathOrigin::kUnusableFile);
    case RegistryFile::kRead:
      break;
  }
  std::vector<std::uint8_t> data;
  RegistryDataForm form = RegistryDataForm::kString;
  if (!FindMachineValue(text, kPortsKey, kPortNames[index], data, &form)) {
    return fallback;
  }
  // A number names no device, whatever its bytes spell.
  if (form == RegistryDataForm::kNumber) {
    return Refused(PortPathOrigin::kNotText);
  }
  // A quoted string ends in a zero byte; a dword or hex value need not, and is no path.
  const auto zero = std::find(data.begin(), data.end(), std::uint8_t{0});
  if (zero == data.end()) {
    return Refused(PortPathOrigin::kNotText);
  }
  // Only the bytes before the first zero count; what follows is ignored.
  std::string path(data.begin(), zero);
  // Must come before the test for a leading "/", which an identity does not have and would fail.
  if (IsIdentityValue(path)) {
    return Resolved(std::move(path), roots, text, usb);
  }
  if (path.empty() || path.front() != '/') {
    // Without a leading "/", only a value with "://" in it reaches the target parser. An empty
    // value, a relative path or one starting with "." is refused as not absolute.
    if (!path.empty() && path.front() != '.' && path.find("://") != std::string::npos) {
      return Parsed(path);
    }
    return Refused(PortPathOrigin::kNotAbsolute);
  }
  // PATH_MAX counts the ending zero, so the longest path let through is PATH_MAX - 1 bytes.
  if (path.size() >= PATH_MAX) {
    return Refused(PortPathOrigin::kTooLong);
  }
  return Parsed(path);
}

}  // namespace

std::vector<std::string> MatchingNodes(const PortIdentity &identity,
                                       const std::vector<AttachedPrinter> &attached) {
  std::vector<std::string> nodes;
  for (const AttachedPrinter &printer : attached) {
    if (MatchesIdentity(identity, printer.deviceId, printer.usbPath, printer.usbSerial)) {
      nodes.push_back(printer.node);
    }
  }
  return nodes;
}

PortPath PortPathIn(RegistryFile file, std::string_view text, int index, const KernelRoots &roots,
                    const UsbCalls *usb) {
  // Must precede Lookup, which uses the index on kPortNames without a test of its own.
  if (index < 0 || index >= kPortCount) {
    return Refused(PortPathOrigin::kBadIndex);
  }
  try {
    return Lookup(file, text, index, roots, usb);
  } catch (...) {
    return Refused(PortPathOrigin::kUnusableFile);  // out of memory: open nothing
  }
}

// Judges by the target's kind and, for a node, by the start of its path alone; the device is not
// opened or asked. Any other node path is a "file".
std::string_view DriverName(const ports::Target &target) noexcept {
  if (std::holds_alternative<ports::UsbTarget>(target)) {
    return "libusb";
  }
  if (std::holds_alternative<ports::SocketTarget>(target)) {
    return "socket";
  }
  if (const auto *node = std::get_if<ports::NodeTarget>(&target)) {
    if (node->path.starts_with("/dev/usb/lp")) {
      return "usblp";
    }
    if (node->path.starts_with("/dev/lp")) {
      return "lp";
    }
    return "file";
  }
  return "identity";
}

PortPath DevicePathFor(int index) {
  // Tested here as well as in PortPathIn, so that a bad index does not cost a read of the registry
  // file.
  if (index < 0 || index >= kPortCount) {
    return Refused(PortPathOrigin::kBadIndex);
  }
  std::string text;
  const RegistryFile file = ReadRegistryText(text);
  return PortPathIn(file, text, index);
}

}  // namespace tandril::posix
