// The kernel's USB printer class driver (usblp) with a printer on the dummy host controller.
//
// The tests run in order and share the printer: discovery registers it, the channel tests
// use that registration, and unplugging comes last.
#include <sys/wait.h>
#include <unistd.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>

#include "guest_world.h"
#include "support/cli_run.h"
#include "tandril/peridb.h"
#include "usb_gadget.h"

namespace tandril::kerneltest {
namespace {

using clitest::Describe;
using clitest::ExpectSameBytes;
using clitest::RunCli;
using std::chrono::milliseconds;
using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::Not;

// Must equal the MDL field of kListedId: Registered() looks the printer up by this exact text.
constexpr const char *kListedModel = "ZQ Marlin";
constexpr const char *kListedId = "MFG:ZQ;MDL:ZQ Marlin;CMD:PJL,PCL;CLS:PRINTER;";
// The same kind of ID with the keys spelled out in full and no class field; discover still has to
// print "ZQ Osprey" for it.
constexpr const char *kOtherId = "MANUFACTURER:ZQ;MODEL:ZQ Osprey;COMMAND SET:PJL;";
// A stalled write is given this long per byte, so 10 bytes must take at least 10 * 50 = 500 ms.
constexpr double kWriteMsPerByte = 50;

// One gadget serves the whole suite, and the tests lean on each other's results: Registered()
// finds only what an earlier discovery put into the database. A test that changes the printer's ID
// or plug state has to restore it for those that follow.
class UsbPrinterTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { printer = std::make_unique<UsbPrinterGadget>(kListedId); }
  // The gadget's destructor closes the printer's side but does not unbind, so the printer stays
  // plugged in as /dev/usb/lp0. The identity tests count on that for their own node numbers.
  static void TearDownTestSuite() { printer.reset(); }
  // A fatal failure here keeps the test body from running, so module() can dereference the pointer
  // without a check of its own.
  void SetUp() override {
    ASSERT_TRUE(printer->ok()) << printer->error();
    ASSERT_NE(World().module, nullptr);
  }
  testsupport::ModuleUnderTest &module() { return *World().module; }

  // The listed model's registration, found again through the database path.
  PeripheralId Registered() {
    for (const PeripheralId id : Enumerate(kUsbPort, 0)) {
      char name[DB_NAME_SIZE] = {};
      DBGetName(id, name);  // an unknown identifier leaves the text empty
      if (std::string_view(name) == kListedModel) {
        return id;
      }
    }
    // 0 stands for "not registered"; DiscoveryRegisters... checks that no real registration gets
    // it.
    return 0;
  }

  // Returns null when the open fails. ASSERT_* needs a void function, so the failure is only
  // recorded here and each caller has to stop on a null channel itself.
  Channel *Open(PeripheralId id) {
    Channel *channel = nullptr;
    EXPECT_EQ(module().openChannel(id, 0, 0, 0, &channel), TRX_OK);
    return channel;
  }

