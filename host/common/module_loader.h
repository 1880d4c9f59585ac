// Loading the transport module with dlopen, as every host does, and taking its five calls.
#pragma once

#include <cstring>
#include <string>

#include "tandril/transport.h"

namespace tandril::host {

// The module's exports. Every pointer is set once a load succeeded.
struct Module {
  void *library = nullptr;  // the dlopen handle, for UnloadModule and further symbols
  decltype(&TRXCloseChannel) closeChannel = nullptr;
  decltype(&TRXEnumPeripherals) enumPeripherals = nullptr;
  decltype(&TRXOpenChannel) openChannel = nullptr;
  decltype(&TRXReadChannel) readChannel = nullptr;
  decltype(&TRXWriteChannel) writeChannel = nullptr;
  std::string path;  // where it was loaded from
};

struct ModuleLoad {
  bool ok = false;
  Module module;
  std::string error;      // one line, when !ok
  bool notFound = false;  // no path was given and no module was found where one is looked for
};

// Loads the module at `path` when it is not empty; otherwise the first of
// <dir of this program>/../lib/libtandril.so.0, <dir>/libtandril.so.0 and the installed
// library. A host that never calls UnloadModule keeps it loaded for the life of the process
// (channels may outlive a caller's scope, and the module keeps nothing to tear down).
[[nodiscard]] ModuleLoad LoadModule(const std::string &path);

// Unloads a module LoadModule gave and clears its calls. Only once no channel is open.
void UnloadModule(Module &module);

// dlsym, kept out of this header so its users need not include <dlfcn.h>.
[[nodiscard]] void *LookUpSymbol(void *library, const char *name);

// The symbol `name` of a loaded library as a function pointer; null when it has none.
template <typename Fn>
[[nodiscard]] Fn FindFunction(void *library, const char *name) {
  void *symbol = LookUpSymbol(library, name);
  Fn fn = nullptr;
  // dlsym gives an object pointer; copying its bits is the portable way to a function.
  static_assert(sizeof fn == sizeof symbol);
  std::memcpy(&fn, &symbol, sizeof fn);
  return fn;
}

// The directory holding this program's executable, without a trailing slash; empty when
// the kernel does not say.
[[nodiscard]] std::string ProgramDirectory();

}  // namespace tandril::host
