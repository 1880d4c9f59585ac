// Attaching to the shared port table's object and detaching from it (its name and layout:
// table_layout.h).
//
// One POSIX shared-memory object holds a header, the three port slots and the list of
// processes attached to it. Attaching happens under an exclusive flock on the object:
// attachers that are no longer alive are dropped, and when none is left the slots start
// from zero, so the table lives exactly as long as some process has it. Every edit of a
// slot reads and writes the object under the same lock; nothing ever maps it.
#pragma once

#include "ports/table_layout.h"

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

// What an edit of one slot does with the copy it is handed: changes it and returns true to
// store it, or returns false to leave the slot as it was. It must not use the table itself,
// and it checks what it reads.
using SlotRecordEdit = bool (*)(SlotRecord &slot, void *context);

// Reads slot `index` (0..kPortCount-1), hands a copy to `edit` and stores what it returns,
// with no other process's edit of the table in between where the lock keeps them apart. The
// table is attached on first use; without the shared object, a table of this process's own.
// Any index outside the table: `edit` is not called.
void EditSlot(int index, SlotRecordEdit edit, void *context);

// Records `lines` as the ones last read on port `index`, beside its slot, with the time they
// were first seen as they are.
void RecordLines(int index, const PortLines &lines);

// Records what the last look at port `index` found (atNs is set here), in the shared object
// only: without an attachment to it, nothing (it does not attach).
void RecordProbe(int index, const ProbeRecord &probe);

}  // namespace tandril::posix
