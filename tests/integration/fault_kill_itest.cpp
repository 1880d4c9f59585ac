// A process killed while it holds a channel, through the real module: while it lives, others
// can neither probe nor open its port; once it is gone, another process's enumeration and
// channel open work and the slot it left behind is freed.
#include <gtest/gtest.h>
#include <signal.h>

#include <string>

#include "fault_module.h"

namespace tandril::faulttest {
namespace {

// A pipe the parent uses to let a child go on, one byte a step.
struct Go {
  int fds[2] = {-1, -1};
  Go() { (void)!pipe(fds); }
  ~Go() {
    close(fds[0]);
    close(fds[1]);
  }
  void Send() const { (void)!write(fds[1], "g", 1); }
  bool Await() const {
    char byte = 0;
    return read(fds[0], &byte, 1) == 1;
  }
};

using KillTest = FaultTest;

TEST_F(KillTest, AKilledHoldersPortIsFreedForTheNextProcess) {
  ASSERT_TRUE(OnePlainPrinter(printer));
  ASSERT_TRUE(printer.SetPjl(0, false));
  const std::string shm = env.shmName();
  Go whileHeld, afterKill;

  // The other process attaches first and stays, so the table outlives the holder.
  Child other([&](int toParent) {
    Module module;
    if (!module.Load()) {
      return 2;
    }
    (void)module.Enumerate("LPT2");
    const int descriptors = OpenDescriptorCount();
    Tell(toParent, "attached");
    if (!whileHeld.Await()) {
      return 3;
    }
    Tell(toParent, "held: found " + std::to_string(module.Enumerate("LPT1").size()));
    Tell(toParent, "held: opened " + std::to_string(module.Open(1) != nullptr));
    if (!afterKill.Await()) {
      return 4;
    }
    const std::vector<PeripheralId> found = module.Enumerate("LPT1");
    Tell(toParent, "gone: found " + std::to_string(found.size()));
    const std::optional<posix::SharedTable> table = ReadSharedTable(shm);
    Tell(toParent, "gone: slot in use " + std::to_string(table ? table->ports.slots[0].inUse : 99) +
                       " holder " + std::to_string(table ? table->ports.slots[0].holderPid : 99));
    Channel *channel = found.empty() ? nullptr : module.Open(found[0]);
    Tell(toParent, "gone: opened " + std::to_string(channel != nullptr));
    uint32_t count = 0;
    const uint32_t wrote = channel != nullptr ? module.Write(channel, "from B", &count) : 99;
    Tell(toParent, "gone: wrote " + std::to_string(wrote) + " " + std::to_string(count));
    (void)module.closeChannel(channel);
    Tell(toParent, "entries " + std::to_string(module.Entries().size()));
    Tell(toParent, "descriptors " + std::to_string(OpenDescriptorCount() - descriptors));
    return Leaked() ? 9 : 0;
  });
  ASSERT_TRUE(other.started());
  ASSERT_EQ(other.Hear(), "attached");

  Child holder([&](int toParent) {
    Module module;
    if (!module.Load()) {
      return 2;
    }
    const std::vector<PeripheralId> found = module.Enumerate("LPT1");
    Channel *channel = found.size() == 1 ? module.Open(found[0]) : nullptr;
    uint32_t count = 0;
    if (channel == nullptr || module.Write(channel, "from A", &count) != TRX_OK) {
      return 3;
    }
    Tell(toParent, "holding " + std::to_string(found[0]));
    pause();
    return 0;
  });
  ASSERT_TRUE(holder.started());
  ASSERT_EQ(holder.Hear(), "holding 1");
  const std::optional<posix::SharedTable> held = ReadSharedTable(shm);
  ASSERT_TRUE(held);
  EXPECT_EQ(held->ports.slots[0].inUse, 1u);
  EXPECT_EQ(held->ports.slots[0].holderPid, static_cast<std::uint32_t>(holder.pid()));

  whileHeld.Send();
  EXPECT_EQ(other.Hear(), "held: found 0") << "probed a port another process holds";
  EXPECT_EQ(other.Hear(), "held: opened 0") << "opened a port another process holds";

  holder.Kill();
  afterKill.Send();
  EXPECT_EQ(other.Hear(), "gone: found 1");
  EXPECT_EQ(other.Hear(), "gone: slot in use 0 holder 0") << "the dead holder's slot stayed";
  EXPECT_EQ(other.Hear(), "gone: opened 1");
  EXPECT_EQ(other.Hear(), "gone: wrote 0 6");
  EXPECT_EQ(other.Hear(), "entries 1");
  EXPECT_EQ(other.Hear(), "descriptors 0");
  EXPECT_EQ(other.Wait(), 0);
  EXPECT_EQ(printer.Received(0), "from Afrom B");
}

}  // namespace
}  // namespace tandril::faulttest
