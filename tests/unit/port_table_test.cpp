#include "port/port_table.h"

#include <gtest/gtest.h>

#include "fakes/fake_platform.h"
#include "port/port_access.h"
#include "unit/fake_views.h"

namespace tandril {
namespace {

using fake::Raw;

class PortTableTest : public ::testing::Test {
 protected:
  void SetUp() override { fake::ResetFake(); }
};

TEST_F(PortTableTest, HoldAndFreeKeepStatusDone) {
  const PortHandle handle = OpenPort("LPT3");
  HoldSlot(2, handle);
  SetStatusDone(2, 1);
  SlotState slot = LookAtSlot(2);
  EXPECT_TRUE(slot.inUse);
  EXPECT_TRUE(slot.heldHere);
  EXPECT_EQ(slot.handle, handle);
  EXPECT_EQ(slot.statusDone, 1u);
  FreeSlot(2);
  slot = LookAtSlot(2);
  EXPECT_FALSE(slot.inUse);
  EXPECT_FALSE(slot.heldHere);
  EXPECT_EQ(slot.handle, PortHandle::kNone);
  EXPECT_EQ(slot.statusDone, 1u);
  EXPECT_EQ(Raw(2).inUse, 0u);
  EXPECT_EQ(Raw(2).handle, PortHandle::kNone);
  // Taking the port again says what the status request's flag was.
  EXPECT_EQ(HoldSlot(2, handle), 1u);
  // An index outside the table answers 0, the same as a slot whose statusDone was never set.
  EXPECT_EQ(HoldSlot(-1, handle), 0u);
}

TEST_F(PortTableTest, ASlotHeldByAnotherLiveProcessIsNeverOurs) {
  const platform::ProcessIdentity other{999, 5};
  fake::Fake().othersAlive.push_back(other);
  Raw(0) = PortSlot{1, 0, fake::ForeignHandle(), other.pid, 0, other.startTime};
  const SlotState slot = LookAtSlot(0);
  EXPECT_TRUE(slot.inUse);
  EXPECT_FALSE(slot.heldHere);
  EXPECT_EQ(slot.handle, PortHandle::kNone);
  EXPECT_EQ(Raw(0).inUse, 1u);  // left as it is
  // Asking whether a process runs reads /proc: never while the table is locked.
  EXPECT_EQ(fake::Fake().aliveAskedInEdit, 0);
}

TEST_F(PortTableTest, ASlotWhoseHolderIsGoneIsFreed) {
  // Same pid as a live process but another start time: the pid was reused.
  fake::Fake().othersAlive.push_back({999, 6});
  Raw(1) = PortSlot{1, 1, fake::ForeignHandle(), 999, 0, 5};
  const SlotState slot = LookAtSlot(1);
  EXPECT_FALSE(slot.inUse);
  EXPECT_EQ(slot.statusDone, 1u);
  EXPECT_EQ(Raw(1).inUse, 0u);
  EXPECT_EQ(Raw(1).handle, PortHandle::kNone);
  EXPECT_EQ(Raw(1).holderPid, 0u);
  EXPECT_EQ(fake::Fake().aliveAskedInEdit, 0);
}

TEST_F(PortTableTest, OurPidWithAHandleWeDidNotOpenIsNotUsed) {
  // The table claims this process holds a handle that this process never recorded.
  const platform::ProcessIdentity self = fake::Fake().self;
  Raw(0) = PortSlot{1, 0, fake::ForeignHandle(), self.pid, 0, self.startTime};
  const SlotState slot = LookAtSlot(0);
  // Pid and start time both match a live process, so the slot is not stale and stays in use; only
  // the handle is refused.
  EXPECT_TRUE(slot.inUse);
  EXPECT_FALSE(slot.heldHere);
  EXPECT_EQ(slot.handle, PortHandle::kNone);
}

TEST_F(PortTableTest, GarbageInUseWithADeadHolderIsFreed) {
  Raw(2) = PortSlot{0xdeadbeef, 7, static_cast<PortHandle>(0x4141), 0x7fffffff, 0, 42};
  const SlotState slot = LookAtSlot(2);
  EXPECT_FALSE(slot.inUse);
  // The flag comes back as the stored 7, not reduced to 1.
  EXPECT_EQ(slot.statusDone, 7u);
}

TEST_F(PortTableTest, IndexesOutsideTheTableAreIgnored) {
  EXPECT_FALSE(LookAtSlot(-1).inUse);
  EXPECT_FALSE(LookAtSlot(3).inUse);
  // Index 3 is one past the last slot. The loop below shows that no stray write landed in a real
  // one.
  HoldSlot(3, static_cast<PortHandle>(1));
  FreeSlot(-1);
  SetStatusDone(5, 1);
  for (const PortSlot &slot : fake::Fake().table.slots) {
    EXPECT_EQ(slot.inUse, 0u);
    EXPECT_EQ(slot.statusDone, 0u);
  }
}

}  // namespace
}  // namespace tandril
