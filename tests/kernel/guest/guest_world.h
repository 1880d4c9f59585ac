// What every guest test shares: the module's settings (registry file, database, shared
// table) in a temporary directory, the real module loaded with dlopen, the ports it maps,
// and the figures the host-side runner picks out of the console.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "module_under_test.h"
#include "tandril/transport.h"

namespace tandril::kerneltest {

// LPT1 is the USB printer (usblp), LPT2 the parallel port (lp).
inline constexpr const char *kUsbPort = "LPT1";
inline constexpr const char *kParallelPort = "LPT2";

// The 92-byte status request, as a listed model receives it.
inline const std::string kStatusRequest =
    "\x1b%-12345X@PJL INFO STATUS\n@PJL USTATUS DEVICE=ON\n@PJL USTATUS PAGE=ON\n"
    "@PJL USTATUS TIMED=30\n";

struct GuestWorld {
  std::string dir;
  testsupport::ModuleUnderTest *module = nullptr;
};

// Set up once by the test program's main before any test runs.
GuestWorld &World();
bool SetUpWorld(std::string &error);

// Enumerates through the module; the identifiers the callback saw, in order.
std::vector<PeripheralId> Enumerate(const char *filter, uint32_t rescan);

// Software emulation runs the guest many times slower than a machine: generous bounds on
// every real-time check.
inline constexpr double kSlackMs = 400;

// Reads `reads` times from a channel nothing arrives on: each must succeed with count 0,
// 100 ms after it began (less than kSlackMs late). The least and the most lateness seen.
struct Lateness {
  double minMs;
  double maxMs;
};
Lateness ExpectEmptyReads(Channel *channel, int reads);

// One "KFIG name value unit" line on the console for the host-side runner to report.
void Figure(std::string_view name, double value, std::string_view unit);

// Milliseconds since `start` on the monotonic clock.
double MsSince(std::chrono::steady_clock::time_point start);

// Every byte value in turn, `count` bytes, starting at `first`.
std::string BytePattern(std::size_t count, unsigned first = 0);

}  // namespace tandril::kerneltest
