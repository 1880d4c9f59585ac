// What unit tests read back from the fake platform, beside fakes/fake_platform.h.
#pragma once

#include <string>
#include <vector>

#include "fakes/fake_platform.h"
#include "port/port_table.h"

namespace tandril::fake {

// Slot `index` of the fake's port table, as the module left it.
inline PortSlot &Raw(int index) {
  return Fake().table.slots[index];
}

// Log lines that start with `prefix`, in order.
inline std::vector<std::string> Logged(const std::string &prefix) {
  std::vector<std::string> lines;
  for (const std::string &line : CallLog()) {
    if (line.rfind(prefix, 0) == 0) {
      lines.push_back(line);
    }
  }
  return lines;
}

}  // namespace tandril::fake
