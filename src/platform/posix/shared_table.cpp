#include "platform/platform.h"
#include "port/port_table.h"

namespace tandril::platform {

// Placeholder until the shared table lands: a table of this process's own.
PortTable *AttachPortTable() {
  static PortTable table{};
  return &table;
}

}  // namespace tandril::platform
