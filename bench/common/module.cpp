/*
 * Opens a shared library and fills a table of function pointers from its named exports, returning
 * the reason as text when a step fails.
 */
#include "common/module.h"

#include <dlfcn.h>

#include <cstring>

namespace tandril::bench {

namespace {

// dlsym hands back an object pointer; copying it is the portable way to a function pointer.
template <typename Fn>
bool Find(void *library, const char *name, Fn &fn, std::string &error) {
  void *symbol = dlsym(library, name);
  if (symbol == nullptr) {
    error = std::string("missing export ") + name;
    return false;
  }
  std::memcpy(&fn, &symbol, sizeof fn);
  return true;
}

}  // namespace

bool LoadModule(const std::string &path, Module &module, std::string &error) {
  // RTLD_NOW resolves undefined functions here, so a module that lacks one fails at load and not
  // in the middle of a timed call. RTLD_LOCAL keeps its symbols from satisfying libraries loaded
  // later.
  module.library = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (module.library == nullptr) {
    const char *why = dlerror();
    error = why != nullptr ? why : "dlopen failed";
    return false;
  }
  // The chain stops at the first absent name, which is the one `error` reports.
  return Find(module.library, "TRXCloseChannel", module.closeChannel, error) &&
         Find(module.library, "TRXEnumPeripherals", module.enumPeripherals, error) &&
         Find(module.library, "TRXOpenChannel", module.openChannel, error) &&
         Find(module.library, "TRXReadChannel", module.readChannel, error) &&
         Find(module.library, "TRXWriteChannel", module.writeChannel, error);
}

}  // namespace tandril::bench
