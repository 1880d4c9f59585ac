// A USB printer that no kernel driver holds, reached through libusb: usblp is unloaded for
// these tests (and loaded again by the last one, which shows it taking the printer over).
//
// Runs last: the other USB tests need usblp. The printer function has four instances at
// most, and the other tests' gadgets keep theirs: the status test's gadget, which it leaves
// unplugged, is taken apart first, so this printer gets its controller (the second) and
// its printer side (g_printer3).
#include <fcntl.h>
#include <linux/usb/g_printer.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <memory>
#include <string>
#include <thread>

#include "guest_world.h"
#include "support/cli_run.h"
#include "tandril/peridb.h"
#include "usb_claimer.h"
#include "usb_gadget.h"
#include "watcher.h"

namespace tandril::kerneltest {
namespace {

using clitest::Describe;
using clitest::ExpectSameBytes;
using clitest::RunCli;
using std::chrono::milliseconds;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::Not;

constexpr const char *kId = "MFG:ZQ;MDL:ZQ Marlin;CMD:PJL,PCL;CLS:PRINTER;";
constexpr const char *kSerial = "LU0005";
constexpr const char *kModel = "ZQ Marlin";
// The same printer after a firmware update: another model name.
constexpr const char *kNewId = "MFG:ZQ;MDL:ZQ Marlin II;CMD:PJL,PCL;CLS:PRINTER;";
constexpr const char *kNewModel = "ZQ Marlin II";
constexpr double kWriteMsPerByte = 50;
// A port table of these tests' own for the command, so the status request is owed again.
constexpr const char *kTable = "/tandril-guest-libusb";

// usblp's module, as the guest's init loaded it.
std::string UsblpModule() {
  std::ifstream in("/etc/modules");
  std::string line;
  while (std::getline(in, line)) {
    if (line.ends_with("/usblp.ko")) {
      return line;
    }
  }
  return {};
}

// Takes the configfs gadget `name` apart (unbound, its function unlinked and removed), so
// its printer function's instance is free again.
void RemoveGadget(const std::string &name) {
  const std::string gadget = "/sys/kernel/config/usb_gadget/" + name;
  if (access(gadget.c_str(), F_OK) != 0) {
    return;
  }
  if (const int fd = open((gadget + "/UDC").c_str(), O_WRONLY | O_CLOEXEC); fd >= 0) {
    (void)!write(fd, "\n", 1);
    close(fd);
  }
  unlink((gadget + "/configs/c.1/printer.lp").c_str());
  for (const char *dir : {"/configs/c.1/strings/0x409", "/configs/c.1", "/functions/printer.lp",
                          "/strings/0x409", ""}) {
    rmdir((gadget + dir).c_str());
  }
}

bool UnloadUsblp() {
  return syscall(SYS_delete_module, "usblp", O_NONBLOCK) == 0 || errno == ENOENT;
}

bool LoadUsblp() {
  const std::string module = UsblpModule();
  return !module.empty() && std::system(("insmod " + module).c_str()) == 0;
}

// The value tandril --json config shows for `port` in its object `object`.
std::string ConfigValue(const std::string &json, const std::string &object,
                        const std::string &port) {
  const std::size_t start = json.find("\"" + object + "\":{");
  const std::size_t at = json.find("\"" + port + "\":", start);
  if (start == std::string::npos || at == std::string::npos) {
    return "?";
  }
  const std::size_t value = at + port.size() + 3;
  if (json.compare(value, 4, "null") == 0) {
    return "null";
  }
  return json.substr(value + 1, json.find('"', value + 1) - value - 1);
}

// What the printer receives, read on a thread of its own while the host writes.
class Receiving {
 public:
  Receiving(UsbPrinterGadget &printer, std::size_t count)
      : reader_([this, &printer, count] { bytes_ = printer.Receive(count, milliseconds(3000)); }) {}
  ~Receiving() {
    if (reader_.joinable()) {
      reader_.join();
    }
  }
  const std::string &Bytes() {
    reader_.join();
    return bytes_;
  }

