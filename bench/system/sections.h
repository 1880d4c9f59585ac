// The system benchmarks, one per concern. Each prints its rows (common/table.h) and
// returns false when it could not measure (the reason is printed).
#pragma once

#include <string>

#include "system/rig.h"

namespace tandril::bench {

struct Options {
  int rounds = 9;         // alternating module/raw rounds per throughput figure
  int waitRuns = 50;      // read waits and stalled writes, each
  int longWaitRuns = 10;  // stalled 2-second writes
  int budgetRuns = 20;    // status budgets: each costs two seconds
  // Read waits against plain ppoll, each side: enough for a p99 that is not just the slowest.
  int ppollRuns = 500;
  double roundMs = 200;  // target length of one throughput round
  bool load = false;     // waits with a busy loop on every core (its rows say "under load")
};

[[nodiscard]] bool RunThroughput(Rig &rig, const Options &options);
// One row of the throughput section: channel open + close of `peripheral`, whose port maps
// to `path`, against the same work by hand.
[[nodiscard]] bool MeasureOpenClose(Rig &rig, const Options &options, PeripheralId peripheral,
                                    const std::string &path);
// The open + close row alone.
[[nodiscard]] bool RunOpenClose(Rig &rig, const Options &options);
[[nodiscard]] bool RunWaits(Rig &rig, const Options &options);
// The read waits against plain ppoll alone, under load with options.load.
[[nodiscard]] bool RunPpollWaits(Rig &rig, const Options &options);
[[nodiscard]] bool RunDiscovery(Rig &rig, const Options &options);
[[nodiscard]] bool RunAllocations(Rig &rig, const Options &options);

}  // namespace tandril::bench
