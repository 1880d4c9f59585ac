// tandril-vprinter through plain system calls: what a printer driver's user sees.
#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "base/unique_fd.h"
#include "support/vprinter_mount.h"

namespace tandril::testsupport {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// Drives the virtual printer's device files with open, read, write, poll, ioctl and flock, and
// steers the printer from the side through VPrinterMount's control files. A test sets the modes it
// needs, makes its calls on a descriptor and compares results, errno and the bytes the printer
// says it received. Each test has a mount of its own, so modes and received bytes do not carry
// over. DeviceIdRequest puts the caller's buffer length into the size field of the ioctl number,
// which is how the device learns how much it may copy.
constexpr unsigned long DeviceIdRequest(std::size_t len) {
  return _IOC(_IOC_READ, 'P', 1, len);
}

// The mode the module's Linux code opens a port with.
int OpenDevice(const std::string &path, bool nonBlocking = true) {
  return open(path.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC | (nonBlocking ? O_NONBLOCK : 0));
}

// Gives the events poll reports, or 0 on a timeout or a failed poll. The default timeout of 0
// looks without waiting. POLLERR and POLLHUP can come back although they are not asked for, which
// VanishingDevice relies on.
short PollEvents(int fd, int timeoutMs = 0, short events = POLLIN | POLLOUT) {
  pollfd p{fd, events, 0};
  return poll(&p, 1, timeoutMs) > 0 ? p.revents : 0;
}

void SetBlocking(int fd, bool blocking) {
  // Reads the flags first, so that just O_NONBLOCK changes and the other status flags stay as they
  // are.
  const int flags = fcntl(fd, F_GETFL);
  fcntl(fd, F_SETFL, blocking ? (flags & ~O_NONBLOCK) : (flags | O_NONBLOCK));
}

// Opens `path` in a child process; its errno (0: opened).
int OpenErrnoInChild(const std::string &path) {
  const pid_t pid = fork();
  if (pid == 0) {
    const int fd = OpenDevice(path);
    // The errno travels as the exit status, which has room for 8 bits; EBUSY, the error expected
    // here, fits. _exit keeps the child from going on with the parent's test.
    _exit(fd < 0 ? errno : 0);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  // No errno is -1, so a child ended by a signal cannot be taken for an open that was refused.
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

class VPrinterTest : public ::testing::Test {
 protected:
  // A fatal failure in SetUp keeps the test body from running against a printer that is not there.
  void SetUp() override { ASSERT_TRUE(printer.ok()) << printer.error(); }
  VPrinterMount printer;
};

TEST_F(VPrinterTest, OneOpenAtATimeAcrossProcesses) {
  {
    // Closes at the end of the inner scope, which the checks after it depend on.
    UniqueFd held(OpenDevice(printer.DevicePath(0)));
    ASSERT_GE(held.get(), 0) << std::strerror(errno);
    EXPECT_EQ(flock(held.get(), LOCK_EX | LOCK_NB), 0) << std::strerror(errno);
    // The child opens without locking, so this EBUSY comes from open itself and not from the lock
    // taken above.
    EXPECT_EQ(OpenErrnoInChild(printer.DevicePath(0)), EBUSY);
    EXPECT_EQ(OpenErrnoInChild(printer.DevicePath(1)), 0) << "ports are independent";
    EXPECT_EQ(printer.ReadCtl(0, "open"), "1\n");
  }
  EXPECT_EQ(OpenErrnoInChild(printer.DevicePath(0)), 0) << "closing frees the port";
  EXPECT_EQ(printer.ReadCtl(0, "open"), "0\n");
}

struct DeviceIdCase {
  const char *name;
  std::string id;
};

void PrintTo(const DeviceIdCase &c, std::ostream *os) {
  *os << c.name;
}

// The letters repeat after 26 places, so a lost byte or a shift shows up in the comparison.
std::string Filled(std::size_t n) {
  std::string s;
  for (std::size_t i = 0; i < n; ++i) {
    s.push_back(static_cast<char>('A' + i % 26));
  }
  return s;
}

class DeviceIdTest : public VPrinterTest, public ::testing::WithParamInterface<DeviceIdCase> {};

// The driver's answer: 2-byte big-endian length counting itself, then the text, cut to the
// caller's buffer; nothing is written past what it copies.
TEST_P(DeviceIdTest, IoctlFramesAndCutsTheText) {
  const std::string &id = GetParam().id;
  ASSERT_TRUE(printer.SetDeviceId(0, id));
  ASSERT_EQ(printer.ReadCtl(0, "device_id"), id);
  UniqueFd fd(OpenDevice(printer.DevicePath(0)));
  ASSERT_GE(fd.get(), 0) << std::strerror(errno);
  std::string expected;
  // The length counts its own two bytes: 300 characters give 302, sent as 0x01 0x2e. 254
  // characters give 256, sent as 0x01 0x00, the shortest text that needs the high byte.
  expected.push_back(static_cast<char>((id.size() + 2) >> 8));
  expected.push_back(static_cast<char>((id.size() + 2) & 0xff));
  expected += id;
  // 1024 holds even the longest case whole, 1021 + 2 = 1023. 8 cuts the longer texts after six
  // characters, and 2 leaves room for the length alone. The length still tells the full size when
  // the text is cut.
  for (const std::size_t len : {std::size_t{1024}, std::size_t{8}, std::size_t{2}}) {
    // Larger than the lengths asked for and filled with a marker, so that a byte written past the
    // reply is noticed.
    std::vector<char> buffer(1100, '\x5a');
    ASSERT_EQ(ioctl(fd.get(), DeviceIdRequest(len), buffer.data()), 0) << std::strerror(errno);
    const std::size_t copied = std::min(len, expected.size());
    EXPECT_EQ(std::string(buffer.data(), copied), expected.substr(0, copied)) << "len " << len;
    EXPECT_THAT(std::vector<char>(buffer.begin() + static_cast<long>(copied), buffer.end()),
                ::testing::Each('\x5a'))
        << "written past the reply, len " << len;
  }
}

// 1021 characters are the longest text tried here; DeviceIdModes checks that 1022 are refused. The
// text with a zero inside comes back whole, because the reply is framed by its length and not by a
// terminator.
INSTANTIATE_TEST_SUITE_P(Lengths, DeviceIdTest,
                         ::testing::Values(DeviceIdCase{"empty", ""}, DeviceIdCase{"one", "M"},
                                           DeviceIdCase{"b254", Filled(254)},
                                           DeviceIdCase{"b255", Filled(255)},
                                           DeviceIdCase{"b300", Filled(300)},
                                           DeviceIdCase{"b1021", Filled(1021)},
                                           DeviceIdCase{"zero", std::string("MFG:A;\0MDL:B;", 13)}),
                         [](const auto &info) { return std::string(info.param.name); });

TEST_F(VPrinterTest, DeviceIdModes) {
  ASSERT_TRUE(printer.SetDeviceId(0, "MDL:X;"));
  UniqueFd fd(OpenDevice(printer.DevicePath(0)));
  ASSERT_GE(fd.get(), 0);
  // "MDL:X;" has six characters, so the normal length is 8. "swapped" sends the two length bytes
  // in reverse order, "uncounted" leaves them out of the count and says 6, and "raw" sends the
  // text with no length in front.
  struct Case {
    const char *mode;
    std::string reply;
  } cases[] = {
      {"normal", std::string("\0\x08MDL:X;", 8)},
      {"swapped", std::string("\x08\0MDL:X;", 8)},
      {"uncounted", std::string("\0\x06MDL:X;", 8)},
      {"raw", "MDL:X;"},
  };
  for (const Case &c : cases) {
    ASSERT_TRUE(printer.SetDeviceIdMode(0, c.mode)) << c.mode;
    std::vector<char> buffer(64, '\0');
    ASSERT_EQ(ioctl(fd.get(), DeviceIdRequest(buffer.size()), buffer.data()), 0) << c.mode;
    EXPECT_EQ(std::string(buffer.data(), c.reply.size()), c.reply) << c.mode;
  }
  ASSERT_TRUE(printer.SetDeviceIdMode(0, "fail"));
  std::vector<char> buffer(64, '\0');
  EXPECT_EQ(ioctl(fd.get(), DeviceIdRequest(buffer.size()), buffer.data()), -1);
  EXPECT_EQ(errno, ENOTTY);
  EXPECT_FALSE(printer.SetDeviceIdMode(0, "sometimes")) << "an unknown mode is refused";
  EXPECT_FALSE(printer.SetDeviceId(0, Filled(1022))) << "longer than the driver can pass on";
}

TEST_F(VPrinterTest, VanishingDevice) {
  UniqueFd old(OpenDevice(printer.DevicePath(0)));
  ASSERT_GE(old.get(), 0);
  // The old handle keeps this lock until the test ends; the device that comes back must be
  // lockable all the same.
  ASSERT_EQ(flock(old.get(), LOCK_EX | LOCK_NB), 0);
  ASSERT_TRUE(printer.SetPresent(0, false));
  EXPECT_EQ(OpenDevice(printer.DevicePath(0)), -1);
  // The name goes away with the device, so open finds no file rather than a device that refuses.
  EXPECT_EQ(errno, ENOENT);

  // Either error counts as gone; the test does not depend on which of the two a call gives.
  const auto gone = [](int err) { return err == ENODEV || err == EIO; };
  char byte = 'x';
  EXPECT_EQ(write(old.get(), &byte, 1), -1);
  EXPECT_PRED1(gone, errno);
  EXPECT_EQ(read(old.get(), &byte, 1), -1);
  EXPECT_PRED1(gone, errno);
  std::vector<char> buffer(64);
  EXPECT_EQ(ioctl(old.get(), DeviceIdRequest(buffer.size()), buffer.data()), -1);
  EXPECT_PRED1(gone, errno);
  // Poll has to report the loss too, or a caller waiting for an event would sleep until its
  // timeout.
  EXPECT_NE(PollEvents(old.get()) & (POLLERR | POLLHUP), 0);

  // Back again it is a new device: the old handle stays dead, a new open and lock succeed.
  ASSERT_TRUE(printer.SetPresent(0, true));
  UniqueFd fresh(OpenDevice(printer.DevicePath(0)));
  ASSERT_GE(fresh.get(), 0) << std::strerror(errno);
  EXPECT_EQ(flock(fresh.get(), LOCK_EX | LOCK_NB), 0) << std::strerror(errno);
  EXPECT_EQ(write(old.get(), &byte, 1), -1);
  EXPECT_PRED1(gone, errno);
  EXPECT_EQ(write(fresh.get(), &byte, 1), 1);
}

TEST_F(VPrinterTest, WriteModes) {
  struct Case {
    const char *mode;
    ssize_t result;  // bytes taken, or -1
    int error;
    // Whether poll reports POLLOUT before the write. It does for "zero" and "fail" as well, since
    // there the write ends at once, with 0 or with EIO.
    bool writable;
  } cases[] = {
      {"all", 10, 0, true},    {"pieces 3", 3, 0, true},       {"pieces 64", 10, 0, true},
      {"zero", 0, 0, true},    {"fail", -1, EIO, true},        {"stall", -1, EAGAIN, false},
      {"limit 4", 4, 0, true}, {"limit 0", -1, EAGAIN, false},
  };
  ASSERT_TRUE(printer.SetPjl(0, false));
  UniqueFd fd(OpenDevice(printer.DevicePath(0)));
  ASSERT_GE(fd.get(), 0);
  // "pieces" caps a single write, "limit" caps the total. Of ten bytes, "pieces 3" takes 3 and
  // "pieces 64" takes all 10, while "limit 0" is full from the start and acts like "stall".
  for (const Case &c : cases) {
    ASSERT_TRUE(printer.SetWriteMode(0, c.mode)) << c.mode;
    ASSERT_TRUE(printer.ClearReceived(0));
    EXPECT_EQ(printer.ReadCtl(0, "write_mode"), std::string(c.mode) + "\n");
    EXPECT_EQ((PollEvents(fd.get()) & POLLOUT) != 0, c.writable) << c.mode;
    // A successful write need not touch errno, so it is cleared first; otherwise the comparison
    // with 0 could see an older error.
    errno = 0;
    EXPECT_EQ(write(fd.get(), "0123456789", 10), c.result) << c.mode;
    EXPECT_EQ(errno, c.error) << c.mode;
    // The result is -1 for a failed write, and substr would take that as a huge length, so it is
    // raised to 0.
    EXPECT_EQ(printer.Received(0),
              std::string("0123456789").substr(0, std::max<ssize_t>(0, c.result)))
        << c.mode;
  }
  // A limit is used up across writes, then the device takes nothing.
  ASSERT_TRUE(printer.SetWriteMode(0, "limit 5"));
  ASSERT_TRUE(printer.ClearReceived(0));
  EXPECT_EQ(write(fd.get(), "abc", 3), 3);
  // Three of the five bytes of room are used up, so two of these four fit. The mode then reads
  // back as the room that is left.
  EXPECT_EQ(write(fd.get(), "defg", 4), 2);
  EXPECT_EQ(printer.ReadCtl(0, "write_mode"), "limit 0\n");
  EXPECT_EQ(write(fd.get(), "h", 1), -1);
  EXPECT_EQ(errno, EAGAIN);
  EXPECT_EQ(printer.Received(0), "abcde");
  EXPECT_FALSE(printer.SetWriteMode(0, "pieces 0"));
  EXPECT_FALSE(printer.SetWriteMode(0, "slow"));
}

TEST_F(VPrinterTest, StalledBlockingWriteWaitsForTheModeToChange) {
  ASSERT_TRUE(printer.SetWriteMode(0, "stall"));
  // Opened blocking, because a non-blocking write would come back at once with EAGAIN.
  UniqueFd fd(OpenDevice(printer.DevicePath(0), false));
  ASSERT_GE(fd.get(), 0);
  std::atomic<bool> done{false};
  // Write never returns -2, so a result that was not filled in cannot pass for a real one.
  ssize_t result = -2;
  std::thread writer([&] {
    result = write(fd.get(), "abcdef", 6);
    done = true;
  });
  std::this_thread::sleep_for(200ms);
  EXPECT_FALSE(done) << "a stalled device took a blocking write";
  ASSERT_TRUE(printer.SetWriteMode(0, "pieces 4"));
  // The join comes before result is read: it is a plain variable, and the join is what makes the
  // writer's value visible here.
  writer.join();
  // The waiting write follows the new mode and returns short, with 4 of its 6 bytes, instead of
  // going on for the rest.
  EXPECT_EQ(result, 4);
  EXPECT_EQ(printer.Received(0), "abcd");
}

// Does nothing but has to be installed: by default SIGUSR1 would end the process, and an ignored
// signal would not interrupt the write.
void OnSignal(int) {}

TEST_F(VPrinterTest, StalledBlockingWriteEndsOnASignal) {
  struct sigaction action {};
  action.sa_handler = OnSignal;  // no SA_RESTART: the write must come back
  struct sigaction previous {};
  ASSERT_EQ(sigaction(SIGUSR1, &action, &previous), 0);
  ASSERT_TRUE(printer.SetWriteMode(0, "stall"));
  UniqueFd fd(OpenDevice(printer.DevicePath(0), false));
  ASSERT_GE(fd.get(), 0);
  std::atomic<bool> done{false};
  ssize_t result = 0;
  int error = 0;
  std::thread writer([&] {
    result = write(fd.get(), "abc", 3);
    // errno belongs to the thread, so the writer copies its own for the main thread to check.
    error = errno;
    done = true;
  });
  const auto deadline = Clock::now() + 10s;
  // Sends the signal repeatedly, since one that arrives before the writer has entered write is
  // spent on the handler and interrupts nothing. The deadline ends the loop if the write never
  // returns.
  while (!done && Clock::now() < deadline) {
    pthread_kill(writer.native_handle(), SIGUSR1);
    std::this_thread::sleep_for(50ms);
  }
  ASSERT_TRUE(done) << "the write did not end on a signal";
  writer.join();
  // Put back after the join, when no more signals are sent to the writer.
  sigaction(SIGUSR1, &previous, nullptr);
  EXPECT_EQ(result, -1);
  EXPECT_EQ(error, EINTR);
  EXPECT_EQ(printer.Received(0), "");
}

TEST_F(VPrinterTest, BackchannelFeedsReads) {
  UniqueFd fd(OpenDevice(printer.DevicePath(0)));
  ASSERT_GE(fd.get(), 0);
  char buffer[64];
  EXPECT_EQ(read(fd.get(), buffer, sizeof buffer), -1);
  // An empty back channel gives EAGAIN and not 0, which a reader would take for the end of the
  // file.
  EXPECT_EQ(errno, EAGAIN);
  EXPECT_EQ(PollEvents(fd.get()) & POLLIN, 0);

  ASSERT_TRUE(printer.QueueBackchannel(0, "hel"));
  ASSERT_TRUE(printer.QueueBackchannel(0, "lo"));
  // Looking through the control file takes nothing away: the device reads below still get all five
  // bytes.
  EXPECT_EQ(printer.ReadCtl(0, "backchannel"), "hello");
  EXPECT_NE(PollEvents(fd.get()) & POLLIN, 0);
  ASSERT_EQ(read(fd.get(), buffer, 2), 2);
  EXPECT_EQ(std::string(buffer, 2), "he");
  // The rest of the first piece and the whole second one arrive in one read, so the pieces are not
  // kept apart.
  ASSERT_EQ(read(fd.get(), buffer, sizeof buffer), 3);
  EXPECT_EQ(std::string(buffer, 3), "llo");
  EXPECT_EQ(PollEvents(fd.get()) & POLLIN, 0);

  // A blocking read waits for the bytes, and poll wakes when they come.
  SetBlocking(fd.get(), true);
  const auto start = Clock::now();  // before the feeder starts its 200 ms
  std::thread feeder([&] {
    std::this_thread::sleep_for(200ms);
    EXPECT_TRUE(printer.QueueBackchannel(0, "late"));
  });
  // Asks for POLLIN alone. With the default events, a device ready for writing would end the wait
  // at once.
  EXPECT_NE(PollEvents(fd.get(), 10000, POLLIN) & POLLIN, 0);
  const ssize_t n = read(fd.get(), buffer, sizeof buffer);
  const auto waited = Clock::now() - start;
  // Joined before the ASSERT below, which returns on failure; destroying a thread that is still
  // joinable would end the program.
  feeder.join();
  ASSERT_EQ(n, 4);
  EXPECT_EQ(std::string(buffer, 4), "late");
  EXPECT_GE(waited, 200ms);
}

TEST_F(VPrinterTest, ReceivedKeepsEveryByteInOrder) {
  UniqueFd fd(OpenDevice(printer.DevicePath(2)));
  ASSERT_GE(fd.get(), 0);
  std::string all;
  for (int i = 0; i < 50; ++i) {
    // The chunks grow from 1000 to 1049 bytes and each has its own byte value, so a lost or
    // swapped chunk is noticed. The first one is all zeros.
    std::string chunk(1000 + i, static_cast<char>(i));
    ASSERT_EQ(write(fd.get(), chunk.data(), chunk.size()), static_cast<ssize_t>(chunk.size()));
    all += chunk;
  }
  std::string big(300000, '\0');
  for (std::size_t i = 0; i < big.size(); ++i) {
    big[i] = static_cast<char>(i * 7);
  }
  // One call with 300000 bytes must be taken whole and reported as a single count.
  ASSERT_EQ(write(fd.get(), big.data(), big.size()), static_cast<ssize_t>(big.size()));
  all += big;
  // Compared inside EXPECT_TRUE, so that a failure does not print the whole contents. The chunks
  // make 51225 bytes and the big block 300000, together 351225.
  EXPECT_TRUE(printer.Received(2) == all) << "received differs";
  EXPECT_EQ(printer.ReadCtl(2, "received_total"), std::to_string(all.size()) + "\n");
  EXPECT_EQ(printer.Received(1), "") << "another port saw the bytes";
  ASSERT_TRUE(printer.ClearReceived(2));
  EXPECT_EQ(printer.Received(2), "");
  EXPECT_EQ(printer.ReadCtl(2, "received_total"), "0\n");
}

// Reads what the back channel brings within `wait` (for PJL answers).
std::string ReadFor(int fd, std::chrono::milliseconds wait, std::size_t want) {
  std::string got;
  const auto deadline = Clock::now() + wait;
  // Ends as soon as `want` bytes are in, so callers pass the exact size of the answer they expect.
  // A read may bring more than that, and the surplus is returned too.
  while (got.size() < want && Clock::now() < deadline) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    // The cast rounds down, so in the last millisecond `left` is 0 and poll would not wait at all;
    // the added 1 keeps the loop from spinning.
    if ((PollEvents(fd, static_cast<int>(left.count()) + 1, POLLIN) & POLLIN) == 0) {
      continue;
    }
    char buffer[512];
    const ssize_t n = read(fd, buffer, sizeof buffer);
    if (n > 0) {
      got.append(buffer, static_cast<std::size_t>(n));
    }
  }
  return got;
}

constexpr std::string_view kStatusAnswer =
    "@PJL INFO STATUS\r\nCODE=10001\r\nDISPLAY=\"READY\"\r\nONLINE=TRUE\r\n\f";

TEST_F(VPrinterTest, PjlStatusRequestSplitAcrossWrites) {
  UniqueFd fd(OpenDevice(printer.DevicePath(0)));
  ASSERT_GE(fd.get(), 0);
  // The cut falls inside the word INFO, so the printer has to keep an unfinished line from one
  // write to the next. The second write completes it and adds a command that ends in a bare
  // newline.
  const std::string first = "\x1b%-12345X@PJL INF";
  const std::string second = "O STATUS\r\n@PJL USTATUS DEVICE=ON\n";
  ASSERT_EQ(write(fd.get(), first.data(), first.size()), static_cast<ssize_t>(first.size()));
  EXPECT_EQ(printer.ReadCtl(0, "backchannel"), "") << "answered half a command";
  ASSERT_EQ(write(fd.get(), second.data(), second.size()), static_cast<ssize_t>(second.size()));
  EXPECT_EQ(ReadFor(fd.get(), 5000ms, kStatusAnswer.size()), kStatusAnswer);

  // Unsolicited device status on a change, once asked for.
  ASSERT_TRUE(printer.SetStatus(0, "40021 FALSE CLOSE COVER"));
  // The setting gives the code, the online flag and then the display text, which may contain
  // spaces: 40021, FALSE and CLOSE COVER. The report puts the text before the flag.
  const std::string report =
      "@PJL USTATUS DEVICE\r\nCODE=40021\r\nDISPLAY=\"CLOSE COVER\"\r\nONLINE=FALSE\r\n\f";
  EXPECT_EQ(ReadFor(fd.get(), 5000ms, report.size()), report);

  // And when the device comes back after going away, on the new handle.
  ASSERT_TRUE(printer.SetPresent(0, false));
  ASSERT_TRUE(printer.SetPresent(0, true));
  UniqueFd again(OpenDevice(printer.DevicePath(0)));
  ASSERT_GE(again.get(), 0);
  // Nothing was written on the new handle, so both the request for reports and the changed status
  // must outlast the absence.
  EXPECT_EQ(ReadFor(again.get(), 5000ms, report.size()), report);
}

TEST_F(VPrinterTest, PjlTimedReports) {
  UniqueFd fd(OpenDevice(printer.DevicePath(1)));
  ASSERT_GE(fd.get(), 0);
  const std::string command = "@PJL USTATUS TIMED=1\r\n";
  // Taken before the write, so the second that the printer waits lies wholly inside the measured
  // time.
  const auto start = Clock::now();
  ASSERT_EQ(write(fd.get(), command.data(), command.size()), static_cast<ssize_t>(command.size()));
  const std::string report =
      "@PJL USTATUS TIMED\r\nCODE=10001\r\nDISPLAY=\"READY\"\r\nONLINE=TRUE\r\n\f";
  EXPECT_EQ(ReadFor(fd.get(), 10000ms, report.size()), report);
  EXPECT_GE(Clock::now() - start, 1000ms) << "the timed report came early";
  const std::string off = "@PJL USTATUSOFF\r\n";
  ASSERT_EQ(write(fd.get(), off.data(), off.size()), static_cast<ssize_t>(off.size()));
  char drain[512];  // reports queued before the command was read
  // The handle is non-blocking, so the loop ends with EAGAIN once the queue is empty.
  while (read(fd.get(), drain, sizeof drain) > 0) {
  }
  // 1500 ms is longer than the one-second period, so a timer still running would show itself.
  // Asking for one byte makes the first sign of a report end the wait.
  EXPECT_EQ(ReadFor(fd.get(), 1500ms, 1), "") << "reports went on after USTATUSOFF";
}

TEST_F(VPrinterTest, PjlSwitchedOffStaysSilent) {
  ASSERT_TRUE(printer.SetPjl(0, false));
  UniqueFd fd(OpenDevice(printer.DevicePath(0)));
  ASSERT_GE(fd.get(), 0);
  const std::string command = "@PJL INFO STATUS\r\n";
  ASSERT_EQ(write(fd.get(), command.data(), command.size()), static_cast<ssize_t>(command.size()));
  EXPECT_EQ(printer.ReadCtl(0, "backchannel"), "");
  // Switching PJL off stops the answers, not the storing: the command is kept like other data.
  EXPECT_EQ(printer.Received(0), command);
}

}  // namespace
}  // namespace tandril::testsupport