 private:
  std::string bytes_;
  std::thread reader_;
};

class LibusbPrinterTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    unloaded = UnloadUsblp();
    RemoveGadget("tandril-status");
    printer = std::make_unique<UsbPrinterGadget>(
        kId, GadgetSlot{"tandril-libusb", 1, "/dev/g_printer3", kSerial, false});
    (void)RunCli({"config", "port", "LPT1", std::string("printer:USBSN:") + kSerial});
  }
  static void TearDownTestSuite() {
    if (printer != nullptr && printer->ok()) {
      (void)printer->Unplug();
    }
    printer.reset();
    (void)RunCli({"config", "port", "LPT1", "/dev/usb/lp0"});
    if (access("/sys/module/usblp", F_OK) != 0) {
      (void)LoadUsblp();
    }
  }
  void SetUp() override {
    ASSERT_TRUE(unloaded) << "usblp could not be unloaded: " << std::strerror(errno);
    ASSERT_TRUE(printer->ok()) << printer->error();
  }
  testsupport::ModuleUnderTest &module() { return *World().module; }

  // The printer's registration on LPT1, through the database path.
  static PeripheralId Registered() {
    for (const PeripheralId id : Enumerate(kUsbPort, 1)) {
      char name[DB_NAME_SIZE] = {};
      DBGetName(id, name);
      if (std::string_view(name) == kModel) {
        return id;
      }
    }
    return 0;
  }

  Channel *Open(PeripheralId id) {
    Channel *channel = nullptr;
    EXPECT_EQ(module().openChannel(id, 0, 0, 0, &channel), TRX_OK);
    return channel;
  }

  static bool unloaded;
  static std::unique_ptr<UsbPrinterGadget> printer;
};

bool LibusbPrinterTest::unloaded = false;
std::unique_ptr<UsbPrinterGadget> LibusbPrinterTest::printer;

TEST_F(LibusbPrinterTest, DiscoveredRegisteredAndAskedForItsStatusOnce) {
  ASSERT_NE(access("/sys/module/usblp", F_OK), 0) << "usblp is still loaded";
  ASSERT_THAT(printer->HostNode(), IsEmpty());
  const clitest::CliRun config = RunCli({"--json", "config"});
  EXPECT_EQ(config.exit, 0) << Describe(config);
  EXPECT_EQ(ConfigValue(config.out, "devices", "LPT1"), "usb:" + printer->BusPath())
      << Describe(config);
  EXPECT_EQ(ConfigValue(config.out, "drivers", "LPT1"), "libusb") << Describe(config);

  // A quirk from the settings: config shows it applied to this printer, and the channels
  // below keep to it (no bulk transfer over 4096 bytes).
  std::ofstream(getenv("TANDRIL_REGISTRY"), std::ios::app)
      << "\n[HKEY_LOCAL_MACHINE\\Software\\Tandril]\n\"UsbQuirks\"=\"0525:a4a8 write-size=4096\"\n";
  const clitest::CliRun quirks = RunCli({"--json", "config"});
  EXPECT_THAT(quirks.out,
              HasSubstr("\"usbPath\":\"" + printer->BusPath() + "\",\"node\":\"/dev/bus/usb/"))
      << Describe(quirks);
  EXPECT_THAT(quirks.out, HasSubstr("\"id\":\"0525:a4a8\",\"state\":\"free\",\"interface\":0"))
      << Describe(quirks);
  EXPECT_THAT(quirks.out, HasSubstr("\"quirks\":[\"write-size=4096\"],\"quirksFrom\":\"settings\""))
      << Describe(quirks);

  printer->Drain();
  setenv("TANDRIL_SHM_NAME", kTable, 1);
  const clitest::CliRun discover = RunCli({"discover", "--port", "LPT1", "--rescan"});
  const clitest::CliRun ports = RunCli({"--json", "ports"});
  setenv("TANDRIL_SHM_NAME", "/tandril-guest", 1);
  EXPECT_EQ(discover.exit, 0) << Describe(discover);
  EXPECT_THAT(discover.out, HasSubstr(kModel)) << Describe(discover);
  // The request went out once, byte for byte.
  ExpectSameBytes(printer->Receive(kStatusRequest.size() + 1, milliseconds(500)), kStatusRequest,
                  "status request through libusb");
  EXPECT_THAT(printer->Drain(), IsEmpty());
  EXPECT_THAT(ports.out, HasSubstr("{\"port\":\"LPT1\",\"state\":\"free\"")) << Describe(ports);
  EXPECT_THAT(ports.out, HasSubstr("\"driver\":\"libusb\"")) << Describe(ports);
  EXPECT_NE(Registered(), 0u);
}

