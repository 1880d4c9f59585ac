/*
 * Holds one process-wide environment for the benchmarks, built on first use. SetUpMicroEnv has to
 * run first: it mounts the printer and writes the registry file that maps the ports, and its
 * result tells only whether that file was written. Env and ClearPrinterReceived then read the
 * shared state until TearDownMicroEnv releases it.
 */
#include "micro/micro_env.h"

#include <memory>
#include <string>

#include "common/registry_text.h"
#include "support/vprinter_mount.h"

namespace tandril::bench {

namespace {

struct State {
  MicroEnv env;
  std::unique_ptr<testsupport::TestEnvironment> testEnv;
  std::unique_ptr<testsupport::VPrinterMount> printer;
};

State &TheState() {
  static State state;
  return state;
}

}  // namespace

const MicroEnv &Env() {
  return TheState().env;
}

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
    // Not a failure: printerPort stays empty, which the printer benchmarks take as the sign to
    // skip themselves.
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

}  // namespace tandril::bench
