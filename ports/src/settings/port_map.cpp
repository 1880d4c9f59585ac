#include "ports/port_map.h"

#include <limits.h>

#include <algorithm>
#include <vector>

#include "base/module_settings.h"
#include "base/port_names.h"

namespace tandril::posix {

namespace {

PortPath Refused(PortPathOrigin why) {
  return {PortPathStatus::kInvalid, {}, why};
}

PortPath Resolved(std::string value, const KernelRoots &roots) {
  PortPath port{PortPathStatus::kOk, {}, PortPathOrigin::kIdentity};
  const IdentityParse parse = ParsePortIdentity(value);
  if (parse.error != IdentityError::kNone) {
    port.status = PortPathStatus::kInvalid;
    port.origin = PortPathOrigin::kBadIdentity;
    port.identityError = parse.error;
  } else {
    port.matches = MatchingNodes(parse.identity, ListAttachedPrinters(roots));
    if (port.matches.empty()) {
      port.status = PortPathStatus::kNoMatch;
    } else if (port.matches.size() > 1) {
      port.status = PortPathStatus::kAmbiguous;
    } else {
      port.path = std::move(port.matches.front());
      port.matches.clear();
      port.target = ports::NodeTarget{port.path};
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
  PortPath port{PortPathStatus::kOk, ports::TargetText(parsed.target), PortPathOrigin::kRegistry};
  port.target = std::move(parsed.target);
  return port;
}

PortPath Lookup(RegistryFile file, std::string_view text, int index, const KernelRoots &roots) {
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
  std::string path(data.begin(), zero);
  if (IsIdentityValue(path)) {
    return Resolved(std::move(path), roots);
  }
  if (path.empty() || path.front() != '/') {
    if (!path.empty() && path.front() != '.' && path.find("://") != std::string::npos) {
      return Parsed(path);
    }
    return Refused(PortPathOrigin::kNotAbsolute);
  }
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
    if (MatchesIdentity(identity, printer.deviceId, printer.usbPath)) {
      nodes.push_back(printer.node);
    }
  }
  return nodes;
}

PortPath PortPathIn(RegistryFile file, std::string_view text, int index, const KernelRoots &roots) {
  if (index < 0 || index >= kPortCount) {
    return Refused(PortPathOrigin::kBadIndex);
  }
  try {
    return Lookup(file, text, index, roots);
  } catch (...) {
    return Refused(PortPathOrigin::kUnusableFile);  // out of memory: open nothing
  }
}

PortPath DevicePathFor(int index) {
  if (index < 0 || index >= kPortCount) {
    return Refused(PortPathOrigin::kBadIndex);
  }
  std::string text;
  const RegistryFile file = ReadRegistryText(text);
  return PortPathIn(file, text, index);
}

}  // namespace tandril::posix
