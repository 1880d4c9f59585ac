// Transfers on real descriptors under the port timeouts: what comes back and when.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <vector>

#include "platform/platform.h"
#include "platform/posix/port_handles.h"
#include "port/port_access.h"
#include "posix/posix_test_env.h"
#include "support/child_process.h"

namespace tandril {
namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

// Real-time bounds: never early; late only by what a loaded machine may add.
constexpr milliseconds kSlack{900};

// The cast cuts off fractions of a millisecond, so a wait that ends 0.1 ms early reads as a whole
// millisecond less and fails a lower bound check.
milliseconds Since(Clock::time_point start) {
  return std::chrono::duration_cast<milliseconds>(Clock::now() - start);
}

// The span only views the text. A temporary, as in Bytes("data"), lives until the end of the full
// expression, so pass the result straight to a call and don't store it.
std::span<const std::byte> Bytes(const std::string &text) {
  return std::as_bytes(std::span(text.data(), text.size()));
}

// A pty in raw mode: the port side is the slave, the test plays the printer on the master.
struct Pty {
  // -1 means there is nothing to close. A test that closes the master itself must put -1 back, or
  // the destructor closes that number again, which by then may belong to another descriptor.
  int master = -1;
  std::string slavePath;
  Pty() {
    master = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    // On failure slavePath stays empty. PortOn turns that into kNone, so a test stops at its own
    // assertion instead of opening an empty path.
    if (master < 0 || grantpt(master) != 0 || unlockpt(master) != 0) {
      return;
    }
    slavePath = ptsname(master);
    termios raw{};
    tcgetattr(master, &raw);
    // Without raw mode the line discipline would hold input back until a newline, echo it, and
    // turn "\n" into "\r\n" on output, so byte counts and contents would no longer match. On
    // Linux, setting this through the master applies to the slave.
    cfmakeraw(&raw);
    tcsetattr(master, TCSANOW, &raw);
  }
  ~Pty() {
    if (master >= 0) {
      close(master);
    }
  }
  Pty(const Pty &) = delete;
  Pty &operator=(const Pty &) = delete;
};

// O_NONBLOCK leaves the waiting to the port code, whose timeouts are what is measured here.
// O_NOCTTY keeps a pty from becoming the test's controlling terminal.
int OpenLikeAPort(const std::string &path) {
  return open(path.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC | O_NONBLOCK);
}

// Registers `fd` as a port with the module's timeouts.
PortHandle AsPort(int fd, const platform::PortTimeouts &timeouts = kPortTimeouts) {
  const PortHandle handle = posix::RegisterPort(ports::DeviceFile(fd));
  // A port that refuses its timeouts is closed again, so the caller has only kNone to check and no
  // row stays taken.
  if (handle != PortHandle::kNone && !platform::SetPortTimeouts(handle, timeouts)) {
    platform::ClosePortDevice(handle);
    return PortHandle::kNone;
  }
  return handle;
}

// The pty's slave side as a port with `timeouts`; kNone when either could not be had.
PortHandle PortOn(const Pty &pty, const platform::PortTimeouts &timeouts = kPortTimeouts) {
  return pty.slavePath.empty() ? PortHandle::kNone : AsPort(OpenLikeAPort(pty.slavePath), timeouts);
}

// The module's timeouts with reads bounded as given.
platform::PortTimeouts ReadTimeouts(std::uint32_t constantMs, std::uint32_t intervalMs) {
  platform::PortTimeouts timeouts = kPortTimeouts;
  timeouts.readConstantMs = constantMs;
  timeouts.readIntervalMs = intervalMs;
  return timeouts;
}

// The module's timeouts with every write given `constantMs`, whatever its size.
platform::PortTimeouts WriteTimeouts(std::uint32_t constantMs) {
  platform::PortTimeouts timeouts = kPortTimeouts;
  // With a share per byte, the 1 MiB writes below would get an enormous budget: even 1 ms a byte
  // comes to over 17 minutes.
  timeouts.writePerByteMs = 0;
  timeouts.writeConstantMs = constantMs;
  return timeouts;
}

class PortIoTest : public ::testing::Test {
 protected:
  posixtest::PosixTestEnv env_;
};

// Both cases ask for more than was sent, so the read can't complete and has to last the full
// timeout. The "abc" case also shows that, with the module's timeouts, a pause after some bytes
// doesn't end the read early.
TEST_F(PortIoTest, AReadWaitsOutItsTimeoutAndReturnsWhatCame) {
  struct Case {
    const char *label;
    std::string waiting;  // already sent by the printer
    std::size_t asked;
  };
  const Case cases[] = {
      {"nothing arrives", "", 16},
      {"fewer bytes than asked", "abc", 16},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.label);
    Pty pty;
    const PortHandle port = PortOn(pty);
    ASSERT_NE(port, PortHandle::kNone);
    ASSERT_EQ(write(pty.master, c.waiting.data(), c.waiting.size()),
              static_cast<ssize_t>(c.waiting.size()));
    std::vector<std::byte> buffer(c.asked);
    const auto start = Clock::now();
    const platform::IoResult result = platform::ReadPortDevice(port, buffer);
    const milliseconds took = Since(start);
    EXPECT_EQ(result.status, platform::IoStatus::kOk);
    EXPECT_EQ(result.count, c.waiting.size());
    EXPECT_EQ(std::string(reinterpret_cast<const char *>(buffer.data()), result.count), c.waiting);
    EXPECT_GE(took, milliseconds(kReadTimeoutMs));
    EXPECT_LT(took, milliseconds(kReadTimeoutMs) + kSlack);
    platform::ClosePortDevice(port);
  }
}

