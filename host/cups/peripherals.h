// The printers the database and the module know, as the backend asks for them: by port.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "common/module_loader.h"

namespace tandril::cups {

struct PortPeripheral {
  PeripheralId id = 0;
  int index = -1;  // the port, 0..2
  std::string name;
  std::string type;
};

// Opens the database at its default place (TANDRIL_DB, ...). DB_OK, or the DB_* failure
// with `error` set.
[[nodiscard]] int OpenPeripheralDatabase(std::string &error);

// The peripheral the database has on port `index`, the most recently seen one when several
// were registered there over time. id 0 when there is none; false with `error` set when the
// database cannot be read.
[[nodiscard]] bool FindOnPort(int index, PortPeripheral &out, std::string &error);

// One record by identifier; false when it cannot be read or names no port LPT1..LPT3.
[[nodiscard]] bool DescribePeripheral(PeripheralId id, PortPeripheral &out);

// Runs the module's enumeration (probing the ports when `rescan`) and gives the
// identifiers it reported, in order. `portFilter` null: every port.
[[nodiscard]] std::vector<PeripheralId> Enumerate(const host::Module &module,
                                                  const char *portFilter, bool rescan);

}  // namespace tandril::cups
