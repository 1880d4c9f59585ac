// The two settings that decide which command languages an enumeration probe registers.
#pragma once

#include "base/module_settings.h"

namespace tandril {

struct Switches {
  bool pjl = false;  // register PJL printers (as "Tandril" unless tzn makes them "TZN")
  bool tzn = false;  // register TZN printers, as "TZN"
};

// Reads both switches afresh, in one pass over the settings store, and applies SwitchOn.
// Off when unreadable.
[[nodiscard]] Switches ReadSwitches();

}  // namespace tandril