TEST_F(LibusbPrinterTest, ChannelIsByteExactBothWays) {
  Channel *channel = Open(Registered());
  ASSERT_NE(channel, nullptr);
  // The printer reads while the host writes: a bulk write returns once the printer took
  // the bytes, and it buffers less than the job.
  const std::string job = BytePattern(20000);
  Receiving taken(*printer, job.size());
  uint32_t count = static_cast<uint32_t>(job.size());
  EXPECT_EQ(module().writeChannel(channel, job.data(), &count), TRX_OK);
  EXPECT_EQ(count, job.size());
  ExpectSameBytes(taken.Bytes(), job, "job via libusb");

  const std::string answer = BytePattern(3000, 7);
  ASSERT_TRUE(printer->Send(answer));
  std::string got;
  char buffer[512];
  for (int i = 0; i < 100 && got.size() < answer.size(); ++i) {
    count = sizeof buffer;
    ASSERT_EQ(module().readChannel(channel, buffer, &count), TRX_OK);
    got.append(buffer, count);
  }
  ExpectSameBytes(got, answer, "back channel via libusb");
  const Lateness late = ExpectEmptyReads(channel, 5);
  Figure("libusb_empty_read_late_min", late.minMs, "ms");
  Figure("libusb_empty_read_late_max", late.maxMs, "ms");
  EXPECT_EQ(module().closeChannel(channel), TRX_OK);

  const PeripheralId id = Registered();
  Receiving printed(*printer, job.size());
  const clitest::CliRun print = RunCli({"print", std::to_string(id), "-"}, &job);
  EXPECT_EQ(print.exit, 0) << Describe(print);
  ExpectSameBytes(printed.Bytes(), job, "tandril print");
}

TEST_F(LibusbPrinterTest, PrinterThatStopsReadingGivesAShortCountAfter50MsPerByte) {
  Channel *channel = Open(Registered());
  ASSERT_NE(channel, nullptr);
  constexpr std::size_t kChunk = 16;
  std::string sent;
  bool stalled = false;
  for (int i = 0; i < 4096 && !stalled; ++i) {
    const std::string chunk = BytePattern(kChunk, static_cast<unsigned>(sent.size()));
    uint32_t count = kChunk;
    ASSERT_EQ(module().writeChannel(channel, chunk.data(), &count), TRX_OK);
    sent += chunk.substr(0, count);
    stalled = count < kChunk;
  }
  ASSERT_TRUE(stalled) << "the printer took " << sent.size() << " bytes without reading";
  Figure("libusb_bytes_before_stall", static_cast<double>(sent.size()), "bytes");
  constexpr uint32_t kBytes = 10;
  const std::string more = BytePattern(kBytes, static_cast<unsigned>(sent.size()));
  uint32_t count = kBytes;
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(module().writeChannel(channel, more.data(), &count), TRX_OK);
  const double took = MsSince(start);
  EXPECT_LT(count, kBytes);
  EXPECT_GE(took, kWriteMsPerByte * kBytes);
  EXPECT_LT(took, kWriteMsPerByte * kBytes + kSlackMs);
  Figure("libusb_stalled_write_10_bytes", took, "ms");
  sent += more.substr(0, count);
  ExpectSameBytes(printer->Drain(), sent, "bytes the writes counted");
  EXPECT_EQ(module().closeChannel(channel), TRX_OK);
}

