// Attaching to the shared port table's object and detaching from it (its name and layout:
// table_layout.h).
//
// One POSIX shared-memory object holds a header, the three port slots and the list of
// processes attached to it. Attaching happens under an exclusive flock on the object:
// attachers that are no longer alive are dropped, and when none is left the slots start
// from zero, so the table lives exactly as long as some process has it. Every edit of a
// slot reads and writes the object under the same lock; nothing ever maps it.
#pragma once

#include "platform/posix/table/table_layout.h"

namespace tandril::posix {

// Attaches now, as the first edit of a slot would; true when this process's table is the
// shared object.
bool AttachSharedTable();

// True when this process's table is the shared object (false: a table of its own).
[[nodiscard]] bool UsingSharedTable();

// Leaves the shared object: this process is taken off its list and the descriptor goes. The
// next edit or AttachSharedTable attaches afresh (under the name the environment gives then). Runs
// by itself at exit and when the module is unloaded.
void DetachPortTable();

}  // namespace tandril::posix
