// Running the module's enumeration and collecting what it reports.
#pragma once

#include <string>
#include <vector>

#include "cli/database.h"
#include "common/module_loader.h"

namespace tandril::cli {

// Calls TRXEnumPeripherals for "Tandril" with `port` (empty: every port) and looks each
// reported identifier up in the database. False after printing why.
[[nodiscard]] bool Enumerate(const host::Module &module, const std::string &port, bool rescan,
                             std::vector<Peripheral> &found);

}  // namespace tandril::cli