TEST_F(LibusbPrinterTest, PaperOutThroughGetPortStatus) {
  const std::string id = std::to_string(Registered());
  const struct {
    unsigned char status;
    const char *shown;
  } cases[] = {
      {PRINTER_SELECTED | PRINTER_PAPER_EMPTY, "paper out, error"},
      {PRINTER_SELECTED | PRINTER_NOT_ERROR, "clear"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.shown);
    ASSERT_TRUE(printer->SetPortStatus(c.status)) << printer->error();
    const clitest::CliRun status = RunCli({"status", id, "--timeout", "0.3"});
    EXPECT_EQ(status.exit, 1) << Describe(status);
    EXPECT_THAT(status.err, HasSubstr("(port lines: " + std::string(c.shown) + ")"))
        << Describe(status);
  }
}

TEST_F(LibusbPrinterTest, InterfaceAnotherProgramHoldsIsBusyWithItsReason) {
  const PeripheralId id = Registered();
  printer->Drain();  // what the earlier tests' status queries left
  {
    UsbClaimer other(printer->BusPath(), 0);
    ASSERT_TRUE(other.ok()) << other.error();
    const std::string text = "not printed\n";
    const clitest::CliRun print = RunCli({"print", std::to_string(id), "-"}, &text);
    EXPECT_NE(print.exit, 0) << Describe(print);
    EXPECT_THAT(print.err, HasSubstr("claimed by another program (usb-claimer, pid " +
                                     std::to_string(other.pid()) + ")"))
        << Describe(print);
    Channel *none = nullptr;
    EXPECT_EQ(module().openChannel(id, 0, 0, 0, &none), TRX_CHANNEL_FAILED);
    EXPECT_THAT(printer->Drain(), IsEmpty());
  }
  const std::string text = "printed\n";
  const clitest::CliRun print = RunCli({"print", std::to_string(id), "-"}, &text);
  EXPECT_EQ(print.exit, 0) << Describe(print);
  EXPECT_EQ(printer->Receive(text.size() + 1, milliseconds(500)), text);
}

TEST_F(LibusbPrinterTest, UnplugMidJobFailsTheChannelAndReplugWorks) {
  const PeripheralId id = Registered();
  Channel *channel = Open(id);
  ASSERT_NE(channel, nullptr);
  uint32_t count = 4;
  EXPECT_EQ(module().writeChannel(channel, "abcd", &count), TRX_OK);
  EXPECT_EQ(printer->Receive(5, milliseconds(500)), "abcd");
  ASSERT_TRUE(printer->Unplug()) << printer->error();
  count = 4;
  auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(module().writeChannel(channel, "efgh", &count), TRX_CHANNEL_FAILED);
  EXPECT_EQ(count, 0u);
  EXPECT_LT(MsSince(start), kSlackMs);
  char buffer[16];
  count = sizeof buffer;
  EXPECT_EQ(module().readChannel(channel, buffer, &count), TRX_CHANNEL_FAILED);
  EXPECT_EQ(count, 0u);
  EXPECT_EQ(module().closeChannel(channel), TRX_OK);
  Channel *none = nullptr;
  EXPECT_EQ(module().openChannel(id, 0, 0, 0, &none), TRX_CHANNEL_FAILED);

  start = std::chrono::steady_clock::now();
  ASSERT_TRUE(printer->Plug(false)) << printer->error();
  Figure("libusb_replug_to_usable", MsSince(start), "ms");
  channel = Open(id);
  ASSERT_NE(channel, nullptr);
  count = 6;
  EXPECT_EQ(module().writeChannel(channel, "again\n", &count), TRX_OK);
  EXPECT_EQ(printer->Receive(7, milliseconds(500)), "again\n");
  EXPECT_EQ(module().closeChannel(channel), TRX_OK);
}

