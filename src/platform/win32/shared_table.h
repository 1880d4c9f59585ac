// The port table's one copy on Win32, in a section every process that loads the DLL shares.
#pragma once

#include "port/port_table.h"

namespace tandril::platform::win32 {

// The table EditPortSlot edits; the same address for the life of the DLL.
[[nodiscard]] PortTable *SharedPortTable();

}  // namespace tandril::platform::win32
