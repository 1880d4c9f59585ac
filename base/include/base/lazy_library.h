// A shared library loaded the first time one of its calls is made, so a process that never
// needs it does not map it (nor what it pulls in), and one where it is missing gets a reason
// instead of failing to start. For the POSIX hosts and the port library; dlopen is theirs.
//
// A user keeps one `LazyLibrary` in a function-local static and defines each call it makes
// with TANDRIL_LAZY_CALL, which gives the function the declaration's exact type (checked by
// the compiler against the library's own header) and looks it up once.
#pragma once

#include <dlfcn.h>

#include <string>
#include <type_traits>

namespace tandril {

struct LazyLibrary {
  void *handle = nullptr;
  // Empty once loaded; else one line: "NEEDS SONAME (Debian: PACKAGE), which cannot be
  // loaded: WHY".
  std::string missing;
};

[[nodiscard]] inline LazyLibrary LoadLazyLibrary(const char *soname, const char *needs,
                                                 const char *package) {
  LazyLibrary library;
  library.handle = dlopen(soname, RTLD_NOW | RTLD_LOCAL);
  if (library.handle == nullptr) {
    const char *why = dlerror();
    library.missing = std::string(needs) + " " + soname + " (Debian: " + package +
                      "), which cannot be loaded: " + (why != nullptr ? why : "no reason given");
  }
  return library;
}

[[nodiscard]] inline void *LazySymbol(const LazyLibrary &library, const char *name) {
  return library.handle != nullptr ? dlsym(library.handle, name) : nullptr;
}

// What a call returns while its library is missing: nothing (a null pointer, zero).
template <typename T>
T NothingFromMissing() {
  if constexpr (!std::is_void_v<T>) {
    return T{};
  }
}

}  // namespace tandril

// Defines `name` as a call through to the loaded library; `symbol` is a function that takes
// a name and gives the library's address for it, or null.
#define TANDRIL_LAZY_CALL(symbol, ret, name, params, args)                     \
  extern "C" ret name params {                                                 \
    static const auto call = reinterpret_cast<decltype(&name)>(symbol(#name)); \
    if (call == nullptr) {                                                     \
      return tandril::NothingFromMissing<ret>();                               \
    }                                                                          \
    return call args;                                                          \
  }
