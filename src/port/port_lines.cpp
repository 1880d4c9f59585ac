/*
 * Passes one reading on for recording, available or not, then reports a set line only if
 * available.
 */
#include "port/port_lines.h"

#include "platform/platform.h"

namespace tandril {

bool NotePortLines(int index, PortHandle handle) {
  const platform::PortLines lines = platform::ReadPortLines(handle);
  platform::RecordPortLines(index, lines);
  return lines.available && (lines.paperOut || lines.offline || lines.error || lines.busy);
}

}  // namespace tandril
