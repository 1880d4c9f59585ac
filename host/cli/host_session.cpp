#include "cli/host_session.h"

#include <cstdio>

#include "base/port_names.h"
#include "cli/exit_codes.h"
#include "cli/log.h"
#include "common/escape.h"
#include "common/legacy_database.h"
#include "common/port_explanation.h"

namespace tandril::cli {

host::Result<void> OpenDatabaseAt(const std::string &path, bool mustExist) {
  const host::Result<void> opened =
      mustExist ? host::OpenExistingDatabase(path) : host::OpenDatabase(path);
  if (!opened) {
    host::Error error = opened.error();
    error.message = host::OpenFailureLine(error, kOtherDatabase);
    return error;
  }
  if (path.empty() && host::ShownLocation() == DB_SYSTEM_PATH) {
    const std::string note = host::LegacyDatabaseNotice(host::LegacyDatabasePath(), DB_SYSTEM_PATH);
    if (!note.empty()) {
      Note(note);
    }
  }
  return {};
}

host::Result<void> LoadHostModule(const GlobalOptions &global, host::Module &module) {
  host::Result<host::Module> loaded =
      host::LoadModule(host::ModuleSearch{global.modulePath, {}, "use --module PATH"});
  if (!loaded) {
    return loaded.error();
  }
  module = *loaded;
  return {};
}

host::Result<void> StartHost(const GlobalOptions &global, host::Module &module) {
  if (host::Result<void> loaded = LoadHostModule(global, module); !loaded) {
    return loaded;
  }
  return OpenDatabaseAt(global.dbPath);
}

host::Result<PeripheralId> PeripheralIdArgument(const std::string &text) {
  PeripheralId id = 0;
  if (!ParsePeripheralId(text, id)) {
    return host::Error{host::ErrorKind::kFailed,
                       "bad peripheral id '" + text + "' (a number from discover or list)"};
  }
  return id;
}

// Needs session.id; session.peripheral changes only on success.
host::Result<void> LookUpPeripheral(PeripheralSession &session) {
  host::Result<host::Peripheral> found = host::FindPeripheral(session.id);
  if (!found) {
    host::Error error = found.error();
    error.message =
        error.kind == host::ErrorKind::kNotFound
            ? "no peripheral " + std::to_string(session.id) + " in the database " +
                  host::ShownLocation()
            : "cannot read peripheral " + std::to_string(session.id) + ": " + error.message;
    return error;
  }
  session.peripheral = std::move(*found);
  return {};
}

// session.module must be loaded already. The lookup goes first because the channel's error text
// names the port from the record.
host::Result<void> ConnectToPeripheral(PeripheralSession &session) {
  if (host::Result<void> found = LookUpPeripheral(session); !found) {
    return found;
  }
  return OpenChannelTo(session.module, session.peripheral, session.channel);
}

std::string WhyNoChannel(const host::Peripheral &peripheral) {
  const int index = ParsePortName(peripheral.port);
  if (index < 0) {
    return " (the database gives no port LPT1-LPT3: " + host::EscapeText(peripheral.port) + ")";
  }
  if (const std::optional<host::PortExplanation> why = host::ExplainUnreachablePort(index)) {
    return ": " + why->text;
  }
  // The device opened for a look a moment later: it was busy then, or went and came back.
  return " (it opens now: it was busy for a moment, or was plugged in again)";
}

host::Result<void> OpenChannelTo(const host::Module &module, const host::Peripheral &peripheral,
                                 host::ChannelScope &scope) {
  if (const host::Result<void> opened = scope.Open(module, peripheral.id); !opened) {
    return host::Error{host::ErrorKind::kFailed,
                       opened.error().message + " on " + host::EscapeText(peripheral.port) +
                           WhyNoChannel(peripheral),
                       opened.error().code};
  }
  return {};
}

host::Result<host::Discovery> DiscoverPeripherals(const host::Module &module,
                                                  const std::string &port, bool rescan) {
  return host::Discover(module, port.empty() ? nullptr : port.c_str(), rescan);
}

ExitCode ExitFor(const host::Error &error, ExitCode otherwise) {
  return error.kind == host::ErrorKind::kNotFound ? kExitNotFound : otherwise;
}

}  // namespace tandril::cli
