// The kernel's parallel-port printer driver (lp on parport_pc) on QEMU's two ISA parallel
// ports. lp0 (LPT2) has a simulated IEEE 1284 printer behind it, which the kernel's own
// probe asked for its device ID and which answers on the back channel; lp1 (LPT3) has only
// a file behind it: nothing answers there, so it has no device ID and cannot talk back.
//
// What these tests write must reach the host's files exactly as run-guest expects it: on
// each port the status request, then the job (PrinterJob, OneWayJob). Nothing else may
// write to either port.
#include <fcntl.h>
#include <unistd.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <string_view>

#include "guest_world.h"
#include "support/cli_run.h"
#include "tandril/peridb.h"

namespace tandril::kerneltest {
namespace {

using clitest::Describe;
using clitest::ExpectSameBytes;
using clitest::ReadFile;
using clitest::RunCli;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;

constexpr const char *kOneWayPort = "LPT3";
// What run-guest gives the simulated printer to say.
constexpr const char *kPrinterModel = "Brevant 7A";
constexpr std::string_view kAnswer = "@PJL USTATUS DEVICE\r\nCODE=10001\r\nONLINE=TRUE\r\n\f";

// Numbered lines, as run-guest rebuilds them.
std::string Lines(const char *format, int count) {
  std::string job;
  char line[48];
  for (int i = 0; i < count; ++i) {
    std::snprintf(line, sizeof line, format, i);
    job += line;
  }
  return job;
}
std::string PrinterJob() {
  return Lines("tandril lp line %04d\n", 200);
}
std::string OneWayJob() {
  return Lines("tandril one-way line %04d\n", 100);
}

// The parport lp's device `minor` is attached to, from the parport bus (-1: none).
int ParportOf(int minor) {
  for (int n = 0; n < 8; ++n) {
    const std::string entry =
        "/sys/bus/parport/devices/parport" + std::to_string(n) + "/lp." + std::to_string(minor);
    if (access(entry.c_str(), F_OK) == 0) {
      return n;
    }
  }
  return -1;
}

std::string Autoprobe(int parport, const char *field) {
  return ReadFile("/proc/sys/dev/parport/parport" + std::to_string(parport) + "/" + field);
}

class ParallelPortTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_NE(World().module, nullptr); }
  testsupport::ModuleUnderTest &module() { return *World().module; }

  // The printer's registration on LPT2, found through the database path.
  PeripheralId Printer() {
    const std::vector<PeripheralId> ids = Enumerate(kParallelPort, 0);
    return ids.size() == 1 ? ids[0] : 0;
  }

  // A second process cannot open a held port: lp itself refuses a second opener.
  void ExpectHeld(PeripheralId id, const char *node) {
    const std::string text = "must not reach the port\n";
    const clitest::CliRun held = RunCli({"print", std::to_string(id), "-"}, &text);
    EXPECT_NE(held.exit, 0) << Describe(held);
    const int fd = open(node, O_RDWR | O_NONBLOCK | O_CLOEXEC);
    EXPECT_LT(fd, 0) << node;
    if (fd >= 0) {
      close(fd);
    }
  }
};

TEST_F(ParallelPortTest, DiscoveryTakesTheDeviceIdTheKernelProbed) {
  // lp0 is not on parport0: the module must find its port from sysfs, not from lp's number.
  const int parport = ParportOf(0);
  ASSERT_GE(parport, 0);
  Figure("lp0_parport", parport, "(parport number)");
  EXPECT_THAT(Autoprobe(parport, "autoprobe"), HasSubstr("MODEL:Brevant 7A;"));

  const std::vector<PeripheralId> found = Enumerate(kParallelPort, 1);
  ASSERT_EQ(found.size(), 1u);
  char name[DB_NAME_SIZE] = {};
  DBGetName(found[0], name);
  EXPECT_STREQ(name, kPrinterModel);
  // The probe sent the status request (run-guest finds it in the printer's file); probed
  // again, the same registration and no second request.
  EXPECT_THAT(Enumerate("lpt2", 1), ElementsAre(found[0]));
  EXPECT_THAT(Enumerate("lpt2", 0), ElementsAre(found[0]));

  const clitest::CliRun list = RunCli({"list"});
  EXPECT_EQ(list.exit, 0) << Describe(list);
  EXPECT_THAT(list.out, HasSubstr(kPrinterModel)) << Describe(list);
}

