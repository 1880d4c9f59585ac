// A look at a port's device from outside the module, for a host that explains what the
// module found: which device file the settings map the port to, whether this user may open
// it, and the device ID and status lines its driver reports. The module's own open is
// OpenPortDevice.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "base/port_lines.h"
#include "ports/errno_map.h"
#include "ports/outcome.h"

namespace tandril::posix {

struct DeviceProbe {
  // What the look found: kOk (opened, and closed again), kNoDevice (no device file, or no
  // attached printer of the port's identity), kNoPermission, kBusy (another process holds
  // it), else kFailed with the reason as text (a network printer's own line, a port map the
  // settings give no usable value). `error` is errno where the system gave one.
  ports::Outcome outcome{ports::Reason::kFailed, 0, {}};
  std::string path;      // the device file the settings map the port to (may be empty; for a
                         // port named by its printer that resolves to none or several, the
                         // identity)
  std::string deviceId;  // the IEEE 1284 ID, when the driver gave one (at most 255 bytes)
  PortLines lines;       // the status lines, when the driver gave them
  // Whether the printer has bytes waiting on the back channel: false only when the driver
  // said so at the probe (a driver that cannot tell says ready, and so does a failed look).
  bool bytesWaiting = true;
  std::string waiting;  // with ProbeRead::kTake: the bytes that were waiting, as read
};

// Whether the probe leaves the bytes waiting on the back channel or takes them.
enum class ProbeRead {
  kLeave,
  // Read what is waiting (at most kMaxTakenBytes): what the printer said before the caller
  // asks it something, so that an old answer is not taken for the new one.
  kTake,
};
inline constexpr std::size_t kMaxTakenBytes = 64 * 1024;

// Opens port `index`'s device read-only for a moment, under the same exclusive lock the
// module takes (so a port a channel holds is left alone), and asks its driver for the
// device ID and the status lines, and looks whether it has bytes to read. Never holds the
// device past the call.
[[nodiscard]] DeviceProbe ProbePortDevice(int index, ProbeRead read = ProbeRead::kLeave);

// Now, in nanoseconds since the epoch: what a host notes before it has the module look at
// the ports, so that it can use what the module found (RecentPortLook).
[[nodiscard]] std::uint64_t LookClockNs();

// What the module found when it last looked at port `index`, at `sinceNs` or later, as it
// recorded that beside the port's slot of the shared table: whether the device opened (why
// not), and its device ID. The map is read as ProbePortDevice reads it; the lines are not
// part of it (not available) and bytesWaiting stays true. When there is no such record (the
// module did not look, or has no shared table), it is ProbePortDevice's look, which opens
// the port. So a host that explains a port right after the module's enumeration opens it
// never a second time.
[[nodiscard]] DeviceProbe RecentPortLook(int index, std::uint64_t sinceNs);

}  // namespace tandril::posix
