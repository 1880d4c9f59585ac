// Channels through the real module, on the Linux platform, against tandril-vprinter:
// discovery, then a PJL exchange over a channel, the read timeout and a vanishing device.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <array>
#include <chrono>
#include <string>
#include <vector>

#include "module_fixture.h"
#include "module_under_test.h"
#include "port/status_request.h"
#include "support/vprinter_mount.h"

namespace tandril::testsupport {
namespace {

using ::testing::HasSubstr;
using ::testing::SizeIs;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

const std::string kRequest(kStatusRequest);
constexpr const char *kListed = "MFG:ZQ;CMD:PJL,PCL;MDL:ZQ Marlin;CLS:PRINTER;";
constexpr const char *kUnlisted = "MFG:ZQ;CMD:PJL,PCL;MDL:ZQ Heron 2;CLS:PRINTER;";

class ChannelITest : public ModuleITest {
 protected:
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(ModuleITest::SetUp());
    env.WriteRegistry(true, false, &printer);
  }

  // Discovers the printer on LPT1 and returns its identifier (0 when none).
  PeripheralId DiscoverFirstPort(const char *deviceId) {
    EXPECT_TRUE(printer.SetDeviceId(0, deviceId));
    const std::vector<PeripheralId> reported = Enumerate("LPT1", 1);
    return reported.size() == 1 ? reported[0] : 0;
  }

  uint32_t Write(Channel *channel, std::string_view bytes, uint32_t &count) {
    count = static_cast<uint32_t>(bytes.size());
    return module.writeChannel(channel, bytes.data(), &count);
  }

