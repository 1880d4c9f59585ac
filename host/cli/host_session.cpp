#include "cli/host_session.h"

#include "cli/exit_codes.h"

namespace tandril::cli {

int StartHost(const GlobalOptions &global, host::Module &module) {
  host::ModuleLoad loaded = host::LoadModule(global.modulePath);
  if (!loaded.ok) {
    return Fail(kExitNoModule, loaded.error);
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
