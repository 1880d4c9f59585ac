// Channel throughput against plain read(2)/write(2) on the same device file.
//
// Rounds alternate between the module and the raw descriptor (the printer admits one open
// at a time) and swap order every round, so that drift on a shared machine hits both alike.
// Only the transfers are timed; opening, closing and feeding the back channel are not.
// The same comparison on /dev/zero, where a call costs no round trip to another process,
// shows the module's own cost per call without the printer's noise around it.
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "base/unique_fd.h"
#include "common/clock.h"
#include "common/stats.h"
#include "common/table.h"
#include "system/sections.h"

namespace tandril::bench {

namespace {

constexpr double kGoalRatio = 0.95;
// The module's own cost on a call the device serves at once: the smallest calls show it.
constexpr double kOwnCostGoalRatio = 0.9;
constexpr std::size_t kOwnCostGoalSize = 64;
// The back channel is fed in pieces of this size between timed reads.
constexpr std::size_t kFeedBytes = 64 * 1024;
constexpr std::size_t kMaxRoundBytes = 16 * 1024 * 1024;

enum class Direction { kWrite, kRead };
enum class Side { kModule, kRaw };

// What the transfers go to: a peripheral in the database and the device its port maps to.
struct Target {
  std::string label;
  PeripheralId peripheral;
  std::string path;
  bool printer;  // the virtual printer's lp0: its back channel is fed, its intake cleared
};

struct Round {
  bool ok = false;
  std::uint64_t bytes = 0;
  std::int64_t ns = 0;
  std::string error;
};

// One open endpoint: a module channel or a plain descriptor on the same device.
struct Endpoint {
  Side side = Side::kRaw;
  Channel *channel = nullptr;
  UniqueFd fd;
};

bool Open(Rig &rig, const Target &target, Side side, Endpoint &end, std::string &error) {
  end.side = side;
  if (side == Side::kModule) {
    if (rig.module.openChannel(target.peripheral, 0, 0, 0, &end.channel) != TRX_OK) {
      error = "TRXOpenChannel failed";
      return false;
    }
    return true;
  }
  end.fd = UniqueFd(open(target.path.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC));
  if (!end.fd.valid()) {
    error = "open " + target.path + " failed";
    return false;
  }
  return true;
}

void Close(Rig &rig, Endpoint &end) {
  if (end.channel != nullptr) {
    (void)rig.module.closeChannel(end.channel);
  }
  end.fd.reset();
}

// One call; the bytes moved, or -1 on failure.
long Transfer(Rig &rig, const Endpoint &end, Direction direction, char *buffer, std::size_t size) {
  if (end.side == Side::kModule) {
    auto count = static_cast<std::uint32_t>(size);
    const std::uint32_t rc = direction == Direction::kWrite
                                 ? rig.module.writeChannel(end.channel, buffer, &count)
                                 : rig.module.readChannel(end.channel, buffer, &count);
    return rc == TRX_OK ? static_cast<long>(count) : -1;
  }
  const ssize_t n = direction == Direction::kWrite ? write(end.fd.get(), buffer, size)
                                                   : read(end.fd.get(), buffer, size);
  return n;
}

Round RunRound(Rig &rig, const Target &target, Side side, Direction direction, std::size_t size,
               int calls) {
  Round round;
  Endpoint end;
  if (!Open(rig, target, side, end, round.error)) {
    return round;
  }
  std::vector<char> buffer(size, 'b');
  const int callsPerFeed = static_cast<int>(std::max<std::size_t>(1, kFeedBytes / size));
  round.ok = true;
  for (int done = 0; done < calls && round.ok;) {
    const bool feed = target.printer && direction == Direction::kRead;
    const int batch = feed ? std::min(callsPerFeed, calls - done) : calls - done;
    if (feed && !rig.printer.QueueBackchannel(
                    0, std::string(static_cast<std::size_t>(batch) * size, 'r'))) {
      round.ok = false;
      round.error = "cannot feed the back channel";
      break;
    }
    const std::int64_t start = WallNs();
    for (int i = 0; i < batch; ++i) {
      const long moved = Transfer(rig, end, direction, buffer.data(), size);
      if (moved != static_cast<long>(size)) {
        round.ok = false;
        round.error =
            "a call moved " + std::to_string(moved) + " of " + std::to_string(size) + " bytes";
        break;
      }
      round.bytes += size;
    }
    round.ns += WallNs() - start;
    done += batch;
  }
  Close(rig, end);
  if (target.printer) {
    (void)rig.printer.ClearReceived(0);
  }
  return round;
}

double MiBPerSecond(const Round &r) {
  return r.ns > 0
             ? static_cast<double>(r.bytes) / (1024.0 * 1024.0) / (static_cast<double>(r.ns) / 1e9)
             : 0;
}

std::string SizeText(std::size_t size) {
  return size >= 1024 ? std::to_string(size / 1024) + " KiB" : std::to_string(size) + " B";
}

bool Measure(Rig &rig, const Options &options, const Target &target, Direction direction,
             std::size_t size) {
  const char *verb = direction == Direction::kWrite ? "write" : "read";
  // Size the rounds from a short raw warm-up so that each lasts about roundMs.
  const int probeCalls = 64;
  const Round warm = RunRound(rig, target, Side::kRaw, direction, size, probeCalls);
  if (!warm.ok) {
    std::printf("  %s %s: raw warm-up failed: %s\n", verb, SizeText(size).c_str(),
                warm.error.c_str());
    return false;
  }
  const double nsPerCall = static_cast<double>(warm.ns) / probeCalls;
  const int calls = static_cast<int>(std::clamp(options.roundMs * 1e6 / std::max(nsPerCall, 1.0),
                                                64.0, static_cast<double>(kMaxRoundBytes / size)));

  std::vector<double> moduleRates;
  std::vector<double> rawRates;
  for (int r = 0; r < options.rounds; ++r) {
    const Side first = r % 2 == 0 ? Side::kModule : Side::kRaw;
    const Side second = first == Side::kModule ? Side::kRaw : Side::kModule;
    for (Side side : {first, second}) {
      const Round round = RunRound(rig, target, side, direction, size, calls);
      if (!round.ok) {
        std::printf("  %s %s (%s): %s\n", verb, SizeText(size).c_str(),
                    side == Side::kModule ? "module" : "raw", round.error.c_str());
        return false;
      }
      (side == Side::kModule ? moduleRates : rawRates).push_back(MiBPerSecond(round));
    }
  }
  const Paired rates = SummarizePaired(moduleRates, rawRates);
  Row row;
  row.measure = std::string("channel ") + verb + " " + SizeText(size) + "/call, " + target.label;
  row.module = rates.module.median;
  row.reference = rates.reference.median;
  row.unit = "MiB/s";
  row.ratio = rates.ratio.median;
  row.goal = ">= 0.95 of raw";
  row.verdict = row.ratio >= kGoalRatio ? Verdict::kMet : Verdict::kMissed;
  if (!target.printer && size == kOwnCostGoalSize) {
    row.goal = ">= 0.9 of raw (own cost)";
    row.verdict = row.ratio >= kOwnCostGoalRatio ? Verdict::kMet : Verdict::kMissed;
  } else if (!target.printer) {
    row.goal = "- (module's own cost)";
    row.verdict = Verdict::kInfo;
  }
  const auto usPerCall = [size](double mibPerS) {
    return mibPerS > 0 ? static_cast<double>(size) * 1e6 / (mibPerS * 1024 * 1024) : 0;
  };
  row.note = "ratio: median over rounds of module/raw within the round (range " +
             FormatRange(rates.ratio, 3) + "); rates: median of " + std::to_string(options.rounds) +
             " rounds x " + std::to_string(calls) + " calls; per call module " +
             Format(usPerCall(rates.module.median), 3) + " us, raw " +
             Format(usPerCall(rates.reference.median), 3) + " us; module range " +
             FormatRange(rates.module, 1) + ", raw " + FormatRange(rates.reference, 1);
  Emit(row);
  return true;
}

}  // namespace

bool RunThroughput(Rig &rig, const Options &options) {
  std::printf("channel throughput (module through dlopen vs read/write on the same device)\n");
  if (!SetMode(rig, 0, "all")) {
    std::printf("  cannot set write_mode all\n");
    return false;
  }
  const std::size_t sizes[] = {64, 4096, 65536};
  const Target printer{"vprinter", rig.plainOnLpt1, rig.printer.DevicePath(0), true};
  bool ok = true;
  for (Direction direction : {Direction::kWrite, Direction::kRead}) {
    for (std::size_t size : sizes) {
      ok = Measure(rig, options, printer, direction, size) && ok;
    }
  }
  // LPT3 goes to /dev/zero for the while: it takes every write and fills every read at once.
  RegistrySetup zeroPorts = PrinterPorts(rig);
  zeroPorts.ports[2] = "/dev/zero";
  const Target zero{"/dev/zero", rig.zeroOnLpt3, "/dev/zero", false};
  if (!WriteRegistry(rig, zeroPorts)) {
    std::printf("  cannot write the registry\n");
    return false;
  }
  for (Direction direction : {Direction::kWrite, Direction::kRead}) {
    for (std::size_t size : sizes) {
      ok = Measure(rig, options, zero, direction, size) && ok;
    }
  }
  ok = MeasureOpenClose(rig, options, zero.peripheral, zero.path) && ok;
  return WriteRegistry(rig, PrinterPorts(rig)) && ok;
}

bool RunOpenClose(Rig &rig, const Options &options) {
  std::printf("channel open + close (module through dlopen vs the same work by hand)\n");
  RegistrySetup zeroPorts = PrinterPorts(rig);
  zeroPorts.ports[2] = "/dev/zero";
  if (!WriteRegistry(rig, zeroPorts)) {
    std::printf("  cannot write the registry\n");
    return false;
  }
  const bool ok = MeasureOpenClose(rig, options, rig.zeroOnLpt3, "/dev/zero");
  return WriteRegistry(rig, PrinterPorts(rig)) && ok;
}

}  // namespace tandril::bench
