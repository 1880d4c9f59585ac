// The status lines of an open port.
#include "platform/platform.h"
#include "platform/posix/port_handles.h"
#include "ports/port_lines.h"

namespace tandril::platform {

PortLines ReadPortLines(PortHandle handle) {
  // The loan keeps the descriptor ours for the whole request.
  const posix::PortLoan port(handle);
  if (!port.valid()) {
    return {};
  }
  return posix::ReadPortLinesOn(port.fd);
}

}  // namespace tandril::platform
