// A port's status lines as `status` shows them, from a look at its device.
#pragma once

#include "cli/status_view.h"
#include "ports/port_probe.h"

namespace tandril::cli {

// The lines of port `index` from `probe`, a look at its device: read on the port itself
// while it was free; while another process held it, as that holder recorded them in the
// port table. Nothing read when neither gave any.
[[nodiscard]] LinesReading LinesFromProbe(int index, const posix::DeviceProbe &probe);

}  // namespace tandril::cli
