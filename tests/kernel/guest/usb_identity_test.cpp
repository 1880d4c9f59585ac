// Two USB printers on two dummy host controllers, told apart by their serial numbers: a
// port named by its printer follows it whichever order they are plugged in, and tandril
// watch registers a replugged printer without anyone running discover.
//
// Runs after the other USB tests; their printer stays on the first controller as
// /dev/usb/lp0, so these two get the next nodes, in plug order.
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fstream>
#include <memory>
#include <sstream>
#include <thread>

#include "guest_world.h"
#include "support/cli_run.h"
#include "tandril/peridb.h"
#include "usb_gadget.h"
#include "watcher.h"

namespace tandril::kerneltest {
namespace {

using clitest::Describe;
using clitest::RunCli;
using std::chrono::milliseconds;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::Not;

constexpr const char *kIdA = "MFG:ZQ;MDL:ZQ Osprey;CMD:PJL;CLS:PRINTER;SN:TDA0001;";
constexpr const char *kIdB = "MFG:ZQ;MDL:ZQ Osprey;CMD:PJL;CLS:PRINTER;SN:TDB0002;";
// The same printer with new firmware: another model name, the same serial number.
constexpr const char *kIdA2 = "MFG:ZQ;MDL:ZQ Osprey II;CMD:PJL;CLS:PRINTER;SN:TDA0001;";
// Within a second of the replug, as a user would expect; the emulated guest is slow, so
// the bound allows it kSlackMs more.
constexpr double kWatchBoundMs = 1000;

// The printer side of each gadget is numbered in the order the printer functions were
// made: the other tests' printer has g_printer0.
GadgetSlot Slot(int n, const char *serial) {
  return {"tandril-" + std::to_string(n), n, "/dev/g_printer" + std::to_string(n), serial};
}

// The value tandril --json config shows for `port` in its "devices" object.
std::string DeviceOf(const std::string &json, const std::string &port) {
  const std::size_t devices = json.find("\"devices\":{");
  const std::size_t at = json.find("\"" + port + "\":", devices);
  if (devices == std::string::npos || at == std::string::npos) {
    return "?";
  }
  const std::size_t value = at + port.size() + 3;
  if (json.compare(value, 4, "null") == 0) {
    return "null";
  }
  return json.substr(value + 1, json.find('"', value + 1) - value - 1);
}

class UsbIdentityTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    a = std::make_unique<UsbPrinterGadget>(kIdA, Slot(1, "TDA0001"));
    b = std::make_unique<UsbPrinterGadget>(kIdB, Slot(2, "TDB0002"));
  }
  static void TearDownTestSuite() {
    // Unplugged (the printer sides closed first), so nothing here outlives the suite.
    for (auto *gadget : {a.get(), b.get()}) {
      if (gadget != nullptr && gadget->ok()) {
        (void)gadget->Unplug();
      }
    }
    a.reset();
    b.reset();
    (void)RunCli({"config", "port", "LPT1", "/dev/usb/lp0"});
  }
  void SetUp() override {
    ASSERT_TRUE(a->ok()) << a->error();
    ASSERT_TRUE(b->ok()) << b->error();
  }

  static void MapLpt1(const std::string &value) {
    const clitest::CliRun set = RunCli({"config", "port", "LPT1", value});
    ASSERT_EQ(set.exit, 0) << Describe(set);
  }

  // Writes a marker through LPT1's registration: which printer receives it.
  static void ExpectLpt1Reaches(UsbPrinterGadget &to, UsbPrinterGadget &notTo,
                                const std::string &marker) {
    const std::vector<PeripheralId> found = Enumerate("LPT1", 1);
    ASSERT_EQ(found.size(), 1u);
    Channel *channel = nullptr;
    ASSERT_EQ(World().module->openChannel(found[0], 0, 0, 0, &channel), TRX_OK);
    uint32_t count = static_cast<uint32_t>(marker.size());
    EXPECT_EQ(World().module->writeChannel(channel, marker.data(), &count), TRX_OK);
    EXPECT_EQ(count, marker.size());
    EXPECT_EQ(World().module->closeChannel(channel), TRX_OK);
    EXPECT_EQ(to.Receive(marker.size() + 1, milliseconds(500)), marker);
    EXPECT_THAT(notTo.Drain(), IsEmpty());
  }

  static std::unique_ptr<UsbPrinterGadget> a;
  static std::unique_ptr<UsbPrinterGadget> b;
};

std::unique_ptr<UsbPrinterGadget> UsbIdentityTest::a;
std::unique_ptr<UsbPrinterGadget> UsbIdentityTest::b;

