// The cost of one enumeration against the work it cannot avoid, done by hand on the same
// ports and the same database: read the settings file once, fetch the database list, and
// per port open + flock + device-ID ioctl + close, then DBAddEntry for what was found.
#include <fcntl.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <string>
#include <vector>

#include "base/unique_fd.h"
#include "common/clock.h"
#include "common/paired_rounds.h"
#include "common/stats.h"
#include "common/table.h"
#include "system/sections.h"
#include "tandril/peridb.h"

namespace tandril::bench {

namespace {

constexpr double kGoalRatio = 2.0;
// The printer-class driver's device-ID request, with the reply capacity in the size field.
constexpr unsigned long kDeviceIdRequest = _IOC(_IOC_READ, 'P', 1, 1024);

constexpr std::array<const char *, 3> kModels = {"Bench Laser 1", "Bench Laser 2", "Bench Laser 3"};
constexpr std::array<const char *, 3> kPortNames = {"LPT1", "LPT2", "LPT3"};

int reported = 0;
int32_t CountReport(PeripheralId id) {
  reported += id != 0 ? 1 : 0;
  return 1;
}

struct Scene {
  std::string name;
  RegistrySetup registry;
  int expected = 0;  // peripherals each enumeration must report
};

// The by-hand enumeration; how many ports gave a device ID.
int ByHand(const std::string &registryPath, const std::array<std::string, 3> &paths) {
  char text[4096];
  if (const UniqueFd fd(open(registryPath.c_str(), O_RDONLY | O_CLOEXEC)); fd.valid()) {
    while (read(fd.get(), text, sizeof text) > 0) {
    }
  }
  (void)DBGetList(DB_LIST_ALL);
  int found = 0;
  for (std::size_t i = 0; i < paths.size(); ++i) {
    UniqueFd fd(open(paths[i].c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC | O_NONBLOCK));
    if (!fd.valid()) {
      continue;
    }
    char id[1024] = {};
    const bool locked = flock(fd.get(), LOCK_EX | LOCK_NB) == 0;
    const bool answered = locked && ioctl(fd.get(), kDeviceIdRequest, id) == 0;
    fd.reset();  // released before the database write, as the module does
    if (answered) {
      ++found;
      (void)DBAddEntry(0, kModels[i], kPortNames[i], "Tandril");
    }
  }
  return found;
}

bool MeasureScene(Rig &rig, const Options &options, const Scene &scene) {
  if (!WriteRegistry(rig, scene.registry)) {
    std::printf("  cannot write the registry\n");
    return false;
  }
  const auto moduleCall = [&]() {
    reported = 0;
    (void)rig.module.enumPeripherals(CountReport, TRX_TRANSPORT_NAME, nullptr, 1);
    return reported;
  };
  const auto handCall = [&]() { return ByHand(rig.env.registryPath(), scene.registry.ports); };
  // Both must see what the scene holds, or the comparison means nothing.
  if (const int m = moduleCall(); m != scene.expected) {
    std::printf("  %s: the module reported %d peripherals, expected %d\n", scene.name.c_str(), m,
                scene.expected);
    return false;
  }
  if (const int h = handCall(); h != scene.expected) {
    std::printf("  %s: by hand found %d device IDs, expected %d\n", scene.name.c_str(), h,
                scene.expected);
    return false;
  }
  const int calls = CallsPerRound(options.roundMs, 8, 100000, moduleCall);
  RoundTimes rounds;
  // Both were checked above; the counts of the timed calls do not matter.
  const auto moduleOnly = [&] {
    (void)moduleCall();
    return true;
  };
  const auto handOnly = [&] {
    (void)handCall();
    return true;
  };
  (void)TimeRounds(options.rounds, calls, moduleOnly, handOnly, rounds);
  const Paired times = SummarizePaired(rounds.moduleUs, rounds.handUs);
  Row row;
  row.measure = "TRXEnumPeripherals, " + scene.name;
  row.module = times.module.median;
  row.reference = times.reference.median;
  row.unit = "us/call";
  row.ratio = times.ratio.median;
  row.goal = "<= 2x by hand";
  row.verdict = row.ratio <= kGoalRatio ? Verdict::kMet : Verdict::kMissed;
  row.note = "ratio: median over rounds of module/by-hand within the round (range " +
             FormatRange(times.ratio, 3) + "); times: median of " + std::to_string(options.rounds) +
             " rounds x " + std::to_string(calls) + " calls (rescan, null filter); module range " +
             FormatRange(times.module, 1) + ", by hand " + FormatRange(times.reference, 1);
  Emit(row);
  return true;
}

}  // namespace

bool RunDiscovery(Rig &rig, const Options &options) {
  std::printf("discovery cost (module vs the same system calls and database writes by hand)\n");
  Scene empty{"no device on any port", {}, 0};
  for (std::size_t i = 0; i < 3; ++i) {
    empty.registry.ports[i] = rig.env.dir() + "/missing-lp" + std::to_string(i);
  }
  Scene three{"3 printers, unlisted models", PrinterPorts(rig), 3};
  for (int i = 0; i < 3; ++i) {
    const std::string id = std::string("MFG:Bench;CMD:PJL,PCL,PCLXL;MDL:") +
                           kModels[static_cast<std::size_t>(i)] + ";CLS:PRINTER;";
    if (!rig.printer.SetDeviceId(i, id) || !rig.printer.SetPresent(i, true) ||
        !SetMode(rig, i, "all")) {
      std::printf("  cannot set up lp%d\n", i);
      return false;
    }
  }
  bool ok = MeasureScene(rig, options, empty);
  ok = MeasureScene(rig, options, three) && ok;
  // Later sections expect the printer's ports again.
  return WriteRegistry(rig, PrinterPorts(rig)) && ok;
}

}  // namespace tandril::bench
