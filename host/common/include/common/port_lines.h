// A port's status lines as hosts show them: in words, and as the shared port table records
// them for a port a channel holds (docs/linux.md); and whether the table says the port still
// owes the status request. A port nobody holds is asked directly
// (posix::ProbePortDevice reads them with the device ID).
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "base/port_lines.h"

namespace tandril::host {

// "paper out, offline, error, busy" (those that are set), "clear" when none is, "not
// available" when the port gave none.
[[nodiscard]] std::string LinesText(const PortLines &lines);

struct RecordedLines {
  bool known = false;  // a process holding the port read them since the table started
  PortLines lines;
  std::uint64_t since = 0;      // when they were first read as they are (seconds, epoch)
  std::uint32_t holderPid = 0;  // the live process holding the port now; 0: nobody
};

// What the shared port table records for port `index` (0..2), read without attaching to it.
// Nothing known when the table cannot be read or holds no record for the port.
[[nodiscard]] RecordedLines RecordedPortLines(int index);

// Whether the module's next open of port `index` sends the status request (to a model that
// gets one), as the shared table says now: true while the port still owes it, or when nobody
// else is attached, so that the next to attach starts the table afresh. Nothing when the
// table cannot be read.
[[nodiscard]] std::optional<bool> StatusRequestOwed(int index);

}  // namespace tandril::host
