#include "cli/host_session.h"

#include "cli/exit_codes.h"

namespace tandril::cli {

int StartHost(const GlobalOptions &global, host::Module &module) {
  host::ModuleLoad loaded = host::LoadModule(global.modulePath);
  if (!loaded.ok) {
    // Only the command has the option; other hosts (the CUPS backend) say no more than the loader.
    return Fail(kExitNoModule,
                loaded.notFound ? loaded.error + " (use --module PATH)" : loaded.error);
  }
  module = loaded.module;
  return OpenDatabase(global.dbPath);
}

int PeripheralIdArgument(const std::string &text, PeripheralId &id) {
  if (!ParsePeripheralId(text, id)) {
    return Fail(kExitUsage, "bad peripheral id '" + text + "' (a number from discover)");
  }
  return kExitOk;
}

int ConnectToPeripheral(const GlobalOptions &global, PeripheralSession &session) {
  if (const int code = StartHost(global, session.module); code != kExitOk) {
    return code;
  }
  if (const int code = FindPeripheral(session.id, session.peripheral); code != kExitOk) {
    return code;
  }
  return OpenChannelTo(session.module, session.peripheral, session.channel);
}

}  // namespace tandril::cli
