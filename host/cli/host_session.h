// What every verb that talks to printers needs first: the module, the database, and for a
// verb about one printer, its identifier and a channel to it.
#pragma once

#include <string>

#include "cli/peripheral_id.h"
#include "cli/verbs.h"
#include "common/channel_io.h"
#include "common/database.h"
#include "common/discover.h"
#include "common/module_loader.h"

namespace tandril::cli {

// Opens the database at `path` (empty: its default place). kExitOk, or kExitNoModule after
// printing why.
[[nodiscard]] int OpenDatabaseAt(const std::string &path);

// Loads the module (--module or beside the program) and opens the database (--db or its
// default). kExitOk, or kExitNoModule after printing why.
[[nodiscard]] int StartHost(const GlobalOptions &global, host::Module &module);

// The peripheral identifier a verb was given (`text`). kExitOk, or kExitUsage after printing
// why.
[[nodiscard]] int PeripheralIdArgument(const std::string &text, PeripheralId &id);

// What a verb that talks to one printer holds: the printer's identifier, the module, the
// printer's entry and a channel to it (closed before the module goes).
struct PeripheralSession {
  PeripheralId id = 0;
  host::Module module;
  host::Peripheral peripheral;
  host::ChannelScope channel;
};

// StartHost, then peripheral `session.id` from the database (no channel yet). kExitOk, or
// the first failure's code after printing why.
[[nodiscard]] int LookUpPeripheral(const GlobalOptions &global, PeripheralSession &session);

// LookUpPeripheral, then a channel to it. kExitOk, or the first failure's code after
// printing why.
[[nodiscard]] int ConnectToPeripheral(const GlobalOptions &global, PeripheralSession &session);

// Opens a channel to `peripheral` into `scope`. kExitOk, or kExitFailed after printing why.
[[nodiscard]] int OpenChannelTo(const host::Module &module, const host::Peripheral &peripheral,
                                host::ChannelScope &scope);

// host::Discover on `port` (empty: every port). kExitOk, or kExitFailed after printing why.
[[nodiscard]] int DiscoverPeripherals(const host::Module &module, const std::string &port,
                                      bool rescan, host::Discovery &found);

}  // namespace tandril::cli
