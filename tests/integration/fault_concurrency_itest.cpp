// Two processes that enumerate and open channels at the same time on one shared table and
// one database, against the rule that the host serialises them. Nothing crashes or leaks,
// every printer ends registered exactly once, every byte a channel says it wrote arrived,
// the status request went out once, and every call's outcome is one a serial order gives:
// a port is found, or it was held by the other process at that moment.
#include <gtest/gtest.h>
#include <pthread.h>

#include <map>
#include <set>
#include <string>

#include "fault_module.h"
#include "port/status_request.h"
#include "support/shared_memory.h"

namespace tandril::faulttest {
namespace {

constexpr int kProcesses = 2;
constexpr int kRounds = 1000;
const std::string kModels[kPortCount] = {"ZQ Marlin", "Plain Two", "Plain Three"};

// In memory shared with the children.
struct Shared {
  pthread_barrier_t start;
  struct PerProcess {
    int loaded;
    int reports[kPortCount + 1];    // how often each port's identifier was reported
    PeripheralId idOf[kPortCount];  // the identifier seen for each port
    int unknownReports;             // identifiers that belong to no port
    int written[kPortCount];        // channel writes that reported the whole marker
    int shortWrites;                // writes that reported fewer bytes
    int descriptorGrowth;
    int leaked;
  } process[kProcesses];
};

std::string Marker(int process) {
  return std::string("<p") + static_cast<char>('0' + process) + ">";
}

using ConcurrencyFaultTest = FaultTest;

TEST_F(ConcurrencyFaultTest, UnserialisedProcessesLoseNothingAndEndInASerialOutcome) {
  for (int i = 0; i < kPortCount; ++i) {
    ASSERT_TRUE(printer.SetDeviceId(i, "MFG:ZQ;MDL:" + kModels[i] + ";CMD:PJL;"));
    ASSERT_TRUE(printer.SetPjl(i, false));
  }
  auto *shared = testsupport::MapShared<Shared>();
  ASSERT_NE(shared, nullptr);
  ASSERT_EQ(testsupport::InitSharedBarrier(shared->start, kProcesses), 0);

  auto body = [&](int p) {
    return [&, p](int) {
      Shared::PerProcess &mine = shared->process[p];
      Module module;
      mine.loaded = module.Load() ? 1 : 0;
      pthread_barrier_wait(&shared->start);
      if (mine.loaded == 0) {
        return 2;
      }
      // Which port an identifier stands for: the database says, through the module's own
      // database library.
      std::map<PeripheralId, int> portOf;
      int descriptors = -1;
      for (int round = 0; round < kRounds; ++round) {
        const std::vector<PeripheralId> found = module.Enumerate();
        if (round == 0) {
          descriptors = OpenDescriptorCount();  // the database and the table are open now
        }
        for (const PeripheralId id : found) {
          if (portOf.count(id) == 0) {
            for (const Entry &entry : module.Entries()) {
              if (entry.id == id && entry.port.size() == 4 && entry.port[3] >= '1' &&
                  entry.port[3] <= '3' && entry.name == kModels[entry.port[3] - '1']) {
                portOf[id] = entry.port[3] - '1';
              }
            }
          }
          const auto known = portOf.find(id);
          if (known == portOf.end()) {
            ++mine.unknownReports;
            continue;
          }
          ++mine.reports[known->second];
          mine.idOf[known->second] = id;
          // The other process may hold the port now: then the open fails, as it would
          // in a serial order with the other's channel open.
          if (Channel *channel = module.Open(id)) {
            uint32_t count = 0;
            const std::string marker = Marker(p);
            if (module.Write(channel, marker, &count) == TRX_OK && count == marker.size()) {
              ++mine.written[known->second];
            } else {
              ++mine.shortWrites;
            }
            (void)module.closeChannel(channel);
          }
        }
      }
      mine.descriptorGrowth = OpenDescriptorCount() - descriptors;
      mine.leaked = Leaked() ? 1 : 0;
      return 0;
    };
  };
  {
    Child first(body(0));
    Child second(body(1));
    ASSERT_TRUE(first.started());
    ASSERT_TRUE(second.started());
    EXPECT_EQ(first.Wait(), 0);
    EXPECT_EQ(second.Wait(), 0);
  }

  std::set<PeripheralId> ids;
  for (int p = 0; p < kProcesses; ++p) {
    SCOPED_TRACE("process " + std::to_string(p));
    const Shared::PerProcess &mine = shared->process[p];
    EXPECT_EQ(mine.loaded, 1);
    EXPECT_EQ(mine.unknownReports, 0) << "reported an identifier no printer has";
    EXPECT_EQ(mine.shortWrites, 0) << "a write on an open channel did not go out whole";
    EXPECT_EQ(mine.descriptorGrowth, 0);
    EXPECT_EQ(mine.leaked, 0);
    for (int i = 0; i < kPortCount; ++i) {
      // Some rounds may find the port held by the other; never all of them.
      EXPECT_GT(mine.reports[i], 0) << "port " << i << " was never found";
      ids.insert(mine.idOf[i]);
    }
    // Each byte a channel wrote arrived, and no one else's came in between.
    int arrived = 0;
    for (int i = 0; i < kPortCount; ++i) {
      arrived += Occurrences(printer.Received(i), Marker(p));
    }
    int written = 0;
    for (const int n : mine.written) {
      written += n;
    }
    EXPECT_EQ(arrived, written);
  }
  // One identifier per printer, the same in both processes.
  EXPECT_EQ(ids.size(), static_cast<std::size_t>(kPortCount));
  EXPECT_EQ(Occurrences(printer.Received(0), kStatusRequest), 1)
      << "the status request went out other than once";

  // Afterwards, serially: exactly one registration per printer, no slot left held, and a
  // fresh process finds all three.
  Child after([&](int toParent) {
    Module module;
    if (!module.Load()) {
      return 2;
    }
    testsupport::Tell(toParent, "found " + std::to_string(module.Enumerate().size()));
    // In port order: which process registered which printer first is up to the race.
    const std::vector<Entry> entries = module.Entries();
    std::set<std::string> pairs;
    for (const Entry &entry : entries) {
      pairs.insert(entry.port + "=" + entry.name + ";");
    }
    std::string text = std::to_string(entries.size()) + " ";
    for (const std::string &pair : pairs) {
      text += pair;
    }
    testsupport::Tell(toParent, text);
    return 0;
  });
  ASSERT_TRUE(after.started());
  EXPECT_EQ(after.Hear(), "found 3");
  EXPECT_EQ(after.Hear(), "3 LPT1=ZQ Marlin;LPT2=Plain Two;LPT3=Plain Three;");
  EXPECT_EQ(after.Wait(), 0);
  pthread_barrier_destroy(&shared->start);
  testsupport::UnmapShared(shared);
}

}  // namespace
}  // namespace tandril::faulttest
