/*
 * Drives opening, device ID reading and release of the three printer ports against a fake platform
 * that logs each call as a line of text. A test prepares the fake's ports, makes the call, then
 * compares the log and the count of open handles, so a wrong order of platform calls and a leaked
 * handle both show. The fixture resets the fake and its database before each test, which is why
 * exact logs can be expected.
 */
#include "port/port_access.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <climits>
#include <cstring>
#include <string>

#include "fakes/fake_peridb.h"
#include "fakes/fake_platform.h"
#include "port/port_table.h"

namespace tandril {
namespace {

using ::testing::ElementsAre;

class PortAccessTest : public ::testing::Test {
 protected:
  void SetUp() override {
    fake::ResetFake();
    fake::ResetDb();
  }
};

TEST_F(PortAccessTest, OpenAppliesTheTimeoutsAndMapsTheNameToItsIndex) {
  const PortHandle handle = OpenPort("lpt2:");
  ASSERT_NE(handle, PortHandle::kNone);
  EXPECT_THAT(fake::CallLog(), ElementsAre("open LPT2", "timeouts LPT2"));
  // A write's allowance grows with its length: 50 ms a byte and no constant part, so 92 bytes may
  // take 4600 ms.
  EXPECT_EQ(kPortTimeouts.readConstantMs, 100u);
  EXPECT_EQ(kPortTimeouts.readIntervalMs, 100u);
  EXPECT_EQ(kPortTimeouts.readPerByteMs, 0u);
  EXPECT_EQ(kPortTimeouts.writePerByteMs, 50u);
  EXPECT_EQ(kPortTimeouts.writeConstantMs, 0u);
  ReleasePort(handle);
  EXPECT_EQ(fake::OpenHandleCount(), 0);
}

TEST_F(PortAccessTest, NamesOutsideTheThreePortsAreNeverOpened) {
  // One trailing colon is accepted elsewhere, but two are not, nor is a trailing space. The empty
  // log shows that a bad name is turned down before the platform is asked.
  for (const char *name : {"LPT4", "COM1", "", "/dev/lp0", "LPT1 ", "LPT1::"}) {
    EXPECT_EQ(OpenPort(name), PortHandle::kNone) << name;
  }
  EXPECT_TRUE(fake::CallLog().empty());
}

TEST_F(PortAccessTest, OpenByIndexTakesOnlyTheThreePorts) {
  for (const int index : {-1, 3, 4, INT_MIN, INT_MAX}) {
    EXPECT_EQ(OpenPortAt(index), PortHandle::kNone) << index;
  }
  EXPECT_TRUE(fake::CallLog().empty());
  const PortHandle handle = OpenPortAt(2);
  ASSERT_NE(handle, PortHandle::kNone);
  EXPECT_THAT(fake::CallLog(), ElementsAre("open LPT3", "timeouts LPT3"));
  ReleasePort(handle);
  EXPECT_EQ(fake::OpenHandleCount(), 0);
}

TEST_F(PortAccessTest, FailedOpensHoldNothing) {
  // Each port fails at a different stage: missing, busy, and opened but refusing its timeouts.
  // Only the last ever yields a handle that has to be given back.
  fake::Fake().ports[0].present = false;
  fake::Fake().ports[1].busy = true;
  fake::Fake().ports[2].refuseTimeouts = true;
  EXPECT_EQ(OpenPort("LPT1"), PortHandle::kNone);
  EXPECT_EQ(OpenPort("LPT2"), PortHandle::kNone);
  EXPECT_EQ(OpenPort("LPT3"), PortHandle::kNone);
  // The handle whose timeouts were refused is closed again.
  EXPECT_THAT(fake::CallLog(), ElementsAre("open LPT1 failed", "open LPT2 busy", "open LPT3",
                                           "timeouts LPT3", "close LPT3"));
  EXPECT_EQ(fake::OpenHandleCount(), 0);
}

TEST_F(PortAccessTest, SecondOpenOfAHeldPortFailsAndLeavesTheSlotAlone) {
  const PortHandle first = OpenPort("LPT1");
  ASSERT_NE(first, PortHandle::kNone);
  HoldSlot(0, first);
  // "LPT1:" names the same port as "LPT1", so this open meets the handle already held. The failure
  // must not clear what HoldSlot recorded.
  EXPECT_EQ(OpenPort("LPT1:"), PortHandle::kNone);
  const SlotState slot = LookAtSlot(0);
  EXPECT_TRUE(slot.inUse);
  EXPECT_TRUE(slot.heldHere);
  EXPECT_EQ(slot.handle, first);
  EXPECT_EQ(fake::OpenHandleCount(), 1);
}

struct DeviceIdCase {
  const char *label;
  std::string reply;
  bool fails;
  bool expectId;
  std::string expectText;
};

TEST_F(PortAccessTest, ReadDeviceIdTerminatesWithinTheBuffer) {
  const std::string full(255, 'A');
  // Replies holding a zero byte are built with an explicit length, since a plain literal would end
  // at that byte. A leading zero still counts as a successful read with empty text, while an empty
  // reply counts as a failure.
  const DeviceIdCase cases[] = {
      {"plain", "MFG:ZQ;MDL:ZQ Marlin;", false, true, "MFG:ZQ;MDL:ZQ Marlin;"},
      {"255 bytes", full, false, true, full},
      {"longer than 255 is cut", full + "BCD", false, true, full},
      {"leading zero byte", std::string("\0MDL:X;", 7), false, true, ""},
      {"embedded zero byte", std::string("MDL:X\0;CMD:PJL;", 15), false, true, "MDL:X"},
      {"empty reply", "", false, false, ""},
      {"failed request", "MDL:X;", true, false, ""},
  };
  for (const DeviceIdCase &c : cases) {
    SCOPED_TRACE(c.label);
    fake::ResetFake();
    fake::Fake().ports[0].deviceIdReply = c.reply;
    fake::Fake().ports[0].deviceIdFails = c.fails;
    const PortHandle handle = OpenPort("LPT1");
    ASSERT_NE(handle, PortHandle::kNone);
    char buffer[kDeviceIdBufferSize];
    // Filled with a non-zero byte so that a missing terminator can't pass by luck.
    std::memset(buffer, 'Z', sizeof buffer);
    EXPECT_EQ(ReadDeviceId(handle, buffer), c.expectId);
    if (c.expectId) {
      EXPECT_EQ(std::string(buffer, strnlen(buffer, sizeof buffer)), c.expectText);
      EXPECT_EQ(buffer[kDeviceIdCapacity], '\0');
    }
    ReleasePort(handle);
  }
}

TEST_F(PortAccessTest, ReleasingNoHandleDoesNothing) {
  ReleasePort(PortHandle::kNone);
  EXPECT_TRUE(fake::CallLog().empty());
  EXPECT_TRUE(fake::Fake().misuse.empty());
}

}  // namespace
}  // namespace tandril
