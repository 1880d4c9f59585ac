// What every verb that talks to printers needs first: the module, the database, and for a
// verb about one printer, its identifier and a channel to it. Nothing here prints: each step
// returns the one line of its failure, and the verb prints it with the exit code it picks.
#pragma once

#include <string>

#include "cli/exit_codes.h"
#include "cli/peripheral_id.h"
#include "cli/verbs.h"
#include "common/channel_io.h"
#include "common/database.h"
#include "common/discover.h"
#include "common/module_loader.h"
#include "common/result.h"

namespace tandril::cli {

// How the command names another database, for the lines that suggest one.
inline constexpr std::string_view kOtherDatabase = "--db LOCATION";

// Opens the database at `path` (empty: --db's default, TANDRIL_DB or the system database);
// `mustExist` refuses a file that is not there, creating nothing. The error's message is the
// whole line to show. When the system database is the default in use, a per-user database
// of earlier versions is pointed out once on stderr.
[[nodiscard]] host::Result<void> OpenDatabaseAt(const std::string &path, bool mustExist = false);

// Loads the module (--module or its search) and opens the database (--db or its default).
// A failure calls for kExitNoModule.
[[nodiscard]] host::Result<void> StartHost(const GlobalOptions &global, host::Module &module);

// StartHost's first half: loads the module alone (the database is opened later, with
// OpenDatabaseAt(global.dbPath, false)). A failure calls for kExitNoModule.
[[nodiscard]] host::Result<void> LoadHostModule(const GlobalOptions &global, host::Module &module);

// The peripheral identifier a verb was given (`text`); a failure calls for kExitUsage.
[[nodiscard]] host::Result<PeripheralId> PeripheralIdArgument(const std::string &text);

// What a verb that talks to one printer holds: the printer's identifier, the module, the
// printer's entry and a channel to it (closed before the module goes).
struct PeripheralSession {
  PeripheralId id = 0;
  host::Module module;
  host::Peripheral peripheral;
  host::ChannelScope channel;
};

// After StartHost: peripheral `session.id` from the database (no channel yet). kNotFound
// (kExitNotFound) when the database has no such peripheral; any other failure calls for
// kExitFailed.
[[nodiscard]] host::Result<void> LookUpPeripheral(PeripheralSession &session);

// LookUpPeripheral, then a channel to it; failures as there, or kExitFailed for the channel.
[[nodiscard]] host::Result<void> ConnectToPeripheral(PeripheralSession &session);

// Why a channel to `peripheral` could not be had, as the host sees its port now, for the end
// of the failure's line: ": no device file /dev/usb/lp0 (...)", ": /dev/usb/lp0 is busy: held
// by the CUPS job 8 (pid 29328, user lp)", ...
[[nodiscard]] std::string WhyNoChannel(const host::Peripheral &peripheral);

// Opens a channel to `peripheral` into `scope`; a failure calls for kExitFailed, its line
// ends with WhyNoChannel.
[[nodiscard]] host::Result<void> OpenChannelTo(const host::Module &module,
                                               const host::Peripheral &peripheral,
                                               host::ChannelScope &scope);

// host::Discover on `port` (empty: every port); a failure calls for kExitFailed.
[[nodiscard]] host::Result<host::Discovery> DiscoverPeripherals(const host::Module &module,
                                                                const std::string &port,
                                                                bool rescan);

// kExitNotFound for a kNotFound failure, else `otherwise`.
[[nodiscard]] ExitCode ExitFor(const host::Error &error, ExitCode otherwise);

}  // namespace tandril::cli
