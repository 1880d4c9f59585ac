// The real libtandril.so, loaded with dlopen as a host loads it, and its five calls.
//
// The module attaches its port table on the first export that needs it, under the
// TANDRIL_SHM_NAME of that moment: create the TestEnvironment before this object and let
// this one go first (declare it after the environment), so each test has a table of its own.
#pragma once

#include <dlfcn.h>

#include <cstring>
#include <string>

#include "support/vprinter_mount.h"
#include "tandril/transport.h"

namespace tandril::testsupport {

class ModuleUnderTest {
 public:
  using CloseFn = uint32_t (*)(Channel *);
  using EnumFn = uint32_t (*)(EnumCallback, const char *, const char *, uint32_t);
  using OpenFn = uint32_t (*)(PeripheralId, uint32_t, uint32_t, uint32_t, Channel **);
  using ReadFn = uint32_t (*)(Channel *, void *, uint32_t *);
  using WriteFn = uint32_t (*)(Channel *, const void *, uint32_t *);

  ModuleUnderTest() {
    lib_ = dlopen(ModulePath().c_str(), RTLD_NOW | RTLD_LOCAL);
    if (lib_ == nullptr) {
      const char *why = dlerror();
      error_ = why != nullptr ? why : "dlopen failed";
      return;
    }
    ok_ = Load(close, "TRXCloseChannel") && Load(enumerate, "TRXEnumPeripherals") &&
          Load(open, "TRXOpenChannel") && Load(read, "TRXReadChannel") &&
          Load(write, "TRXWriteChannel");
  }
  ~ModuleUnderTest() {
    if (lib_ != nullptr) {
      dlclose(lib_);
    }
  }
  ModuleUnderTest(const ModuleUnderTest &) = delete;
  ModuleUnderTest &operator=(const ModuleUnderTest &) = delete;

  bool ok() const { return ok_; }
  const std::string &error() const { return error_; }

  CloseFn close = nullptr;
  EnumFn enumerate = nullptr;
  OpenFn open = nullptr;
  ReadFn read = nullptr;
  WriteFn write = nullptr;

 private:
  template <typename Fn>
  bool Load(Fn &fn, const char *name) {
    void *symbol = dlsym(lib_, name);
    if (symbol == nullptr) {
      error_ = std::string("missing export ") + name;
      return false;
    }
    // dlsym gives an object pointer; copying its bits is the portable way to a function.
    std::memcpy(&fn, &symbol, sizeof fn);
    return true;
  }

  void *lib_ = nullptr;
  bool ok_ = false;
  std::string error_;
};

}  // namespace tandril::testsupport
