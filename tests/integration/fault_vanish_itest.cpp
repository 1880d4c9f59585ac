// A printer that goes away in the middle of things, through the real module: under an open
// channel, and while a probe is sending it the status request. Every call fails cleanly,
// the port's slot is freed, nothing is registered twice, and once the printer is back the
// next enumeration and channel work as before.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>

#include "fault_module.h"
#include "port/status_request.h"

namespace tandril::faulttest {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

std::string Slot(const std::string &shm, int index) {
  const std::optional<posix::SharedTable> table = ReadSharedTable(shm);
  if (!table) {
    return "no table";
  }
  const posix::SlotRecord &slot = table->ports.slots[index];
  return "inUse " + std::to_string(slot.inUse) + " statusDone " + std::to_string(slot.statusDone);
}

std::string Ids(const std::vector<PeripheralId> &ids) {
  std::string text = "[";
  for (const PeripheralId id : ids) {
    text += (text.size() > 1 ? " " : "") + std::to_string(id);
  }
  return text + "]";
}

class VanishTest : public FaultTest {
 protected:
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(FaultTest::SetUp());
    // Only the first port has a printer that answers.
    ASSERT_TRUE(printer.SetDeviceId(1, ""));
    ASSERT_TRUE(printer.SetDeviceId(2, ""));
  }
};

TEST_F(VanishTest, UnderAnOpenChannelEveryCallFailsCleanlyAndThePortComesBack) {
  ASSERT_TRUE(printer.SetDeviceId(0, kPlainId1));
  ASSERT_TRUE(printer.SetPjl(0, false));
  const std::string shm = env.shmName();
  Child child([&](int toParent) {
    Module module;
    if (!module.Load()) {
      return 2;
    }
    const std::vector<PeripheralId> first = module.Enumerate();
    Tell(toParent, "found " + Ids(first));
    if (first.size() != 1) {
      return 3;
    }
    const int descriptors = OpenDescriptorCount();
    Channel *channel = module.Open(first[0]);
    if (channel == nullptr) {
      return 4;
    }
    // Result code and count, taken in that order.
    auto wrote = [&](Channel *on, std::string_view bytes) {
      uint32_t count = 0;
      const uint32_t result = module.Write(on, bytes, &count);
      return std::to_string(result) + " " + std::to_string(count);
    };
    auto readOnce = [&](Channel *on) {
      char buffer[16];
      uint32_t count = sizeof buffer;
      const uint32_t result = module.readChannel(on, buffer, &count);
      return std::to_string(result) + " " + std::to_string(count);
    };
    Tell(toParent, "write " + wrote(channel, "hello"));
    (void)printer.SetPresent(0, false);
    Tell(toParent, "gone write " + wrote(channel, "more"));
    Tell(toParent, "gone read " + readOnce(channel));
    Tell(toParent, "close " + std::to_string(module.closeChannel(channel)));
    Tell(toParent, "slot " + Slot(shm, 0));
    Tell(toParent, "while gone " + Ids(module.Enumerate()));
    Tell(toParent, "open while gone " + std::to_string(module.Open(first[0]) != nullptr));

    (void)printer.SetPresent(0, true);
    Tell(toParent, "back " + Ids(module.Enumerate()));
    channel = module.Open(first[0]);
    Tell(toParent, "reopened " + std::to_string(channel != nullptr));
    if (channel != nullptr) {
      Tell(toParent, "write again " + wrote(channel, "again"));
      (void)module.closeChannel(channel);
    }
    Tell(toParent, "entries " + std::to_string(module.Entries().size()));
    Tell(toParent, "descriptors " + std::to_string(OpenDescriptorCount() - descriptors));
    return Leaked() ? 9 : 0;
  });
  ASSERT_TRUE(child.started());
  const std::string found = child.Hear();
  ASSERT_EQ(found.find(' ', 7), std::string::npos) << found;
  ASSERT_NE(found, "found []");
  const std::string id =
      found.substr(std::string("found [").size(), found.size() - std::string("found []").size());
  EXPECT_EQ(child.Hear(), "write 0 5");
  EXPECT_EQ(child.Hear(), "gone write 65535 0");
  EXPECT_EQ(child.Hear(), "gone read 65535 0");
  EXPECT_EQ(child.Hear(), "close 0");
  EXPECT_EQ(child.Hear(), "slot inUse 0 statusDone 1") << "the closed channel's slot is held";
  EXPECT_EQ(child.Hear(), "while gone []");
  EXPECT_EQ(child.Hear(), "open while gone 0");
  EXPECT_EQ(child.Hear(), "back [" + id + "]") << "registered again under another identifier";
  EXPECT_EQ(child.Hear(), "reopened 1");
  EXPECT_EQ(child.Hear(), "write again 0 5");
  EXPECT_EQ(child.Hear(), "entries 1");
  EXPECT_EQ(child.Hear(), "descriptors 0");
  EXPECT_EQ(child.Wait(), 0);
  const std::string received = printer.Received(0);
  EXPECT_EQ(received.substr(received.size() - 5), "again");
}

