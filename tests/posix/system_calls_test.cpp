// What a channel's open and close and a transfer's wait ask of the kernel, counted: the
// test program stands in for the C library's calls the module makes (each counted, then
// passed on), and for the monotonic clock and the waits when a test drives the time itself.
// A change that adds a table edit or a wake-up fails here, not in a benchmark figure.
#include <dlfcn.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/epoll.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <cerrno>
#include <cstdarg>
#include <cstdint>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "base/unique_fd.h"
#include "channel/channel_calls.h"
#include "platform/platform.h"
#include "port/port_access.h"
#include "ports/table_snapshot.h"
#include "posix/posix_test_env.h"
#include "tandril/peridb.h"
#include "tandril/transport.h"
#include "time/ready_wait.h"
#include "time/timer_slack.h"

namespace {

// What the program's stand-ins saw while counting.
struct Counts {
  int getpid = 0;
  int flock = 0;
  int pread = 0;
  int pwrite = 0;
  int ppoll = 0;
  int epollWait = 0;
  int prctl = 0;
  int sched = 0;  // sched_getattr and sched_setattr
  int reads = 0;  // read() on the watched descriptor
  std::vector<std::uint64_t> waitTimeoutsNs;
};

std::atomic<bool> g_counting{false};
Counts g_counts;
// The watched descriptor (-1: none) and, while g_fakeTime, the monotonic clock in ns: a wait
// that times out moves it by its timeout and the kernel's allowance, a read by g_readNs, and
// each look at it by 10 ns.
int g_watched = -1;
bool g_fakeTime = false;
std::uint64_t g_nowNs = 0;
std::uint64_t g_readNs = 0;

template <typename F>
F Next(const char *name) {
  return reinterpret_cast<F>(dlsym(RTLD_NEXT, name));
}

std::uint64_t Ns(const timespec &t) {
  return static_cast<std::uint64_t>(t.tv_sec) * 1'000'000'000u +
         static_cast<std::uint64_t>(t.tv_nsec);
}

// Whether this thread runs niced, as a whole test run may (the kernel then allows a poll a
// two-hundredth of its timeout, not a thousandth).
bool RunsNiced() {
  errno = 0;
  const int nice = getpriority(PRIO_PROCESS, static_cast<id_t>(::syscall(SYS_gettid)));
  return errno == 0 && nice > 0;
}

// A timed-out wait of `limit` as the kernel ends it with nothing ready: late by its allowance
// (a thousandth, a two-hundredth when niced, the thread's slack being the finest).
int FakeTimeout(const timespec *limit) {
  const std::uint64_t ns = limit != nullptr ? Ns(*limit) : 0;
  g_counts.waitTimeoutsNs.push_back(ns);
  g_nowNs += ns + ns / (RunsNiced() ? 200 : 1000);
  return 0;
}

}  // namespace

