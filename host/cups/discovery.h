// Discovery: run without arguments, the backend lists the printers the module finds.
#pragma once

#include "common/module_loader.h"

namespace tandril::cups {

// Probes the ports through the module and prints one cupsd device line per printer it
// reports. Ports the backend may not open are named on stderr (a printer the user lp cannot
// reach would otherwise just be missing). The exit code for cupsd.
[[nodiscard]] int RunDiscovery(const host::Module &module);

}  // namespace tandril::cups