TEST_F(UsbIdentityTest, APortNamedByItsPrinterFollowsItInEitherPlugOrder) {
  for (const bool aFirst : {true, false}) {
    SCOPED_TRACE(aFirst ? "A plugged in first" : "B plugged in first");
    ASSERT_TRUE(a->Unplug()) << a->error();
    ASSERT_TRUE(b->Unplug()) << b->error();
    UsbPrinterGadget &first = aFirst ? *a : *b;
    UsbPrinterGadget &second = aFirst ? *b : *a;
    ASSERT_TRUE(first.Plug()) << first.error();
    ASSERT_TRUE(second.Plug()) << second.error();
    EXPECT_EQ(first.HostNode(), "/dev/usb/lp1");
    EXPECT_EQ(second.HostNode(), "/dev/usb/lp2");

    const struct {
      std::string value;
      std::string device;  // what config shows LPT1 opening now
      UsbPrinterGadget *reaches;
    } cases[] = {
        {"printer:SN:TDA0001", a->HostNode(), a.get()},
        {"printer:MFG:ZQ;sern:tdb0002", b->HostNode(), b.get()},
        {"printer:USB:" + a->UsbPath(), a->HostNode(), a.get()},
        {"printer:MDL:ZQ Osprey", "null", nullptr},  // both match: the port fails
        {"printer:SN:TDC0003", "null", nullptr},     // none matches: the port is empty
    };
    for (const auto &c : cases) {
      SCOPED_TRACE(c.value);
      MapLpt1(c.value);
      const clitest::CliRun config = RunCli({"--json", "config"});
      EXPECT_EQ(DeviceOf(config.out, "LPT1"), c.device) << Describe(config);
      if (c.reaches != nullptr) {
        ExpectLpt1Reaches(*c.reaches, c.reaches == a.get() ? *b : *a, "to " + c.value + "\n");
      } else {
        EXPECT_THAT(Enumerate("LPT1", 1), IsEmpty());
      }
    }
    // Several printers match: discover names the port and both nodes in one line.
    MapLpt1("printer:MDL:ZQ Osprey");
    const clitest::CliRun discover = RunCli({"discover", "--port", "LPT1"});
    EXPECT_EQ(discover.exit, 1) << Describe(discover);
    EXPECT_THAT(discover.err, HasSubstr("LPT1 is mapped to printer:MDL:ZQ Osprey, which 2 "
                                        "printers match: /dev/usb/lp1 and /dev/usb/lp2"))
        << Describe(discover);
  }
}

TEST_F(UsbIdentityTest, WatchRegistersAReplugWithinASecondWithoutADiscover) {
  MapLpt1("printer:SN:TDA0001");
  Watcher watch(World().dir + "/watch.log");
  ASSERT_GT(watch.pid, 0);
  ASSERT_TRUE(watch.Shows("LPT1: ZQ Osprey attached", milliseconds(20000))) << watch.Text();

  // Unplugged, and back with another model name: only a discovery can register that.
  ASSERT_TRUE(a->Unplug()) << a->error();
  EXPECT_TRUE(watch.Shows("LPT1: ZQ Osprey detached", milliseconds(5000))) << watch.Text();
  ASSERT_TRUE(a->SetDeviceId(kIdA2)) << a->error();
  ASSERT_FALSE(RegisteredOnLpt1("ZQ Osprey II"));
  const auto plugged = std::chrono::steady_clock::now();
  ASSERT_TRUE(a->Plug(false)) << a->error();
  double registeredMs = -1;
  while (MsSince(plugged) < 10000) {
    if (RegisteredOnLpt1("ZQ Osprey II")) {
      registeredMs = MsSince(plugged);
      break;
    }
    std::this_thread::sleep_for(milliseconds(5));
  }
  Figure("watch_replug_to_database", registeredMs, "ms");
  EXPECT_GE(registeredMs, 0) << "never registered\n" << watch.Text();
  EXPECT_LT(registeredMs, kWatchBoundMs + kSlackMs) << watch.Text();
  EXPECT_TRUE(watch.Shows("LPT1: ZQ Osprey II attached", milliseconds(2000))) << watch.Text();

  double stopMs = 0;
  EXPECT_EQ(watch.Stop(stopMs), 0) << watch.Text();
  Figure("watch_stop", stopMs, "ms");
  EXPECT_LT(stopMs, 1000);
  EXPECT_THAT(watch.Text(), Not(HasSubstr("tandril:"))) << "a failure was logged";
  ASSERT_TRUE(a->SetDeviceId(kIdA)) << a->error();
}

}  // namespace
}  // namespace tandril::kerneltest