extern "C" {

pid_t getpid() {
  static const auto next = Next<pid_t (*)()>("getpid");
  if (g_counting) {
    ++g_counts.getpid;
  }
  return next();
}

int flock(int fd, int operation) {
  static const auto next = Next<int (*)(int, int)>("flock");
  if (g_counting) {
    ++g_counts.flock;
  }
  return next(fd, operation);
}

ssize_t pread(int fd, void *buffer, size_t size, off_t offset) {
  static const auto next = Next<ssize_t (*)(int, void *, size_t, off_t)>("pread");
  if (g_counting) {
    ++g_counts.pread;
  }
  return next(fd, buffer, size, offset);
}

ssize_t pwrite(int fd, const void *buffer, size_t size, off_t offset) {
  static const auto next = Next<ssize_t (*)(int, const void *, size_t, off_t)>("pwrite");
  if (g_counting) {
    ++g_counts.pwrite;
  }
  return next(fd, buffer, size, offset);
}

ssize_t read(int fd, void *buffer, size_t size) {
  static const auto next = Next<ssize_t (*)(int, void *, size_t)>("read");
  if (g_counting && fd == g_watched) {
    ++g_counts.reads;
    if (g_fakeTime) {
      g_nowNs += g_readNs;
    }
  }
  return next(fd, buffer, size);
}

int ppoll(struct pollfd *fds, nfds_t count, const struct timespec *limit, const sigset_t *mask) {
  static const auto next =
      Next<int (*)(struct pollfd *, nfds_t, const struct timespec *, const sigset_t *)>("ppoll");
  if (g_counting) {
    ++g_counts.ppoll;
    if (g_fakeTime) {
      return FakeTimeout(limit);
    }
  }
  return next(fds, count, limit, mask);
}

int epoll_pwait2(int epoll, struct epoll_event *events, int most, const struct timespec *limit,
                 const sigset_t *mask) {
  static const auto next =
      Next<int (*)(int, struct epoll_event *, int, const struct timespec *, const sigset_t *)>(
          "epoll_pwait2");
  if (g_counting) {
    ++g_counts.epollWait;
    if (g_fakeTime) {
      return FakeTimeout(limit);
    }
  }
  return next(epoll, events, most, limit, mask);
}

int clock_gettime(clockid_t clock, struct timespec *now) {
  static const auto next = Next<int (*)(clockid_t, struct timespec *)>("clock_gettime");
  if (g_fakeTime && clock == CLOCK_MONOTONIC) {
    g_nowNs += 10;
    now->tv_sec = static_cast<time_t>(g_nowNs / 1'000'000'000u);
    now->tv_nsec = static_cast<long>(g_nowNs % 1'000'000'000u);
    return 0;
  }
  return next(clock, now);
}

int prctl(int option, ...) {
  static const auto next =
      Next<int (*)(int, unsigned long, unsigned long, unsigned long, unsigned long)>("prctl");
  va_list rest;
  va_start(rest, option);
  unsigned long args[4];
  for (unsigned long &arg : args) {
    arg = va_arg(rest, unsigned long);
  }
  va_end(rest);
  if (g_counting) {
    ++g_counts.prctl;
  }
  return next(option, args[0], args[1], args[2], args[3]);
}

long syscall(long number, ...) {
  static const auto next = Next<long (*)(long, long, long, long, long, long, long)>("syscall");
  va_list rest;
  va_start(rest, number);
  long args[6];
  for (long &arg : args) {
    arg = va_arg(rest, long);
  }
  va_end(rest);
  if (g_counting && (number == SYS_sched_getattr || number == SYS_sched_setattr)) {
    ++g_counts.sched;
  }
  return next(number, args[0], args[1], args[2], args[3], args[4], args[5]);
}

// The database as the channel's open asks it: every peripheral is on LPT1.
uint32_t DBGetLocalPort(PeripheralId, char *buffer, uint32_t *size) {
  const char port[] = "LPT1";
  if (buffer == nullptr || size == nullptr || *size < sizeof port) {
    return 1;
  }
  std::memcpy(buffer, port, sizeof port);
  *size = sizeof port;
  return 0;
}

uint32_t DBGetName(PeripheralId, char *buffer) {
  std::strcpy(buffer, "Unlisted Model");
  return 0;
}

}  // extern "C"

namespace tandril {
namespace {

using posixtest::PosixTestEnv;

// Counts what runs between its making and Stop().
class Counting {
 public:
  explicit Counting(int watched = -1) {
    g_counts = Counts{};
    g_watched = watched;
    g_counting = true;
  }
  ~Counting() { Stop(); }
  Counting(const Counting &) = delete;
  Counting &operator=(const Counting &) = delete;
  const Counts &Stop() {
    g_counting = false;
    g_fakeTime = false;
    return g_counts;
  }
};

// A FIFO with a writer that never writes, mapped to LPT1: reads on it find nothing.
struct QuietFifo {
  explicit QuietFifo(const PosixTestEnv &env) : path(env.Path("fifo")) {
    EXPECT_EQ(mkfifo(path.c_str(), 0600), 0);
    keeper = UniqueFd(open(path.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC));
    env.MapPorts({{0, path}});
  }
  std::string path;
  UniqueFd keeper;
};

// The descriptor a handle's port reads from: the newest open of `path` in this process.
int DescriptorOf(const std::string &path) {
  int found = -1;
  for (int fd = 0; fd < 1024; ++fd) {
    char link[64];
    char target[4096];
    std::snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
    const ssize_t n = readlink(link, target, sizeof target - 1);
    if (n > 0 && std::string(target, static_cast<std::size_t>(n)) == path) {
      found = fd;
    }
  }
  return found;
}

TEST(SystemCallsTest, AChannelsOpenAndCloseEditTheTableTwiceAndAskNothingTwice) {
  PosixTestEnv env;
  QuietFifo fifo(env);
  // The first open attaches to the table and settles the status request.
  Channel *channel = nullptr;
  ASSERT_EQ(OpenChannel(1, &channel), TRX_OK);
  ASSERT_EQ(CloseChannel(channel), TRX_OK);
  for (int round = 0; round < 3; ++round) {
    SCOPED_TRACE(round);
    Counting counting;
    ASSERT_EQ(OpenChannel(1, &channel), TRX_OK);
    ASSERT_EQ(CloseChannel(channel), TRX_OK);
    const Counts &seen = counting.Stop();
    // The hold at the open and the free at the close, each one locked read and write; the
    // lines, the same as the table holds, are not recorded again.
    EXPECT_EQ(seen.flock, 1 + 2 * 2) << "the device's own lock, and each edit's lock and unlock";
    EXPECT_EQ(seen.pread, 2);
    EXPECT_EQ(seen.pwrite, 2);
    EXPECT_EQ(seen.getpid, 0) << "the process is named from what it read once";
    EXPECT_EQ(seen.ppoll + seen.epollWait, 0) << "nothing written: the close waits for nothing";
  }
}

TEST(SystemCallsTest, OthersStillSeeTheHolderAndLinesThatChangeAreRecorded) {
  PosixTestEnv env;
  QuietFifo fifo(env);
  Channel *channel = nullptr;
  ASSERT_EQ(OpenChannel(1, &channel), TRX_OK);
  const posix::TableSnapshot held = posix::SnapshotTable(env.shmName());
  ASSERT_EQ(held.status, posix::SnapshotStatus::kOk);
  EXPECT_EQ(held.slots[0].inUse, 1u);
  EXPECT_EQ(held.slots[0].holderPid, static_cast<std::uint32_t>(::getpid()));
  EXPECT_TRUE(held.slots[0].holderAlive);
  EXPECT_EQ(held.slots[0].linesState, posix::kLinesNone) << "a FIFO has no lines";
  // Lines that differ from the record are written, while the port is held.
  tandril::PortLines offline{};
  offline.available = true;
  offline.offline = true;
  platform::RecordPortLines(0, offline);
  EXPECT_EQ(posix::SnapshotTable(env.shmName()).slots[0].linesState, posix::kLinesRead);
  ASSERT_EQ(CloseChannel(channel), TRX_OK);
  EXPECT_EQ(posix::SnapshotTable(env.shmName()).slots[0].inUse, 0u);
}

TEST(SystemCallsTest, AReadWaitWakesOnceByItsDeadlineCountedFromTheCallsStart) {
  PosixTestEnv env;
  QuietFifo fifo(env);
  const PortHandle handle = OpenPort("LPT1");
  ASSERT_NE(handle, PortHandle::kNone);
  const int fd = DescriptorOf(fifo.path);
  ASSERT_GE(fd, 0);
  for (const std::uint64_t attemptNs : {std::uint64_t{0}, std::uint64_t{30'000'000}}) {
    SCOPED_TRACE(attemptNs);
    Counting counting(fd);
    g_nowNs = 1'000'000'000;
    g_readNs = attemptNs;  // a FUSE device's read: a round trip, slow on busy cores
    g_fakeTime = true;
    const std::uint64_t start = g_nowNs;
    std::array<std::byte, 4096> buffer{};
    const platform::IoResult read = platform::ReadPortDeviceAtLeast(handle, buffer, 64);
    const std::uint64_t tookNs = g_nowNs - start;
    const Counts &seen = counting.Stop();
    EXPECT_EQ(read.status, platform::IoStatus::kOk);
    EXPECT_EQ(read.count, 0u);
    EXPECT_EQ(seen.reads, 1) << "one attempt; the wait's timeout asks nothing more";
    EXPECT_EQ(seen.ppoll, 0) << "a FIFO is waited on by epoll";
    // One sleep; a rest the kernel's rounding leaves is waited out on the clock and ends
    // with a look that does not sleep.
    ASSERT_GE(seen.waitTimeoutsNs.size(), 1u);
    EXPECT_EQ(seen.epollWait, static_cast<int>(seen.waitTimeoutsNs.size()));
    for (std::size_t i = 1; i < seen.waitTimeoutsNs.size(); ++i) {
      EXPECT_EQ(seen.waitTimeoutsNs[i], 0u) << i;
    }
    EXPECT_LE(seen.waitTimeoutsNs.size(), 2u);
    // The read's 100 ms run from the call's start, the attempt included, and the wait asks
    // for less by the kernel's allowance, so that it ends on time, not a fraction late.
    const double left = 100'000'000.0 - static_cast<double>(attemptNs);
    const double divisor = RunsNiced() ? 200 : 1000;
    EXPECT_NEAR(static_cast<double>(seen.waitTimeoutsNs[0]), left * divisor / (divisor + 1), 1000);
    EXPECT_GE(tookNs, 100'000'000u) << "never early";
    EXPECT_LE(tookNs, 100'010'000u) << "nor late";
  }
  ReleasePort(handle);
}

TEST(SystemCallsTest, ATransferThatCannotWaitLeavesTheThreadsSlackAndSliceAlone) {
  PosixTestEnv env;
  QuietFifo fifo(env);
  const PortHandle handle = OpenPort("LPT1");
  ASSERT_NE(handle, PortHandle::kNone);
  const int fd = DescriptorOf(fifo.path);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(write(fifo.keeper.get(), "@PJL", 4), 4);
  std::array<std::byte, 4096> buffer{};
  {
    // Bytes there: one read takes them all, and nothing waits.
    Counting counting(fd);
    const platform::IoResult read = platform::ReadPortDeviceAtLeast(handle, buffer, 2);
    const Counts &seen = counting.Stop();
    EXPECT_EQ(read.count, 4u);
    EXPECT_EQ(seen.reads, 1);
    EXPECT_EQ(seen.prctl + seen.sched + seen.ppoll + seen.epollWait, 0);
  }
  // A port whose timeouts are all zero: one attempt, no waiting, nothing of the thread's set.
  const platform::PortTimeouts none{};
  ASSERT_TRUE(platform::SetPortTimeouts(handle, none));
  {
    Counting counting(fd);
    const platform::IoResult read = platform::ReadPortDevice(handle, buffer);
    const Counts &seen = counting.Stop();
    EXPECT_EQ(read.status, platform::IoStatus::kOk);
    EXPECT_EQ(read.count, 0u);
    EXPECT_EQ(seen.reads, 1);
    EXPECT_EQ(seen.prctl + seen.sched + seen.ppoll + seen.epollWait, 0);
  }
  ReleasePort(handle);
}

TEST(SystemCallsTest, EpollWatchesWhatItCanAndPpollTheRest) {
  PosixTestEnv env;
  QuietFifo fifo(env);
  const UniqueFd reader(open(fifo.path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
  const std::string file = env.Path("file");
  const UniqueFd regular(open(file.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600));
  ASSERT_TRUE(reader.valid() && regular.valid());
  EXPECT_TRUE(posix::ReadyWait(reader.get(), POLLIN).watchedByEpoll());
  // A regular file is always ready, which epoll refuses to watch: ppoll says so at once.
  posix::ReadyWait onFile(regular.get(), POLLIN);
  EXPECT_FALSE(onFile.watchedByEpoll());
  short revents = 0;
  EXPECT_EQ(onFile.Wait(timespec{1, 0}, revents), 1);
  EXPECT_NE(revents & POLLIN, 0);
  // The FIFO: nothing for a while, then what the writer sends.
  posix::ReadyWait onFifo(reader.get(), POLLIN);
  EXPECT_EQ(onFifo.Wait(timespec{0, 1'000'000}, revents), 0);
  ASSERT_EQ(write(fifo.keeper.get(), "x", 1), 1);
  EXPECT_EQ(onFifo.Wait(timespec{1, 0}, revents), 1);
  EXPECT_NE(revents & POLLIN, 0);
}

// The kernel lets a poll end late by a thousandth of its timeout (a two-hundredth for a niced
// thread, at most 100 ms, never less than the slack): what is asked for leaves that room.
TEST(SystemCallsTest, AWaitAsksForItsTimeLessTheKernelsAllowance) {
  struct Case {
    bool niced;
    std::uint64_t leftNs;
    std::uint64_t asked;
  };
  const Case cases[] = {
      // Asked t, a poll may end at t + t / 1000: t + t / 1000 is the time left, to a ns.
      {false, 100'000'000, 99'900'099},
      {false, 1'000, 999},
      {false, 1, 1},  // nothing left to take off: the slack is all there is
      {false, 1'000'000'000'000, 1'000'000'000'000 - 100'000'000},  // the allowance's cap
      {true, 100'000'000, 99'502'487},
      {true, 1'000, 995},
      {true, 1, 1},
      {true, 1'000'000'000'000, 1'000'000'000'000 - 100'000'000},
  };
  // A run that is niced already (a build machine's nice make) cannot be un-niced without
  // privilege: its threads take the niced allowance only.
  const bool runNiced = RunsNiced();
  for (const Case &c : cases) {
    if (runNiced && !c.niced) {
      continue;
    }
    SCOPED_TRACE(std::to_string(c.niced) + " " + std::to_string(c.leftNs));
    // On a thread of its own: a raised nice cannot be lowered again without privilege.
    std::uint64_t asked = 0;
    std::thread([&] {
      if (c.niced && !runNiced) {
        ASSERT_EQ(setpriority(PRIO_PROCESS, static_cast<id_t>(::syscall(SYS_gettid)), 5), 0);
      }
      const posix::FineTimerSlack fine;
      asked = fine.PollTimeoutNs(c.leftNs);
    }).join();
    EXPECT_EQ(asked, c.asked);
  }
}

}  // namespace
}  // namespace tandril