TEST_F(PortIoTest, AReadWhoseBytesAreThereReturnsAtOnce) {
  Pty pty;
  // A long timeout, so "at once" is told apart from "at the timeout" with room to spare.
  const PortHandle port = PortOn(pty, ReadTimeouts(5000, 0));
  ASSERT_NE(port, PortHandle::kNone);
  const std::string answer = "@PJL INFO STATUS\r\nCODE=10001\r\n";
  ASSERT_EQ(write(pty.master, answer.data(), answer.size()), static_cast<ssize_t>(answer.size()));
  // Exactly the size of the answer: with one byte more the read would be incomplete and would wait
  // for the timeout.
  std::vector<std::byte> buffer(answer.size());
  const auto start = Clock::now();
  const platform::IoResult result = platform::ReadPortDevice(port, buffer);
  EXPECT_LT(Since(start), milliseconds(2500));
  EXPECT_EQ(result.status, platform::IoStatus::kOk);
  ASSERT_EQ(result.count, answer.size());
  EXPECT_EQ(std::string(reinterpret_cast<const char *>(buffer.data()), result.count), answer);
  platform::ClosePortDevice(port);
}

// With "ab" waiting, the read ends once 100 ms pass without another byte, well before the 600 ms
// constant. With nothing waiting the interval must not start, so ending after 100 ms would fail
// the second case.
TEST_F(PortIoTest, TheIntervalBoundsTheGapAfterAByteNotTheWaitForTheFirst) {
  struct Case {
    const char *label;
    std::string waiting;
    milliseconds atLeast;
    milliseconds below;
  };
  // Constant 600 ms, interval 100 ms.
  const Case cases[] = {
      {"a pause after some bytes ends the read", "ab", milliseconds(100), milliseconds(600)},
      {"no byte yet: the whole constant", "", milliseconds(600), milliseconds(600) + kSlack},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.label);
    Pty pty;
    const PortHandle port = PortOn(pty, ReadTimeouts(600, 100));
    ASSERT_NE(port, PortHandle::kNone);
    ASSERT_EQ(write(pty.master, c.waiting.data(), c.waiting.size()),
              static_cast<ssize_t>(c.waiting.size()));
    std::vector<std::byte> buffer(10);
    const auto start = Clock::now();
    const platform::IoResult result = platform::ReadPortDevice(port, buffer);
    const milliseconds took = Since(start);
    EXPECT_EQ(result.status, platform::IoStatus::kOk);
    EXPECT_EQ(result.count, c.waiting.size());
    EXPECT_GE(took, c.atLeast);
    EXPECT_LT(took, c.below);
    platform::ClosePortDevice(port);
  }
}

