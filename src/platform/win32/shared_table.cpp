// The port table on Win32: one variable in a section the PE header marks shared, so every
// process that loads the DLL maps the same page. The system zeroes it again once the last
// of them has unloaded the DLL; nothing here initialises or resets it.
#include "platform/platform.h"
#include "port/port_table.h"

namespace tandril::platform {
namespace {

// Initialised, so it lands in the section's data rather than in a per-process .bss.
PortTable g_sharedTable __attribute__((section(".shared"), shared)) = {};

}  // namespace

PortTable *AttachPortTable() {
  return &g_sharedTable;
}

}  // namespace tandril::platform
