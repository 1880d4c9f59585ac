#include "port/port_lines.h"

#include "platform/platform.h"

namespace tandril {

bool NotePortLines(int index, PortHandle handle) {
  const platform::PortLines lines = platform::ReadPortLines(handle);
  platform::RecordPortLines(index, lines);
  // Busy is recorded with the rest, but a parallel printer is busy at every byte it takes:
  // it alone would have every later transfer read and record the lines again.
  return lines.available && (lines.paperOut || lines.offline || lines.error);
}

}  // namespace tandril