TEST_F(VanishTest, DuringTheStatusRequestTheProbeEndsAndTheRequestStaysOwed) {
  ASSERT_TRUE(printer.SetDeviceId(0, kListedId));
  ASSERT_TRUE(printer.SetPjl(0, false));
  ASSERT_TRUE(printer.SetWriteMode(0, "limit 10"));  // takes 10 bytes, then nothing more
  const std::string shm = env.shmName();
  int go[2];
  ASSERT_EQ(pipe(go), 0);
  Child child([&](int toParent) {
    close(go[1]);
    Module module;
    if (!module.Load()) {
      return 2;
    }
    const auto start = Clock::now();
    const std::vector<PeripheralId> first = module.Enumerate("LPT1");
    const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start);
    Tell(toParent, "found " + std::to_string(first.size()));
    Tell(toParent, "took " + std::to_string(took.count()));
    Tell(toParent, "slot " + Slot(shm, 0));
    char byte = 0;
    if (read(go[0], &byte, 1) != 1) {  // the printer is back
      return 3;
    }
    const std::vector<PeripheralId> again = module.Enumerate("LPT1");
    Tell(toParent, std::string("same id ") + (again == first ? "yes" : "no"));
    Tell(toParent, "slot " + Slot(shm, 0));
    Tell(toParent, "entries " + std::to_string(module.Entries().size()));
    return Leaked() ? 9 : 0;
  });
  ASSERT_TRUE(child.started());
  close(go[0]);
  // The request is under way once the printer has taken its first bytes.
  const auto deadline = Clock::now() + 30s;
  while (printer.Received(0).size() < 10 && Clock::now() < deadline) {
    std::this_thread::sleep_for(5ms);
  }
  ASSERT_EQ(printer.Received(0), std::string(kStatusRequest.substr(0, 10)));
  ASSERT_TRUE(printer.SetPresent(0, false));

  EXPECT_EQ(child.Hear(), "found 1") << "the printer answered its device ID: it is registered";
  const std::string took = child.Hear();
  ASSERT_EQ(took.rfind("took ", 0), 0u) << took;
  // The budget is 2000 ms plus the last write's own timeout; a probe that hung on the
  // vanished device would not come back at all.
  EXPECT_LT(std::stol(took.substr(5)), 30'000) << took;
  EXPECT_EQ(child.Hear(), "slot inUse 0 statusDone 0") << "the request went out whole?";

  ASSERT_TRUE(printer.SetPresent(0, true));
  ASSERT_TRUE(printer.SetWriteMode(0, "all"));
  ASSERT_TRUE(printer.ClearReceived(0));
  ASSERT_EQ(write(go[1], "g", 1), 1);
  EXPECT_EQ(child.Hear(), "same id yes");
  EXPECT_EQ(child.Hear(), "slot inUse 0 statusDone 1");
  EXPECT_EQ(child.Hear(), "entries 1");
  EXPECT_EQ(child.Wait(), 0);
  close(go[1]);
  // Owed still, so sent again from its first byte, whole, once.
  EXPECT_EQ(printer.Received(0), std::string(kStatusRequest));
}

}  // namespace
}  // namespace tandril::faulttest
