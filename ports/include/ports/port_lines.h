// A printer port's status lines on an open descriptor: what the module reads on its ports,
// and what a host that can open a port itself (`tandril status` on a free port, tests on
// real drivers) calls directly. Part of tandril_device_id, beside the device-ID request.
#pragma once

#include "base/port_lines.h"

namespace tandril::posix {

// Decodes the status byte the printer drivers' LPGETSTATUS gives: the parallel port's
// status register as the lp driver reads it, or the USB printer class's port status as
// usblp relays it. The two share the bits for paper out (0x20, set when out), selected
// (0x10, clear when offline) and no error (0x08, clear on an error); only the parallel
// port has a busy bit (0x80, the inverted Busy line: clear while busy), which the USB class
// leaves reserved and zero, so it is read only when `parallel`.
[[nodiscard]] PortLines DecodePortStatus(int status, bool parallel);

// Asks the driver behind `fd` for the status lines with LPGETSTATUS. The usblp and lp
// drivers answer; any other device (a terminal, a FIFO, a file) is not available, and so is
// a printer whose driver fails the request. Never blocks on the device for long: lp answers
// from the port's register, usblp with one control transfer.
[[nodiscard]] PortLines ReadPortLinesOn(int fd);

}  // namespace tandril::posix