TEST_F(PortIoTest, EndOfFileIsNothingYetAndIsWaitedOutWithoutSpinning) {
  // A regular file at its end: poll always says ready and read returns 0, like a driver
  // without poll. The wait must sleep, not spin: it may use far less CPU than wall time.
  const std::string path = env_.Path("file");
  const int fd = open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NONBLOCK, 0600);
  const PortHandle port = AsPort(fd);
  ASSERT_NE(port, PortHandle::kNone);
  rusage before{};
  getrusage(RUSAGE_SELF, &before);
  std::vector<std::byte> buffer(8);
  const auto start = Clock::now();
  const platform::IoResult result = platform::ReadPortDevice(port, buffer);
  const milliseconds took = Since(start);
  rusage after{};
  getrusage(RUSAGE_SELF, &after);
  EXPECT_EQ(result.status, platform::IoStatus::kOk);
  EXPECT_EQ(result.count, 0u);
  EXPECT_GE(took, milliseconds(kReadTimeoutMs));
  EXPECT_LT(took, milliseconds(kReadTimeoutMs) + kSlack);
  // User and system time are added because a loop around poll and read would spend much of its
  // time in the kernel.
  auto cpuUs = [](const rusage &r) {
    return (r.ru_utime.tv_sec + r.ru_stime.tv_sec) * 1'000'000L + r.ru_utime.tv_usec +
           r.ru_stime.tv_usec;
  };
  // The limit is half the wait in microseconds: a timeout of 1000 ms, for example, would allow
  // 500000 us of CPU time.
  EXPECT_LT(cpuUs(after) - cpuUs(before), kReadTimeoutMs * 1000L / 2);
  platform::ClosePortDevice(port);
}

// Empty, but it has to be installed: the default action of SIGALRM ends the process, and an
// ignored signal would not interrupt a wait.
void OnAlarm(int) {}

// An alarm comes every 7 ms. A read that took an interruption for its timeout would end after
// about 7 ms, and one that began its full wait anew each time would not end while the timer runs.
TEST_F(PortIoTest, SignalsNeitherShortenNorLengthenAWait) {
  struct sigaction action {};
  action.sa_handler = OnAlarm;  // no SA_RESTART: every wait is interrupted
  struct sigaction old {};
  ASSERT_EQ(sigaction(SIGALRM, &action, &old), 0);
  const itimerval every7ms{{0, 7000}, {0, 7000}};
  Pty pty;
  const PortHandle port = PortOn(pty);
  ASSERT_NE(port, PortHandle::kNone);
  std::vector<std::byte> buffer(4);
  setitimer(ITIMER_REAL, &every7ms, nullptr);
  const auto start = Clock::now();
  const platform::IoResult result = platform::ReadPortDevice(port, buffer);
  const milliseconds took = Since(start);
  const itimerval off{};
  // The timer stops before the old handler returns; the other way round, a late alarm could meet
  // the default action and end the test process.
  setitimer(ITIMER_REAL, &off, nullptr);
  sigaction(SIGALRM, &old, nullptr);
  EXPECT_EQ(result.status, platform::IoStatus::kOk);
  EXPECT_EQ(result.count, 0u);
  EXPECT_GE(took, milliseconds(kReadTimeoutMs));
  EXPECT_LT(took, milliseconds(kReadTimeoutMs) + kSlack);
  platform::ClosePortDevice(port);
}

TEST_F(PortIoTest, AWriteThatCannotGoOutGivesUpAfterItsBudgetWithWhatWent) {
  // A FIFO nobody drains, filled to the brim.
  const std::string path = env_.Path("fifo");
  ASSERT_EQ(mkfifo(path.c_str(), 0600), 0);
  // Opened for reading and writing, the FIFO has a reader for as long as this descriptor is open,
  // so writes find it full rather than broken. Hence it is closed only after the port.
  const int filler = OpenLikeAPort(path);
  ASSERT_GE(filler, 0);
  const std::vector<char> chunk(4096, 'x');
  // The loop ends when the non-blocking write is refused. Linux writes chunks of 4096 bytes whole
  // or not at all, so a pipe of 65536 bytes takes 16 of them and refuses the next.
  while (write(filler, chunk.data(), chunk.size()) > 0) {
  }
  const PortHandle port = AsPort(OpenLikeAPort(path));
  ASSERT_NE(port, PortHandle::kNone);
  const std::string request = "\x1b%-12345X";
  const auto start = Clock::now();
  const platform::IoResult result = platform::WritePortDevice(port, Bytes(request));
  const milliseconds took = Since(start);
  EXPECT_EQ(result.status, platform::IoStatus::kOk);
  EXPECT_EQ(result.count, 0u);
  // The request is 9 bytes long, as the escape "\x1b" is one byte, so the budget is 9 times
  // kWriteMsPerByte.
  const milliseconds budget(kWriteMsPerByte * request.size());
  EXPECT_GE(took, budget);
  EXPECT_LT(took, budget + kSlack);
  platform::ClosePortDevice(port);
  close(filler);
}

