// Heap allocations per channel read and write: the goal is none at all.
#include <cstdio>
#include <cstdlib>
#include <string>

#include "common/table.h"
#include "system/alloc_counter.h"
#include "system/sections.h"
#include "tandril/peridb.h"

namespace tandril::bench {

namespace {

constexpr int kCalls = 1000;
constexpr int kWaitCalls = 5;  // calls that wait out a timeout: 100 ms or 50 ms each

struct Case {
  std::string what;
  int calls;
  std::uint64_t allocations;
};

// The allocations made by up to `calls` runs of `call`, which says whether its call behaved:
// the runs stop at the first that did not, and `ok` turns false. Counted apart from the
// Case built from it, whose label may allocate.
template <typename Call>
std::uint64_t AllocationsOf(int calls, bool &ok, const Call &call) {
  StartCountingAllocations();
  for (int i = 0; ok && i < calls; ++i) {
    ok = call();
  }
  return StopCountingAllocations();
}

void EmitCase(const Case &c) {
  Row row;
  row.measure = "heap allocations per " + c.what;
  row.module = static_cast<double>(c.allocations) / c.calls;
  row.reference = 0;
  row.unit = "allocs";
  row.ratio = row.module;
  row.goal = "zero";
  row.verdict = c.allocations == 0 ? Verdict::kMet : Verdict::kMissed;
  row.note =
      std::to_string(c.allocations) + " allocations over " + std::to_string(c.calls) + " calls";
  Emit(row);
}

// The counter sees allocations in libraries loaded after start-up, or this section
// would report zero for the wrong reason: the database allocates its list.
bool CounterWorks() {
  StartCountingAllocations();
  void *volatile own = std::malloc(16);
  std::free(own);
  const std::uint64_t local = StopCountingAllocations();
  StartCountingAllocations();
  (void)DBGetList(DB_LIST_ALL);
  const std::uint64_t library = StopCountingAllocations();
  if (local == 0 || library == 0) {
    std::printf("  the allocation counter does not see allocations (own %llu, library %llu)\n",
                static_cast<unsigned long long>(local), static_cast<unsigned long long>(library));
    return false;
  }
  return true;
}

}  // namespace

bool RunAllocations(Rig &rig, const Options &) {
  std::printf("heap allocations per channel call\n");
  if (!CounterWorks() || !SetMode(rig, 0, "all")) {
    return false;
  }
  Channel *channel = nullptr;
  if (rig.module.openChannel(rig.plainOnLpt1, 0, 0, 0, &channel) != TRX_OK) {
    std::printf("  TRXOpenChannel failed\n");
    return false;
  }
  char buffer[64] = {};
  bool ok = true;

  const std::uint64_t writesCount = AllocationsOf(kCalls, ok, [&] {
    std::uint32_t count = sizeof buffer;
    return rig.module.writeChannel(channel, buffer, &count) == TRX_OK && count == sizeof buffer;
  });
  const Case writes{"64 B write", kCalls, writesCount};

  ok = rig.printer.QueueBackchannel(0, std::string(sizeof buffer * kCalls, 'r')) && ok;
  const std::uint64_t readsCount = AllocationsOf(kCalls, ok, [&] {
    std::uint32_t count = sizeof buffer;
    return rig.module.readChannel(channel, buffer, &count) == TRX_OK && count == sizeof buffer;
  });
  const Case reads{"64 B read", kCalls, readsCount};

  const std::uint64_t waitsCount = AllocationsOf(kWaitCalls, ok, [&] {
    std::uint32_t count = sizeof buffer;
    return rig.module.readChannel(channel, buffer, &count) == TRX_OK && count == 0;
  });
  const Case waits{"read waiting out 100 ms", kWaitCalls, waitsCount};
  (void)rig.module.closeChannel(channel);

  ok = SetMode(rig, 0, "stall") && ok;
  ok = rig.module.openChannel(rig.plainOnLpt1, 0, 0, 0, &channel) == TRX_OK && ok;
  const std::uint64_t stallsCount = AllocationsOf(kWaitCalls, ok, [&] {
    std::uint32_t count = 1;
    return rig.module.writeChannel(channel, buffer, &count) == TRX_OK && count == 0;
  });
  const Case stalls{"write stalling 50 ms", kWaitCalls, stallsCount};
  if (channel != nullptr) {
    (void)rig.module.closeChannel(channel);
  }
  ok = SetMode(rig, 0, "all") && ok;
  (void)rig.printer.ClearReceived(0);
  if (!ok) {
    std::printf("  a channel call misbehaved while counting\n");
    return false;
  }
  for (const Case &c : {writes, reads, waits, stalls}) {
    EmitCase(c);
  }
  return true;
}

}  // namespace tandril::bench
