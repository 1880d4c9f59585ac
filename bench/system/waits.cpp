// How exactly the module waits out its timeouts, and what the waiting costs in CPU.
//
// Each run is one channel call timed on the monotonic clock; lateness is the elapsed time
// minus the nominal timeout (negative: early). CPU is this process's CPU time over the same
// call. The virtual printer runs in processes of its own; its CPU is reported beside.
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include "base/unique_fd.h"
#include "common/clock.h"
#include "common/stats.h"
#include "common/table.h"
#include "system/busy_load.h"
#include "system/sections.h"

namespace tandril::bench {

namespace {

constexpr double kLateGoalMs = 2.0;
constexpr double kCpuGoal = 0.01;
constexpr double kReadNominalMs = 100;
constexpr double kWriteMsPerByte = 50;
constexpr double kBudgetMs = 2000;
// The busy loops outlive no run of the section by much, even if it is never stopped.
constexpr int kLoadBoundSeconds = 300;

// " under load" while the busy loops run, so that the rows say which they are.
std::string g_condition;

struct Samples {
  std::vector<double> latenessMs;
  // Lateness plus the sub-millisecond phase of the clock when the call began: what the
  // lateness would be on a timer that starts on a millisecond tick.
  std::vector<double> tickAlignedMs;
  std::int64_t wallNs = 0;
  std::int64_t cpuNs = 0;
  std::int64_t printerCpuNs = -1;
  std::string error;
};

double CpuShare(const Samples &s) {
  return s.wallNs > 0 ? static_cast<double>(s.cpuNs) / static_cast<double>(s.wallNs) : 0;
}

// Runs `call` `runs` times; it returns false (with the reason) when the call misbehaved.
template <typename Call>
Samples Time(Rig &rig, int runs, double nominalMs, Call call) {
  Samples s;
  const std::int64_t printerStart = PrinterCpuNs(rig);
  for (int i = 0; i < runs; ++i) {
    const std::int64_t wall0 = WallNs();
    const std::int64_t cpu0 = CpuNs();
    const bool ok = call(s.error);
    const std::int64_t cpu1 = CpuNs();
    const std::int64_t wall1 = WallNs();
    if (!ok) {
      s.latenessMs.clear();
      return s;
    }
    s.latenessMs.push_back(NsToMs(wall1 - wall0) - nominalMs);
    s.tickAlignedMs.push_back(s.latenessMs.back() + NsToMs(wall0 % 1'000'000));
    s.wallNs += wall1 - wall0;
    s.cpuNs += cpu1 - cpu0;
  }
  const std::int64_t printerEnd = PrinterCpuNs(rig);
  if (printerStart >= 0 && printerEnd >= 0) {
    s.printerCpuNs = printerEnd - printerStart;
  }
  return s;
}

void EmitLateness(const std::string &what, double nominalMs, const Samples &s,
                  const std::string &extra = "") {
  const Summary late = Summarize(s.latenessMs);
  Row row;
  row.measure = what + " lateness p99" + g_condition;
  row.module = late.p99;
  row.reference = 0;
  row.unit = "ms late";
  row.ratio = (nominalMs + late.p99) / nominalMs;
  row.goal = "p99 <= +2 ms, never early";
  row.verdict = late.p99 <= kLateGoalMs && late.min >= 0 ? Verdict::kMet : Verdict::kMissed;
  row.note = std::to_string(late.n) + " runs, nominal " + Format(nominalMs, 0) +
             " ms: lateness min " + Format(late.min, 3) + ", median " + Format(late.median, 3) +
             ", p99 " + Format(late.p99, 3) + ", max " + Format(late.max, 3) +
             " ms; ratio = p99 elapsed / nominal" + extra;
  Emit(row);
}

void EmitCpu(const std::string &what, const Samples &s, bool spinsByDesign,
             const std::string &extra = "") {
  Row row;
  row.measure = "CPU during " + what + g_condition;
  row.module = NsToMs(s.cpuNs);
  row.reference = NsToMs(s.wallNs);
  row.unit = "ms cpu/wall";
  row.ratio = CpuShare(s);
  if (spinsByDesign) {
    row.goal = "none: retries at once";
    row.verdict = Verdict::kInfo;
  } else {
    row.goal = "< 1% of wall";
    row.verdict = row.ratio < kCpuGoal ? Verdict::kMet : Verdict::kMissed;
  }
  row.note = "this process " + Format(100 * row.ratio, 3) + "% over " +
             std::to_string(s.latenessMs.size()) + " calls";
  if (s.printerCpuNs >= 0) {
    row.note +=
        "; the virtual printer meanwhile " +
        Format(100.0 * static_cast<double>(s.printerCpuNs) / static_cast<double>(s.wallNs), 2) +
        "% (clock ticks)";
  }
  row.note += extra;
  Emit(row);
}

// Drains whatever the back channel still holds, so that the timed reads find nothing.
void Drain(Rig &rig, Channel *channel) {
  char buffer[4096];
  for (int i = 0; i < 64; ++i) {
    std::uint32_t count = sizeof buffer;
    if (rig.module.readChannel(channel, buffer, &count) != TRX_OK || count == 0) {
      return;
    }
  }
}

bool ReadWaits(Rig &rig, const Options &options) {
  Channel *channel = nullptr;
  if (rig.module.openChannel(rig.plainOnLpt1, 0, 0, 0, &channel) != TRX_OK) {
    std::printf("  TRXOpenChannel failed\n");
    return false;
  }
  Drain(rig, channel);
  char buffer[64];
  const Samples s = Time(rig, options.waitRuns, kReadNominalMs, [&](std::string &error) {
    std::uint32_t count = sizeof buffer;
    const std::uint32_t rc = rig.module.readChannel(channel, buffer, &count);
    if (rc != TRX_OK || count != 0) {
      error = "read with nothing arriving gave rc " + std::to_string(rc) + ", count " +
              std::to_string(count);
      return false;
    }
    return true;
  });
  (void)rig.module.closeChannel(channel);
  if (s.latenessMs.empty()) {
    std::printf("  read wait: %s\n", s.error.c_str());
    return false;
  }
  EmitLateness("read, nothing arriving (64 B asked)", kReadNominalMs, s);
  EmitCpu("100 ms read wait", s, false);
  return true;
}

bool StalledWrites(Rig &rig, int runs, std::uint32_t bytes) {
  if (!SetMode(rig, 0, "stall")) {
    std::printf("  cannot set write_mode stall\n");
    return false;
  }
  Channel *channel = nullptr;
  if (rig.module.openChannel(rig.plainOnLpt1, 0, 0, 0, &channel) != TRX_OK) {
    std::printf("  TRXOpenChannel failed\n");
    return false;
  }
  const std::vector<char> buffer(bytes, 'w');
  const double nominal = kWriteMsPerByte * bytes;
  const Samples s = Time(rig, runs, nominal, [&](std::string &error) {
    std::uint32_t count = bytes;
    const std::uint32_t rc = rig.module.writeChannel(channel, buffer.data(), &count);
    if (rc != TRX_OK || count != 0) {
      error = "stalled write gave rc " + std::to_string(rc) + ", count " + std::to_string(count);
      return false;
    }
    return true;
  });
  (void)rig.module.closeChannel(channel);
  const bool restored = SetMode(rig, 0, "all");
  (void)rig.printer.ClearReceived(0);
  if (s.latenessMs.empty()) {
    std::printf("  stalled write: %s\n", s.error.c_str());
    return false;
  }
  const std::string what = "stalled write of " + std::to_string(bytes) + " B";
  EmitLateness(what, nominal, s);
  EmitCpu(what + " (" + Format(nominal, 0) + " ms)", s, false);
  return restored;
}

// Open and close of the plain peripheral: what an open costs without a status request.
double MedianOpenMs(Rig &rig, int runs) {
  std::vector<double> ms;
  for (int i = 0; i < runs; ++i) {
    Channel *channel = nullptr;
    const std::int64_t start = WallNs();
    const std::uint32_t rc = rig.module.openChannel(rig.plainOnLpt1, 0, 0, 0, &channel);
    ms.push_back(NsToMs(WallNs() - start));
    if (rc == TRX_OK) {
      (void)rig.module.closeChannel(channel);
    }
  }
  return Summarize(ms).median;
}

// Microseconds one failing write(2) takes on the printer's lp1, by hand: what each retry
// within the budget costs at least. -1 when the device cannot be opened.
double FailingWriteUs(Rig &rig) {
  constexpr int kWrites = 2000;
  const UniqueFd fd(open(rig.printer.DevicePath(1).c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC));
  if (!fd.valid()) {
    return -1;
  }
  const char byte = 0;
  const std::int64_t start = WallNs();
  for (int i = 0; i < kWrites; ++i) {
    (void)!write(fd.get(), &byte, 1);
  }
  return static_cast<double>(WallNs() - start) / 1e3 / kWrites;
}

bool StatusBudgets(Rig &rig, const Options &options) {
  if (!SetMode(rig, 1, "fail")) {
    std::printf("  cannot set write_mode fail\n");
    return false;
  }
  // The listed model's request never goes out whole against a failing port, so it stays
  // owed and every open spends the whole budget again.
  const Samples s = Time(rig, options.budgetRuns, kBudgetMs, [&](std::string &error) {
    Channel *channel = nullptr;
    const std::uint32_t rc = rig.module.openChannel(rig.listedOnLpt2, 0, 0, 0, &channel);
    if (rc != TRX_OK) {
      error = "open of a listed model on a failing port gave rc " + std::to_string(rc);
      return false;
    }
    (void)rig.module.closeChannel(channel);
    return true;
  });
  const double failingUs = FailingWriteUs(rig);
  const bool restored = SetMode(rig, 1, "all");
  if (s.latenessMs.empty()) {
    std::printf("  status budget: %s\n", s.error.c_str());
    return false;
  }
  const double openMs = MedianOpenMs(rig, 20);
  // The budget runs on the millisecond tick counter: a start late in a millisecond shortens
  // it by up to that fraction. Set beside the raw lateness, that shows where earliness
  // comes from.
  const Summary aligned = Summarize(s.tickAlignedMs);
  EmitLateness("status budget, failing port (TRXOpenChannel)", kBudgetMs, s,
               "; includes the open itself (" + Format(openMs, 3) +
                   " ms median open+close without a request); lateness plus the clock's "
                   "sub-ms phase at the call: min " +
                   Format(aligned.min, 3) + ", max " + Format(aligned.max, 3) + " ms");
  EmitCpu("status budget retries", s, true,
          "; one failing write(2) by hand takes " + Format(failingUs, 1) + " us, so about " +
              Format(failingUs > 0 ? kBudgetMs * 1e3 / failingUs : 0, 0) +
              " write attempts fill one budget");
  return restored;
}

}  // namespace

bool RunWaits(Rig &rig, const Options &options) {
  std::optional<BusyLoad> load;
  if (options.load) {
    load.emplace(kLoadBoundSeconds);
    g_condition = " under load";
    std::printf("timeout precision and CPU while waiting, under load (%d busy loops)\n",
                load->loops());
  } else {
    g_condition.clear();
    std::printf("timeout precision and CPU while waiting\n");
  }
  bool ok = ReadWaits(rig, options);
  ok = StalledWrites(rig, options.waitRuns, 1) && ok;
  ok = StalledWrites(rig, options.waitRuns, 4) && ok;
  // A long wait shows whether the lateness grows with the timeout.
  ok = StalledWrites(rig, options.longWaitRuns, 40) && ok;
  ok = StatusBudgets(rig, options) && ok;
  return ok;
}

}  // namespace tandril::bench
