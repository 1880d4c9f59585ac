// What every verb that talks to printers needs first: the module and the database.
#pragma once

#include "cli/channel_io.h"
#include "cli/database.h"
#include "cli/module_loader.h"
#include "cli/verbs.h"

namespace tandril::cli {

// Loads the module (--module or beside the program) and opens the database (--db or its
// default). kExitOk, or kExitNoModule after printing why.
[[nodiscard]] int StartHost(const GlobalOptions &global, Module &module);

// StartHost, then peripheral `id` from the database and a channel to it: what a verb that
// talks to one printer needs. kExitOk, or the first failure's code after printing why.
[[nodiscard]] int ConnectToPeripheral(const GlobalOptions &global, PeripheralId id, Module &module,
                                      Peripheral &peripheral, ChannelScope &channel);

}  // namespace tandril::cli
