// Why a port gave discovery nothing, worked out by the host around the module's call from
// what it can see itself: the switches, the port map, a moment's probe of the device, the
// shared table, and what the database refused. The module is not asked: its five calls say
// only what they found.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/discover.h"
#include "common/port_holder.h"
#include "ports/port_map.h"
#include "ports/port_probe.h"

namespace tandril::host {

enum class PortReason {
  kSwitchesOff,   // both switches off: the module registers nothing
  kNotProbed,     // the database already held peripherals and no rescan was asked for
  kNoMatch,       // named by its printer, and no attached printer has that identity
  kAmbiguous,     // named by its printer, and several attached printers have it
  kBadMapping,    // the port map's value is no usable path or identity
  kNoDevice,      // no device file at the mapped path
  kNoPermission,  // the device is there, but this user may not open it
  kBusy,          // another process holds the device
  kProbeFailed,   // the device would not open for another reason
  kNoDeviceId,    // the driver reported no device ID
  kNoModel,       // the device ID names no model
  kNoLanguage,    // the command set has neither PJL nor TZN
  kSwitchOff,     // the printer speaks only a language whose switch is off
  kRefused,       // the database refused its registration
  kUnknown,       // everything looked right, and still the module reported nothing
};

// What the host saw of one port, gathered by LookAtPort; ExplainPort works on this alone.
struct PortFacts {
  int index = 0;
  bool pjl = false;  // the switches, as the module reads them
  bool tzn = false;
  bool probed = true;  // the module probed the ports (database empty, or a rescan)
  posix::PortPath mapping{posix::PortPathStatus::kInvalid, {}, posix::PortPathOrigin::kBadIndex};
  posix::DeviceProbe probe;
  std::string deviceGroup;           // the device file's group, for kNoPermission
  std::string usbNode;               // a USB printer's device node, when libusb reaches it
  std::optional<PortHolder> holder;  // for kBusy
  std::string refused;               // what the database refused during the discovery
};

// How a host tells its user to put a port right: each host words its own remedies (the
// command names its verbs, the backend the settings file and cupsd's user), as
// OpenFailureLine takes the database's. Each is the text inside the explanation's
// parentheses, or after its colon.
struct Remedies {
  std::string settings;  // where the settings are seen and set ("see tandril config")
  std::string portMap;   // how a port is mapped to another device ("tandril config port")
  // How a switch is turned on; `which` is "pjl" or "tzn".
  std::string (*switchOn)(std::string_view which) = nullptr;
  std::string rescan;  // how the ports are probed again ("discover --rescan probes again")
  // How this user gets access to a device of `group` (empty when its group is unknown).
  std::string (*access)(std::string_view group) = nullptr;
};

// The command's own: its verbs, and joining the device's group.
[[nodiscard]] const Remedies &CommandRemedies();

struct PortExplanation {
  int index = 0;
  PortReason reason = PortReason::kUnknown;
  std::string text;  // one line for people, already escaped, without the port's name
};

// The reason a port yielded nothing, from `facts`: the first that applies. A port the module
// did not probe (`probed` false) is told so only when nothing else explains it.
[[nodiscard]] PortExplanation ExplainPort(const PortFacts &facts,
                                          const Remedies &remedies = CommandRemedies());

// What keeps anyone from opening the port, from `facts`: its map value (an identity that no
// attached printer, or several, match), or its device (missing, not permitted, busy and by
// whom, another failure). Nothing when the device opened.
[[nodiscard]] std::optional<PortExplanation> ExplainAccess(
    const PortFacts &facts, const Remedies &remedies = CommandRemedies());

// The key scripts get for a reason ("switches-off", "no-device", ...).
[[nodiscard]] const char *ReasonKey(PortReason reason);

// Looks at port `index` now: switches, map, probe, holder. With `sinceNs`, what the module
// recorded of its look at the device since then stands for the probe (posix::RecentPortLook).
[[nodiscard]] PortFacts LookAtPort(int index, bool probed, const std::string &refused,
                                   std::uint64_t sinceNs = 0);

// Looks at port `index`'s map and device now (probe, holder, the device's group), not at the
// switches: what a channel to it depends on. `sinceNs` as for LookAtPort.
[[nodiscard]] PortFacts LookAtPortDevice(int index, std::uint64_t sinceNs = 0);

// ExplainAccess of port `index` as it is now: why a channel to it cannot be had, when the
// host can see why.
[[nodiscard]] std::optional<PortExplanation> ExplainUnreachablePort(int index);

// ExplainPort of every port (only `index` when it is 0..2) on which `discovery` found
// nothing; `probed` as in PortFacts.
[[nodiscard]] std::vector<PortExplanation> ExplainEmptyPorts(
    const Discovery &discovery, int index, bool probed,
    const Remedies &remedies = CommandRemedies());

}  // namespace tandril::host
