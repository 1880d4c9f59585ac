#include "micro/micro_env.h"

#include <stdlib.h>
#include <unistd.h>

#include <memory>
#include <string>

#include "common/registry_text.h"
#if TANDRIL_BENCH_HAVE_VPRINTER
#include "support/vprinter_mount.h"
#endif

namespace tandril::bench {

namespace {

#if TANDRIL_BENCH_HAVE_VPRINTER
struct State {
  MicroEnv env;
  std::unique_ptr<testsupport::TestEnvironment> testEnv;
  std::unique_ptr<testsupport::VPrinterMount> printer;
};
#else
// Without the test support there is no printer and no TestEnvironment: a scratch
// registry file and port table of the run's own stand in.
struct State {
  MicroEnv env;
  std::string dir;
  ~State() {
    if (!dir.empty()) {
      unlink((dir + "/registry.reg").c_str());
      rmdir(dir.c_str());
    }
  }
};
#endif

State &TheState() {
  static State state;
  return state;
}

}  // namespace

const MicroEnv &Env() {
  return TheState().env;
}

#if TANDRIL_BENCH_HAVE_VPRINTER
bool SetUpMicroEnv(std::string &error) {
  State &s = TheState();
  s.testEnv = std::make_unique<testsupport::TestEnvironment>();
  s.printer = std::make_unique<testsupport::VPrinterMount>();
  RegistrySetup registry;
  registry.ports[0] = s.env.devNull;
  if (s.printer->ok() && s.printer->SetWriteMode(1, "all")) {
    s.env.printerPort = s.printer->DevicePath(1);
    registry.ports[1] = s.env.printerPort;
  } else {
    error = "no virtual printer (" + s.printer->error() + "): its rows are left out";
  }
  return WriteTextFile(s.testEnv->registryPath(), RegistryText(registry));
}

void TearDownMicroEnv() {
  State &s = TheState();
  s.printer.reset();
  s.testEnv.reset();
}

void ClearPrinterReceived() {
  if (TheState().printer != nullptr && TheState().printer->ok()) {
    (void)TheState().printer->ClearReceived(1);
  }
}
#else
bool SetUpMicroEnv(std::string &error) {
  State &s = TheState();
  char dirTemplate[] = "/tmp/tandril-bench-micro-XXXXXX";
  if (mkdtemp(dirTemplate) == nullptr) {
    return false;
  }
  s.dir = dirTemplate;
  setenv("TANDRIL_REGISTRY", (s.dir + "/registry.reg").c_str(), 1);
  setenv("TANDRIL_SHM_NAME", ("/tandril-bench-micro-" + std::to_string(getpid())).c_str(), 1);
  error = "built without the virtual printer: its rows are left out";
  RegistrySetup registry;
  registry.ports[0] = s.env.devNull;
  return WriteTextFile(s.dir + "/registry.reg", RegistryText(registry));
}

void TearDownMicroEnv() {}
void ClearPrinterReceived() {}
#endif

}  // namespace tandril::bench
