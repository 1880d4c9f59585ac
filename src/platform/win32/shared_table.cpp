// The port table on Win32: one variable in a section the PE header marks shared, so every
// process that loads the DLL maps the same page. The system zeroes it again once the last
// of them has unloaded the DLL; nothing here initialises or resets it.
#include "platform/win32/shared_table.h"

#include "base/atomic_field.h"
#include "platform/platform.h"
#include "port/port_table.h"

namespace tandril::platform {
namespace {

// Initialised, so it lands in the section's data rather than in a per-process .bss.
PortTable g_sharedTable __attribute__((section(".shared"), shared)) = {};

}  // namespace

PortTable *win32::SharedPortTable() {
  return &g_sharedTable;
}

void EditPortSlot(int index, SlotEdit edit, void *context) {
  if (index < 0 || index >= kPortCount) {
    return;
  }
  // Every process maps this page itself and nobody can shrink it: the slot is edited on a
  // copy read field by field and stored the same way, each field whole.
  PortSlot &shared = g_sharedTable.slots[index];
  PortSlot copy{LoadField(shared.inUse),    LoadField(shared.statusDone),
                LoadField(shared.handle),   LoadField(shared.holderPid),
                LoadField(shared.reserved), LoadField(shared.holderStart)};
  if (!edit(copy, context)) {
    return;
  }
  StoreField(shared.statusDone, copy.statusDone);
  StoreField(shared.handle, copy.handle);
  StoreField(shared.holderPid, copy.holderPid);
  StoreField(shared.reserved, copy.reserved);
  StoreField(shared.holderStart, copy.holderStart);
  StoreField(shared.inUse, copy.inUse);
}

void RecordPortLines(int, const PortLines &) {
  // The table's layout is fixed (three slots and nothing else): there is no room for them.
}

}  // namespace tandril::platform
