// The environment the micro benchmarks run in: a registry file of their own mapping LPT1 to
// /dev/null and, when a virtual printer could be mounted, LPT2 to its lp1.
#pragma once

#include <string>

namespace tandril::bench {

struct MicroEnv {
  std::string devNull = "/dev/null";
  std::string printerPort;  // the printer's lp1, empty when none could be mounted
};

// Set up once by main before the benchmarks run.
const MicroEnv &Env();
[[nodiscard]] bool SetUpMicroEnv(std::string &error);
void TearDownMicroEnv();

// Empties what the printer has kept of the bytes written to it.
void ClearPrinterReceived();

}  // namespace tandril::bench