TEST_F(PortIoTest, AWriteThatFillsTheDeviceEndsWithAShortCount) {
  Pty pty;  // nobody reads the master: the slave's output fills up
  const PortHandle port = PortOn(pty, WriteTimeouts(300));
  ASSERT_NE(port, PortHandle::kNone);
  const std::string big(1 << 20, 'p');
  const auto start = Clock::now();
  const platform::IoResult result = platform::WritePortDevice(port, Bytes(big));
  const milliseconds took = Since(start);
  EXPECT_EQ(result.status, platform::IoStatus::kOk);
  EXPECT_GT(result.count, 0u);
  EXPECT_LT(result.count, big.size());
  EXPECT_GE(took, milliseconds(300));
  EXPECT_LT(took, milliseconds(300) + kSlack);
  // What went out is exactly what the printer side finds.
  std::string received;
  std::vector<char> chunk(65536);
  ssize_t n = 0;
  // The port is still open, so a blocking read of the drained master would hang. Non-blocking, it
  // returns -1 and ends the loop.
  fcntl(pty.master, F_SETFL, O_NONBLOCK);
  while ((n = read(pty.master, chunk.data(), chunk.size())) > 0) {
    received.append(chunk.data(), static_cast<std::size_t>(n));
  }
  EXPECT_EQ(received.size(), result.count);
  platform::ClosePortDevice(port);
}

TEST_F(PortIoTest, BytesWrittenArriveWholeAndAtOnce) {
  Pty pty;
  const PortHandle port = PortOn(pty);
  ASSERT_NE(port, PortHandle::kNone);
  const std::string job = "@PJL INFO STATUS\n";
  const auto start = Clock::now();
  const platform::IoResult result = platform::WritePortDevice(port, Bytes(job));
  // The write must finish within its own budget, 17 bytes times kWriteMsPerByte; waiting that
  // budget out would fail here.
  EXPECT_LT(Since(start), milliseconds(kWriteMsPerByte * job.size()));
  EXPECT_EQ(result.status, platform::IoStatus::kOk);
  EXPECT_EQ(result.count, job.size());
  std::string received(job.size(), '\0');
  EXPECT_EQ(read(pty.master, received.data(), received.size()), static_cast<ssize_t>(job.size()));
  EXPECT_EQ(received, job);
  platform::ClosePortDevice(port);
}

// Closing the master hangs up the slave. Unlike the end of a regular file, which counts as nothing
// yet, this has to be reported as a failure, for reads and writes alike.
TEST_F(PortIoTest, ADeviceThatGoesAwayFailsTheTransfer) {
  Pty pty;
  const PortHandle port = PortOn(pty);
  ASSERT_NE(port, PortHandle::kNone);
  close(pty.master);  // the printer is unplugged
  pty.master = -1;
  std::vector<std::byte> buffer(4);
  const auto start = Clock::now();
  EXPECT_EQ(platform::ReadPortDevice(port, buffer).status, platform::IoStatus::kFailed);
  EXPECT_EQ(platform::WritePortDevice(port, Bytes("data")).status, platform::IoStatus::kFailed);
  // One limit covers both calls together.
  EXPECT_LT(Since(start), milliseconds(kReadTimeoutMs) + kSlack);
  platform::ClosePortDevice(port);
}

TEST_F(PortIoTest, BytesMovedBeforeAnErrorAreReportedNotLost) {
  // The printer takes part of a write, then goes away: the part that went out is a
  // success with a short count (the error shows on the next call), so a caller never
  // sends those bytes twice nor loses the bytes of a read.
  Pty pty;
  const PortHandle port = PortOn(pty, WriteTimeouts(5000));
  ASSERT_NE(port, PortHandle::kNone);
  // The child has to start before the parent closes its master, since it inherits its own copy of
  // the descriptor. Setting pty.master to -1 in the parent doesn't change the child's copy of the
  // variable.
  testsupport::Child unplug([&](int) {
    // The pause gives the write time to fill the pty and block. The hangup then comes long before
    // the 5000 ms timeout, so it is what ends the write.
    usleep(300 * 1000);
    close(pty.master);
    return 0;
  });
  ASSERT_TRUE(unplug.started());
  close(pty.master);  // only the child holds the printer side now
  pty.master = -1;
  const std::string big(1 << 20, 'p');
  const platform::IoResult wrote = platform::WritePortDevice(port, Bytes(big));
  EXPECT_EQ(wrote.status, platform::IoStatus::kOk);
  EXPECT_GT(wrote.count, 0u);
  EXPECT_LT(wrote.count, big.size());
  EXPECT_EQ(platform::WritePortDevice(port, Bytes("more")).status, platform::IoStatus::kFailed);
  EXPECT_EQ(unplug.Wait(), 0);
  platform::ClosePortDevice(port);
}

