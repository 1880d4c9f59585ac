// Loading the transport module with dlopen and taking its five exports.
#pragma once

#include <string>

#include "tandril/transport.h"

namespace tandril::cli {

// The module's exports. Every pointer is set once Load succeeded.
struct Module {
  decltype(&TRXCloseChannel) closeChannel = nullptr;
  decltype(&TRXEnumPeripherals) enumPeripherals = nullptr;
  decltype(&TRXOpenChannel) openChannel = nullptr;
  decltype(&TRXReadChannel) readChannel = nullptr;
  decltype(&TRXWriteChannel) writeChannel = nullptr;
  std::string path;  // where it was loaded from
};

struct LoadResult {
  bool ok = false;
  Module module;
  std::string error;  // one line, when !ok
};

// Loads the module at `explicitPath` when it is not empty; otherwise the first of
// <dir of this program>/../lib/libtandril.so.0, <dir>/libtandril.so.0 and the installed
// library. The library stays loaded for the life of the process (channels may outlive a
// caller's scope, and the module keeps nothing to tear down).
[[nodiscard]] LoadResult LoadModule(const std::string &explicitPath);

// The directory holding this program's executable, without a trailing slash.
[[nodiscard]] std::string ProgramDirectory();

}  // namespace tandril::cli
