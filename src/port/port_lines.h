// A port's status lines, read on the port's own handle and recorded in the port table for
// everyone else: while a channel holds a port nobody else can open it to ask.
#pragma once

#include "platform/platform.h"

namespace tandril {

// Reads the status lines of port `index` through `handle` and records them in the table.
// True when any line is set (out of paper, offline, error, busy): the record then shows a
// condition that a transfer going through again may have cleared, worth reading anew.
bool NotePortLines(int index, PortHandle handle);

}  // namespace tandril
