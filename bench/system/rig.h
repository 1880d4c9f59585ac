// What every system benchmark stands on: a mounted virtual printer, an environment of its
// own (registry file, database, port table), the real module loaded with dlopen, and two
// registered peripherals.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "common/module_loader.h"
#include "common/registry_text.h"
#include "support/vprinter_mount.h"

namespace tandril::bench {

// Names in the database. The first is not a listed model, so opening it sends no status
// request; the second is, so every open of it against a failing port spends the budget.
inline constexpr const char *kPlainModel = "Bench Laser 1";
inline constexpr const char *kListedModel = "ZQ Marlin";
// On LPT3 while it maps to /dev/zero (throughput without the printer).
inline constexpr const char *kZeroModel = "Bench Zero";

struct Rig {
  testsupport::VPrinterMount printer;
  testsupport::TestEnvironment env;
  host::Module module;
  PeripheralId plainOnLpt1 = 0;
  PeripheralId listedOnLpt2 = 0;
  PeripheralId zeroOnLpt3 = 0;
};

// Mounts, loads and registers. False with the reason in `error`.
[[nodiscard]] bool SetUpRig(Rig &rig, std::string &error);

// Rewrites the registry file.
[[nodiscard]] bool WriteRegistry(const Rig &rig, const RegistrySetup &setup);

// The Ports map that points LPT1..LPT3 at the printer's lp0..lp2.
RegistrySetup PrinterPorts(const Rig &rig);

// Sets a write mode ("all", "stall", "fail", ...) and checks that it took.
[[nodiscard]] bool SetMode(const Rig &rig, int index, std::string_view mode);

// CPU time used so far by the virtual printer's processes, in nanoseconds (clock-tick
// resolution: only good over long windows). -1 when it cannot be found.
std::int64_t PrinterCpuNs(const Rig &rig);

}  // namespace tandril::bench
