// The kernel's parallel-port printer driver (lp on parport_pc) on QEMU's ISA parallel port,
// whose output the host keeps in a file. No IEEE 1284 peripheral answers on the port, so it
// cannot talk back and the kernel's probe found no device ID.
//
// What this test writes must reach the host's file exactly as the runner expects it: the
// status request, then the job (ParallelJob). Nothing else may write to the port.
#include <fcntl.h>
#include <unistd.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdio>

#include "cli_run.h"
#include "guest_world.h"
#include "hostdb/peridb.h"

namespace tandril::kerneltest {
namespace {

using clitest::Describe;
using clitest::ReadFile;
using clitest::RunCli;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

// "tandril lp line 0000\n" .. "tandril lp line 0199\n", as the runner rebuilds it.
std::string ParallelJob() {
  std::string job;
  char line[32];
  for (int i = 0; i < 200; ++i) {
    std::snprintf(line, sizeof line, "tandril lp line %04d\n", i);
    job += line;
  }
  return job;
}

class ParallelPortTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_NE(World().module, nullptr); }
  testsupport::ModuleUnderTest &module() { return *World().module; }
};

TEST_F(ParallelPortTest, WithoutAPeripheralThatTalksBackThereIsNoDeviceId) {
  for (const char *field : {"autoprobe", "autoprobe0", "autoprobe1", "autoprobe2", "autoprobe3"}) {
    const std::string path = std::string("/proc/sys/dev/parport/parport0/") + field;
    EXPECT_THAT(ReadFile(path), IsEmpty()) << path;
  }
  EXPECT_THAT(Enumerate(kParallelPort, 1), IsEmpty());
}

TEST_F(ParallelPortTest, ChannelWritesReadsNothingOnTimeAndHoldsThePort) {
  // A printer the host registered by hand: the database path reports it, filtered.
  const PeripheralId id = DBAddEntry(0, "Brevant 7A", kParallelPort, "Tandril");
  ASSERT_NE(id, 0u);
  EXPECT_THAT(Enumerate("lpt2", 0), ElementsAre(id));

  Channel *channel = nullptr;
  ASSERT_EQ(module().openChannel(id, 0, 0, 0, &channel), TRX_OK);  // sends the status request
  const std::string job = ParallelJob();
  uint32_t count = static_cast<uint32_t>(job.size());
  EXPECT_EQ(module().writeChannel(channel, job.data(), &count), TRX_OK);
  EXPECT_EQ(count, job.size());
  Figure("lp_bytes_written", static_cast<double>(kStatusRequest.size() + count), "bytes");

  // lp refuses each read after the reverse-channel negotiation fails (EIO): the read is
  // "nothing arrived" at its timeout, not a failed channel.
  const Lateness late = ExpectEmptyReads(channel, 3);
  Figure("lp_empty_read_lateness_min", late.minMs, "ms");
  Figure("lp_empty_read_lateness_max", late.maxMs, "ms");

  // Held: lp itself refuses a second opener (EBUSY), in another process.
  const std::string text = "must not reach the port\n";
  const clitest::CliRun held = RunCli({"print", std::to_string(id), "-"}, &text);
  EXPECT_NE(held.exit, 0) << Describe(held);
  const int fd = open("/dev/lp0", O_RDWR | O_NONBLOCK | O_CLOEXEC);
  EXPECT_LT(fd, 0);
  if (fd >= 0) {
    close(fd);
  }
  EXPECT_EQ(module().closeChannel(channel), TRX_OK);

  // Freed, and the request is not sent again.
  ASSERT_EQ(module().openChannel(id, 0, 0, 0, &channel), TRX_OK);
  EXPECT_EQ(module().closeChannel(channel), TRX_OK);
}

}  // namespace
}  // namespace tandril::kerneltest
