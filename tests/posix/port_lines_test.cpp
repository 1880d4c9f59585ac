// The port status lines on Linux: the drivers' status byte decoded, the request on devices
// that are no printer ports, and the lines a holder records as other processes see them.
#include "ports/port_lines.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <optional>
#include <string>

#include "base/unique_fd.h"
#include "common/port_lines.h"
#include "port/port_access.h"
#include "port/port_table.h"
#include "ports/shared_table.h"
#include "ports/table_snapshot.h"
#include "posix/posix_test_env.h"
#include "support/child_process.h"

namespace tandril {
namespace {

using posixtest::PosixTestEnv;
using testsupport::Child;
using testsupport::Tell;

std::string Describe(const tandril::PortLines &lines) {
  if (!lines.available) {
    return "none";
  }
  return std::string(lines.paperOut ? "P" : "-") + (lines.offline ? "O" : "-") +
         (lines.error ? "E" : "-") + (lines.busy ? "B" : "-");
}

struct StatusCase {
  int status;
  bool parallel;
  const char *expected;
};

TEST(PortLinesTest, TheDriversStatusByteIsDecoded) {
  const StatusCase cases[] = {
      // USB printer class port status: the gadget's default (selected, no error) is clear.
      {0x18, false, "----"},
      {0x38, false, "P---"},  // Paper Empty
      {0x08, false, "-O--"},  // not selected
      {0x10, false, "--E-"},  // Not Error clear
      {0x00, false, "-OE-"},  // bit 7 is reserved there, never busy
      {0xFF, false, "P---"},
      // The parallel port's register: bit 7 is the inverted Busy line.
      {0x98, true, "----"},
      {0x18, true, "---B"},
      {0xB8, true, "P---"},
      {0x80, true, "-OE-"},
      {0x47, true, "-OEB"},  // ack and the unused low bits count for nothing
  };
  for (const StatusCase &c : cases) {
    SCOPED_TRACE(std::to_string(c.status) + (c.parallel ? " parallel" : " usb"));
    EXPECT_EQ(Describe(posix::DecodePortStatus(c.status, c.parallel)), c.expected);
  }
}

TEST(PortLinesTest, DevicesThatAreNoPrinterPortsHaveNone) {
  PosixTestEnv env;
  const UniqueFd master(posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC));
  ASSERT_TRUE(master.valid());
  ASSERT_EQ(grantpt(master.get()), 0);
  ASSERT_EQ(unlockpt(master.get()), 0);
  const std::string pty = ptsname(master.get());
  const std::string fifo = env.Path("fifo");
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  const UniqueFd fifoReader(open(fifo.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
  const std::string file = env.Path("file");
  const UniqueFd made(open(file.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600));
  for (const std::string &path : {pty, fifo, file, std::string("/dev/null")}) {
    SCOPED_TRACE(path);
    // Directly on a descriptor, as a host asks...
    const UniqueFd fd(open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC));
    ASSERT_TRUE(fd.valid());
    EXPECT_EQ(Describe(posix::ReadPortLinesOn(fd.get())), "none");
    // ...and through the seam on a port mapped to it, as the module does.
    env.MapPorts({{0, path}});
    const PortHandle handle = OpenPort("LPT1");
    ASSERT_NE(handle, PortHandle::kNone);
    EXPECT_EQ(Describe(platform::ReadPortLines(handle)), "none");
    ReleasePort(handle);
    EXPECT_EQ(Describe(platform::ReadPortLines(handle)), "none") << "a closed handle";
  }
  EXPECT_EQ(Describe(posix::ReadPortLinesOn(-1)), "none");
}

TEST(PortLinesTest, LinesAHolderRecordsAreSeenByOtherProcesses) {
  PosixTestEnv env;
  // The clock the table stamps with: time() reads the coarse clock, which can still be in
  // the last second for a few milliseconds after the fine one has moved on.
  const auto now = [] {
    timespec at{};
    clock_gettime(CLOCK_REALTIME, &at);
    return static_cast<std::uint64_t>(at.tv_sec);
  };
  const std::uint64_t before = now();
  Child holder([](int toParent) {
    tandril::PortLines paperOut{};
    paperOut.available = true;
    paperOut.paperOut = true;
    platform::RecordPortLines(1, paperOut);
    platform::RecordPortLines(2, tandril::PortLines{});
    platform::RecordPortLines(7, paperOut);  // outside the table: ignored
    Tell(toParent, posix::UsingSharedTable() ? "recorded" : "not shared");
    pause();
    return 0;
  });
  ASSERT_TRUE(holder.started());
  ASSERT_EQ(holder.Hear(), "recorded");
  const std::uint64_t after = now();
  const posix::TableSnapshot snapshot = posix::SnapshotTable(env.shmName());
  ASSERT_EQ(snapshot.status, posix::SnapshotStatus::kOk);
  const posix::SlotSnapshot &never = snapshot.slots[0];
  EXPECT_EQ(never.linesState, posix::kLinesUnknown);
  EXPECT_EQ(Describe(never.lines), "none");
  EXPECT_EQ(never.linesSince, 0u);
  const posix::SlotSnapshot &read = snapshot.slots[1];
  EXPECT_EQ(read.linesState, posix::kLinesRead);
  EXPECT_EQ(Describe(read.lines), "P---");
  EXPECT_GE(read.linesSince, before);
  EXPECT_LE(read.linesSince, after);
  EXPECT_EQ(snapshot.slots[2].linesState, posix::kLinesNone);
  EXPECT_EQ(Describe(snapshot.slots[2].lines), "none");
  holder.Kill();
}

TEST(PortLinesTest, UnchangedLinesKeepTheirTimeAndAreNotWrittenAgain) {
  PosixTestEnv env;
  tandril::PortLines offline{};
  offline.available = true;
  offline.offline = true;
  platform::RecordPortLines(0, offline);
  ASSERT_TRUE(posix::UsingSharedTable());
  // Another process puts an earlier time there: an unchanged record is left as it is.
  {
    const UniqueFd fd(shm_open(env.shmName().c_str(), O_RDWR, 0));
    ASSERT_TRUE(fd.valid());
    const std::uint64_t early = 12345;
    ASSERT_EQ(pwrite(fd.get(), &early, sizeof early,
                     offsetof(posix::SharedTable, lines) + offsetof(posix::LinesRecord, since)),
              static_cast<ssize_t>(sizeof early));
  }
  platform::RecordPortLines(0, offline);
  EXPECT_EQ(posix::SnapshotTable(env.shmName()).slots[0].linesSince, 12345u);
  offline.error = true;
  platform::RecordPortLines(0, offline);
  const posix::SlotSnapshot changed = posix::SnapshotTable(env.shmName()).slots[0];
  EXPECT_EQ(Describe(changed.lines), "-OE-");
  EXPECT_GT(changed.linesSince, 12345u);
}

TEST(PortLinesTest, ARecordOfUnknownLinesReadsAsNone) {
  // Bits no driver gives, or a state that is none of ours: damage, shown as nothing.
  for (const posix::LinesRecord record :
       {posix::LinesRecord{posix::kLinesRead, 0x10, 1}, posix::LinesRecord{7, 1, 1},
        posix::LinesRecord{posix::kLinesNone, kLinePaperOut, 1}}) {
    EXPECT_EQ(Describe(posix::DecodeLines(record)), "none");
  }
  tandril::PortLines all{true, true, true, true, true};
  EXPECT_EQ(Describe(posix::DecodeLines(posix::EncodeLines(all, 5))), "POEB");
}

// What a host reads before its open, to know whether that open asks the printer for its
// status: the slot's record while others keep the table, every port once nobody does.
TEST(PortLinesTest, AHostSeesWhetherTheNextOpenOwesTheStatusRequest) {
  PosixTestEnv env;
  EXPECT_EQ(host::StatusRequestOwed(0), std::optional<bool>(true)) << "no table yet";
  for (const int outside : {-1, 3}) {
    EXPECT_EQ(host::StatusRequestOwed(outside), std::nullopt) << outside;
  }
  Child keeper([](int toParent) {
    SetStatusDone(0, 1);
    SetStatusDone(2, 1);
    SetStatusDone(2, 0);
    Tell(toParent, posix::UsingSharedTable() ? "done" : "not shared");
    pause();
    return 0;
  });
  ASSERT_TRUE(keeper.started());
  ASSERT_EQ(keeper.Hear(), "done");
  EXPECT_EQ(host::StatusRequestOwed(0), std::optional<bool>(false));
  EXPECT_EQ(host::StatusRequestOwed(1), std::optional<bool>(true));
  EXPECT_EQ(host::StatusRequestOwed(2), std::optional<bool>(true));
  keeper.Kill();
  EXPECT_EQ(host::StatusRequestOwed(0), std::optional<bool>(true)) << "nobody attached";

  // An object that is no table says nothing.
  ASSERT_EQ(shm_unlink(env.shmName().c_str()), 0);
  const UniqueFd fd(shm_open(env.shmName().c_str(), O_RDWR | O_CREAT | O_EXCL, 0600));
  ASSERT_TRUE(fd.valid());
  ASSERT_EQ(ftruncate(fd.get(), 16), 0);
  EXPECT_EQ(host::StatusRequestOwed(0), std::nullopt);
}

}  // namespace
}  // namespace tandril
