#include "cli/host_session.h"

#include "cli/database.h"
#include "cli/exit_codes.h"

namespace tandril::cli {

int StartHost(const GlobalOptions &global, Module &module) {
  LoadResult loaded = LoadModule(global.modulePath);
  if (!loaded.ok) {
    return Fail(kExitNoModule, loaded.error);
  }
  module = loaded.module;
  return OpenDatabase(global.dbPath);
}

}  // namespace tandril::cli
