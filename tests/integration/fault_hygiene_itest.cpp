// A long run through the real module: thousands of enumerations and of channel cycles on
// the virtual printer. Afterwards the process has exactly the descriptors it had after a
// warm-up, its heap has not grown, and (in the sanitizer build) nothing has leaked.
#include <gtest/gtest.h>
#include <malloc.h>

#include <cstdio>
#include <string>

#include "fault_module.h"

#if defined(__SANITIZE_ADDRESS__)
// The sanitizer's allocator keeps the heap; GCC ships no header for this call.
extern "C" std::size_t __sanitizer_get_current_allocated_bytes();
#endif

namespace tandril::faulttest {
namespace {

constexpr int kWarmUp = 100;
constexpr int kEnumerations = 2000;
constexpr int kChannelCycles = 2000;
// A leak of a few dozen bytes per call over thousands of calls is well past this; the
// database library's caches and the allocator's own bookkeeping stay well below it.
constexpr long kHeapSlackBytes = 256 * 1024;

long HeapInUse() {
#if defined(__SANITIZE_ADDRESS__)
  return static_cast<long>(__sanitizer_get_current_allocated_bytes());
#else
  return static_cast<long>(mallinfo2().uordblks);
#endif
}

using HygieneTest = FaultTest;

TEST_F(HygieneTest, ThousandsOfEnumerationsAndChannelsLeaveNoDescriptorOrMemoryBehind) {
  const std::string models[] = {"Plain One", "Plain Two", "Plain Three"};
  for (int i = 0; i < kPortCount; ++i) {
    ASSERT_TRUE(printer.SetDeviceId(i, "MFG:Other;MDL:" + models[i] + ";CMD:PJL;"));
    ASSERT_TRUE(printer.SetPjl(i, false));
  }
  Child child([&](int toParent) {
    Module module;
    if (!module.Load()) {
      return 2;
    }
    std::vector<PeripheralId> ids;
    // One channel cycle on port i: open, write, read what the printer has queued, close.
    auto cycle = [&](int i) {
      Channel *channel = module.Open(ids[static_cast<std::size_t>(i)]);
      if (channel == nullptr) {
        return false;
      }
      uint32_t count = 0;
      const bool wrote = module.Write(channel, "data", &count) == TRX_OK && count == 4;
      char buffer[4];
      count = sizeof buffer;
      const bool read = module.readChannel(channel, buffer, &count) == TRX_OK && count == 4;
      (void)module.closeChannel(channel);
      return wrote && read;
    };
    int failures = 0;
    for (int round = 0; round < kWarmUp; ++round) {
      ids = module.Enumerate();
      if (ids.size() != kPortCount) {
        return 3;
      }
      (void)printer.QueueBackchannel(round % kPortCount, "back");
      failures += cycle(round % kPortCount) ? 0 : 1;
    }
    const int descriptors = OpenDescriptorCount();
    const long heap = HeapInUse();
    for (int round = 0; round < kEnumerations; ++round) {
      failures += module.Enumerate() == ids ? 0 : 1;
    }
    for (int round = 0; round < kChannelCycles; ++round) {
      (void)printer.QueueBackchannel(round % kPortCount, "back");
      failures += cycle(round % kPortCount) ? 0 : 1;
    }
    Tell(toParent, "failures " + std::to_string(failures));
    Tell(toParent, "descriptors " + std::to_string(OpenDescriptorCount() - descriptors));
    const long growth = HeapInUse() - heap;
    Tell(toParent, std::string("heap ") + (growth <= kHeapSlackBytes ? "kept" : "grew") + " by " +
                       std::to_string(growth));
    Tell(toParent, "entries " + std::to_string(module.Entries().size()));
    return Leaked() ? 9 : 0;
  });
  ASSERT_TRUE(child.started());
  EXPECT_EQ(child.Hear(), "failures 0");
  EXPECT_EQ(child.Hear(), "descriptors 0");
  const std::string heap = child.Hear();
  EXPECT_EQ(heap.rfind("heap kept", 0), 0u) << heap;
  EXPECT_EQ(child.Hear(), "entries 3");
  EXPECT_EQ(child.Wait(), 0) << "9: the sanitizer found a leak";
}

}  // namespace
}  // namespace tandril::faulttest
