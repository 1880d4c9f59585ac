/*
 * Turns what can be observed about a port into one reason code and one sentence on why no printer
 * is registered there. Facts are gathered first, by LookAtPortDevice for the mapping, the probe
 * and the holder, and by LookAtPort for the switches as well. ExplainAccess then judges what
 * blocks the device, and ExplainPort judges the rest. The first check that matches wins, so the
 * order of the checks decides the answer. The advice in each sentence comes from Remedies, so
 * another front end can word it differently.
 */
#include "common/port_explanation.h"

#include <grp.h>
#include <sys/stat.h>

#include "base/device_id.h"
#include "base/module_settings.h"
#include "base/port_names.h"
#include "common/escape.h"
#include "ports/registry_reader.h"

namespace tandril::host {
namespace {

// An empty result means the file could not be examined. A group ID with no entry, or whose entry
// does not fit the buffer, comes back as its number, such as "998", so the advice can still name
// something.
std::string GroupOf(const std::string &path) {
  struct stat st {};
  if (stat(path.c_str(), &st) != 0) {
    return {};
  }
  group entry{};
  group *found = nullptr;
  char buffer[4096];
  if (getgrgid_r(st.st_gid, &entry, buffer, sizeof buffer, &found) == 0 && found != nullptr) {
    // gr_name points into the local buffer, so it has to be copied into the returned string here.
    return found->gr_name;
  }
  return std::to_string(st.st_gid);
}

PortExplanation Explained(const PortFacts &facts, PortReason reason, std::string text) {
  return PortExplanation{facts.index, reason, std::move(text)};
}

std::string CommandSwitchOn(std::string_view which) {
  return "tandril config " + std::string(which) + " on";
}

// An empty group gives an empty remedy, and ExplainAccess then leaves out the separator before it
// as well.
std::string CommandAccess(std::string_view group) {
  if (group.empty()) {
    return {};
  }
  const std::string name = EscapeText(group);
  return "it belongs to the group " + name + ": join it (adduser USER " + name +
         ", then log in again)";
}

}  // namespace

// The initialisers are positional and must follow the member order of Remedies; two texts swapped
// by mistake would still compile. The static lives until the program ends, so callers may keep the
// reference.
const Remedies &CommandRemedies() {
  static const Remedies remedies{"see tandril config", "tandril config port", CommandSwitchOn,
                                 "discover --rescan probes again", CommandAccess};
  return remedies;
}

// There is no default case, so a compiler that checks enum switches can point out a reason without
// a key. kUnknown shares the final return with values outside the enum.
const char *ReasonKey(PortReason reason) {
  switch (reason) {
    case PortReason::kSwitchesOff:
      return "switches-off";
    case PortReason::kNotProbed:
      return "not-probed";
    case PortReason::kNoMatch:
      return "no-matching-printer";
    case PortReason::kAmbiguous:
      return "several-printers-match";
    case PortReason::kBadMapping:
      return "bad-mapping";
    case PortReason::kNoDevice:
      return "no-device";
    case PortReason::kNoPermission:
      return "permission-denied";
    case PortReason::kBusy:
      return "busy";
    case PortReason::kProbeFailed:
      return "open-failed";
    case PortReason::kNoDeviceId:
      return "no-device-id";
    case PortReason::kNoModel:
      return "no-model";
    case PortReason::kNoLanguage:
      return "no-pjl-or-tzn";
    case PortReason::kSwitchOff:
      return "switch-off";
    case PortReason::kRefused:
      return "database-refused";
    case PortReason::kUnknown:
      break;
  }
  return "unknown";
}

// An empty result means only that the mapping resolved and the device opened, not that a printer
// was recognised. The mapping is judged before the probe because LookAtPortDevice does not probe
// at all when the mapping fails.
std::optional<PortExplanation> ExplainAccess(const PortFacts &f, const Remedies &remedies) {
  using R = PortReason;
  const std::string identity = EscapeText(f.mapping.identity);
  if (f.mapping.status == posix::PortPathStatus::kNoMatch) {
    return Explained(f, R::kNoMatch, "mapped to " + identity + ": no matching printer is attached");
  }
  if (f.mapping.status == posix::PortPathStatus::kAmbiguous) {
    return Explained(f, R::kAmbiguous,
                     "mapped to " + identity + ": " + std::to_string(f.mapping.matches.size()) +
                         " printers match, so the port opens none of them");
  }
  if (f.mapping.status != posix::PortPathStatus::kOk) {
    return Explained(f, R::kBadMapping,
                     "the port map's value is no usable device path (" + remedies.settings + ")");
  }
  const std::string device = EscapeText(f.probe.path);
  switch (f.probe.outcome.reason) {
    case ports::Reason::kOk:
      break;
    case ports::Reason::kNoDevice:
      return Explained(f, R::kNoDevice,
                       "no device file " + device +
                           " (nothing attached, or mapped to the wrong file: " + remedies.portMap +
                           ")");
    case ports::Reason::kNoPermission: {
      // Both a null function and an empty answer mean there is no advice to give.
      const std::string remedy =
          remedies.access != nullptr ? remedies.access(f.deviceGroup) : std::string();
      // With device D, no USB node and group lp, CommandRemedies makes this "permission denied on
      // D; it belongs to the group lp: join it (adduser USER lp, then log in again)".
      return Explained(
          f, R::kNoPermission,
          "permission denied on " + device +
              (f.usbNode.empty() ? std::string() : " (" + EscapeText(f.usbNode) + ")") +
              (remedy.empty() ? "" : "; " + remedy));
    }
    case ports::Reason::kBusy:
      // A holder found in the shared table is more precise than the driver's text, so that text is
      // used only when there is none.
      if (!f.usbNode.empty() && !f.holder) {
        // The USB driver says who claimed the interface (a program, or a kernel driver).
        return Explained(f, R::kBusy, device + " is busy: " + EscapeText(f.probe.outcome.text));
      }
      return Explained(f, R::kBusy,
                       device + " is busy: held by " +
                           (f.holder ? HolderText(*f.holder) : std::string("another program")));
    // Unlisted reasons share this branch, because falling out of the switch would report the
    // device as accessible.
    case ports::Reason::kFailed:
    default:
      // A network printer's reason already names it: "connection refused by HOST:PORT".
      if (std::holds_alternative<ports::SocketTarget>(f.mapping.target)) {
        return Explained(f, R::kProbeFailed, EscapeText(f.probe.outcome.text));
      }
      return Explained(f, R::kProbeFailed,
                       "cannot open " + device + ": " + EscapeText(f.probe.outcome.text));
  }
  return std::nullopt;
}

PortExplanation ExplainPort(const PortFacts &f, const Remedies &remedies) {
  // Without a switchOn function the advice is just the switch and its state, such as "pjl on".
  const auto switchOn = [&remedies](std::string_view which) {
    return remedies.switchOn != nullptr ? remedies.switchOn(which) : std::string(which) + " on";
  };
  using R = PortReason;
  // This has to come first: with both switches off LookAtPort leaves the device alone, and
  // ExplainAccess would be judging default facts.
  if (!f.pjl && !f.tzn) {
    return Explained(f, R::kSwitchesOff,
                     "both switches are off, so nothing is registered (" + switchOn("pjl") + ")");
  }
  // What keeps the module from the port holds whether it probed or not.
  if (std::optional<PortExplanation> access = ExplainAccess(f, remedies)) {
    return *access;
  }
  const std::string device = EscapeText(f.probe.path);
  // The device did open, since ExplainAccess had nothing to report, so silence here points at the
  // printer.
  if (f.probe.deviceId.empty()) {
    return Explained(f, R::kNoDeviceId,
                     device + " reports no device ID (no printer, or it is off)");
  }
  const DeviceIdFields fields = ParseDeviceId(f.probe.deviceId);
  const std::string id = EscapeText(f.probe.deviceId);
  if (fields.model[0] == '\0') {
    return Explained(f, R::kNoModel, "the device ID names no model: " + id);
  }
  if (fields.hasPjl == 0 && fields.hasTzn == 0) {
    return Explained(f, R::kNoLanguage, "the command set has neither PJL nor TZN: " + id);
  }
  // A language is ruled out when the printer lacks it or its switch is off. Both switches off and
  // neither language spoken have already returned, so the printer speaks exactly one language here
  // and hasTzn alone tells which. For example, hasPjl 1, hasTzn 0, pjl off and tzn on gives "pjl".
  if ((fields.hasPjl == 0 || !f.pjl) && (fields.hasTzn == 0 || !f.tzn)) {
    const char *which = fields.hasTzn != 0 ? "tzn" : "pjl";
    return Explained(f, R::kSwitchOff,
                     std::string("the printer speaks ") + (fields.hasTzn != 0 ? "TZN" : "PJL") +
                         ", whose switch is off (" + switchOn(which) + ")");
  }
  // A printer the module would register: only a probe finds it.
  if (!f.probed) {
    return Explained(
        f, R::kNotProbed,
        "not probed: the database already holds peripherals (" + remedies.rescan + ")");
  }
  if (!f.refused.empty()) {
    return Explained(f, R::kRefused, "the database refused it: " + EscapeText(f.refused));
  }
  // Reached when the device opened, its model and language were usable, a probe ran and no refusal
  // was recorded; the ID is shown as the remaining clue.
  return Explained(f, R::kUnknown, "the module reported nothing for it (" + id + ")");
}

// Stops after the mapping when there is no usable path. A zero sinceNs probes the device now; any
// other value asks RecentPortLook with that time instead.
PortFacts LookAtPortDevice(int index, std::uint64_t sinceNs) {
  PortFacts facts;
  facts.index = index;
  std::string text;
  const posix::RegistryFile file = posix::ReadRegistryText(text);
  facts.mapping = posix::PortPathIn(file, text, index);
  if (facts.mapping.status != posix::PortPathStatus::kOk) {
    return facts;
  }
  facts.probe =
      sinceNs != 0 ? posix::RecentPortLook(index, sinceNs) : posix::ProbePortDevice(index);
  if (const auto *usb = std::get_if<ports::UsbTarget>(&facts.mapping.target)) {
    facts.usbNode = posix::UsbDeviceNodeOf(posix::KernelRoots{}, usb->usbPath);
  }
  // For a USB target the device node carries the permissions that matter; other targets leave
  // usbNode empty and use the probed path.
  const std::string &node = facts.usbNode.empty() ? facts.probe.path : facts.usbNode;
  // The group and the holder are looked up just for the outcome whose sentence uses them.
  if (facts.probe.outcome.reason == ports::Reason::kNoPermission) {
    facts.deviceGroup = GroupOf(node);
  } else if (facts.probe.outcome.reason == ports::Reason::kBusy) {
    // Another tandril process holding the port says so in the shared table; the USB node's
    // other openers are named by the driver itself.
    facts.holder =
        facts.usbNode.empty() ? FindPortHolder(index, node) : FindPortHolder(index, std::string());
  }
  return facts;
}

PortFacts LookAtPort(int index, bool probed, const std::string &refused, std::uint64_t sinceNs) {
  std::string text;
  (void)posix::ReadRegistryText(text);
  const bool pjl = SwitchOn(posix::MachineSetting(text, kPjlSwitchKey, kSwitchValue));
  const bool tzn = SwitchOn(posix::MachineSetting(text, kTznSwitchKey, kSwitchValue));
  // With both switches off nothing else matters, so the device is left alone.
  PortFacts facts = pjl || tzn ? LookAtPortDevice(index, sinceNs) : PortFacts{};
  // The index is set again because the default facts used with both switches off do not carry it.
  facts.index = index;
  facts.pjl = pjl;
  facts.tzn = tzn;
  facts.probed = probed;
  facts.refused = refused;
  return facts;
}

std::optional<PortExplanation> ExplainUnreachablePort(int index) {
  // The switches play no part here, and a port whose device opens gives no explanation.
  return ExplainAccess(LookAtPortDevice(index));
}

// An index within range limits the answer to that port; one outside it, such as -1, selects all
// ports instead of none.
std::vector<PortExplanation> ExplainEmptyPorts(const Discovery &discovery, int index, bool probed,
                                               const Remedies &remedies) {
  std::vector<PortExplanation> out;
  for (int i = 0; i < kPortCount; ++i) {
    if (index >= 0 && index < kPortCount && i != index) {
      continue;
    }
    bool found = false;
    for (const Peripheral &p : discovery.peripherals) {
      // An earlier match is kept, so later peripherals on other ports cannot clear it.
      found = found || ParsePortName(p.port) == i;
    }
    if (!found) {
      // The module looked at the port only when it probed (an empty database, or a rescan).
      out.push_back(ExplainPort(
          LookAtPort(i, probed, discovery.refused, probed ? discovery.beganNs : 0), remedies));
    }
  }
  return out;
}

}  // namespace tandril::host