TEST_F(PortIoTest, ATokenThatNamesNoOpenPortNeverReachesADescriptor) {
  const std::string path = env_.Path("file");
  const int fd = open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NONBLOCK, 0600);
  const PortHandle port = AsPort(fd);
  ASSERT_NE(port, PortHandle::kNone);
  // The forged values below rely on the token's layout: the low 8 bits select the row and the
  // generation sits above them. From a token 0x301, for example, they make 0x001 and 0x3EB01.
  const auto token = static_cast<std::uint64_t>(port);
  platform::ClosePortDevice(port);
  // A new descriptor, likely with the closed one's number, that no stale token may touch.
  const int other = open(path.c_str(), O_RDWR | O_CLOEXEC);
  ASSERT_GE(other, 0);
  const PortHandle reopened = AsPort(OpenLikeAPort(path));
  ASSERT_NE(reopened, PortHandle::kNone);
  // Even if the new port gets the closed one's row, its token has to differ, or the stale handle
  // would reach the new port.
  EXPECT_NE(reopened, port);
  const PortHandle forged[] = {
      PortHandle::kNone,
      port,                                          // closed
      static_cast<PortHandle>(token & 0xFF),         // the right row, no generation
      static_cast<PortHandle>(token + (1000 << 8)),  // the right row, a generation not issued
      static_cast<PortHandle>(other),                // a bare descriptor number
      static_cast<PortHandle>(~std::uint64_t{0}),    // garbage
  };
  for (const PortHandle handle : forged) {
    SCOPED_TRACE(static_cast<std::uint64_t>(handle));
    std::vector<std::byte> buffer(4);
    EXPECT_EQ(platform::ReadPortDevice(handle, buffer).status, platform::IoStatus::kFailed);
    EXPECT_EQ(platform::WritePortDevice(handle, Bytes("x")).status, platform::IoStatus::kFailed);
    char id[255];
    EXPECT_FALSE(platform::RequestDeviceId(handle, id).ok);
    EXPECT_FALSE(platform::SetPortTimeouts(handle, kPortTimeouts));
    platform::ClosePortDevice(handle);
  }
  // F_GETFD gives -1 for a closed descriptor, so getting FD_CLOEXEC back shows that this one is
  // still open.
  EXPECT_EQ(fcntl(other, F_GETFD), FD_CLOEXEC) << "a stale token closed a descriptor";
  struct stat info {};
  ASSERT_EQ(stat(path.c_str(), &info), 0);
  // The file was created empty, so a stray "x" would show in its size. This check must come before
  // the write through the reopened port, which adds 2 bytes.
  EXPECT_EQ(info.st_size, 0) << "a stale token wrote somewhere";
  EXPECT_EQ(platform::WritePortDevice(reopened, Bytes("ok")).count, 2u);
  platform::ClosePortDevice(reopened);
  close(other);
}

TEST_F(PortIoTest, AForkedChildNeitherUsesNorKeepsItsParentsPorts) {
  Pty pty;
  ASSERT_FALSE(pty.slavePath.empty());
  // The number is kept beside the handle so that the child can ask the kernel about the descriptor
  // itself.
  const int fd = OpenLikeAPort(pty.slavePath);
  const PortHandle port = AsPort(fd);
  ASSERT_NE(port, PortHandle::kNone);
  testsupport::Child child([&](int toParent) {
    // The write is tried before the descriptor is looked at, so the test asks that the child has
    // dropped it by the end of its first use, not sooner.
    const bool used =
        platform::WritePortDevice(port, Bytes("child")).status == platform::IoStatus::kOk;
    const bool kept = fcntl(fd, F_GETFD) >= 0;
    testsupport::Tell(toParent, std::string(used ? "used" : "-") + (kept ? " kept" : " -"));
    return 0;
  });
  ASSERT_TRUE(child.started());
  EXPECT_EQ(child.Hear(), "- -");
  EXPECT_EQ(child.Wait(), 0);
  // The child's copy is separate: dropping it must leave the parent's port working, and all 6
  // bytes go out.
  EXPECT_EQ(platform::WritePortDevice(port, Bytes("parent")).count, 6u);
  platform::ClosePortDevice(port);
}

// A pty opens and transfers like a port, but its driver doesn't know the device ID request, so the
// answer must be not ok.
TEST_F(PortIoTest, ADescriptorWithoutTheRequestHasNoDeviceId) {
  Pty pty;
  const PortHandle port = PortOn(pty);
  ASSERT_NE(port, PortHandle::kNone);
  char id[255];
  EXPECT_FALSE(platform::RequestDeviceId(port, id).ok);
  platform::ClosePortDevice(port);
}

}  // namespace
}  // namespace tandril