TEST_F(ParallelPortTest, APortNothingAnswersOnHasNoDeviceId) {
  const int parport = ParportOf(1);
  ASSERT_GE(parport, 0);
  for (const char *field : {"autoprobe", "autoprobe0", "autoprobe1", "autoprobe2", "autoprobe3"}) {
    EXPECT_THAT(Autoprobe(parport, field), IsEmpty()) << field;
  }
  EXPECT_THAT(Enumerate(kOneWayPort, 1), IsEmpty());
}

TEST_F(ParallelPortTest, PrinterChannelCarriesTheJobAndTheAnswer) {
  const PeripheralId id = Printer();
  ASSERT_NE(id, 0u);
  Channel *channel = nullptr;
  ASSERT_EQ(module().openChannel(id, 0, 0, 0, &channel), TRX_OK);
  const std::string job = PrinterJob();
  uint32_t count = static_cast<uint32_t>(job.size());
  EXPECT_EQ(module().writeChannel(channel, job.data(), &count), TRX_OK);
  EXPECT_EQ(count, job.size());

  // Back-channel bytes in nibble mode, byte for byte.
  std::string back;
  char buffer[256];
  for (int reads = 0; reads < 20 && back.size() < kAnswer.size(); ++reads) {
    uint32_t got = static_cast<uint32_t>(kAnswer.size() - back.size());
    ASSERT_EQ(module().readChannel(channel, buffer, &got), TRX_OK);
    back.append(buffer, got);
  }
  ExpectSameBytes(back, std::string(kAnswer), "the printer's answer");
  Figure("lp_bytes_read", static_cast<double>(back.size()), "bytes");

  // Said all it had: the negotiation succeeds and nothing comes, within the 100 ms.
  const Lateness late = ExpectEmptyReads(channel, 3);
  Figure("lp_printer_empty_read_lateness_min", late.minMs, "ms");
  Figure("lp_printer_empty_read_lateness_max", late.maxMs, "ms");

  ExpectHeld(id, "/dev/lp0");
  EXPECT_EQ(module().closeChannel(channel), TRX_OK);
}

TEST_F(ParallelPortTest, OneWayChannelWritesAndItsReadsAreNothingNotFailures) {
  // A printer the host registered by hand: the database path reports it, filtered.
  const PeripheralId id = DBAddEntry(0, "ZQ Brevant 7W", kOneWayPort, "Tandril");
  ASSERT_NE(id, 0u);
  EXPECT_THAT(Enumerate("lpt3", 0), ElementsAre(id));

  Channel *channel = nullptr;
  ASSERT_EQ(module().openChannel(id, 0, 0, 0, &channel), TRX_OK);  // sends the status request
  const std::string job = OneWayJob();
  uint32_t count = static_cast<uint32_t>(job.size());
  EXPECT_EQ(module().writeChannel(channel, job.data(), &count), TRX_OK);
  EXPECT_EQ(count, job.size());

  // lp refuses each read when the reverse-channel negotiation fails (EIO): the read is
  // "nothing arrived" at its timeout, not a failed channel.
  const Lateness late = ExpectEmptyReads(channel, 3);
  Figure("lp_oneway_empty_read_lateness_min", late.minMs, "ms");
  Figure("lp_oneway_empty_read_lateness_max", late.maxMs, "ms");
  // The refused negotiation (about 48 ms) counts against the 100 ms: a read that started its
  // timeout after it would end that much late.
  EXPECT_LT(late.maxMs, 40) << "the negotiation's time was added to the read's timeout";

  ExpectHeld(id, "/dev/lp1");
  EXPECT_EQ(module().closeChannel(channel), TRX_OK);
  // Freed, and the request is not sent again.
  ASSERT_EQ(module().openChannel(id, 0, 0, 0, &channel), TRX_OK);
  EXPECT_EQ(module().closeChannel(channel), TRX_OK);
}

}  // namespace
}  // namespace tandril::kerneltest
