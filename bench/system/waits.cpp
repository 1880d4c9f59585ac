// How exactly the module waits out its timeouts, and what the waiting costs in CPU.
//
// Each run is one channel call timed on the monotonic clock; lateness is the elapsed time
// minus the nominal timeout (negative: early). CPU is this process's CPU time over the same
// call. The virtual printer runs in processes of its own; its CPU is reported beside.
#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <time.h>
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
#include "system/rig.h"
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

// The thread's scheduler slice set to `ns` (0: left as it was), and put back: the plain
// reference waits with the slice the module takes for its own waits.
class PlainSlice {
 public:
  explicit PlainSlice(std::uint64_t ns) {
    if (syscall(SYS_sched_getattr, 0, &attr_, sizeof attr_, 0) != 0 || attr_.policy != 0) {
      return;
    }
    saved_ = attr_.runtime;
    attr_.runtime = ns;
    attr_.size = sizeof attr_;
    set_ = syscall(SYS_sched_setattr, 0, &attr_, 0) == 0;
  }
  ~PlainSlice() {
    if (set_) {
      attr_.runtime = saved_;
      (void)syscall(SYS_sched_setattr, 0, &attr_, 0);
    }
  }
  PlainSlice(const PlainSlice &) = delete;
  PlainSlice &operator=(const PlainSlice &) = delete;

 private:
  struct {
    std::uint32_t size = 0;
    std::uint32_t policy = 0;
    std::uint64_t flags = 0;
    std::int32_t nice = 0;
    std::uint32_t priority = 0;
    std::uint64_t runtime = 0;
    std::uint64_t deadline = 0;
    std::uint64_t period = 0;
    std::uint32_t utilMin = 0;
    std::uint32_t utilMax = 0;
  } attr_;
  std::uint64_t saved_ = 0;
  bool set_ = false;
};

constexpr std::uint64_t kPlainSliceNs = 100'000;

