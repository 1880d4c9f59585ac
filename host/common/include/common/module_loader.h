// Loading the transport module with dlopen, as every host does, and taking its five calls.
#pragma once

#include <cstring>
#include <string>
#include <vector>

#include "common/result.h"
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

// Where LoadModule takes the module from.
struct ModuleSearch {
  std::string path;                      // not empty: exactly this file, nothing is looked for
  std::vector<std::string> directories;  // a host's own places, looked in first
  std::string hint;  // how this host names another module, added to a not-found error
};

// The files looked for without a path, in order and each once: libtandril.so.0 in each of
// `directories`, then where the installed layout puts it seen from this program's folder
// (from bin/, and from the CUPS backend's folder), <dir of this program>/../lib/ (the build
// tree), <dir>/, and the installed library directory.
[[nodiscard]] std::vector<std::string> ModuleCandidates(
    const std::vector<std::string> &directories);

// The first of `candidates` (ModuleCandidates of the search's directories) that exists.
// kNotFound when none does: the error names the search's directories with the usual places
// and ends with "(hint)" when the search has one.
[[nodiscard]] Result<std::string> FindModule(const ModuleSearch &search,
                                             const std::vector<std::string> &candidates);

// Loads the module `search` names or finds, with its five calls; one-line errors (kNotFound
// only when nothing was found where one is looked for). A host that never calls
// UnloadModule keeps it loaded for the life of the process (channels may outlive a caller's
// scope, and the module keeps nothing to tear down).
[[nodiscard]] Result<Module> LoadModule(const ModuleSearch &search);

// LoadModule of exactly `path` (empty: the usual places).
[[nodiscard]] Result<Module> LoadModule(const std::string &path);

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
