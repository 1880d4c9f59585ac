#include "cli/host_session.h"

#include "cli/exit_codes.h"

namespace tandril::cli {

int OpenDatabaseAt(const std::string &path) {
  if (const host::Result<void> opened = host::OpenDatabase(path); !opened) {
    // The library's form of the location: a password in it is masked.
    std::string shown = host::ShownLocation();
    if (shown.empty()) {
      shown = "(no default place: set TANDRIL_DB or use --db)";
    }
    return Fail(kExitNoModule, "cannot open the database " + shown + ": " + opened.error().message);
  }
  return kExitOk;
}

int StartHost(const GlobalOptions &global, host::Module &module) {
  host::Result<host::Module> loaded =
      host::LoadModule(host::ModuleSearch{global.modulePath, {}, "use --module PATH"});
  if (!loaded) {
    return Fail(kExitNoModule, loaded.error().message);
  }
  module = *loaded;
  return OpenDatabaseAt(global.dbPath);
}

int PeripheralIdArgument(const std::string &text, PeripheralId &id) {
  if (!ParsePeripheralId(text, id)) {
    return Fail(kExitUsage, "bad peripheral id '" + text + "' (a number from discover)");
  }
  return kExitOk;
}

int LookUpPeripheral(const GlobalOptions &global, PeripheralSession &session) {
  if (const int code = StartHost(global, session.module); code != kExitOk) {
    return code;
  }
  host::Result<host::Peripheral> found = host::FindPeripheral(session.id);
  if (!found) {
    if (found.error().kind == host::ErrorKind::kNotFound) {
      return Fail(kExitNotFound, "no peripheral " + std::to_string(session.id) +
                                     " in the database " + host::ShownLocation());
    }
    return Fail(kExitFailed, "cannot read peripheral " + std::to_string(session.id) + ": " +
                                 found.error().message);
  }
  session.peripheral = std::move(*found);
  return kExitOk;
}

int ConnectToPeripheral(const GlobalOptions &global, PeripheralSession &session) {
  if (const int code = LookUpPeripheral(global, session); code != kExitOk) {
    return code;
  }
  return OpenChannelTo(session.module, session.peripheral, session.channel);
}

int OpenChannelTo(const host::Module &module, const host::Peripheral &peripheral,
                  host::ChannelScope &scope) {
  if (const host::Result<void> opened = scope.Open(module, peripheral.id); !opened) {
    return Fail(kExitFailed, opened.error().message + " on " + peripheral.port +
                                 " (port missing, busy, or not LPT1-LPT3)");
  }
  return kExitOk;
}

int DiscoverPeripherals(const host::Module &module, const std::string &port, bool rescan,
                        host::Discovery &found) {
  host::Result<host::Discovery> discovery =
      host::Discover(module, port.empty() ? nullptr : port.c_str(), rescan);
  if (!discovery) {
    return Fail(kExitFailed, discovery.error().message);
  }
  found = std::move(*discovery);
  return kExitOk;
}

}  // namespace tandril::cli