// The module's 100 ms read wait against a plain C ppoll of 100 ms on the same file (opened
// as the module opens it, with a 100 us scheduler slice), round by round in turn: the FIFO
// shows the waits alone, the virtual printer adds its own FUSE threads' latency.
bool ReadWaitsAgainstPpoll(Rig &rig, const Options &options) {
  const std::string fifo = rig.env.dir() + "/wait.fifo";
  (void)unlink(fifo.c_str());
  if (mkfifo(fifo.c_str(), 0600) != 0) {
    std::printf("  cannot make %s\n", fifo.c_str());
    return false;
  }
  // A writer that never writes: the FIFO has nothing to read and is never hung up.
  const UniqueFd keeper(open(fifo.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC));
  RegistrySetup setup = PrinterPorts(rig);
  setup.ports[2] = fifo;
  if (!keeper.valid() || !WriteRegistry(rig, setup)) {
    std::printf("  cannot map LPT3 to %s\n", fifo.c_str());
    return false;
  }
  struct Target {
    const char *what;
    PeripheralId peripheral;
    std::string path;
  };
  const Target targets[] = {{"FIFO", rig.zeroOnLpt3, fifo},
                            {"virtual printer", rig.plainOnLpt1, rig.printer.DevicePath(0)}};
  bool ok = true;
  for (const Target &t : targets) {
    Channel *channel = nullptr;
    if (rig.module.openChannel(t.peripheral, 0, 0, 0, &channel) != TRX_OK) {
      std::printf("  TRXOpenChannel on the %s failed\n", t.what);
      ok = false;
      continue;
    }
    Drain(rig, channel);
    (void)rig.module.closeChannel(channel);
    std::vector<double> module;
    std::vector<double> plain;
    std::string error;
    for (int i = 0; i < options.ppollRuns && error.empty(); ++i) {
      const bool moduleFirst = i % 2 == 0;
      for (int turn = 0; turn < 2; ++turn) {
        if ((turn == 0) == moduleFirst) {
          if (rig.module.openChannel(t.peripheral, 0, 0, 0, &channel) != TRX_OK) {
            error = "TRXOpenChannel failed";
            break;
          }
          char buffer[64];
          std::uint32_t count = sizeof buffer;
          const std::int64_t start = WallNs();
          const std::uint32_t rc = rig.module.readChannel(channel, buffer, &count);
          const std::int64_t end = WallNs();
          (void)rig.module.closeChannel(channel);
          if (rc != TRX_OK || count != 0) {
            error = "a read with nothing arriving gave rc " + std::to_string(rc);
            break;
          }
          module.push_back(NsToMs(end - start) - kReadNominalMs);
        } else {
          const UniqueFd fd(open(t.path.c_str(), O_RDWR | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
          if (!fd.valid() || flock(fd.get(), LOCK_EX | LOCK_NB) != 0) {
            error = "cannot open " + t.path;
            break;
          }
          pollfd entry{fd.get(), POLLIN, 0};
          const timespec limit{0, static_cast<long>(kReadNominalMs * 1e6)};
          const PlainSlice slice(kPlainSliceNs);
          const std::int64_t start = WallNs();
          const int ready = ppoll(&entry, 1, &limit, nullptr);
          const std::int64_t end = WallNs();
          if (ready != 0) {
            error = "ppoll found something to read on " + t.path;
            break;
          }
          plain.push_back(NsToMs(end - start) - kReadNominalMs);
        }
      }
    }
    if (!error.empty()) {
      std::printf("  %s: %s\n", t.what, error.c_str());
      ok = false;
      continue;
    }
    const Summary ours = Summarize(module);
    const Summary theirs = Summarize(plain);
    Row row;
    row.measure = std::string("wait lateness p99") + g_condition + " vs plain ppoll, " + t.what;
    row.module = ours.p99;
    row.reference = theirs.p99;
    row.unit = "ms late";
    row.ratio = theirs.p99 > 0 ? ours.p99 / theirs.p99 : 0;
    row.goal = "<= 1.00x plain ppoll";
    row.verdict = row.ratio <= 1.0 && ours.min >= 0 ? Verdict::kMet : Verdict::kMissed;
    // Each half of the run on its own: how far the p99 itself moves between like halves.
    const auto half = [](const std::vector<double> &all, bool first) {
      const auto middle = all.begin() + static_cast<std::ptrdiff_t>(all.size() / 2);
      return Summarize(first ? std::vector<double>(all.begin(), middle)
                             : std::vector<double>(middle, all.end()));
    };
    // How many runs were late by more than 1 and 4 ms: the tail's weight, which one slow
    // wake-up moves less than it moves a p99.
    const auto lateBeyond = [](const std::vector<double> &samples, double ms) {
      return std::to_string(
          std::count_if(samples.begin(), samples.end(), [ms](double late) { return late > ms; }));
    };
    const auto describe = [&lateBeyond](const Summary &all, const std::vector<double> &samples,
                                        const Summary &a, const Summary &b) {
      return "min " + Format(all.min, 3) + ", median " + Format(all.median, 3) + ", p90 " +
             Format(all.p90, 3) + ", p99 " + Format(all.p99, 3) + " (halves " + Format(a.p99, 3) +
             ", " + Format(b.p99, 3) + "), max " + Format(all.max, 3) + " ms, late > 1 ms " +
             lateBeyond(samples, 1) + ", > 4 ms " + lateBeyond(samples, 4);
    };
    row.note = std::to_string(ours.n) + " alternating runs each of a 100 ms read, nothing " +
               "arriving (TRXReadChannel of 64 B; ppoll of 100 ms with a 100 us slice): ours " +
               describe(ours, module, half(module, true), half(module, false)) + "; ppoll " +
               describe(theirs, plain, half(plain, true), half(plain, false));
    Emit(row);
  }
  if (!WriteRegistry(rig, PrinterPorts(rig))) {
    return false;
  }
  (void)unlink(fifo.c_str());
  return ok;
}

// The busy loops while options.load asks for them, and the rows' condition to match.
void StartLoad(const Options &options, const char *what, std::optional<BusyLoad> &load) {
  if (options.load) {
    load.emplace(kLoadBoundSeconds);
    g_condition = " under load";
    std::printf("%s, under load (%d busy loops)\n", what, load->loops());
  } else {
    g_condition.clear();
    std::printf("%s\n", what);
  }
}

}  // namespace

bool RunPpollWaits(Rig &rig, const Options &options) {
  std::optional<BusyLoad> load;
  StartLoad(options, "read waits against plain ppoll", load);
  return ReadWaitsAgainstPpoll(rig, options);
}

bool RunWaits(Rig &rig, const Options &options) {
  std::optional<BusyLoad> load;
  StartLoad(options, "timeout precision and CPU while waiting", load);
  bool ok = ReadWaits(rig, options);
  ok = ReadWaitsAgainstPpoll(rig, options) && ok;
  ok = StalledWrites(rig, options.waitRuns, 1) && ok;
  ok = StalledWrites(rig, options.waitRuns, 4) && ok;
  // A long wait shows whether the lateness grows with the timeout.
  ok = StalledWrites(rig, options.longWaitRuns, 40) && ok;
  ok = StatusBudgets(rig, options) && ok;
  return ok;
}

}  // namespace tandril::bench
