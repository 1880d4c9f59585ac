// Running the module's enumeration and collecting what it reports.
#pragma once

#include <string>
#include <vector>

#include "cli/database.h"
#include "common/module_loader.h"

namespace tandril::cli {

// Calls TRXEnumPeripherals for "Tandril" with `port` (empty: every port) and looks each
// reported identifier up in the database. False after printing why. `refused` gets what the
// database refused the module during the enumeration (DBLastError), empty when it refused
// nothing; a printer whose registration it refused is not among `found`.
[[nodiscard]] bool Enumerate(const host::Module &module, const std::string &port, bool rescan,
                             std::vector<Peripheral> &found, std::string &refused);

}  // namespace tandril::cli