  // Reads until `wanted` has arrived or `reads` reads came back, and returns all that came.
  std::string ReadUntil(Channel *channel, std::string_view wanted, int reads) {
    std::string got;
    for (int i = 0; i < reads && got.find(wanted) == std::string::npos; ++i) {
      std::array<char, 256> buffer{};
      uint32_t count = buffer.size();
      if (module.readChannel(channel, buffer.data(), &count) != TRX_OK) {
        break;
      }
      got.append(buffer.data(), count);
    }
    return got;
  }
};

TEST_F(ChannelITest, APjlExchangeOverAChannel) {
  const PeripheralId id = DiscoverFirstPort(kListed);
  ASSERT_NE(id, 0u);
  ASSERT_EQ(printer.Received(0), kRequest);

  Channel *channel = nullptr;
  ASSERT_EQ(module.openChannel(id, 0, 0, 0, &channel), TRX_OK);
  ASSERT_NE(channel, nullptr);
  EXPECT_EQ(OpenCount(0), 1);
  // Owed no more: the open sent nothing.
  EXPECT_EQ(printer.Received(0), kRequest);

  const std::string job = "\x1b%-12345X@PJL ECHO tandril channel\r\n\x1b%-12345X";
  uint32_t count = 0;
  EXPECT_EQ(Write(channel, job, count), TRX_OK);
  EXPECT_EQ(count, job.size());
  EXPECT_THAT(ReadUntil(channel, "@PJL ECHO tandril channel", 50),
              HasSubstr("@PJL ECHO tandril channel"));
  EXPECT_EQ(printer.Received(0), kRequest + job);

  EXPECT_EQ(module.closeChannel(channel), TRX_OK);
  EXPECT_EQ(OpenCount(0), 0);
  // The port is free again for the next open.
  ASSERT_EQ(module.openChannel(id, 0, 0, 0, &channel), TRX_OK);
  EXPECT_EQ(module.closeChannel(channel), TRX_OK);
}

TEST_F(ChannelITest, TheFirstOpenSendsARequestTheProbeDidNot) {
  // Both languages with both switches on: registered as TZN, and the probe sends nothing.
  env.WriteRegistry(true, true, &printer);
  const PeripheralId id = DiscoverFirstPort("MFG:ZQ;CMD:PJL,TZN;MDL:ZQ Osprey;");
  ASSERT_NE(id, 0u);
  EXPECT_EQ(printer.Received(0), "");

  // The open goes by the database's name alone, and sends it once.
  for (int round = 0; round < 2; ++round) {
    Channel *channel = nullptr;
    ASSERT_EQ(module.openChannel(id, 0, 0, 0, &channel), TRX_OK);
    EXPECT_EQ(printer.Received(0), kRequest) << "open " << round + 1;
    EXPECT_EQ(module.closeChannel(channel), TRX_OK);
  }
}

TEST_F(ChannelITest, ACallbackMayOpenAChannelOnThePortJustProbed) {
  static ModuleUnderTest *self = nullptr;
  static uint32_t opened = 0xdead;
  static uint32_t written = 0xdead;
  static uint32_t closed = 0xdead;
  self = &module;
  auto useIt = [](PeripheralId id) -> int32_t {
    Channel *channel = nullptr;
    opened = self->openChannel(id, 0, 0, 0, &channel);
    if (opened == TRX_OK) {
      uint32_t count = 5;
      written = self->writeChannel(channel, "hello", &count);
      closed = self->closeChannel(channel);
    }
    return 1;
  };
  ASSERT_TRUE(printer.SetDeviceId(0, kListed));
  ASSERT_EQ(module.enumPeripherals(useIt, "Tandril", "LPT1", 0), TRX_OK);
  EXPECT_EQ(opened, TRX_OK);
  EXPECT_EQ(written, TRX_OK);
  EXPECT_EQ(closed, TRX_OK);
  EXPECT_EQ(printer.Received(0), kRequest + "hello");
  EXPECT_EQ(OpenCount(0), 0);
}

TEST_F(ChannelITest, AReadWithNothingArrivingWaitsOutItsTimeout) {
  ASSERT_TRUE(printer.WriteCtl(0, "pjl", "0"));
  const PeripheralId id = DiscoverFirstPort(kUnlisted);
  ASSERT_NE(id, 0u);
  Channel *channel = nullptr;
  ASSERT_EQ(module.openChannel(id, 0, 0, 0, &channel), TRX_OK);
  std::array<char, 64> buffer{};
  uint32_t count = buffer.size();
  const auto start = Clock::now();
  EXPECT_EQ(module.readChannel(channel, buffer.data(), &count), TRX_OK);
  const auto took = Clock::now() - start;
  EXPECT_EQ(count, 0u);
  EXPECT_GE(took, 100ms);
  EXPECT_LT(took, 5s);  // generous: a loaded machine may be slow, never early
  EXPECT_EQ(module.closeChannel(channel), TRX_OK);
}

TEST_F(ChannelITest, AVanishingDeviceFailsTheChannelCleanly) {
  const PeripheralId id = DiscoverFirstPort(kUnlisted);
  ASSERT_NE(id, 0u);
  Channel *channel = nullptr;
  ASSERT_EQ(module.openChannel(id, 0, 0, 0, &channel), TRX_OK);
  ASSERT_TRUE(printer.SetPresent(0, false));

  std::array<char, 64> buffer{};
  uint32_t count = buffer.size();
  EXPECT_EQ(module.readChannel(channel, buffer.data(), &count), TRX_CHANNEL_FAILED);
  EXPECT_EQ(count, 0u);
  EXPECT_EQ(Write(channel, "lost", count), TRX_CHANNEL_FAILED);
  EXPECT_EQ(count, 0u);
  EXPECT_EQ(module.closeChannel(channel), TRX_OK);

  // When it comes back, the port opens again: nothing was left held.
  ASSERT_TRUE(printer.SetPresent(0, true));
  ASSERT_EQ(module.openChannel(id, 0, 0, 0, &channel), TRX_OK);
  count = 0;
  EXPECT_EQ(Write(channel, "back", count), TRX_OK);
  EXPECT_EQ(count, 4u);
  EXPECT_EQ(module.closeChannel(channel), TRX_OK);
}

}  // namespace
}  // namespace tandril::testsupport
