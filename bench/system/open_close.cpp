// The cost of opening and closing a channel against what an open cannot avoid, done by hand
// on the same port: the database's port for the peripheral, then open + flock + close of the
// device. The difference is the module's own work, the shared port table's edits (each a
// lock, a read and a write of the object) above all; a channel's reads and writes never
// touch the table, so this is the only place its cost shows.
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <algorithm>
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

bool ModulePair(Rig &rig, PeripheralId peripheral) {
  Channel *channel = nullptr;
  if (rig.module.openChannel(peripheral, 0, 0, 0, &channel) != TRX_OK) {
    return false;
  }
  return rig.module.closeChannel(channel) == TRX_OK;
}

bool HandPair(PeripheralId peripheral, const std::string &path) {
  char port[DB_LOCAL_PORT_SIZE] = {};
  std::uint32_t size = sizeof port;
  (void)DBGetLocalPort(peripheral, port, &size);
  const UniqueFd fd(open(path.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC | O_NONBLOCK));
  return fd.valid() && flock(fd.get(), LOCK_EX | LOCK_NB) == 0;
}

}  // namespace

bool MeasureOpenClose(Rig &rig, const Options &options, PeripheralId peripheral,
                      const std::string &path) {
  // The first open settles the port's status request; only later ones are timed.
  if (!ModulePair(rig, peripheral) || !HandPair(peripheral, path)) {
    std::printf("  channel open/close on %s failed\n", path.c_str());
    return false;
  }
  const auto modulePair = [&] { return ModulePair(rig, peripheral); };
  const int calls = CallsPerRound(options.roundMs, 64, 200000, modulePair);
  RoundTimes rounds;
  if (!TimeRounds(
          options.rounds, calls, modulePair, [&] { return HandPair(peripheral, path); }, rounds)) {
    std::printf("  channel open/close on %s failed during a round\n", path.c_str());
    return false;
  }
  const Paired times = SummarizePaired(rounds.moduleUs, rounds.handUs);
  Row row;
  row.measure = "TRXOpenChannel + TRXCloseChannel, " + path;
  row.module = times.module.median;
  row.reference = times.reference.median;
  row.unit = "us/pair";
  row.ratio = times.ratio.median;
  row.goal = "- (module's own cost)";
  row.verdict = Verdict::kInfo;
  row.note = "by hand: DBGetLocalPort + open + flock + close; module's own work " +
             Format(times.module.median - times.reference.median, 2) +
             " us/pair; ratio: median over rounds of module/by-hand within the round (range " +
             FormatRange(times.ratio, 3) + "); times: median of " + std::to_string(options.rounds) +
             " rounds x " + std::to_string(calls) + " pairs; module range " +
             FormatRange(times.module, 2) + ", by hand " + FormatRange(times.reference, 2);
  Emit(row);
  return true;
}

}  // namespace tandril::bench
