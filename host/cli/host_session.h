// What every verb that talks to printers needs first: the module and the database.
#pragma once

#include "cli/module_loader.h"
#include "cli/verbs.h"

namespace tandril::cli {

// Loads the module (--module or beside the program) and opens the database (--db or its
// default). kExitOk, or kExitNoModule after printing why.
[[nodiscard]] int StartHost(const GlobalOptions &global, Module &module);

}  // namespace tandril::cli