// No usblp node announces this printer: tandril watch still sees it come and go, and
// registers it again, with a new model name, without anyone running discover.
TEST_F(LibusbPrinterTest, WatchSeesItComeAndGoWithoutAUsblpNode) {
  Watcher watch(World().dir + "/watch-libusb.log");
  ASSERT_GT(watch.pid, 0);
  ASSERT_TRUE(watch.Shows(std::string("LPT1: ") + kModel + " attached", milliseconds(20000)))
      << watch.Text();
  ASSERT_TRUE(printer->Unplug()) << printer->error();
  EXPECT_TRUE(watch.Shows(std::string("LPT1: ") + kModel + " detached", milliseconds(5000)))
      << watch.Text();
  ASSERT_TRUE(printer->SetDeviceId(kNewId)) << printer->error();
  ASSERT_FALSE(RegisteredOnLpt1(kNewModel));
  const auto plugged = std::chrono::steady_clock::now();
  ASSERT_TRUE(printer->Plug(false)) << printer->error();
  double registeredMs = -1;
  while (MsSince(plugged) < 10000) {
    if (RegisteredOnLpt1(kNewModel)) {
      registeredMs = MsSince(plugged);
      break;
    }
    std::this_thread::sleep_for(milliseconds(5));
  }
  Figure("libusb_watch_replug_to_database", registeredMs, "ms");
  EXPECT_GE(registeredMs, 0) << "never registered\n" << watch.Text();
  double stopMs = 0;
  EXPECT_EQ(watch.Stop(stopMs), 0) << watch.Text();
  EXPECT_THAT(watch.Text(), Not(HasSubstr("tandril:"))) << "a failure was logged";
  ASSERT_TRUE(printer->SetDeviceId(kId)) << printer->error();
  printer->Drain();  // the status request the watch's discovery may have sent
}

// Last: usblp comes back while a channel holds the interface. It cannot take the printer
// then (no double claim); at the close the kernel is asked to bind the interface again, and
// usblp's node becomes the port's way to the printer.
TEST_F(LibusbPrinterTest, UsblpLoadedAfterwardsTakesOverAtTheClose) {
  const PeripheralId id = Registered();
  Channel *channel = Open(id);
  ASSERT_NE(channel, nullptr);
  ASSERT_TRUE(LoadUsblp());
  EXPECT_THAT(printer->HostNode(), IsEmpty()) << "usblp took a claimed interface";
  uint32_t count = 5;
  EXPECT_EQ(module().writeChannel(channel, "held\n", &count), TRX_OK);
  EXPECT_EQ(printer->Receive(6, milliseconds(500)), "held\n");
  EXPECT_EQ(module().closeChannel(channel), TRX_OK);

  std::string node;
  for (int i = 0; i < 100 && node.empty(); ++i) {
    usleep(20000);
    node = printer->HostNode();
  }
  ASSERT_THAT(node, Not(IsEmpty())) << "usblp did not take the printer after the close";
  const clitest::CliRun config = RunCli({"--json", "config"});
  EXPECT_EQ(ConfigValue(config.out, "devices", "LPT1"), node) << Describe(config);
  EXPECT_EQ(ConfigValue(config.out, "drivers", "LPT1"), "usblp") << Describe(config);
  channel = Open(id);
  ASSERT_NE(channel, nullptr);
  count = 5;
  EXPECT_EQ(module().writeChannel(channel, "node\n", &count), TRX_OK);
  EXPECT_EQ(printer->Receive(6, milliseconds(500)), "node\n");
  EXPECT_EQ(module().closeChannel(channel), TRX_OK);
}

}  // namespace
}  // namespace tandril::kerneltest