  static std::unique_ptr<UsbPrinterGadget> printer;
};

std::unique_ptr<UsbPrinterGadget> UsbPrinterTest::printer;

TEST_F(UsbPrinterTest, DiscoveryRegistersTheModelAndSendsTheStatusRequestOnce) {
  // Throws away whatever earlier traffic left behind, so that the bytes received below can only
  // come from this probe.
  printer->Drain();
  const std::vector<PeripheralId> found = Enumerate(kUsbPort, 1);
  ASSERT_EQ(found.size(), 1u);
  const PeripheralId id = found[0];
  EXPECT_NE(id, 0u);
  // Asks for one byte more than expected: Receive then goes on until 500 ms of silence, and a
  // request sent twice or with a trailing byte fails the comparison instead of passing unseen.
  const std::string request = printer->Receive(kStatusRequest.size() + 1, milliseconds(500));
  ExpectSameBytes(request, kStatusRequest, "status request");
  std::printf("KFIG status_request_bytes %zu bytes\n", request.size());

  // Probed again: the same registration, and the request is not owed any more.
  EXPECT_THAT(Enumerate(nullptr, 1), Contains(id));
  EXPECT_THAT(printer->Drain(), IsEmpty());

  // The database path, and the filter on both paths.
  EXPECT_THAT(Enumerate("lpt1", 0), ElementsAre(id));
  EXPECT_THAT(Enumerate(nullptr, 0), Contains(id));
  EXPECT_THAT(Enumerate("*", 0), Contains(id));
  EXPECT_THAT(Enumerate("LPT2", 0), Not(Contains(id)));
  // The port name has to match without the colon: "LPT1:" finds nothing although the printer is on
  // LPT1.
  EXPECT_THAT(Enumerate("LPT1:", 1), IsEmpty());
  EXPECT_THAT(Enumerate("LPT3", 1), IsEmpty());

  // The command runs as a process of its own, so this also shows that the registration reached the
  // shared database and not just this process.
  const clitest::CliRun list = RunCli({"list"});
  EXPECT_EQ(list.exit, 0) << Describe(list);
  EXPECT_THAT(list.out, HasSubstr("ZQ Marlin")) << Describe(list);
  EXPECT_THAT(list.out, HasSubstr("LPT1")) << Describe(list);
}

// The kernel takes a new device ID only with the printer off the bus (see SetDeviceId), so
// what is shown is a printer that comes back with another ID, as after a firmware update.
// An ID that changes while the printer stays enumerated can no longer be made here; the
// module reads the ID afresh at every probe either way (enum_peripherals_test shows it).
TEST_F(UsbPrinterTest, ANewDeviceIdAfterAReplugShowsAtTheNextProbe) {
  ASSERT_TRUE(printer->SetDeviceId(kOtherId)) << printer->error();
  ASSERT_EQ(printer->HostNode(), "/dev/usb/lp0") << "the printer came back on another node";
  const clitest::CliRun discover = RunCli({"discover", "--rescan", "--port", "LPT1"});
  EXPECT_EQ(discover.exit, 0) << Describe(discover);
  EXPECT_THAT(discover.out, HasSubstr("ZQ Osprey")) << Describe(discover);
  // The port's request went out once already: a model found later gets none.
  EXPECT_THAT(printer->Drain(), IsEmpty());
  ASSERT_TRUE(printer->SetDeviceId(kListedId)) << printer->error();
}

TEST_F(UsbPrinterTest, ChannelCarriesBytesBothWaysByteForByte) {
  const PeripheralId id = Registered();
  ASSERT_NE(id, 0u);
  Channel *channel = Open(id);
  ASSERT_NE(channel, nullptr);

  // Nothing reads on the printer's side until writeChannel returns, so all 20000 bytes must find
  // room in the buffers in between. A larger job or a shorter kQueueLength can make this write
  // stall.
  const std::string job = BytePattern(20000);
  uint32_t count = static_cast<uint32_t>(job.size());
  EXPECT_EQ(module().writeChannel(channel, job.data(), &count), TRX_OK);
  EXPECT_EQ(count, job.size());
  ExpectSameBytes(printer->Receive(job.size() + 1, milliseconds(500)), job, "job at the printer");

  const std::string answer = BytePattern(3000, 7);
  ASSERT_TRUE(printer->Send(answer)) << printer->error();
  std::string back;
  std::vector<char> buffer(answer.size());
  // A read may bring only part of the answer, or nothing, so the rest is asked for again: after
  // 1000 of 3000 bytes the next read asks for 2000, which also keeps it within the buffer. The
  // limit of 50 ends the loop if bytes get lost.
  for (int reads = 0; reads < 50 && back.size() < answer.size(); ++reads) {
    uint32_t got = static_cast<uint32_t>(answer.size() - back.size());
    ASSERT_EQ(module().readChannel(channel, buffer.data(), &got), TRX_OK);
    back.append(buffer.data(), got);
  }
  ExpectSameBytes(back, answer, "back channel at the host");
  std::printf("KFIG usb_bytes_written %zu bytes\nKFIG usb_bytes_read %zu bytes\n", job.size(),
              back.size());
  EXPECT_EQ(module().closeChannel(channel), TRX_OK);
}

TEST_F(UsbPrinterTest, ReadWithNothingArrivingEndsAfter100Ms) {
  Channel *channel = Open(Registered());
  ASSERT_NE(channel, nullptr);
  // Needs an empty back channel, which is why the test before reads its whole answer.
  const Lateness late = ExpectEmptyReads(channel, 5);
  Figure("usb_empty_read_lateness_min", late.minMs, "ms");
  Figure("usb_empty_read_lateness_max", late.maxMs, "ms");
  EXPECT_EQ(module().closeChannel(channel), TRX_OK);
}

TEST_F(UsbPrinterTest, SecondProcessCannotOpenAHeldPort) {
  const PeripheralId id = Registered();
  Channel *channel = Open(id);
  ASSERT_NE(channel, nullptr);
  const std::string text = "second opener\n";
  const clitest::CliRun held = RunCli({"print", std::to_string(id), "-"}, &text);
  EXPECT_NE(held.exit, 0) << Describe(held);

  // A forked child cannot use the parent's channel nor open the port itself.
  const pid_t child = fork();
  if (child == 0) {
    Channel *second = nullptr;
    const bool refused = World().module->openChannel(id, 0, 0, 0, &second) == TRX_CHANNEL_FAILED &&
                         second == nullptr;
    // _exit leaves without running the parent's inherited exit handlers or flushing its buffered
    // output a second time; the verdict travels in the exit status.
    _exit(refused ? 0 : 1);
  }
  // If waitpid fails, -1 stays and does not count as a normal exit, so the check below fails.
  int status = -1;
  waitpid(child, &status, 0);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "status " << status;
  EXPECT_THAT(printer->Drain(), IsEmpty());

  EXPECT_EQ(module().closeChannel(channel), TRX_OK);
  const clitest::CliRun freed = RunCli({"print", std::to_string(id), "-"}, &text);
  EXPECT_EQ(freed.exit, 0) << Describe(freed);
  EXPECT_EQ(printer->Receive(text.size() + 1, milliseconds(500)), text);
}

TEST_F(UsbPrinterTest, PrinterThatStopsReadingGivesAShortCountAfter50MsPerByte) {
  Channel *channel = Open(Registered());
  ASSERT_NE(channel, nullptr);
  // The printer reads nothing: its few buffers and usblp's fill, then writes stall.
  constexpr std::size_t kChunk = 16;
  std::string sent;
  bool stalled = false;
  // At most 4096 * 16 = 65536 bytes go out before the test gives up on a stall.
  for (int i = 0; i < 4096 && !stalled; ++i) {
    const std::string chunk = BytePattern(kChunk, static_cast<unsigned>(sent.size()));
    uint32_t count = kChunk;
    ASSERT_EQ(module().writeChannel(channel, chunk.data(), &count), TRX_OK);
    // Only the accepted part counts: with 5 of 16 bytes taken, 5 are added and the loop ends.
    sent += chunk.substr(0, count);
    stalled = count < kChunk;
  }
  ASSERT_TRUE(stalled) << "the printer took " << sent.size() << " bytes without reading";
  Figure("usb_bytes_before_stall", static_cast<double>(sent.size()), "bytes");

  // A second write is timed because the first short one may have begun while there was still room.
  // It may still get some bytes in, so the count must be below 10, not zero.
  constexpr uint32_t kBytes = 10;
  const std::string more = BytePattern(kBytes, static_cast<unsigned>(sent.size()));
  uint32_t count = kBytes;
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(module().writeChannel(channel, more.data(), &count), TRX_OK);
  const double took = MsSince(start);
  EXPECT_LT(count, kBytes);
  EXPECT_GE(took, kWriteMsPerByte * kBytes);
  EXPECT_LT(took, kWriteMsPerByte * kBytes + kSlackMs);
  Figure("usb_stalled_write_10_bytes", took, "ms");
  sent += more.substr(0, count);

  // Once the printer reads again, exactly what the writes counted arrives, in order.
  ExpectSameBytes(printer->Drain(), sent, "bytes the writes counted");
  EXPECT_EQ(module().closeChannel(channel), TRX_OK);
}

TEST_F(UsbPrinterTest, UnplugFailsTheNextCallAndFreesThePortAndReplugWorks) {
  const PeripheralId id = Registered();
  Channel *channel = Open(id);
  ASSERT_NE(channel, nullptr);
  uint32_t count = 4;
  EXPECT_EQ(module().writeChannel(channel, "abcd", &count), TRX_OK);
  EXPECT_EQ(printer->Receive(5, milliseconds(500)), "abcd");

  ASSERT_TRUE(printer->Unplug()) << printer->error();
  // The count is both input and output, so it is set again before each call.
  count = 4;
  auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(module().writeChannel(channel, "efgh", &count), TRX_CHANNEL_FAILED);
  EXPECT_EQ(count, 0u);
  // A vanished device must fail at once, not after the per-byte wait of a stalled one.
  EXPECT_LT(MsSince(start), kSlackMs);
  char buffer[16];
  count = sizeof buffer;
  start = std::chrono::steady_clock::now();
  EXPECT_EQ(module().readChannel(channel, buffer, &count), TRX_CHANNEL_FAILED);
  EXPECT_EQ(count, 0u);
  EXPECT_LT(MsSince(start), kSlackMs);
  // Closing has to succeed even with the device gone, since it is what frees the port for the
  // check below.
  EXPECT_EQ(module().closeChannel(channel), TRX_OK);

  const clitest::CliRun ports = RunCli({"--json", "ports"});
  EXPECT_EQ(ports.exit, 0) << Describe(ports);
  EXPECT_THAT(ports.out, HasSubstr("{\"port\":\"LPT1\",\"state\":\"free\"")) << Describe(ports);
  Channel *none = nullptr;
  EXPECT_EQ(module().openChannel(id, 0, 0, 0, &none), TRX_CHANNEL_FAILED);
  EXPECT_EQ(none, nullptr);

  start = std::chrono::steady_clock::now();
  ASSERT_TRUE(printer->Plug()) << printer->error();
  Figure("usb_replug_to_node", MsSince(start), "ms");
  // The old identifier opens again with no discovery in between. Plug() returned only after the
  // node could be opened, so this does not race with usblp.
  channel = Open(id);
  ASSERT_NE(channel, nullptr);
  count = 6;
  EXPECT_EQ(module().writeChannel(channel, "again\n", &count), TRX_OK);
  EXPECT_EQ(count, 6u);
  EXPECT_EQ(printer->Receive(7, milliseconds(500)), "again\n");
  EXPECT_EQ(module().closeChannel(channel), TRX_OK);
}

}  // namespace
}  // namespace tandril::kerneltest
