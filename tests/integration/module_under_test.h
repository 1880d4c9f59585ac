// The real libtandril.so, loaded with dlopen as a host loads it, and its five calls.
//
// The module attaches its port table on the first export that needs it, under the
// TANDRIL_SHM_NAME of that moment: create the TestEnvironment before this object and let
// this one go first (declare it after the environment), so each test has a table of its own.
#pragma once

#include <string>

#include "common/module_loader.h"
#include "support/vprinter_mount.h"

namespace tandril::testsupport {

// Loaded on construction, unloaded on destruction; the five calls are the base's.
class ModuleUnderTest : public host::Module {
 public:
  ModuleUnderTest() {
    host::Result<host::Module> load = host::LoadModule(ModulePath());
    ok_ = load.ok();
    if (ok_) {
      static_cast<host::Module &>(*this) = std::move(*load);
    } else {
      error_ = load.error().message;
    }
  }
  ~ModuleUnderTest() { host::UnloadModule(*this); }
  ModuleUnderTest(const ModuleUnderTest &) = delete;
  ModuleUnderTest &operator=(const ModuleUnderTest &) = delete;

  bool ok() const { return ok_; }
  const std::string &error() const { return error_; }

 private:
  bool ok_ = false;
  std::string error_;
};

}  // namespace tandril::testsupport
